/*
 * Passes addresses to an installed handler or, without one, to the desktop. Help pages take the
 * same way through open(), so a handler sees them too; if the page is missing or not taken,
 * openHelp() logs the address and shows a notice. The handler is a single slot for the whole
 * process.
 */
#include "platform/urlopener.h"

#include "platform/paths.h"
#include "platform/prompts.h"
#include "platform/systemlog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPushButton>

namespace vx {

namespace {
UrlOpener::Handler &handlerSlot()
{
    static UrlOpener::Handler handler;
    return handler;
}
} // namespace

bool UrlOpener::open(const QUrl &url)
{
    // An invalid address is stopped here and does not reach the handler.
    if (!url.isValid()) {
        SystemLog::write(QStringLiteral("Invalid address '%1'").arg(url.toString()));
        return false;
    }
    if (handlerSlot())
        return handlerSlot()(url);
    return QDesktopServices::openUrl(url);
}

QUrl UrlOpener::helpUrl(const QString &anchor)
{
    QUrl url = QUrl::fromLocalFile(Paths::helpDir() + QStringLiteral("/index.html"));
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    return url;
}

bool UrlOpener::openHelp(const QString &anchor)
{
    const QUrl url = helpUrl(anchor);
    // The local path leaves out the anchor, so it can be tested as a file.
    const QString page = url.toLocalFile();
    if (QFileInfo::exists(page) && open(url))
        return true;
    // No browser (or no help installed): say where the help is, so it can
    // be opened by hand.
    SystemLog::write(QStringLiteral("Cannot open the help page '%1'").arg(url.toString()));
    Alert alert;
    alert.icon = QMessageBox::Information;
    alert.title = QCoreApplication::translate("VantorixIt", "The help cannot be opened");
    alert.informativeText =
        QFileInfo::exists(page)
            ? QCoreApplication::translate("VantorixIt", "No web browser took the help page. Open %1 in a browser.")
                  .arg(page)
            : QCoreApplication::translate("VantorixIt", "The help page %1 is missing.").arg(page);
    alert.objectName = QStringLiteral("HelpUnavailable");
    Prompts::current().ask(QApplication::activeWindow(), alert, qApp, [](int) {});
    return false;
}

UrlOpener::Handler UrlOpener::setHandler(Handler handler)
{
    // The swap leaves the previous handler in the parameter; a caller can pass it back later to
    // restore it.
    std::swap(handler, handlerSlot());
    return handler;
}

QPushButton *UrlOpener::makeHelpButton(QWidget *parent, const QString &objectName, const QString &anchor)
{
    auto *button = new QPushButton(QCoreApplication::translate("VantorixIt", "Help"), parent);
    button->setObjectName(objectName);
    button->setAccessibleName(button->text());
    // The anchor is captured by copy, since the reference may be gone by the time of the click.
    // The connection ends with the button.
    QObject::connect(button, &QPushButton::clicked, button, [anchor] { openHelp(anchor); });
    return button;
}

} // namespace vx
