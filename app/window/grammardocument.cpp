/*
 * Holds one open grammar and takes it through creation, reading, editing, saving and closing. A
 * read runs on a queue and comes back through a PostBox to readEnded; a save makes the file form
 * here and pipes it to a queue that writes it. The core's change callback turns edits into the
 * modified state and into signals for the window. The grammar reference, the callback and the
 * wrapper array belong together: installGrammar sets them up, letGoOfGrammar or closeNow takes
 * them down. isBusy keeps reads and writes apart, and once m_closed is set, late results are
 * dropped.
 */
#include "window/grammardocument.h"

#include "window/documentcontroller.h"
#include "window/documentlist.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>

#include "catalogue/openedgrammarlist.h"
#include "document/documentservices.h"
#include "document/filewriter.h"
#include "document/referencedocument.h"
#include "document/savedfilewatcher.h"
#include "document/writepipe.h"
#include "grammar/grammararray.h"
#include "grammar/structurenode.h"
#include "messages/messagedialogcontroller.h"
#include "platform/crossthread.h"
#include "platform/prompts.h"
#include "platform/serialtaskqueue.h"
#include "platform/systemlog.h"
#include "platform/typetable.h"
#include "platform/userinfo.h"
#include "text/stringbridge.h"

#include <grammar.h>
#include <grammarmanager.h>
#include <log.h>
#include <mem.h>
#include <rc.h>
#include <strutil.h>
#include <structure.h>
#include <structureelement.h>
#include <structurewriter.h>
#include <trace.h>

namespace vx::window {

namespace {

// The program's services: grammar documents read their grammars with its
// manager and list them among its opened grammars.
const document::DocumentServices &grammarDocumentServices()
{
    return DocumentList::shared().services();
}

} // namespace

namespace {

constexpr WYKFLAGS kLogMask = WYKFLAGS(0xFFFFFFFF8000003FULL);

// A failing setter is only traced, so callers go on and one bad header field does not stop the
// others. A string handle that could not be made is treated as out of memory.
void setText(HGRAMMAR hGrammar, RC (*setter)(HGRAMMAR, HSTRING), const QString &text)
{
    Ref<HSTRING> h = StringBridge::stringHandle(text);
    const RC rc = h ? setter(hGrammar, h.get()) : RC(RC_OUT_OF_MEMORY);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

} // namespace

GrammarDocument::GrammarDocument(QObject *parent) : QObject(parent)
{
    m_messages = new MessageDialogController;
    m_messages->setParent(this);
    m_messages->setObjectName(QStringLiteral("messageDialogController"));
    // Each step runs only if the ones before it succeeded, since mask, source and destination all
    // need the log. A failure is traced and the document goes on; installGrammar checks for a
    // missing log itself.
    RC rc = LogCreate(m_hLog.out());
    if (rc == RC_SUCCESS)
        rc = LogSetSeverityMask(m_hLog.get(), kLogMask);
    if (rc == RC_SUCCESS)
        rc = LogSrcCreate(m_hLogSrc.out());
    if (rc == RC_SUCCESS)
        rc = LogAttachSrc(m_hLog.get(), m_hLogSrc.get());
    if (rc == RC_SUCCESS && m_messages->logDest() != nullptr)
        rc = LogAttachDest(m_hLog.get(), m_messages->logDest());
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    m_array = new grammar::GrammarArray(nullptr, this);
    m_readNotices = std::make_shared<PostBox>(this);
}

GrammarDocument::~GrammarDocument()
{
    // Closed first, because a read task holds the box through its own shared pointer and may still
    // be running when this document is gone.
    m_readNotices->close();
    closeNow();
}

// Takes its own reference, so the caller keeps the one it has. m_hGrammar is set only after both
// the reference and the callback succeeded; on failure `own` gives the reference back. A previous
// grammar must have been let go of before, or its callback would stay registered on this document.
void GrammarDocument::installGrammar(HGRAMMAR hGrammar)
{
    Ref<HGRAMMAR> own;
    RC rc = GrammarCreateReference(own.out(), hGrammar);
    if (rc == RC_SUCCESS)
        rc = GrammarAddChangedCallback(hGrammar, &GrammarDocument::grammarChanged, this);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    // A grammar that cannot take the log is still installed; only the failure is traced.
    if (m_hLog) {
        rc = GrammarSetLog(hGrammar, m_hLog.get());
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    m_hGrammar = std::move(own);
    m_array->setHGrammar(hGrammar);
}

// The callback is removed while the handle is still held, and the wrapper array is emptied before
// the reference goes, as dropping it may free the grammar. Does nothing without a grammar.
void GrammarDocument::letGoOfGrammar()
{
    if (!m_hGrammar)
        return;
    const RC rc = GrammarRemoveChangedCallback(m_hGrammar.get(), &GrammarDocument::grammarChanged, this);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    m_array->setHGrammar(nullptr);
    m_hGrammar.reset();
}

// Builds a grammar with one start structure, names it, lists it as opened and leaves it
// unmodified. If the grammar itself cannot be created the document stays without one; later
// failures are traced and the steps after the structure still run.
void GrammarDocument::makeNewGrammar(const QString &fileExtension, const QString &fileType)
{
    HGRAMMARMANAGER hManager = grammarDocumentServices().grammarManager;
    Ref<HGRAMMAR> created;
    RC rc = hManager != nullptr ? GrammarCreate(created.out(), hManager) : RC(RC_INVALID_PARAMETER);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    installGrammar(created.get());
    HGRAMMAR h = created.get();
    // Named while it has no start structure yet, which keeps its own name.
    setFileExtension(QString());
    Ref<HSTRUCTURE> structure;
    // The structure is named before it is added, then added before it is made the start node. Each
    // step is skipped once one has failed.
    rc = StructureCreate(structure.out(), h);
    if (rc == RC_SUCCESS) {
        Ref<HSTRING> name = StringBridge::stringHandle(tr("Unnamed"));
        rc = name ? StructureSetName(structure.get(), name.get()) : RC(RC_OUT_OF_MEMORY);
    }
    if (rc == RC_SUCCESS)
        setText(h, &GrammarSetAuthor, UserInfo::fullName());
    if (rc == RC_SUCCESS)
        rc = GrammarAddNode(h, structure.get());
    if (rc == RC_SUCCESS)
        rc = GrammarSetStartNode(h, structure.get());
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    // Set before the extension is applied, because setFileExtension clears it again for a
    // non-empty one. It therefore stays true only for a grammar made without an extension.
    m_newDocument = true;
    if (!fileExtension.isEmpty()) {
        // Now the start structure exists, so it is renamed as well: for "png" the grammar becomes
        // "PNG grammar" and the structure "PNG file".
        setFileExtension(fileExtension);
        // A grammar that took the data type would be offered for every file.
        if (!fileType.isEmpty() && !TypeTable::isDynamic(fileType) && fileType != QLatin1String("public.data"))
            setType(fileType);
    }
    // The list takes its own reference; the creation's goes with `created`.
    grammarDocumentServices().grammars().addGrammar(h, QString());
    // The callback has been in place since installGrammar, so the setters above may have marked
    // the document as modified. A new grammar starts without changes.
    setModified(false);
}

// Puts in a grammar that was read elsewhere, and leaves the list of opened grammars alone. The
// first signal comes while the old grammar is still held, the last two once all fields fit the new
// one. An empty path gives an empty URL and so no watcher.
void GrammarDocument::adoptGrammar(HGRAMMAR hGrammar, const QString &path)
{
    Q_EMIT grammarAboutToBeReplaced();
    letGoOfGrammar();
    installGrammar(hGrammar);
    m_fileUrl = path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
    setModified(false);
    replaceWatcher();
    Q_EMIT grammarReplaced();
    Q_EMIT fileUrlChanged();
}

// Writes default texts derived from the extension over the name, the description and, if there is
// one, the start structure's name. An empty extension gives the general "New grammar" texts.
void GrammarDocument::setFileExtension(const QString &extension)
{
    HGRAMMAR h = m_hGrammar.get();
    if (h == nullptr) {
        TRACE_FATAL("No grammar handle set in document");
        return;
    }
    QString name, description, startName, uti;
    if (!extension.isEmpty()) {
        const QString upper = extension.toUpper();
        name = tr("%1 grammar").arg(upper);
        description = tr("Grammar for %1 files").arg(upper);
        startName = tr("%1 file").arg(upper);
        uti = TypeTable::forExtension(extension).identifier;
        m_newDocument = false;
    } else {
        name = tr("New grammar");
        description = tr("Grammar for my file format");
        startName = tr("File");
    }
    setText(h, &GrammarSetName, name);
    setText(h, &GrammarSetDescription, description);
    // A file type is stored by its identifier if a fixed one is known, otherwise by the bare
    // extension. At most one of the two is set, and neither for an empty extension.
    if (!uti.isEmpty() && !TypeTable::isDynamic(uti))
        setText(h, &GrammarSetUTI, uti);
    else if (!extension.isEmpty())
        setText(h, &GrammarSetFileExtension, extension);
    HSTRUCTURE start = nullptr;
    if (GrammarQueryStartNode(h, &start) == RC_SUCCESS && start != nullptr) {
        Ref<HSTRING> hName = StringBridge::stringHandle(startName);
        const RC rc = hName ? StructureSetName(start, hName.get()) : RC(RC_OUT_OF_MEMORY);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
}

void GrammarDocument::setType(const QString &uti)
{
    if (m_hGrammar)
        setText(m_hGrammar.get(), &GrammarSetUTI, uti);
}

// True only for an existing regular file of size 0; a missing file or a folder gives false and
// leaves `problem` untouched. `problem` may be null when only the answer matters.
bool GrammarDocument::emptyFileProblem(const QString &path, ReadProblem *problem)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > 0)
        return false;
    if (problem != nullptr) {
        problem->code = kEmptyFileCode;
        problem->description = tr("Grammar couldn't be read");
        problem->reason = tr("The file is empty.");
    }
    return true;
}

// The writer is made on the first save, so a null one means that nothing is being written.
bool GrammarDocument::isBusy() const
{
    return m_reading || (m_writer != nullptr && m_writer->busy());
}

// True means that the attempt ends in readEnded, including the early failure below, which calls it
// directly. False means that nothing was begun because the document is busy or closed, and no
// signal follows.
bool GrammarDocument::readFromUrl(const QUrl &url)
{
    if (isBusy() || m_closed)
        return false;
    HGRAMMARMANAGER hManager = grammarDocumentServices().grammarManager;
    ReadProblem early;
    if (!url.isLocalFile() || hManager == nullptr) {
        early.code = kReadFailedCode;
        early.description = tr("Grammar couldn't be read");
        early.reason = tr("An unknown error occured.");
        readEnded(nullptr, QString(), early, url);
        return true;
    }
    // No watching while the file is read; readEnded starts a new watcher on success and on
    // failure, unless the document was closed.
    stopWatcher();
    m_reading = true;
    Q_EMIT busyChanged(true);
    const QString path = url.toLocalFile();
    Ref<HLOG> log;
    if (m_hLog)
        LogCreateReference(log.out(), m_hLog.get());
    // The task gets its own references to manager and log, in shared pointers that the posted
    // notice holds as well, so neither depends on how long the document lives.
    auto read = std::make_shared<catalogue::ReadGrammar>();
    GrammarManagerCreateReference(read->manager.out(), hManager);
    auto sharedLog = std::make_shared<Ref<HLOG>>(std::move(log));
    std::shared_ptr<PostBox> box = m_readNotices;
    // The task reads no field of the document, which may change or go meanwhile. `this` is used
    // only in the notice, which passes through the box that the destructor closes.
    m_readRunId = catalogue::grammarReadQueue().enqueue([this, box, read, sharedLog, path, url](const TaskContext &) {
        ReadProblem problem;
        QString version, reason;
        bool empty = false;
        read->grammar.reset(catalogue::readGrammarFile(read->manager.get(), path, sharedLog->get(), &version, &reason,
                                                       &empty));
        if (!read->grammar) {
            // An empty file gives the reader nothing to say: it is told as
            // the empty file it is.
            if (!emptyFileProblem(path, &problem) || !empty) {
                // Also reached when the file has size 0 but the reader did not report it as empty;
                // what emptyFileProblem filled in is then overwritten with the reader's reason.
                problem.code = kReadFailedCode;
                problem.description = tr("Grammar couldn't be read");
                problem.reason = reason.isEmpty() ? tr("An unknown error occured.") : reason;
            }
        }
        // release() hands the reference on only when the notice runs. Until then the grammar stays
        // with `read`, so an undelivered notice does not leave a bare handle behind.
        box->post([this, read, sharedLog, version, problem, url] {
            readEnded(read->grammar.release(), version, problem, url);
        });
    });
    return true;
}

// Owns the reference passed in, on every path. The grammar held so far stays in use unless the new
// one was read, so a failed revert loses neither it nor its unsaved edits.
void GrammarDocument::readEnded(HGRAMMAR hGrammar, const QString &version, const ReadProblem &problem, const QUrl &url)
{
    m_readRunId = 0;
    Ref<HGRAMMAR> read(hGrammar); // the read's own reference
    // The early failure in readFromUrl arrives without m_reading set, and then no
    // busyChanged(false) is sent that would have no matching true.
    const bool wasReading = std::exchange(m_reading, false);
    if (wasReading)
        Q_EMIT busyChanged(false);
    if (hGrammar == nullptr || m_closed) {
        // Either the read failed or the document was closed while it ran. A closed document drops
        // the grammar and tells nobody.
        catalogue::ReadGrammar::dropGrammar(grammarDocumentServices().grammarManager, std::move(read));
        if (!m_closed) {
            // From here on saveToUrl refuses to write, so that a file which could not be read is
            // not overwritten.
            m_hadErrorWhileReading = true;
            SystemLog::write(QStringLiteral("Error reading grammar '%1': '%2'").arg(url.toDisplayString(), problem.reason));
            replaceWatcher();
            m_lastReadProblem = problem;
            Alert alert;
            alert.title = problem.description;
            alert.informativeText = QStringLiteral("%1: %2").arg(url.toLocalFile(), problem.reason);
            alert.objectName = QStringLiteral("GrammarError");
            // A window that is not yet visible cannot carry the alert, which then appears without
            // a parent.
            Prompts::current().tell(m_dialogParent && m_dialogParent->isVisible() ? m_dialogParent.data() : nullptr,
                                    alert);
            Q_EMIT readFinished(false);
        }
        return;
    }
    // The new grammar takes the old one's place in the list and here; the
    // old one leaves only now that its successor read.
    Q_EMIT grammarAboutToBeReplaced();
    HGRAMMAR old = m_hGrammar.get();
    // Keeps the old handle valid after letGoOfGrammar, because replaceGrammar needs it to find the
    // old entry in the list.
    Ref<HGRAMMAR> keepOld;
    if (old != nullptr)
        GrammarCreateReference(keepOld.out(), old);
    letGoOfGrammar();
    installGrammar(hGrammar);
    document::OpenedGrammars &opened = grammarDocumentServices().grammars();
    if (old != nullptr)
        opened.replaceGrammar(old, hGrammar, url.toLocalFile());
    else
        opened.addGrammar(hGrammar, url.toLocalFile());
    // The read's own reference: the list and the document hold theirs.
    read.reset();
    keepOld.reset();
    // All fields are set before the signals go out, so that slots see the new grammar, URL and
    // watcher together.
    m_versionRead = version;
    m_fileUrl = url;
    setModified(false);
    replaceWatcher();
    Q_EMIT grammarReplaced();
    Q_EMIT fileUrlChanged();
    Q_EMIT readFinished(true);
    // Told last, when the grammar is already in place: a newer file version is only reported and
    // does not stop the read.
    const QString appVersion = QCoreApplication::applicationVersion();
    if (isNewerVersion(version, appVersion))
        Q_EMIT newerVersionRead(version, appVersion);
}

// A file without a version never counts as newer. The temporary byte arrays live until the full
// expression ends, so the pointers stay valid during the comparison.
bool GrammarDocument::isNewerVersion(const QString &fileVersion, const QString &appVersion)
{
    if (fileVersion.isEmpty())
        return false;
    return VersionStringCompare(fileVersion.toLatin1().constData(), appVersion.toLatin1().constData()) > 0;
}

// Stops the watcher before the URL changes and starts one on the new path. The opened list keeps a
// path of its own for the grammar and has to be told as well.
void GrammarDocument::setFileUrl(const QUrl &url)
{
    stopWatcher();
    m_fileUrl = url;
    replaceWatcher();
    if (m_hGrammar)
        grammarDocumentServices().grammars().setPathOf(m_hGrammar.get(), url.toLocalFile());
    Q_EMIT fileUrlChanged();
}

QString GrammarDocument::displayName() const
{
    if (m_fileUrl.isEmpty())
        return tr("Untitled");
    return QFileInfo(m_fileUrl.toLocalFile()).fileName();
}

// Every change is counted, even when the document is already modified, because saveToUrl compares
// the count to find edits made during a write. Clearing the state leaves the count alone, and the
// signal is sent only when the state really changes.
void GrammarDocument::setModified(bool modified)
{
    if (modified)
        ++m_changeCount;
    if (m_modified == modified)
        return;
    m_modified = modified;
    Q_EMIT modifiedChanged(modified);
}

// Called by the core for each change, with the document passed as `self` at registration. The
// notice that comes before a change has `will` set and is ignored; only the completed change
// counts.
RC GrammarDocument::grammarChanged(HGRAMMAR, GRAMMAR_CHANGE_DATA *data, void *self)
{
    auto *doc = static_cast<GrammarDocument *>(self);
    if (data == nullptr || data->will)
        return RC_SUCCESS;
    if (QThread::currentThread() != doc->thread()) {
        // Grammars are edited on the window's thread; anything else is told
        // there, later, as a change.
        postTo(doc, [doc] { doc->setModified(true); });
        return RC_SUCCESS;
    }
    RC rc = RC_SUCCESS;
    // An inserted element is also selected in the window, which needs its full index path. For an
    // element in the third structure with the core path 0, 1 the result is 2, 0, 1.
    if (data->event == GRAMMAR_CHANGE_ELEMENT_INSERTED && data->element != nullptr) {
        GROWARRAY path;
        GrowArrayInit(&path, sizeof(int), 16, nullptr);
        rc = StructureElementQueryIndexPath(data->element, &path);
        QList<int> indexes;
        // The core's path starts below the top-level structure: its place
        // among the grammar's structures comes first.
        HSTRUCTURE top = nullptr;
        if (rc == RC_SUCCESS)
            rc = StructureElementQueryEnclosingStructure(data->element, &top);
        // Climbs from the element's own structure to the outermost one, since only that one can be
        // found among the grammar's nodes.
        for (HSTRUCTURE up = nullptr; rc == RC_SUCCESS && top != nullptr &&
                                      StructureQueryEnclosing(top, &up) == RC_SUCCESS && up != nullptr;)
            top = up;
        int count = 0;
        if (rc == RC_SUCCESS)
            rc = GrammarQueryNodeCount(doc->hGrammar(), &count);
        for (int i = 0; rc == RC_SUCCESS && i < count; ++i) {
            HSTRUCTURE s = nullptr;
            if (GrammarQueryNodeByIndex(doc->hGrammar(), i, &s) == RC_SUCCESS && s == top) {
                indexes << i;
                break;
            }
        }
        for (int i = 0; rc == RC_SUCCESS && i < path.cUsedEntries; ++i)
            indexes << static_cast<const int *>(path.pEntries)[i];
        // Cleared on success and on failure alike, as the array may hold memory after a query that
        // failed.
        GrowArrayClear(&path, FALSE);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
        else if (indexes.size() > 1)
            Q_EMIT doc->selectIndexPath(indexes);
    }
    doc->setModified(true);
    // Relies on the header events having adjacent codes from GRAMMAR_CHANGE_NAME to
    // GRAMMAR_CHANGE_START_STRUCTURE. An event placed between them would be reported as a header
    // change.
    if (data->event >= GRAMMAR_CHANGE_NAME && data->event <= GRAMMAR_CHANGE_START_STRUCTURE)
        Q_EMIT doc->headerChanged(int(data->event));
    return rc;
}

// ---- Saving -----------------------------------------------------------------------

document::FileWriter *GrammarDocument::fileWriter()
{
    // Made on the first save and kept. Its busyChanged is passed on as the document's own, so
    // listeners need not tell reads from writes.
    if (m_writer == nullptr) {
        m_writer = new document::FileWriter(this);
        m_writer->setObjectName(QStringLiteral("fileWriter"));
        connect(m_writer, &document::FileWriter::busyChanged, this, &GrammarDocument::busyChanged);
    }
    return m_writer;
}

// True means only that a save is under way, or that the user is being asked for a place; the
// result comes with writeEnded.
bool GrammarDocument::save()
{
    if (m_fileUrl.isEmpty())
        return saveAs();
    return saveToUrl(m_fileUrl);
}

// For " ..PNG/APNG " the slash becomes a dash, blanks and leading dots go, and the result is
// "PNG-APNG.grammar". An ending already there in any case, as in "a.GRAMMAR", is kept.
QString GrammarDocument::suggestedFileName(HGRAMMAR hGrammar)
{
    QString name;
    HSTRING hName = nullptr;
    if (hGrammar != nullptr && GrammarQueryName(hGrammar, &hName) == RC_SUCCESS && hName != nullptr)
        name = StringBridge::stringFromHandle(hName);
    // A name from the information sheet is any text: no folder separators,
    // control characters or leading dots (a hidden file) in a file name.
    for (QChar &c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            c = QLatin1Char('-');
    }
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    // Trimmed again because removing dots can uncover blanks: ". a" becomes " a" and then "a".
    name = name.trimmed();
    if (name.isEmpty())
        return tr("Untitled.grammar");
    if (!name.endsWith(QLatin1String(".grammar"), Qt::CaseInsensitive))
        name += QLatin1String(".grammar");
    return name;
}

// Returns true at once, before a place is chosen, and one writeEnded follows in every case: from
// the write if it starts, otherwise from the queued call below.
bool GrammarDocument::saveAs()
{
    FileDialogOptions options;
    options.title = tr("Save As");
    if (m_fileUrl.isLocalFile()) {
        const QFileInfo info(m_fileUrl.toLocalFile());
        options.directory = info.absolutePath();
        options.suggestedName = info.fileName();
    } else {
        // A new grammar is proposed under the name its information sheet
        // gives it.
        options.suggestedName = suggestedFileName(m_hGrammar.get());
    }
    options.nameFilters = {tr("Grammars (*.grammar)")};
    // The window goes on while the place is chosen.  A Save As cancelled
    // or not started ends as a failed write does, so that a close waiting
    // for it keeps the document open; told from the event loop, as a
    // write's end is, since the answer may come before this returns.
    auto *chooser = new QObject(this);
    // Kept so that closeQuestion can name the open file dialog while a close waits for this save.
    m_saveAsChooser = chooser;
    Prompts::current().saveFileLater(m_dialogParent, options, chooser, [this, chooser](const QUrl &url) {
        chooser->deleteLater();
        if (!url.isEmpty() && !m_closed && saveToUrl(url))
            return;
        QMetaObject::invokeMethod(this, [this] { Q_EMIT writeEnded(false); }, Qt::QueuedConnection);
    });
    return true;
}

// If this returns true, writeEnded follows when the write is over. If it returns false, the user
// has been told and no writeEnded is sent, so a caller that needs one must send it, as saveAs
// does.
bool GrammarDocument::saveToUrl(const QUrl &url)
{
    const QString failed = tr("Grammar document couldn't be written");
    if (m_hadErrorWhileReading) {
        // A grammar read only in part never overwrites its file.
        TRACE_FATAL("Don't write file because it wasn't read correctly");
        reportProblem(failed, tr("The grammar was not read correctly from its file, so it is not written."));
        return false;
    }
    if (!url.isLocalFile() || !m_hGrammar) {
        reportProblem(failed, tr("An unknown error occured."));
        return false;
    }
    if (isBusy()) {
        reportProblem(failed, tr("The document is being written"));
        return false;
    }
    // The grammar's file form is made here, where the grammar is edited, so
    // that the write on the queue reads no grammar the window may change
    // meanwhile; the queue puts each piece of it into the file while the
    // next is made, and only the queue touches the disk.
    document::WritePipe pipe;
    // Set when the form could not be made: saveToUrl said so already, and
    // the write that fails with it only gives the watcher back.
    auto abandoned = std::make_shared<bool>(false);
    // Taken before the file form is made. If the count is 5 here and one edit follows during the
    // write, it is 6 at the end and the document stays modified.
    const quint64 changesWritten = m_changeCount;
    // Stopped so that the document's own write is not taken for a change from outside. Each way
    // out of the handler below starts a watcher again.
    stopWatcher();
    m_urlBeforeWrite = m_fileUrl;
    // Started before GrammarWrite fills the pipe, so that the pieces can go to the file while
    // later ones are still being made.
    fileWriter()->start(
        url.toLocalFile(), pipe.body(),
        [this, url, changesWritten, abandoned](const SaveOutcome &outcome, bool stopped) {
            if (!outcome.ok) {
                replaceWatcher();
                if (*abandoned)
                    return;
                // A stopped write is no error to show, but it still ends in writeEnded(false), for
                // which a close may be waiting.
                if (!stopped) {
                    SystemLog::write(QStringLiteral("%1: %2").arg(url.toDisplayString(), outcome.problem));
                    reportProblem(tr("Grammar document couldn't be written"), tr("An unknown error occured."));
                }
                Q_EMIT writeEnded(false);
                return;
            }
            // Only a save to another place changes the URL and the path in the opened list. A
            // plain save just needs its watcher back.
            if (url != m_fileUrl)
                setFileUrl(url);
            else
                replaceWatcher();
            // Changes made while the file was written are not in it.
            setModified(m_changeCount != changesWritten);
            Q_EMIT writeEnded(true);
        });
    const QByteArray version = QCoreApplication::applicationVersion().toLatin1();
    RC rc = pipe.stream() != nullptr ? GrammarWrite(m_hGrammar.get(), version.constData(), pipe.stream(), TRUE)
                                      : RC(RC_OUT_OF_MEMORY);
    // Called on success and on failure, since the writing side must learn that nothing more comes
    // and whether the form is complete.
    pipe.finish(rc);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        *abandoned = true;
        reportProblem(failed, tr("An unknown error occured."));
        return false;
    }
    return true;
}

// Reads the file again over the present grammar. False means that there is no file or that the
// read could not begin.
bool GrammarDocument::revert()
{
    if (!m_fileUrl.isLocalFile())
        return false;
    return readFromUrl(m_fileUrl);
}

void GrammarDocument::reportProblem(const QString &title, const QString &reason)
{
    Alert alert;
    alert.title = title;
    alert.informativeText = reason;
    alert.objectName = QStringLiteral("GrammarDocumentError");
    Prompts::current().tell(m_dialogParent, alert);
}

// ---- The file watcher -------------------------------------------------------------

void GrammarDocument::stopWatcher()
{
    delete m_watcher;
    m_watcher = nullptr;
}

// Replaces any watcher with one for the present URL. A document that is closed or has no local
// file gets none.
void GrammarDocument::replaceWatcher()
{
    stopWatcher();
    if (m_fileUrl.isLocalFile() && !m_closed)
        m_watcher = new document::SavedFileWatcher(m_fileUrl.toLocalFile(), this);
}

// Does nothing while a read or write runs, or while the question is already open, so repeated
// calls cannot stack up questions.
void GrammarDocument::askUserIfChanged()
{
    if (isBusy() || m_watcher == nullptr || m_watcher->displayingSheet())
        return;
    m_watcher->check();
    if (!m_watcher->fileChanged())
        return;
    m_watcher->setDisplayingSheet(true);
    const Alert alert = DocumentController::fileChangedQuestion(isModified());
    Prompts::current().ask(m_dialogParent, alert, this, [this](int answer) {
        // The watcher may have gone while the question was open, for instance because the document
        // was closed.
        if (m_watcher) {
            m_watcher->setDisplayingSheet(false);
            m_watcher->clearFileChanged();
            // Answer 1 reads the file again. With any other the file's present state is
            // remembered, so the same change is not asked about twice.
            if (answer != 1)
                m_watcher->rememberCurrentFile();
        }
        if (answer == 1 && !m_closed)
            revert();
    });
}

// ---- Closing ----------------------------------------------------------------------

bool GrammarDocument::isClosePending() const
{
    // A close can wait for three things: the answer to the save question, the save chosen there,
    // or a write that was already running.
    return m_closeQuestion || m_closeAnswer.waitsForSave() || m_closeWaitsForWrite;
}

// Gives the object behind the prompt the close is waiting on: the save question, or the Save As
// dialog opened by its answer. Null when no such prompt is open.
const QObject *GrammarDocument::closeQuestion() const
{
    if (m_closeQuestion)
        return m_closeQuestion.data();
    return m_closeAnswer.waitsForSave() ? m_saveAsChooser.data() : nullptr;
}

void GrammarDocument::withdrawCloseQuestion()
{
    // This is the context object the question was asked with. Deleting null does nothing, so no
    // check for an open question is needed.
    delete m_closeQuestion.data();
}

// Returns true only when the document is closed. False means that the close is waiting for a write
// or an answer; it then ends later in closed, or in closeCancelled if the document stays open.
bool GrammarDocument::close()
{
    if (m_closed)
        return true;
    if (isClosePending())
        return false;
    if (m_writer != nullptr && m_writer->busy()) {
        // A running save goes on to its end on the file queue even when the
        // document is gone, and nothing would hear of it then: the close
        // waits for every end of the write (also one that saveToUrl gave up
        // on), then is asked again, with the question when changes are left
        // unsaved.
        m_closeWaitsForWrite = true;
        connect(
            m_writer, &document::FileWriter::idle, this,
            [this] {
                // Cleared before asking again, otherwise isClosePending would make the second
                // close return at once.
                m_closeWaitsForWrite = false;
                closeAgain();
            },
            Qt::SingleShotConnection);
        return false;
    }
    // Once the user has chosen to discard the changes, the repeated close passes this test and is
    // not asked again.
    if (m_modified && !m_closeAnswer.discardsChanges()) {
        const Alert alert = DocumentController::saveChangesQuestion(displayName());
        auto *question = new QObject(this);
        // Set before the question is asked, because the handler clears it; set afterwards, it
        // could outlast an answer that came at once.
        m_closeQuestion = question;
        m_closeAnswer.ask([&] {
            Prompts::current().ask(m_dialogParent, alert, question, [this, question](int answer) {
                question->deleteLater();
                m_closeQuestion = nullptr;
                closeQuestionAnswered(answer);
            });
        });
        return false;
    }
    closeNow();
    return true;
}

// Hands CloseAnswer the operations it may need, and it decides from the answer which of them to
// run. The connection to writeEnded is single-shot, so a later save does not set off the close
// again.
void GrammarDocument::closeQuestionAnswered(int answer)
{
    if (m_closed)
        return;
    document::CloseAnswer::Steps steps;
    steps.save = [this] { return save(); };
    steps.whenWriteEnds = [this](std::function<void()> then) {
        connect(this, &GrammarDocument::writeEnded, this, [then = std::move(then)] { then(); },
                Qt::SingleShotConnection);
    };
    steps.isModified = [this] { return m_modified; };
    steps.closeAgain = [this] { closeAgain(); };
    steps.keepOpen = [this] { Q_EMIT closeCancelled(); };
    m_closeAnswer.answered(answer, this, steps);
}

void GrammarDocument::closeAgain()
{
    // Through the window when there is one: it goes with the document.
    if (m_dialogParent)
        m_dialogParent->close();
    else
        close();
}

// Takes the document down once; later calls return at the start, so the destructor may follow an
// earlier close.
void GrammarDocument::closeNow()
{
    if (m_closed)
        return;
    // Set before any signal or cancellation, so that slots of closing() and a read that still
    // delivers its result find the document closed.
    m_closed = true;
    delete m_closeQuestion.data();
    stopWatcher();
    // An id of 0 means that no read is running. A read that finishes in spite of the cancel is
    // dropped by readEnded.
    if (m_readRunId != 0)
        catalogue::grammarReadQueue().cancel(m_readRunId);
    Q_EMIT closing(); // the window's views let go of the grammar's wrappers
    if (m_hGrammar) {
        HGRAMMAR h = m_hGrammar.get();
        // Removed first, so that nothing done to the grammar below calls back into this document.
        // letGoOfGrammar is not used because the handle is still needed for the list, the wrappers
        // and the manager.
        const RC rc = GrammarRemoveChangedCallback(h, &GrammarDocument::grammarChanged, this);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
        m_array->setHGrammar(nullptr);
        // The list lets go of it (binary documents mapping with it keep their
        // own reference), and it leaves the registry with its wrappers.
        grammarDocumentServices().grammars().removeGrammar(h);
        grammar::detachGrammarWrappers(h);
        if (HGRAMMARMANAGER hManager = grammarDocumentServices().grammarManager)
            GrammarManagerUnregisterGrammar(hManager, nullptr, h);
        // Last use of the handle: the document's reference keeps the grammar valid until it has
        // left the list and the registry.
        m_hGrammar.reset();
    }
    Q_EMIT closed();
}

} // namespace vx::window
