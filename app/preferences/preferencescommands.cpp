#include "preferences/preferencescommands.h"
#include "actions/programactions.h"
#include "platform/paths.h"
#include "platform/systemlog.h"
#include "platform/urlopener.h"
#include "preferences/preferencescontroller.h"
#include "preferences/shellusagewindowcontroller.h"

#include <QCoreApplication>
#include <QPointer>

namespace vx {

void registerPreferencesCommands()
{
    // Once for the application: the commands live as long as it does.
    static QPointer<QObject> owner;
    if (owner)
        return;
    owner = new QObject(QCoreApplication::instance());
    const ProgramActions &actions = ProgramActions::shared();
    ProgramActions::handle(actions.showPreferences(), owner.data(),
                               [] { PreferencesController::sharedPreferencesController().show(); });
    // The link window is made on first use and kept.
    ProgramActions::handle(actions.showCreateVantorixLink(), owner.data(), [] {
        static QPointer<ShellUsageWindowController> window;
        if (window.isNull()) {
            window = new ShellUsageWindowController;
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, window.data(), &QObject::deleteLater);
        }
        window->show();
        window->raise();
        window->activateWindow();
    });
    // The Scripts menu's folder item: the user's script folder in the file
    // manager, made first when it does not exist yet.
    ProgramActions::handle(actions.openScriptsFolder(), owner.data(), [] {
        const QString folder = Paths::scriptsDir();
        if (!Paths::ensureDir(folder)) {
            SystemLog::write(QStringLiteral("Error creating folder '%1'").arg(folder));
            return;
        }
        UrlOpener::open(QUrl::fromLocalFile(folder));
    });
}

} // namespace vx
