#include "referencedocument.h"

#include <iterator>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QWidget>

#include "documentquestions.h"
#include "documentservices.h"
#include "grammar/grammararray.h"
#include "grammar/structurenode.h"
#include "messages/messagelist.h"
#include "platform/notificationhub.h"
#include "platform/prompts.h"
#include "platform/crossthread.h"
#include "platform/serialtaskqueue.h"
#include "platform/settings.h"
#include "platform/systemlog.h"
#include "platform/typetable.h"
#include "filewriter.h"
#include "safesave.h"
#include "savedfilewatcher.h"
#include "selection/selectioncontroller.h"
#include "text/codepages.h"
#include "undo/undomanager.h"

#include "bytestorage.h"
#include "byteview.h"
#include "filestorage.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "log.h"
#include "rc.h"
#include "trace.h"
#include "wykstring.h"

#include "ownership.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vx::document {

namespace {

constexpr WYKFLAGS kSeverityMask = 0xFFFFFFFF8000003FULL;

// The undo name of a whole editing bracket, by its change kind (index);
// the last three also name the length.
const char *const kBracketNames[] = {
    QT_TRANSLATE_NOOP("VantorixIt", "change at position %1"),
    QT_TRANSLATE_NOOP("VantorixIt", "number change at position %1"),
    QT_TRANSLATE_NOOP("VantorixIt", "string change at position %1"),
    QT_TRANSLATE_NOOP("VantorixIt", "insert text at position %1"),
    QT_TRANSLATE_NOOP("VantorixIt", "overwrite text at position %1"),
    QT_TRANSLATE_NOOP("VantorixIt", "insert byte at position %1"),
    QT_TRANSLATE_NOOP("VantorixIt", "replace byte at position %1"),
    QT_TRANSLATE_NOOP("VantorixIt", "fill range at position %1"),
    QT_TRANSLATE_NOOP("VantorixIt", "delete at position %1 with length %2"),
    QT_TRANSLATE_NOOP("VantorixIt", "cut at position %1 with length %2"),
    QT_TRANSLATE_NOOP("VantorixIt", "paste at position %1 with length %2"),
};
constexpr int kNamesWithLength = 3;

QString bracketName(BYTEARRAY_CHANGE kind, const BYTEARRAYRANGE &r)
{
    const int k = static_cast<int>(kind);
    const int index = k > 0 && k < int(std::size(kBracketNames)) ? k : 0;
    const QString name = QCoreApplication::translate("VantorixIt", kBracketNames[index]).arg(r.Pos);
    return index >= int(std::size(kBracketNames)) - kNamesWithLength ? name.arg(r.Length) : name;
}

QString readFailure()
{
    return QCoreApplication::translate("VantorixIt", "Reference document couldn't be read");
}

QString writeFailure()
{
    return QCoreApplication::translate("VantorixIt", "Reference document couldn't be written");
}

QString unknownReason()
{
    return QCoreApplication::translate("VantorixIt", "An unknown error occured.");
}

// What the user reads under the title of a failed read or write: which file,
// and why ("No such file or directory", "The path names a folder").
QString failureDetail(const QUrl &url, const QString &problem)
{
    const QString file = url.isLocalFile() ? url.toLocalFile() : url.toDisplayString();
    return QStringLiteral("%1: %2").arg(file, problem.isEmpty() ? unknownReason() : problem);
}

} // namespace

// ---- Edits from other threads ---------------------------------------------------

// Edits reach the array's listeners on the thread that makes them, and a
// script of a mapping run edits from the run's worker.  The undo manager,
// the selections and the signals belong to the document's thread, so the
// relay carries a worker's notices there: a worker's editing bracket travels
// as one batch when it closes (so the document's own edits never land inside
// it), and the bytes a delete removes are taken on the worker before they go.
// The relay is the listener's user data; it outlives the document as long
// as a run holds it (workerEditGuard()), and once the document lets the
// array go, notices are dropped.
struct ReferenceDocument::ByteArrayChange {
    bool will = false;
    BYTEARRAY_CHANGE kind = BYTEARRAY_CHANGE_NONE;
    BYTEARRAY_OPERATION operation = BYTEARRAY_OPERATION_EDITING;
    BYTEARRAYRANGE range{0, 0};
    std::shared_ptr<Ref<HBYTEARRAY>> removed; // a worker's delete: the bytes it removes
};

struct ReferenceDocument::ChangeRelay {
    std::mutex mutex;
    ReferenceDocument *doc = nullptr;
    std::thread::id home;
    std::vector<ByteArrayChange> batch; // of a worker's open bracket
    int depth = 0;
    std::atomic_bool writing{false}; // a save runs: edits are refused

    RC fromWorker(HBYTEARRAY hArray, const ByteArrayChange &change);
};

RC ReferenceDocument::ChangeRelay::fromWorker(HBYTEARRAY hArray, const ByteArrayChange &change)
{
    ByteArrayChange c = change;
    if (c.will && c.operation == BYTEARRAY_OPERATION_DELETE) {
        c.removed = std::make_shared<Ref<HBYTEARRAY>>();
        RC rc = ByteArrayCreateFromByteArrayRange(c.removed->out(), &c.range, hArray);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    std::lock_guard lock(mutex);
    if (doc == nullptr)
        return RC_SUCCESS;
    if (c.operation == BYTEARRAY_OPERATION_EDITING)
        depth += c.will ? 1 : -1;
    batch.push_back(std::move(c));
    if (depth > 0)
        return RC_SUCCESS;
    depth = 0;
    postTo(doc, [d = doc, hArray, changes = std::exchange(batch, {})] {
        if (d->m_hByteArray.get() != hArray)
            return; // edits of an array the document has let go (revert)
        for (const ByteArrayChange &each : changes)
            d->onByteArrayChange(each);
    });
    return RC_SUCCESS;
}

std::shared_ptr<void> ReferenceDocument::workerEditGuard() const
{
    return m_changeRelay;
}

void ReferenceDocument::setCurrentEncoding(const QString &encoding)
{
    if (encoding.isEmpty())
        return;
    // Shown and kept by its standard name, whichever of its names it came by.
    const QString standard = StringFactory::standardName(encoding);
    if (standard == m_currentEncoding)
        return;
    m_currentEncoding = standard;
    Settings::shared().setValue(QStringLiteral("encoding"), standard);
    Q_EMIT currentEncodingChanged(standard);
}

// ---- Construction -----------------------------------------------------------

ReferenceDocument::ReferenceDocument(QObject *parent)
    : QObject(parent), m_undoManager(std::make_unique<UndoManager>()),
      m_mappingQueue(std::make_unique<SerialTaskQueue>(QStringLiteral("Mapping Queue"))),
      m_changeRelay(std::make_shared<ChangeRelay>())
{
    m_changeRelay->doc = this;
    m_changeRelay->home = std::this_thread::get_id();
    m_currentEncoding = StringFactory::standardName(Settings::shared().value(QStringLiteral("encoding")).toString());
    Settings::shared().onChange(QStringLiteral("encoding"), this, [this] {
        setCurrentEncoding(Settings::shared().value(QStringLiteral("encoding")).toString());
    });
    m_selectionController = new SelectionController(this);
    m_selectionController->setUndoManager(m_undoManager.get());
    connect(m_undoManager.get(), &UndoManager::changed, this, &ReferenceDocument::announceFileState);
    connect(m_undoManager.get(), &UndoManager::cleanChanged, this, &ReferenceDocument::announceFileState);

    m_messageList = new MessageList(this);
    m_messageList->setObjectName(QStringLiteral("messageList"));
    m_messageList->setSelectionController(m_selectionController);
    connect(m_messageList, &MessageList::showDebugMessagesChanged, this,
            [this](int value) {
                if (value != 0)
                    setDebugMessageOutputChanged(true);
            });

    RC rc = LogCreate(m_hLog.out());
    if (rc == RC_SUCCESS)
        rc = LogSetSeverityMask(m_hLog.get(), kSeverityMask);
    if (rc == RC_SUCCESS)
        rc = LogSrcCreate(m_hLogSrc.out());
    if (rc == RC_SUCCESS)
        rc = LogAttachSrc(m_hLog.get(), m_hLogSrc.get());
    if (rc == RC_SUCCESS && m_messageList->logDest() != nullptr)
        rc = LogAttachDest(m_hLog.get(), m_messageList->logDest());
    Ref<HBYTEARRAY> empty;
    if (rc == RC_SUCCESS)
        rc = ByteArrayCreate(empty.out());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    setByteArray(empty.get());
    m_valid = bool(m_hByteArray);
}

ReferenceDocument::ReferenceDocument(const DocumentServices &services, QObject *parent) : ReferenceDocument(parent)
{
    m_services = services;
}

void ReferenceDocument::setServices(const DocumentServices &services)
{
    // A document that already follows the opened grammars keeps to its list.
    const bool following = !m_noticeConnections.isEmpty();
    m_services = services;
    if (following) {
        for (const QMetaObject::Connection &c : std::as_const(m_noticeConnections))
            disconnect(c);
        m_noticeConnections.clear();
        observeNotifications();
        letGoOfClosedGrammar();
    }
}

ReferenceDocument::~ReferenceDocument()
{
    if (!m_closed)
        windowWillClose();
    {
        std::lock_guard lock(m_changeRelay->mutex);
        m_changeRelay->doc = nullptr;
    }
    // The Log's source first, then the Log, while the message list they
    // write to is still there.
    m_hLogSrc.reset();
    m_hLog.reset();
}

// ---- Reading -------------------------------------------------------------------

bool ReferenceDocument::readFromUrl(const QUrl &url, QString *description, QString *reason)
{
    if (!m_valid) {
        m_lastProblem = tr("The document could not be made");
        if (description != nullptr)
            *description = readFailure();
        if (reason != nullptr)
            *reason = failureDetail(url, m_lastProblem);
        return false;
    }
    if (m_hGrammar == nullptr && m_services.grammarManager != nullptr) {
        RC rc = GrammarCreate(m_hOwnGrammar.out(), m_services.grammarManager);
        if (rc == RC_SUCCESS) {
            HGRAMMAR hGrammar = m_hOwnGrammar.get();
            m_grammarArray = std::make_unique<grammar::GrammarArray>(hGrammar);
            m_hGrammar = hGrammar;
            rc = GrammarSetLog(hGrammar, m_hLog.get());
        }
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    const bool ok = openFile(url);
    if (description != nullptr)
        *description = ok ? QString() : readFailure();
    if (reason != nullptr)
        *reason = ok ? QString() : failureDetail(url, m_lastProblem);
    if (ok)
        startNewHistory();
    return ok;
}

void ReferenceDocument::startNewHistory()
{
    // A new file (or the file read again) starts a new history.
    m_undoManager->removeAllActions();
    m_undoManager->markClean();
    m_keptOutsideVersion = false;
    announceFileState();
}

bool ReferenceDocument::openFile(const QUrl &url)
{
    if (!url.isLocalFile()) {
        m_lastProblem = tr("Not a local file");
        return false;
    }
    stopWatcher();
    const QString path = url.toLocalFile();
    OpenedStorage opened = openFileStorage(path);
    Ref<HBYTESTORAGE> storage(opened.hStorage);
    return installStorage(path, storage.get(), opened);
}

bool ReferenceDocument::installStorage(const QString &path, HBYTESTORAGE hStorage, const OpenedStorage &opened)
{
    if (hStorage == nullptr) {
        m_lastProblem = opened.problem;
        return false;
    }
    // The array takes the storage as its one piece: nothing is copied.
    Ref<HBYTEARRAY> array;
    RC rc = ByteArrayCreate(array.out());
    if (rc == RC_SUCCESS)
        rc = ByteArrayAppend(array.get(), hStorage);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        m_lastProblem = tr("The file could not be opened");
        return false;
    }
    setByteArray(array.get());
    if (m_hByteArray.get() != array.get()) {
        m_lastProblem = tr("The file's bytes could not be installed");
        return false;
    }
    m_streamsFile = opened.kind == StorageKind::Stream;
    m_streamedDevice = opened.device;
    m_streamedInode = opened.inode;
    // The watcher only notes a change; the question comes when the window
    // is next activated.
    m_watcher = std::make_unique<SavedFileWatcher>(path);
    setChanged(true);
    return true;
}

void ReferenceDocument::setByteArray(HBYTEARRAY hArray)
{
    if (m_hByteArray) {
        RC rc = ByteArrayRemoveChangeCallback(m_hByteArray.get(), &ReferenceDocument::byteArrayChangeCallback,
                                              m_changeRelay.get());
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            return;
        }
        m_hByteArray.reset();
    }
    if (hArray != nullptr) {
        RC rc = m_hByteArray.Share(hArray);
        if (rc == RC_SUCCESS)
            rc = ByteArraySetLog(m_hByteArray.get(), m_hLog.get());
        if (rc == RC_SUCCESS)
            rc = ByteArrayAddChangeCallback(m_hByteArray.get(), &ReferenceDocument::byteArrayChangeCallback,
                                            m_changeRelay.get());
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            return;
        }
    }
    Q_EMIT byteArrayInstalled(m_hByteArray.get());
    const qint64 n = length();
    m_selectionController->setFileLength(n);
    Q_EMIT byteArraySizeChanged(n);
}

qint64 ReferenceDocument::length() const
{
    if (m_hByteArray.get() == nullptr)
        return 0;
    UINT64 n = 0;
    RC rc = ByteArrayQueryLength(m_hByteArray.get(), &n);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return static_cast<qint64>(n);
}

// ---- Undo of byte edits ---------------------------------------------------------

RC ReferenceDocument::byteArrayChangeCallback(HBYTEARRAY hArray, void *pUserData, BOOL bWill, BYTEARRAY_CHANGE kind,
                                              BYTEARRAY_OPERATION operation, const BYTEARRAYRANGE *pRange)
{
    auto *relay = static_cast<ChangeRelay *>(pUserData);
    // While the file is written the document takes no edits: a refused
    // will-notification stops the edit before anything changes.
    if (bWill != FALSE && relay->writing.load())
        return RC_WRONG_CONTEXT;
    ByteArrayChange change;
    change.will = bWill != FALSE;
    change.kind = kind;
    change.operation = operation;
    change.range = pRange != nullptr ? *pRange : BYTEARRAYRANGE{0, 0};
    if (std::this_thread::get_id() != relay->home)
        return relay->fromWorker(hArray, change);
    return relay->doc != nullptr ? relay->doc->onByteArrayChange(change) : RC_SUCCESS;
}

RC ReferenceDocument::onByteArrayChange(const ByteArrayChange &change)
{
    UndoManager &undo = *m_undoManager;
    const bool will = change.will;
    const BYTEARRAY_OPERATION operation = change.operation;
    const BYTEARRAYRANGE &range = change.range;
    const auto pos = static_cast<qlonglong>(range.Pos);
    const auto len = static_cast<qlonglong>(range.Length);
    if (will) {
        if (operation == BYTEARRAY_OPERATION_EDITING) {
            undo.beginUndoGrouping();
        } else if (operation == BYTEARRAY_OPERATION_DELETE) {
            // The bytes about to go, shared (not copied) for the undo step;
            // a worker's delete brings them along.
            std::shared_ptr<Ref<HBYTEARRAY>> removed = change.removed;
            if (!removed) {
                removed = std::make_shared<Ref<HBYTEARRAY>>();
                RC rc = ByteArrayCreateFromByteArrayRange(removed->out(), &range, m_hByteArray.get());
                if (rc != RC_SUCCESS) {
                    TRACE_RC(rc);
                    return rc;
                }
            }
            const quint64 at = range.Pos;
            undo.registerUndo([this, at, removed] { insertArray(at, removed->get()); });
            undo.setActionName(range.Length == 1 ? tr("insert byte at position %1").arg(pos)
                                                 : tr("insert %1 bytes at position %2").arg(len).arg(pos));
        }
        return RC_SUCCESS;
    }
    Q_EMIT bytesChanged();
    switch (operation) {
    case BYTEARRAY_OPERATION_EDITING:
        undo.setActionName(bracketName(change.kind, range));
        undo.endUndoGrouping();
        setChanged(true);
        break;
    case BYTEARRAY_OPERATION_INSERT: {
        const BYTEARRAYRANGE inserted = range;
        undo.registerUndo([this, inserted] { deleteRange(inserted); });
        undo.setActionName(range.Length == 1 ? tr("delete byte at position %1").arg(pos)
                                             : tr("delete %1 bytes at position %2").arg(len).arg(pos));
        m_selectionController->setFileLength(length());
        Q_EMIT byteArraySizeChanged(length());
        setChanged(true);
        break;
    }
    case BYTEARRAY_OPERATION_DELETE:
        m_selectionController->setFileLength(length());
        Q_EMIT byteArraySizeChanged(length());
        setChanged(true);
        break;
    default:
        if (operation == 0)
            TRACE_FATAL("Unknown byte array operation: '%d'", static_cast<int>(operation));
        setChanged(true);
        break;
    }
    return RC_SUCCESS;
}

void ReferenceDocument::insertArray(quint64 pos, HBYTEARRAY hArray)
{
    RC rc = ByteArrayInsertByteArray(m_hByteArray.get(), pos, hArray);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

void ReferenceDocument::deleteRange(const BYTEARRAYRANGE &range)
{
    RC rc = ByteArrayDeleteRange(m_hByteArray.get(), &range);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

void ReferenceDocument::setMappingInput(bool &flag, bool value)
{
    if (flag == value)
        return;
    flag = value;
    Q_EMIT mappingInputsChanged();
}

void ReferenceDocument::setDebugMessageOutputChanged(bool changed)
{
    setMappingInput(m_debugMessageOutputChanged, changed);
}

void ReferenceDocument::setChanged(bool changed)
{
    setMappingInput(m_fileChanged, changed);
}

void ReferenceDocument::setGrammarChanged(bool changed)
{
    setMappingInput(m_grammarChanged, changed);
}

// ---- Saving -----------------------------------------------------------------------

bool ReferenceDocument::writeToUrl(const QUrl &url, QString *description, QString *reason)
{
    return writeBytesToUrl(url, false, description, reason);
}

bool ReferenceDocument::writeBytesToUrl(const QUrl &url, bool lossy, QString *description, QString *reason)
{
    auto fail = [&](const QString &problem) {
        m_lastProblem = problem;
        if (description != nullptr)
            *description = writeFailure();
        if (reason != nullptr)
            *reason = failureDetail(url, problem);
        return false;
    };
    if (!url.isLocalFile())
        return fail(tr("Not a local file"));
    if (m_writing)
        return fail(tr("The document is being written"));
    if (description != nullptr)
        description->clear();
    if (reason != nullptr)
        reason->clear();
    // Our own write is no outside change: the watcher is off meanwhile and
    // starts afresh on the file as written.
    stopWatcher();
    m_writeUrl = url;
    m_lossyWrite = lossy;
    fileWriter()->start(url.toLocalFile(),
                        lossy ? FileWriter::readableBytesBody(m_hByteArray.get()) : FileWriter::byteArrayBody(m_hByteArray.get()),
                        [this](const SaveOutcome &outcome, bool stopped) { onWriteFinished(outcome, stopped); });
    return true;
}

FileWriter *ReferenceDocument::fileWriter()
{
    if (m_fileWriter == nullptr) {
        m_fileWriter = new FileWriter(this);
        m_fileWriter->setObjectName(QStringLiteral("fileWriter"));
        // Whoever starts a write or read (the document, the hex view's Save
        // selection, the window's exports), the document takes no edits
        // meanwhile, and a close waiting for the end goes on after it.
        connect(m_fileWriter, &FileWriter::busyChanged, this, &ReferenceDocument::setWriting);
        connect(m_fileWriter, &FileWriter::idle, this, [this] {
            const auto then = std::exchange(m_afterWrite, {});
            for (const auto &fn : then)
                fn();
        });
    }
    return m_fileWriter;
}

void ReferenceDocument::setWriting(bool writing)
{
    if (m_writing == writing)
        return;
    m_writing = writing;
    m_changeRelay->writing.store(writing);
    // Undo and redo edit the bytes too; they wait like every other edit.
    m_undoManager->setBlocked(writing);
    Q_EMIT writingChanged(writing);
}

void ReferenceDocument::whenWriteEnds(std::function<void()> then)
{
    // A save that had nothing to write started nothing: what waits for its
    // end goes on from the event loop, as after a write.
    if (!m_writing) {
        QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
        return;
    }
    m_afterWrite.push_back(std::move(then));
}

void ReferenceDocument::onWriteFinished(const SaveOutcome &outcome, bool stopped)
{
    const QUrl url = m_writeUrl;
    const bool lossy = std::exchange(m_lossyWrite, false);
    replaceWatcher();
    // A file with other names is written in place: where the document's
    // bytes are streamed from that very file, they now read the new
    // contents at the old places and must be read again.
    const bool streamedFileRewritten = outcome.inPlace || !outcome.keptPath.isEmpty();
    const bool storageStale = streamedFileRewritten && m_streamsFile && outcome.device == m_streamedDevice &&
                              outcome.inode == m_streamedInode;
    if (!outcome.ok) {
        m_lastProblem = outcome.problem;
        if (m_fileUrl != m_urlBeforeWrite)
            setFileUrl(m_urlBeforeWrite);
        if (outcome.readOnly)
            refuseReadOnly(url, lossy);
        else if (!stopped)
            reportFailure(url, writeFailure());
    } else {
        m_keptOutsideVersion = false;
        m_undoManager->markClean();
        announceFileState();
    }
    Q_EMIT writeEnded(outcome.ok);
    // The file written holds zero bytes where the document had bytes it
    // could no longer read: the document reads it back, so that it shows
    // what is on the disk and nothing unreadable is left.
    if (outcome.ok && (lossy || storageStale) && !m_closed)
        revert();
    else if (!outcome.ok && storageStale && !m_closed)
        readKeptContents(outcome.keptPath);
}

void ReferenceDocument::readKeptContents(const QString &keptPath)
{
    // The in-place write failed halfway through the file the bytes are
    // streamed from: the document shows the complete new contents kept
    // beside it, still unsaved, at its own place.
    const QUrl url = m_fileUrl;
    stopWatcher();
    fileWriter()->read(keptPath, [this, url](Ref<HBYTESTORAGE> storage, const OpenedStorage &opened) {
        if (m_closed)
            return;
        if (url != m_fileUrl || !installStorage(url.toLocalFile(), storage.get(), opened)) {
            replaceWatcher();
            reportFailure(url, readFailure());
            return;
        }
        startNewHistory();
        m_keptOutsideVersion = true;
        announceFileState();
        Q_EMIT reverted();
    });
}

bool ReferenceDocument::saveToUrl(const QUrl &url)
{
    return startSave(url, false);
}

bool ReferenceDocument::startSave(const QUrl &url, bool lossy)
{
    QString description;
    m_urlBeforeWrite = m_fileUrl;
    if (url != m_fileUrl)
        m_fileUrl = url; // the watcher made after the write watches the new place
    if (!writeBytesToUrl(url, lossy, &description, nullptr)) {
        if (url != m_urlBeforeWrite)
            setFileUrl(m_urlBeforeWrite);
        reportFailure(url, description);
        return false;
    }
    return true;
}

QString ReferenceDocument::lostBytesText(quint64 count)
{
    return count == 1 ? tr("1 byte") : tr("%1 bytes").arg(QLocale().toString(count));
}

bool ReferenceDocument::save()
{
    if (m_fileUrl.isEmpty())
        return saveAs();
    const quint64 lost = unreadableLength();
    if (lost > 0) {
        // Writing the file again would put zero bytes where the file had
        // bytes: only a Save As that says so may do that.
        m_lastProblem = tr("%1 of the document can no longer be read: another program shortened the file. "
                           "The file was left as it is; Save As can write the bytes that can still be read.")
                            .arg(lostBytesText(lost));
        reportFailure(m_fileUrl, writeFailure());
        return false;
    }
    // Nothing changed since the file was read or written, and the file is
    // still that version: there is nothing to write (the file keeps its
    // inode and time).  A file another program deleted or replaced is
    // written again: Save puts the document's version on the disk.
    if (!isModified() && !m_writing && m_watcher && m_watcher->fileIsAsKnown())
        return true;
    return saveToUrl(m_fileUrl);
}

bool ReferenceDocument::saveAs()
{
    const quint64 lost = unreadableLength();
    if (lost == 0)
        return chooseAndSave(false);
    if (m_questions != nullptr)
        m_questions->askToSaveReadableBytes(lost, displayName(), this, [this](int button) {
            if (button == 0 && !m_closed)
                chooseAndSave(true);
        });
    return false;
}

bool ReferenceDocument::chooseAndSave(bool lossy)
{
    if (m_questions == nullptr)
        return false;
    // The chooser answers later (the window goes on meanwhile), or before
    // it returns: then this call tells whether the write started.
    auto asking = std::make_shared<bool>(true);
    auto started = std::make_shared<bool>(false);
    m_questions->chooseSaveLocation(m_fileUrl, this, [this, lossy, asking, started](const QUrl &url) {
        if (url.isEmpty() || m_closed)
            return;
        const bool ok = startSave(url, lossy);
        if (*asking)
            *started = ok;
    });
    *asking = false;
    return *started;
}

quint64 ReferenceDocument::unreadableLength() const
{
    const qint64 n = length();
    if (m_hByteArray.get() == nullptr || n <= 0)
        return 0;
    Ref<HBYTEVIEW> view;
    RC rc = ByteViewCreate(view.out(), m_hByteArray.get());
    const BYTEARRAYRANGE all{0, UINT64(n)};
    UINT64 lost = 0;
    if (rc == RC_SUCCESS)
        rc = ByteViewQueryUnreadableLength(view.get(), &all, &lost);
    if (rc != RC_SUCCESS) {
        // The storages cannot even say their lengths: nothing of them can
        // be counted on.
        TRACE_RC(rc);
        return quint64(n);
    }
    return lost;
}

bool ReferenceDocument::revert()
{
    const QUrl url = m_fileUrl;
    if (!m_valid || !url.isLocalFile() || m_writing) {
        m_lastProblem = !m_valid             ? tr("The document could not be made")
                        : !url.isLocalFile() ? tr("Not a local file")
                                             : tr("The document is being written");
        reportFailure(url, readFailure());
        return false;
    }
    // The file is opened (and a small one read into memory) on the file
    // queue; the window's thread only swaps the new bytes in.  Meanwhile the
    // document takes no edits: they would be lost with the old bytes.
    stopWatcher();
    fileWriter()->read(url.toLocalFile(), [this, url](Ref<HBYTESTORAGE> storage, const OpenedStorage &opened) {
        if (m_closed)
            return;
        if (url != m_fileUrl || !installStorage(url.toLocalFile(), storage.get(), opened)) {
            if (url != m_fileUrl)
                m_lastProblem = tr("The file's bytes could not be installed");
            replaceWatcher();
            reportFailure(url, readFailure());
            return;
        }
        startNewHistory();
        Q_EMIT reverted();
    });
    return true;
}

void ReferenceDocument::reportFailure(const QUrl &url, const QString &title)
{
    if (!m_lastProblem.isEmpty())
        SystemLog::write(QStringLiteral("%1: %2").arg(url.toDisplayString(), m_lastProblem));
    if (m_questions != nullptr)
        m_questions->tellFileProblem(title, failureDetail(url, m_lastProblem));
}

void ReferenceDocument::refuseReadOnly(const QUrl &url, bool lossy)
{
    SystemLog::write(QStringLiteral("%1: %2").arg(url.toDisplayString(), m_lastProblem));
    if (m_questions == nullptr)
        return;
    m_questions->offerSaveAs(url, failureDetail(url, m_lastProblem), this, [this, lossy](int button) {
        if (button == 0 && !m_closed)
            chooseAndSave(lossy);
    });
}

void ReferenceDocument::setFileUrl(const QUrl &url)
{
    stopWatcher();
    m_fileUrl = url;
    replaceWatcher();
    announceFileState();
}

QString ReferenceDocument::displayName() const
{
    if (m_fileUrl.isEmpty())
        return tr("Untitled");
    return QFileInfo(m_fileUrl.toLocalFile()).fileName();
}

bool ReferenceDocument::isModified() const
{
    return m_keptOutsideVersion || !m_undoManager->isClean();
}

void ReferenceDocument::announceFileState()
{
    if (m_announcedUrl != m_fileUrl) {
        m_announcedUrl = m_fileUrl;
        Q_EMIT fileUrlChanged(m_fileUrl);
    }
    Q_EMIT modifiedChanged(isModified());
}

QWidget *ReferenceDocument::dialogParent() const
{
    return m_dialogParent;
}

void ReferenceDocument::setDialogParent(QWidget *widget)
{
    m_dialogParent = widget;
}

// ---- Outside changes -----------------------------------------------------------------

void ReferenceDocument::stopWatcher()
{
    if (m_watcher) {
        m_watcher->stopWatching();
        m_watcher.reset();
    }
}

void ReferenceDocument::replaceWatcher()
{
    stopWatcher();
    if (m_closed || !m_fileUrl.isLocalFile())
        return;
    m_watcher = std::make_unique<SavedFileWatcher>(m_fileUrl.toLocalFile());
}

void ReferenceDocument::askUserIfChanged()
{
    // A write or read of the file runs: the question waits for a later
    // activation.
    if (m_writing)
        return;
    // No one to ask: the change stays noted for a document shown later.
    if (!m_watcher || m_watcher->displayingSheet() || m_questions == nullptr)
        return;
    m_watcher->check();
    if (!m_watcher->fileChanged())
        return;
    m_watcher->setDisplayingSheet(true);
    QObject *question = openQuestion(m_outsideChangeQuestion);
    m_questions->askAboutOutsideChange(
        isModified(), question, answerTo(question, m_outsideChangeQuestion, &ReferenceDocument::outsideChangeAnswered));
}

QObject *ReferenceDocument::openQuestion(QPointer<QObject> &open)
{
    // Asked without waiting: the other windows, and their own questions,
    // stay usable meanwhile.  The question's context lives until the answer
    // comes; deleting it takes the question back.
    auto *question = new QObject(this);
    open = question;
    return question;
}

std::function<void(int)> ReferenceDocument::answerTo(QObject *question, QPointer<QObject> &open,
                                                     void (ReferenceDocument::*answered)(int))
{
    return [this, question, &open, answered](int answer) {
        question->deleteLater();
        open = nullptr;
        (this->*answered)(answer);
    };
}

void ReferenceDocument::askToSaveChanges()
{
    if (m_questions == nullptr) {
        closeQuestionAnswered(CloseAnswer::Cancel); // no one to ask: nothing is lost
        return;
    }
    QObject *question = openQuestion(m_closeQuestion);
    m_questions->askToSaveChanges(displayName(), question,
                                  answerTo(question, m_closeQuestion, &ReferenceDocument::closeQuestionAnswered));
}

void ReferenceDocument::outsideChangeAnswered(int answer)
{
    if (m_watcher) {
        m_watcher->setDisplayingSheet(false);
        m_watcher->clearFileChanged();
    }
    if (m_closed)
        return;
    if (answer == 1) {
        revert();
    } else {
        // The version in memory is what a later save writes.
        m_keptOutsideVersion = true;
        announceFileState();
    }
}

void ReferenceDocument::noteUnreadableBytes()
{
    if (m_closed || m_writing || !m_watcher)
        return;
    m_watcher->check();
    if (m_watcher->fileChanged() && m_dialogParent && m_dialogParent->isActiveWindow())
        askUserIfChanged();
}

// ---- Grammar ------------------------------------------------------------------------

void ReferenceDocument::releaseOwnGrammar()
{
    if (!m_hOwnGrammar)
        return;
    Ref<HGRAMMAR> own = std::move(m_hOwnGrammar);
    // Nothing else knows this grammar: unregister it so it does not pile up
    // in the manager, and let its wrappers go first so it can be freed.
    grammar::detachGrammarWrappers(own.get());
    if (m_services.grammarManager != nullptr)
        GrammarManagerUnregisterGrammar(m_services.grammarManager, nullptr, own.get());
}

void ReferenceDocument::switchToGrammar(HGRAMMAR hGrammar, bool mapStructures, ProgressSheet sheet)
{
    if (hGrammar == m_hGrammar)
        return;
    // A closed document takes no grammar: its window is gone, and so is the
    // close that would have taken its callback off the grammar again (a
    // grammar that read meanwhile, or an answer to a question, arrives
    // after the close and before the document is deleted).
    if (m_closed && hGrammar != nullptr)
        return;
    m_mappingQueue->cancelAll();
    setResultsVisible(false);
    if (m_hGrammar != nullptr) {
        RC rc = GrammarRemoveChangedCallback(m_hGrammar, &ReferenceDocument::grammarChangeCallback, this);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            return;
        }
        m_grammarArray.reset();
        Q_EMIT grammarArrayChanged();
        m_hGrammar = nullptr;
        releaseOwnGrammar();
    }
    if (hGrammar != nullptr) {
        // The cancelled run ends on its own: it holds its own references to
        // the grammar, the array and the results it fills.
        m_grammarArray = std::make_unique<grammar::GrammarArray>(hGrammar);
        m_hGrammar = m_grammarArray->hGrammar();
        Q_EMIT grammarArrayChanged();
        RC rc = GrammarAddChangedCallback(m_hGrammar, &ReferenceDocument::grammarChangeCallback, this);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            return;
        }
        if (mapStructures)
            runStructureMapperWithGrammar(m_hGrammar, sheet);
    } else {
        Q_EMIT resultsAboutToChange();
        Q_EMIT resultsChanged();
    }
    Q_EMIT chosenGrammarChanged();
    letGoOfClosedGrammar();
}

void ReferenceDocument::useGrammar(int openedGrammarIndex)
{
    HGRAMMAR h = m_services.grammars().grammarAt(openedGrammarIndex);
    if (h != nullptr)
        switchToGrammar(h, true);
}

void ReferenceDocument::noGrammar()
{
    switchToGrammar(nullptr, false);
}

void ReferenceDocument::createGrammar()
{
    m_creatingGrammar = true;
    HGRAMMAR h = m_services.grammars().createGrammarDocument(fileExtension(), fileType());
    // The new grammar's window is in front by now, or about to be: the run
    // over this file shows its sheet only if it lasts, and then without
    // taking the keyboard from that window.
    if (h != nullptr)
        switchToGrammar(h, true, ProgressSheet::AfterDelayWithoutKeyboard);
    m_creatingGrammar = false;
}

void ReferenceDocument::letGoOfClosedGrammar()
{
    if (m_hGrammar == nullptr)
        return;
    const OpenedGrammars &opened = m_services.grammars();
    for (int i = 0, n = opened.count(); i < n; ++i) {
        if (opened.grammarAt(i) == m_hGrammar)
            return;
    }
    noGrammar();
}

void ReferenceDocument::setGrammarIndex(quint64 index)
{
    m_grammarIndex = index;
    Q_EMIT grammarIndexChanged(index);
    if (index == 0) {
        noGrammar();
        return;
    }
    HGRAMMAR h = m_services.grammars().grammarAt(int(index - 1));
    if (h != nullptr)
        switchToGrammar(h, true);
}

void ReferenceDocument::setResultsVisible(bool visible)
{
    if (m_resultsVisible == visible)
        return;
    m_resultsVisible = visible;
    Q_EMIT resultsVisibleChanged(visible);
}

void ReferenceDocument::runStructureMapperWithGrammar(HGRAMMAR hGrammar, ProgressSheet sheet)
{
    // A run answers the debug messages asked for since the last one, and
    // the changes of the grammar and of the bytes.
    setDebugMessageOutputChanged(false);
    if (hGrammar == nullptr)
        return;
    if (MappingRunner *runner = m_services.mappingRunner) {
        setGrammarChanged(false);
        setChanged(false);
        runner->run(*this, hGrammar, sheet);
    }
}

void ReferenceDocument::parse()
{
    if (m_hGrammar != nullptr)
        runStructureMapperWithGrammar(m_hGrammar);
}

RC ReferenceDocument::grammarChangeCallback(HGRAMMAR, GRAMMAR_CHANGE_DATA *pData, void *pUserData)
{
    if (pData != nullptr)
        static_cast<ReferenceDocument *>(pUserData)->onGrammarChange(*pData);
    return RC_SUCCESS;
}

void ReferenceDocument::onGrammarChange(const GRAMMAR_CHANGE_DATA &data)
{
    if (data.will) {
        if (data.flags & GRAMMAR_CHANGE_FLAG_REMAP)
            ++m_grammarRemapCount;
        if (data.flags & GRAMMAR_CHANGE_FLAG_RESULTS)
            Q_EMIT resultsAboutToChange();
        return;
    }
    if (data.flags & GRAMMAR_CHANGE_FLAG_RESULTS)
        Q_EMIT resultsChanged();
    if (data.flags & GRAMMAR_CHANGE_FLAG_COLORS)
        Q_EMIT needsDisplay();
    if (data.flags & GRAMMAR_CHANGE_FLAG_REMAP) {
        if (Settings::shared().value(QStringLiteral("ParseAutomatically")).toBool()) {
            runStructureMapperWithGrammar(m_hGrammar);
        } else {
            setGrammarChanged(true);
        }
    }
}

QString ReferenceDocument::fileExtension() const
{
    return QFileInfo(m_fileUrl.toLocalFile()).suffix();
}

QString ReferenceDocument::fileType() const
{
    return TypeTable::documentTypeForExtension(fileExtension());
}

bool ReferenceDocument::fileMatches(const QString &uti, const QString &extension) const
{
    // "public.data" is every file's type: a grammar announced for it is
    // meant for none in particular.
    if (!uti.isEmpty() && TypeTable::namesAKind(uti) && uti == fileType())
        return true;
    const QString own = fileExtension();
    return !own.isEmpty() && TypeTable::splitExtensions(extension).contains(own);
}

void ReferenceDocument::observeNotifications()
{
    NotificationHub &hub = NotificationHub::shared();
    m_noticeConnections << hub.observe(QString::fromLatin1(notice::StructuresChanged), nullptr, this,
                                       [this](const Notice &n) {
                                           if (n.object.toBool()) {
                                               runStructureMapperWithGrammar(m_hGrammar);
                                           } else {
                                               Q_EMIT resultsAboutToChange();
                                               Q_EMIT resultsChanged();
                                               Q_EMIT needsDisplay();
                                           }
                                       });
    m_noticeConnections << hub.observe(QString::fromLatin1(notice::GrammarInstalled), nullptr, this,
                                       [this](const Notice &n) {
                                           const QVariantMap map = n.object.toMap();
                                           const QString ext = map.value(QStringLiteral("FileExtension")).toString();
                                           if (fileMatches(map.value(QStringLiteral("UTI")).toString(), ext) &&
                                               m_services.suggestInstalledGrammar)
                                               m_services.suggestInstalledGrammar(*this, fileExtension());
                                       });
    m_noticeConnections << hub.observe(
        QString::fromLatin1(notice::GrammarOpened), nullptr, this, [this](const Notice &n) {
            if (m_creatingGrammar)
                return;
            const QVariantMap map = n.object.toMap();
            const QString ext = map.value(QString::fromLatin1(notice::GrammarOpenedKeyFileExtension)).toString();
            if (fileMatches(map.value(QString::fromLatin1(notice::GrammarOpenedKeyUTI)).toString(), ext) &&
                m_services.suggestOpenedGrammar)
                m_services.suggestOpenedGrammar(*this, fileExtension());
        });
    m_noticeConnections << connect(&m_services.grammars(), &OpenedGrammars::changed, this,
                                   &ReferenceDocument::letGoOfClosedGrammar);
}

// ---- Window and closing ----------------------------------------------------------------

void ReferenceDocument::startFollowingGrammars()
{
    if (!m_noticeConnections.isEmpty())
        return;
    announceFileState();
    observeNotifications();
    letGoOfClosedGrammar();
    if (m_services.suggestGrammar)
        m_services.suggestGrammar(*this, fileExtension());
    else if (m_hGrammar == nullptr)
        setResultsVisible(false); // nothing to suggest: no results to show
}

bool ReferenceDocument::close()
{
    if (m_closed)
        return true;
    if (isClosePending())
        return false; // the waiting close decides
    if (m_writing) {
        // The window closes once the running write has ended (asking again
        // if it did not save).
        m_closeWaitsForWrite = true;
        whenWriteEnds([this] {
            m_closeWaitsForWrite = false;
            closeAgain();
        });
        return false;
    }
    if (isModified() && !m_closeAnswer.discardsChanges()) {
        m_closeAnswer.ask([this] { askToSaveChanges(); });
        return false;
    }
    windowWillClose();
    Q_EMIT closed();
    return true;
}

void ReferenceDocument::closeQuestionAnswered(int answer)
{
    if (m_closed)
        return;
    if (answer == CloseAnswer::Save && m_fileUrl.isEmpty() && m_questions != nullptr && unreadableLength() == 0) {
        // A document without a file: the place first.  The close waits for
        // the chooser as for the question; no place chosen is Cancel.
        QObject *question = openQuestion(m_closeQuestion);
        m_questions->chooseSaveLocation(m_fileUrl, question, [this, question](const QUrl &url) {
            question->deleteLater();
            m_closeQuestion = nullptr;
            if (m_closed)
                return;
            takeCloseAnswer(url.isEmpty() ? CloseAnswer::Cancel : CloseAnswer::Save,
                            [this, url] { return startSave(url, false); });
        });
        return;
    }
    takeCloseAnswer(answer, [this] { return save(); });
}

void ReferenceDocument::takeCloseAnswer(int answer, std::function<bool()> save)
{
    // A save runs on the file queue; the window closes when it has saved.
    CloseAnswer::Steps steps;
    steps.save = std::move(save);
    steps.whenWriteEnds = [this](std::function<void()> then) { whenWriteEnds(std::move(then)); };
    steps.isModified = [this] { return isModified(); };
    steps.closeAgain = [this] { closeAgain(); };
    steps.keepOpen = [this] { Q_EMIT closeCancelled(); };
    m_closeAnswer.answered(answer, this, steps);
}

bool ReferenceDocument::isClosePending() const
{
    return m_closeQuestion || m_closeAnswer.waitsForSave() || m_closeWaitsForWrite;
}

void ReferenceDocument::withdrawCloseQuestion()
{
    delete m_closeQuestion.data();
}

void ReferenceDocument::closeAgain()
{
    // Closing goes through the window (its controller tears it down) when
    // there is one.
    if (m_dialogParent)
        m_dialogParent->close();
    else
        close();
}

void ReferenceDocument::windowWillClose()
{
    if (m_closed)
        return;
    m_closed = true;
    // Questions still open are taken back: nothing is left to answer them.
    delete m_closeQuestion.data();
    delete m_outsideChangeQuestion.data();
    stopWatcher();
    Q_EMIT closing(); // the views let go of the document
    noGrammar(); // cancels the run, which ends on its own
    for (const QMetaObject::Connection &c : std::as_const(m_noticeConnections))
        disconnect(c);
    m_noticeConnections.clear();
    setByteArray(nullptr);
    {
        // A worker's edits from now on are no longer the document's.
        std::lock_guard lock(m_changeRelay->mutex);
        m_changeRelay->doc = nullptr;
        m_changeRelay->batch.clear();
    }
    if (m_hGrammar != nullptr) {
        GrammarRemoveChangedCallback(m_hGrammar, &ReferenceDocument::grammarChangeCallback, this);
        m_hGrammar = nullptr;
    }
    if (m_grammarArray) {
        m_grammarArray.reset();
        Q_EMIT grammarArrayChanged();
    }
    releaseOwnGrammar();
    m_undoManager->removeAllActions();
}

} // namespace vx::document
