#include "platform/urlopener.h"

#include "platform/paths.h"
#include "platform/systemlog.h"

#include <QDesktopServices>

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
    return open(helpUrl(anchor));
}

UrlOpener::Handler UrlOpener::setHandler(Handler handler)
{
    std::swap(handler, handlerSlot());
    return handler;
}

} // namespace vx
