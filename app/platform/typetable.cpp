/*
 * Finds the file type for an identifier, extension, MIME type or OS type, with the fixed rows
 * asked before anything else. Extensions and MIME types without a row go on to Qt's MIME database,
 * and fromMime() turns its answer into a type with a "dyn." identifier. forIdentifier() takes the
 * extension back out of such an identifier, so both depend on the same prefix. The rows are
 * constant and shared by all lookups.
 */
#include "platform/typetable.h"

#include <QHash>
#include <QMimeDatabase>

namespace vx {

// find() compares keys exactly and takes the first match, so extensions here must be in lower
// case, as forExtension() lowers its key. An empty field means the row has no such value.
const QList<FileType> &TypeTable::builtInRows()
{
    static const QList<FileType> rows = {
        {QStringLiteral("public.data"), QString(), QStringLiteral("application/octet-stream"), QString()},
        {QStringLiteral("net.orvandine.grammar"), QStringLiteral("grammar"), QStringLiteral("application/x-vantorix-grammar"), QString()},
        {QStringLiteral("public.plain-text"), QStringLiteral("txt"), QStringLiteral("text/plain"), QStringLiteral("TEXT")},
        {QStringLiteral("public.xml"), QStringLiteral("xml"), QStringLiteral("application/xml"), QString()},
        {QStringLiteral("public.html"), QStringLiteral("html"), QStringLiteral("text/html"), QStringLiteral("HTML")},
        {QStringLiteral("public.png"), QStringLiteral("png"), QStringLiteral("image/png"), QStringLiteral("PNGf")},
        {QStringLiteral("public.jpeg"), QStringLiteral("jpeg"), QStringLiteral("image/jpeg"), QStringLiteral("JPEG")},
        {QStringLiteral("com.compuserve.gif"), QStringLiteral("gif"), QStringLiteral("image/gif"), QStringLiteral("GIFf")},
        {QStringLiteral("com.microsoft.bmp"), QStringLiteral("bmp"), QStringLiteral("image/bmp"), QStringLiteral("BMPf")},
        {QStringLiteral("public.tiff"), QStringLiteral("tiff"), QStringLiteral("image/tiff"), QStringLiteral("TIFF")},
        {QStringLiteral("com.microsoft.ico"), QStringLiteral("ico"), QStringLiteral("image/vnd.microsoft.icon"), QStringLiteral("ICO ")},
        {QStringLiteral("com.adobe.pdf"), QStringLiteral("pdf"), QStringLiteral("application/pdf"), QStringLiteral("PDF ")},
        {QStringLiteral("public.zip-archive"), QStringLiteral("zip"), QStringLiteral("application/zip"), QStringLiteral("ZIP ")},
        {QStringLiteral("org.gnu.gnu-zip-archive"), QStringLiteral("gz"), QStringLiteral("application/gzip"), QString()},
        {QStringLiteral("public.mp3"), QStringLiteral("mp3"), QStringLiteral("audio/mpeg"), QStringLiteral("MPG3")},
        {QStringLiteral("com.microsoft.waveform-audio"), QStringLiteral("wav"), QStringLiteral("audio/vnd.wave"), QStringLiteral("WAVE")},
        {QStringLiteral("public.mpeg-4"), QStringLiteral("mp4"), QStringLiteral("video/mp4"), QStringLiteral("mpg4")},
        {QStringLiteral("com.apple.quicktime-movie"), QStringLiteral("mov"), QStringLiteral("video/quicktime"), QStringLiteral("MooV")},
        {QStringLiteral("com.microsoft.windows-executable"), QStringLiteral("exe"), QStringLiteral("application/vnd.microsoft.portable-executable"), QString()},
        {QStringLiteral("public.elf-executable"), QStringLiteral("elf"), QStringLiteral("application/x-executable"), QString()},
    };
    return rows;
}

namespace {
// The matcher is a plain function pointer, to which a lambda converts only if it captures nothing;
// hence the key is passed along. The result points into the static list, so callers need not copy
// it to keep it valid.
const FileType *find(bool (*match)(const FileType &, const QString &), const QString &key)
{
    for (const FileType &row : TypeTable::builtInRows())
        if (match(row, key))
            return &row;
    return nullptr;
}

// The caller's extension wins over the database's preferred one. With neither, the MIME name
// follows the prefix, as in "dyn.inode/directory".
FileType fromMime(const QMimeType &mime, const QString &extension)
{
    FileType t;
    t.mimeType = mime.name();
    t.extension = extension.isEmpty() ? mime.preferredSuffix() : extension;
    t.identifier = QStringLiteral("dyn.") + (t.extension.isEmpty() ? mime.name() : t.extension);
    return t;
}
} // namespace

bool TypeTable::isDynamic(const QString &identifier)
{
    return identifier.startsWith(QLatin1String("dyn."));
}

bool TypeTable::namesAKind(const QString &identifier)
{
    return !identifier.isEmpty() && !isDynamic(identifier) && identifier != QLatin1String("public.data");
}

// "png" gives "public.png". An extension without a row or a known MIME type, say "qqq", first
// becomes "dyn.qqq", which names no kind, and so ends as "public.data".
QString TypeTable::documentTypeForExtension(const QString &extension)
{
    const QString identifier = extension.isEmpty() ? QString() : forExtension(extension).identifier;
    return namesAKind(identifier) ? identifier : QStringLiteral("public.data");
}

QStringList TypeTable::splitExtensions(const QString &text)
{
    // By hand rather than with a pattern: the scan of the grammar folder
    // splits one text per installed grammar.
    QStringList out;
    qsizetype start = 0;
    const qsizetype n = text.size();
    // Runs one step past the end, where a blank stands in for the character, so that the last
    // piece is closed like the others. ".jpg; jpeg" gives "jpg" at the semicolon, an empty piece
    // at the blank, which is dropped, and "jpeg" at the end.
    for (qsizetype i = 0; i <= n; ++i) {
        const QChar c = i < n ? text.at(i) : QChar(u' ');
        if (!c.isSpace() && c != u',' && c != u';')
            continue;
        QStringView ext = QStringView(text).mid(start, i - start);
        // One leading dot is removed, so ".tar.gz" gives "tar.gz".
        if (ext.startsWith(u'.'))
            ext = ext.mid(1);
        if (!ext.isEmpty())
            out << ext.toString();
        start = i + 1;
    }
    return out;
}

FileType TypeTable::forIdentifier(const QString &identifier)
{
    if (const FileType *row = find([](const FileType &r, const QString &k) { return r.identifier == k; }, identifier))
        return *row;
    // An identifier that is neither in the rows nor dynamic comes back with its other fields
    // empty.
    FileType t;
    t.identifier = identifier;
    if (isDynamic(identifier)) {
        t.extension = identifier.mid(4);
        // The database matches file names, not bare extensions, hence the made-up "x." in front.
        // MatchExtension keeps it from looking at file contents. Its default type means that
        // nothing matched, so the MIME type then stays empty.
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + t.extension, QMimeDatabase::MatchExtension);
        if (!mime.isDefault())
            t.mimeType = mime.name();
    }
    return t;
}

FileType TypeTable::forExtension(const QString &extension)
{
    const QString ext = extension.startsWith(QLatin1Char('.')) ? extension.mid(1).toLower() : extension.toLower();
    if (ext.isEmpty())
        return forIdentifier(QStringLiteral("public.data"));
    if (const FileType *row = find([](const FileType &r, const QString &k) { return r.extension == k; }, ext))
        return *row;
    // A row holds one extension, so other common spellings are led to it. "jpg" returns the whole
    // row, with "jpeg" as its extension.
    static const QHash<QString, QString> aliases = {{QStringLiteral("jpg"), QStringLiteral("jpeg")},
                                                    {QStringLiteral("tif"), QStringLiteral("tiff")},
                                                    {QStringLiteral("htm"), QStringLiteral("html")}};
    // The recursion ends after one step, as each alias leads to an extension that has a row.
    if (aliases.contains(ext)) {
        FileType t = forExtension(aliases.value(ext));
        return t;
    }
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    // An unknown extension gets the database's default type. Its MIME name is cleared, or the
    // search below would turn it into "public.data"; the "dyn." identifier stays. A known one such
    // as "jpe" finds the image/jpeg row and takes its identifier, but keeps "jpe" as its
    // extension.
    FileType t = fromMime(mime, ext);
    if (mime.isDefault())
        t.mimeType.clear();
    // A MIME type the built-in rows know gives their identifier.
    if (!t.mimeType.isEmpty())
        if (const FileType *row = find([](const FileType &r, const QString &k) { return r.mimeType == k; }, t.mimeType))
            return FileType{row->identifier, ext, row->mimeType, row->osType};
    return t;
}

FileType TypeTable::forMimeType(const QString &mimeType)
{
    if (const FileType *row = find([](const FileType &r, const QString &k) { return r.mimeType == k; }, mimeType))
        return *row;
    const QMimeType mime = QMimeDatabase().mimeTypeForName(mimeType);
    // A name the database does not know gives an empty FileType, whereas an unknown extension gets
    // a dynamic identifier.
    if (!mime.isValid())
        return {};
    return fromMime(mime, QString());
}

FileType TypeTable::forOsType(const QString &osType)
{
    // Several rows have no OS type, so an empty key would match the first of them, "public.data".
    if (osType.isEmpty())
        return {};
    if (const FileType *row = find([](const FileType &r, const QString &k) { return r.osType == k; }, osType))
        return *row;
    return {};
}

} // namespace vx
