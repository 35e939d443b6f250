#include "platform/recentdocuments.h"

#include "platform/settings.h"

namespace vx {

namespace {
const QString kKey = QStringLiteral("RecentDocuments");
}

RecentDocuments &RecentDocuments::shared()
{
    static RecentDocuments instance;
    return instance;
}

int RecentDocuments::maximumCount() const
{
    return Settings::shared().intInRange(QStringLiteral("MaximumRecentDocumentCount"), 0, 100, 10);
}

QList<QUrl> RecentDocuments::urls() const
{
    QList<QUrl> out;
    for (const QString &s : Settings::shared().stringListValue(kKey)) {
        const QUrl url(s);
        if (url.isValid() && url.isLocalFile() && !out.contains(url))
            out << url;
        if (out.size() >= maximumCount())
            break;
    }
    return out;
}

void RecentDocuments::note(const QUrl &url)
{
    if (!url.isValid() || !url.isLocalFile() || maximumCount() == 0)
        return;
    QList<QUrl> list = urls();
    list.removeAll(url);
    list.prepend(url);
    while (list.size() > maximumCount())
        list.removeLast();
    QStringList texts;
    for (const QUrl &u : list)
        texts << u.toString(QUrl::FullyEncoded);
    Settings::shared().setValue(kKey, texts);
    Q_EMIT changed();
}

void RecentDocuments::clear()
{
    Settings::shared().remove(kKey);
    Q_EMIT changed();
}

} // namespace vx
