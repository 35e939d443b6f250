#pragma once
// File types by identifier (reverse-DNS names such as "public.png"),
// extension, MIME type and four-character OS type.  Built-in rows cover the
// identifiers grammars use; other extensions and MIME types are answered
// through the shared MIME database, and what neither knows gets a dynamic
// identifier "dyn.<extension>".
#include <QString>
#include <QStringList>

namespace vx {

struct FileType {
    QString identifier;
    QString extension;   // preferred, lower case, without the dot
    QString mimeType;
    QString osType;      // four characters or empty
};

class TypeTable {
public:
    static FileType forIdentifier(const QString &identifier);
    static FileType forExtension(const QString &extension);
    static FileType forMimeType(const QString &mimeType);
    static FileType forOsType(const QString &osType);
    static bool isDynamic(const QString &identifier); // "dyn." prefix
    // Whether the identifier names a kind of file a grammar can be made
    // for: not empty, not dynamic, and not "public.data", the type of every
    // file.
    static bool namesAKind(const QString &identifier);
    // The type of a binary document whose file has this extension: the
    // table's identifier for it, "public.data" when it knows none.
    static QString documentTypeForExtension(const QString &extension);
    // The extensions a grammar's extension text names ("png", "jpg jpeg",
    // "tif;tiff" ...), without leading dots.
    static QStringList splitExtensions(const QString &text);
    static const QList<FileType> &builtInRows();
};

} // namespace vx
