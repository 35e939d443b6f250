/*
 * Keeps two string lists in the settings, one of "<hash> <path>" records for downloads and one of
 * allowed content hashes, and answers from them whether scripts may run. Permission follows the
 * hash, not the path, so the same content under another path needs no second consent. Snapshot
 * joins both lists once into the refused files, after which lookups no longer touch the settings.
 */
#include "platform/scriptpermissions.h"
#include "platform/settings.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace vx::scriptpermissions {

namespace {

// "<hash> <path>" per downloaded file with scripts.
constexpr char kDownloadedKey[] = "DownloadedScriptGrammars";
// The hashes of the contents whose scripts the user allowed.
constexpr char kAllowedKey[] = "AllowedGrammarScripts";

QStringList withoutPath(const QString &path)
{
    // The path is everything after the first space, so a path with spaces stays whole: "ab12 /g/my
    // map.xml" gives "/g/my map.xml". The hex hash itself holds no space.
    QStringList entries = Settings::shared().stringListValue(QLatin1String(kDownloadedKey));
    entries.removeIf([&path](const QString &entry) { return entry.section(QLatin1Char(' '), 1) == path; });
    return entries;
}

} // namespace

QByteArray contentHash(QIODevice &content)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    content.seek(0);
    hash.addData(&content);
    return hash.result().toHex();
}

bool grammarHoldsScripts(QIODevice &grammar)
{
    // The scan starts at the beginning wherever an earlier read, such as contentHash, left the
    // device.
    grammar.seek(0);
    QXmlStreamReader reader(&grammar);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("script"))
            return true;
    }
    // A text that does not read to its end may hide one: count it as holding.
    return reader.hasError();
}

void rememberDownload(const QString &path, const QByteArray &hash)
{
    // Dropping the old record first keeps one record per path, with the newest hash.
    QStringList entries = withoutPath(path);
    entries.append(QString::fromLatin1(hash) + QLatin1Char(' ') + path);
    Settings::shared().setValue(QLatin1String(kDownloadedKey), entries);
}

void forgetDownload(const QString &path)
{
    const QStringList before = Settings::shared().stringListValue(QLatin1String(kDownloadedKey));
    const QStringList after = withoutPath(path);
    // An unlisted path leaves the size unchanged, and the settings are not written.
    if (after.size() != before.size())
        Settings::shared().setValue(QLatin1String(kDownloadedKey), after);
}

QByteArray downloadedWithScripts(const QString &path)
{
    const QStringList entries = Settings::shared().stringListValue(QLatin1String(kDownloadedKey));
    for (const QString &entry : entries) {
        if (entry.section(QLatin1Char(' '), 1) == path)
            return entry.section(QLatin1Char(' '), 0, 0).toLatin1();
    }
    return {};
}

bool allowed(const QByteArray &hash)
{
    // An empty hash, which downloadedWithScripts returns for an unlisted file, is never allowed.
    return !hash.isEmpty()
           && Settings::shared().stringListValue(QLatin1String(kAllowedKey)).contains(QString::fromLatin1(hash));
}

void allow(const QByteArray &hash)
{
    if (hash.isEmpty() || allowed(hash))
        return;
    QStringList hashes = Settings::shared().stringListValue(QLatin1String(kAllowedKey));
    hashes.append(QString::fromLatin1(hash));
    Settings::shared().setValue(QLatin1String(kAllowedKey), hashes);
}

Snapshot Snapshot::take()
{
    Snapshot snapshot;
    const QStringList allowedHashes = Settings::shared().stringListValue(QLatin1String(kAllowedKey));
    for (const QString &entry : Settings::shared().stringListValue(QLatin1String(kDownloadedKey))) {
        const QString hash = entry.section(QLatin1Char(' '), 0, 0);
        if (!hash.isEmpty() && !allowedHashes.contains(hash))
            snapshot.m_refused.append({entry.section(QLatin1Char(' '), 1), hash.toLatin1()});
    }
    return snapshot;
}

QByteArray Snapshot::refusedHash(const QString &path) const
{
    if (path.isEmpty() || m_refused.isEmpty())
        return {};
    for (const Entry &e : m_refused) {
        if (e.path == path)
            return e.hash;
    }
    // The cheap text comparison found nothing, so links and relative names are resolved on disk.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // A missing file resolves to an empty name; without this return it would match any listed file
    // that is missing too.
    if (canonical.isEmpty())
        return {};
    for (const Entry &e : m_refused) {
        if (QFileInfo(e.path).canonicalFilePath() == canonical)
            return e.hash;
    }
    return {};
}

} // namespace vx::scriptpermissions
