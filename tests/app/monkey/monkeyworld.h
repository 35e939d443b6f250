#pragma once
// The world a randomized exercise runs in: private folders for everything
// the program writes (home, XDG folders, temporary files), the documents it
// opens, and what each file on disk may hold when the run ends.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

namespace vx::document {
class ReferenceDocument;
}

namespace vx::monkey {

class MonkeyWorld {
public:
    // Makes the folders under `root` and points the process at them; call
    // before the application object exists.
    explicit MonkeyWorld(const QString &root);

    // Copies the fixture documents into the documents folder, installs the
    // fixture grammars and makes the large and the empty file.
    void makeDocuments();

    QString root() const { return m_root; }
    QString documents() const { return m_root + QStringLiteral("/documents"); }
    QString saves() const { return m_root + QStringLiteral("/saves"); }
    QString temporary() const { return m_root + QStringLiteral("/tmp"); }
    // Files that are no regular files (a FIFO a grammar names): no check
    // reads them.
    QString special() const { return m_root + QStringLiteral("/special"); }
    // The documents the exercise opens (binary files and grammars).
    const QStringList &pool() const { return m_pool; }

    // A place a save dialog answers with (inside the saves folder).  A
    // document's Save As gets the suggested name or one of a few others; an
    // export (a selection, results, a print to a file) a name of the
    // exports', whose bytes are theirs to choose.
    enum class Writer { Document, Export };
    QString newSaveName(quint64 pick, const QString &suggested, Writer writer);
    // A file name typed where a dialog takes one (the print dialog's
    // output file): an export may write it.
    void noteExport(const QString &path);
    // A save of `path` completed with these bytes (their hash).
    void noteSaved(const QString &path, const QByteArray &hash);

    // What may be wrong with the files when the run ended (each file holds
    // its original or a completed save, nothing else is left behind); empty
    // when all is well.
    QStringList checkFiles() const;

    // A streaming hash of the file at `path` (empty when it cannot be read).
    static QByteArray fileHash(const QString &path);

private:
    void addFixture(const char *relative, const QString &name);
    // A grammar whose reference names a FIFO that no one writes.
    void addFifoReference();

    QString m_root;
    QStringList m_pool;
    QSet<QString> m_answeredSaves;
    QSet<QString> m_exported;
    // For every file the exercise may change: the hashes it may hold.
    QHash<QString, QSet<QByteArray>> m_allowed;
};

// A streaming hash of a document's bytes as they are now.
QByteArray documentHash(document::ReferenceDocument *document);

} // namespace vx::monkey
