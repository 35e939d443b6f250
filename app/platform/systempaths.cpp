#include "platform/systempaths.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <memory>
#include <unistd.h>

namespace vx {

namespace {

// The aliases of this process: a private folder removed at the end, one
// subfolder per aliased path so that equal readable names do not meet.
struct Aliases {
    std::unique_ptr<QTemporaryDir> folder;
    QHash<QByteArray, QString> made;
};

Aliases &aliases()
{
    static Aliases instance;
    return instance;
}

} // namespace

bool survivesAsText(const QByteArray &bytes)
{
    return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
}

QString pathFromSystemBytes(const QByteArray &bytes)
{
    if (survivesAsText(bytes) || !bytes.startsWith('/'))
        return QFile::decodeName(bytes);
    Aliases &a = aliases();
    const auto known = a.made.constFind(bytes);
    if (known != a.made.cend())
        return known.value();
    const QString lossy = QFile::decodeName(bytes); // opens nothing, but names the file
    if (!a.folder) {
        a.folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/VantorixIt-names-XXXXXX"));
        if (!a.folder->isValid()) {
            a.folder.reset();
            return lossy;
        }
    }
    QByteArray name = bytes.mid(bytes.lastIndexOf('/') + 1);
    QString readable = QFile::decodeName(name);
    if (readable.isEmpty() || readable == QLatin1String(".") || readable == QLatin1String(".."))
        readable = QStringLiteral("file");
    const QString sub = a.folder->filePath(QString::number(a.made.size() + 1));
    if (!QDir().mkdir(sub))
        return lossy;
    const QString alias = sub + QLatin1Char('/') + readable;
    if (::symlink(bytes.constData(), QFile::encodeName(alias).constData()) != 0)
        return lossy;
    a.made.insert(bytes, alias);
    return alias;
}

} // namespace vx
