#include "preferences/preferencescommands.h"
#include "lifecycle/applicationactions.h"
#include "preferences/preferencescontroller.h"
#include "preferences/shellusagewindowcontroller.h"

#include <QCoreApplication>
#include <QPointer>

namespace vx {

void registerPreferencesCommands()
{
    ApplicationActions::shared().setHandler(QStringLiteral("showPreferences"), [](QWidget *) {
        PreferencesController::sharedPreferencesController().show();
    });
    // The link window is made on first use and kept.
    ApplicationActions::shared().setHandler(QStringLiteral("showCreateVantorixLink"), [](QWidget *) {
        static QPointer<ShellUsageWindowController> window;
        if (window.isNull()) {
            window = new ShellUsageWindowController;
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, window.data(), &QObject::deleteLater);
        }
        window->show();
        window->raise();
        window->activateWindow();
    });
}

} // namespace vx
