#include "monkeyworld.h"

#include "guitest.h"

#include "bytearray.h"
#include "byteview.h"
#include "catalogue/resourceinstaller.h"
#include "document/referencedocument.h"
#include "mem.h"
#include "rc.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <sys/stat.h>

namespace vx::monkey {

namespace {
constexpr qint64 kLargeFileBytes = 60ll * 1024 * 1024; // above the size that streams
constexpr qint64 kHashChunk = 4 * 1024 * 1024;

// Grammars that do what a grammar may do to the program: thousands of
// repetitions, a Python script that takes the fatal signals over.
const char *const kHostileGrammars[] = {"monkey/repeat-5000.grammar", "monkey/faulthandler.grammar"};

// Grammars whose runs end only if Stop ends any run: a Lua script that
// removes the hook Stop works through and loops for ever, and a grammar
// reference that names a FIFO no one writes, which a run must refuse
// without waiting for a writer (made here: it names the FIFO by its path).
// The program must not hang on them, when they run and when it quits.
const char kFifoReference[] = "fifo-reference.grammar";
const char *const kGrammarsOnlyStopEnds[] = {"monkey/unhooked-loop.grammar", kFifoReference};
} // namespace

MonkeyWorld::MonkeyWorld(const QString &root) : m_root(root)
{
    for (const QString &folder : {documents(), saves(), temporary(), special(), m_root + QStringLiteral("/home")})
        QDir().mkpath(folder);
    qputenv("HOME", QFile::encodeName(m_root + QStringLiteral("/home")));
    qputenv("TMPDIR", QFile::encodeName(temporary()));
    test::pointXdgAt(m_root);
}

void MonkeyWorld::addFixture(const char *relative, const QString &name)
{
    const QString to = documents() + QLatin1Char('/') + name;
    QFile::copy(test::fixturePath(relative), to);
    QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_pool << to;
}

void MonkeyWorld::addFifoReference()
{
    const QString fifo = special() + QStringLiteral("/reference.fifo");
    if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0) {
        std::fprintf(stderr, "monkey: no FIFO at %s: %s\n", qPrintable(fifo), std::strerror(errno));
        return;
    }
    const QString to = documents() + QLatin1Char('/') + QString::fromLatin1(kFifoReference);
    QFile file(to);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray path = fifo.toHtmlEscaped().toUtf8();
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"0.1.0\">\n"
               "<grammar name=\"Reference to a FIFO\" start=\"id:1\" author=\"Vantorix fixtures\" "
               "fileextension=\"bin\">\n"
               "<structure name=\"A\" id=\"1\" endian=\"little\" signed=\"no\">\n"
               "<number name=\"N\" id=\"101\" type=\"integer\" length=\"1\"/>\n"
               "<grammarref name=\"G\" id=\"102\" filename=\"" +
               path + "\"/>\n</structure>\n</grammar>\n</zelm>\n");
    file.close();
    m_pool << to;
}

void MonkeyWorld::makeDocuments()
{
    addFixture("samples/png.png", QStringLiteral("sample.png"));
    addFixture("grammars/png.grammar", QStringLiteral("edited.grammar"));
    addFixture("scripted/records-lua.grammar", QStringLiteral("records-lua.grammar"));
    addFixture("scripted/records-python.grammar", QStringLiteral("records-python.grammar"));
    addFixture("scripted/two-records.txt", QStringLiteral("two-records.txt"));
    for (const char *grammar : kHostileGrammars)
        addFixture(grammar, QFileInfo(QString::fromLatin1(grammar)).fileName());
    for (const char *grammar : kGrammarsOnlyStopEnds) {
        if (grammar == kFifoReference)
            addFifoReference();
        else
            addFixture(grammar, QFileInfo(QString::fromLatin1(grammar)).fileName());
    }

    // The sample maps with its grammar from the grammar folder, as an
    // installed grammar would.
    const QString grammars = ResourceInstaller::grammarFolder();
    QDir().mkpath(grammars);
    QFile::copy(test::fixturePath("grammars/png.grammar"), grammars + QStringLiteral("/png.grammar"));

    const QString empty = documents() + QStringLiteral("/empty.bin");
    QFile(empty).open(QIODevice::WriteOnly);
    m_pool << empty;

    const QString large = documents() + QStringLiteral("/large.bin");
    QFile file(large);
    if (file.open(QIODevice::WriteOnly)) {
        std::mt19937_64 random(60);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < kLargeFileBytes; written += block.size()) {
            for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
                const quint64 v = random();
                std::memcpy(block.data() + i, &v, 8);
            }
            file.write(block);
        }
    }
    m_pool << large;

    for (const QString &path : std::as_const(m_pool))
        m_allowed[path] << fileHash(path);
}

QString MonkeyWorld::newSaveName(quint64 pick, const QString &suggested, Writer writer)
{
    QString name = QFileInfo(suggested).fileName();
    if (writer == Writer::Export)
        name = QStringLiteral("export-%1.%2").arg(pick % 5).arg(name.isEmpty() ? QStringLiteral("bin") : QFileInfo(name).suffix());
    else if (name.isEmpty() || pick % 3 == 0)
        name = QStringLiteral("saved-%1.bin").arg(pick % 7);
    const QString path = saves() + QLatin1Char('/') + name;
    m_answeredSaves << path;
    if (writer == Writer::Export)
        m_exported << path;
    // A file there before the save may stay as it was.
    if (QFileInfo::exists(path) && !m_allowed.contains(path))
        m_allowed[path] << fileHash(path);
    return path;
}

void MonkeyWorld::noteExport(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_answeredSaves << absolute;
    m_exported << absolute;
}

void MonkeyWorld::noteSaved(const QString &path, const QByteArray &hash)
{
    m_allowed[path] << hash;
}

QStringList MonkeyWorld::checkFiles() const
{
    QStringList problems;
    for (auto it = m_allowed.begin(); it != m_allowed.end(); ++it) {
        if (!QFileInfo::exists(it.key()) || m_exported.contains(it.key()))
            continue; // a save that never happened, or a file an export may rewrite
        if (!it.value().contains(fileHash(it.key())))
            problems << QStringLiteral("%1 holds neither its original nor a completed save").arg(it.key());
    }
    // Left behind: anything in the documents, saves or temporary folders
    // that no document or save accounts for.
    for (const QString &folder : {documents(), saves(), temporary()}) {
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // What exports and print jobs wrote where a dialog told them is
            // theirs; only documents' saves are checked for their bytes.
            if (!m_allowed.contains(path) && !m_answeredSaves.contains(path))
                problems << QStringLiteral("left behind: %1").arg(path);
        }
    }
    return problems;
}

QByteArray MonkeyWorld::fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result();
}

QByteArray documentHash(document::ReferenceDocument *document)
{
    HBYTEARRAY hArray = document->hByteArray();
    UINT64 length = 0;
    if (!hArray || ByteArrayQueryLength(hArray, &length) != RC_SUCCESS)
        return {};
    HBYTEVIEW hView = nullptr;
    if (ByteViewCreate(&hView, hArray) != RC_SUCCESS)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    bool ok = true;
    for (UINT64 at = 0; at < length && ok; at += kHashChunk) {
        BYTEARRAYRANGE range{at, std::min<UINT64>(kHashChunk, length - at)};
        buffer.cUsedEntries = 0;
        ok = ByteViewRead(hView, &range, &buffer) == RC_SUCCESS;
        if (ok)
            hash.addData(QByteArrayView(reinterpret_cast<const char *>(buffer.pEntries), qsizetype(buffer.cUsedEntries)));
    }
    Free(buffer.pEntries);
    ByteViewDestroy(hView);
    return ok ? hash.result() : QByteArray();
}

} // namespace vx::monkey
