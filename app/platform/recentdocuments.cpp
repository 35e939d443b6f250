#include "platform/recentdocuments.h"

#include "platform/settings.h"

#include <algorithm>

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
    // Only the first maximumCount() entries count: a damaged or hostile
    // settings file may hold any number, and what is over the count is
    // dropped from the settings at once, so that it is never read again.
    const int maximum = maximumCount();
    const QStringList stored = Settings::shared().stringListValue(kKey);
    if (stored.size() > maximum)
        Settings::shared().setValue(kKey, stored.mid(0, maximum));
    QList<QUrl> out;
    for (qsizetype i = 0; i < std::min(stored.size(), qsizetype(maximum)); ++i) {
        const QUrl url(stored[i]);
        if (url.isValid() && url.isLocalFile() && !out.contains(url))
            out << url;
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
