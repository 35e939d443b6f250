/*
 * Reads grammar files and keeps the list of opened ones, each entry holding one reference, a path
 * and an edit stamp. A read checks the file first, then runs the core reader with a Log of its own
 * so that a failure can be explained by line and column. A grammar that joins the list is
 * appended, changed() goes out, and documents of its kind are then notified. One that leaves goes
 * in the opposite direction: out of the list, changed() so that documents drop it, and only then
 * letGo() gives up its registration and reference. Background reads share one queue and touch the
 * list only in the part posted back through m_readNotices.
 */
#include "catalogue/openedgrammarlist.h"

#include "grammar/structurenode.h"
#include "messages/messagedialogcontroller.h"
#include "messages/messagelist.h"
#include "platform/crossthread.h"
#include "platform/notificationhub.h"
#include "platform/prompts.h"
#include "platform/serialtaskqueue.h"
#include "platform/systemlog.h"
#include "platform/typetable.h"
#include "text/stringbridge.h"

#include <QCoreApplication>
#include <algorithm>
#include <QFile>
#include <QPointer>
#include <QFileInfo>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <unistd.h>

#include <gio.h>
#include <grammar.h>
#include <grammarmanager.h>
#include <log.h>
#include <ownership.h>
#include <rc.h>
#include <structurereader.h>
#include <trace.h>

namespace vx::catalogue {

namespace {

// "line L, column C: reason", leaving out what is not known (0).
QString located(qint64 line, qint64 column, const QString &reason)
{
    if (line > 0 && column > 0)
        return QCoreApplication::translate("VantorixIt", "line %1, column %2: %3").arg(line).arg(column).arg(reason);
    if (line > 0)
        return QCoreApplication::translate("VantorixIt", "line %1: %2").arg(line).arg(reason);
    return reason;
}

// A file whose root element is not "zelm" holds no grammar, though the
// core's reader, which passes over elements it does not know, would make an
// empty grammar of it.  The reason with the element's place; empty when the
// root is right or the file is no XML (the reader then says why).
QString wrongRootElement(const QString &path)
{
    // Opened as the reader opens it: a FIFO or a device put in the file's
    // place after it was looked at is never waited on or read.
    int fd = -1;
    // Failing to open is not reported here; the empty answer lets the reader run and give its own
    // reason.
    if (FileOpenForReading(QFile::encodeName(path).constData(), &fd) != RC_SUCCESS)
        return {};
    QFile file;
    // QFile closes the descriptor only once it has taken it over, so a failed open() leaves that
    // to this function.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    QXmlStreamReader xml(&file);
    // The first start element decides, so nothing after the root's tag needs to be well formed
    // here. Broken XML before it makes atEnd() true and ends the loop with an empty answer.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("zelm"))
            return {};
        return located(xml.lineNumber(), xml.columnNumber(),
                       QCoreApplication::translate("VantorixIt", "Wrong root element: '%1'").arg(xml.name().toString()));
    }
    return {};
}

// The messages of one grammar read, for the reason of a read that failed:
// the reader tells the XML parser's line, column and reason only to the
// read's Log, and the catalogue's own Log lets none of them through.
class ReadMessages {
public:
    ReadMessages()
    {
        auto *backend = new Backend;
        RC rc = LogCreate(m_log.out());
        // The mask keeps lesser messages out of the Log, so a long read does not pile up text that
        // reason() would never choose.
        if (rc == RC_SUCCESS)
            rc = LogSetSeverityMask(m_log.get(), SEVERITY_MASK_FATAL | SEVERITY_MASK_ERROR | SEVERITY_MASK_WARNING);
        if (rc == RC_SUCCESS) {
            // The backend changes hands here: once the destination exists, its destroy callback
            // frees the backend, and this object must not. On the failing paths nobody else has
            // it, hence the deletes.
            rc = LogDestCreate(m_dest.out(), nullptr, &kFunctions, backend);
            if (rc == RC_SUCCESS)
                m_backend = backend; // the destination's from now on
            else
                delete backend;
        } else {
            delete backend;
        }
        if (rc == RC_SUCCESS)
            rc = LogAttachDest(m_log.get(), m_dest.get());
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            // An empty m_log is the one sign of failure: log() then gives null, and reason()
            // returns its fallback without touching m_backend, which may still be null.
            m_log.reset();
        }
    }

    // Null when it could not be made (the read then goes without).
    HLOG log() const { return m_log.get(); }

    // "line L, column C: reason" of the first of the gravest messages (line
    // and column where the message has them); `fallback` without messages.
    QString reason(const QString &fallback) const
    {
        // A lower number is graver, and the strict comparison keeps the earliest among equals: of
        // a warning, a fatal and another fatal message, the first fatal one is chosen. Later
        // messages are often only consequences of it.
        const Message *chosen = nullptr;
        if (m_log) {
            for (const Message &m : std::as_const(m_backend->messages)) {
                if (chosen == nullptr || m.severity < chosen->severity)
                    chosen = &m;
            }
        }
        return chosen != nullptr ? located(chosen->line, chosen->column, chosen->text) : fallback;
    }

private:
    struct Message {
        int severity;
        qint64 line;
        qint64 column;
        QString text;
    };
    // Owned by the destination, which a grammar's Log could keep past this
    // object.
    struct Backend {
        QList<Message> messages;
    };

    // The handle is the backend passed to LogDestCreate, so write() and destroy() get that same
    // object back.
    static RC create(void **ppHandle, void *pArg)
    {
        *ppHandle = pArg;
        return RC_SUCCESS;
    }
    static RC write(void *pHandle, const LOG_POS *pPos, const char *, const char *pszText, LOG_SEVERITY severity, int,
                    BOOL)
    {
        if (severity < SEVERITY_FATAL || severity > SEVERITY_WARNING)
            return RC_SUCCESS;
        // The text is copied, since the caller's buffer need not last beyond the call. A message
        // without a position gets 0 for line and column, which located() reads as not known.
        static_cast<Backend *>(pHandle)->messages.append(
            {int(severity), pPos != nullptr ? qint64(pPos->line) : 0, pPos != nullptr ? qint64(pPos->column) : 0,
             QString::fromUtf8(pszText != nullptr ? pszText : "").trimmed()});
        return RC_SUCCESS;
    }
    static RC destroy(void *pHandle)
    {
        delete static_cast<Backend *>(pHandle);
        return RC_SUCCESS;
    }
    static constexpr LOGDEST_FUNCTIONS kFunctions = {&create,  nullptr, &write,  nullptr,
                                                     nullptr, nullptr, &destroy, nullptr};

    Ref<HLOG> m_log;
    Ref<HLOGDEST> m_dest;
    // Borrowed from the destination and valid while m_dest holds it; never deleted through this
    // pointer.
    Backend *m_backend = nullptr;
};

// Gives an empty string for a null grammar and for a failed query alike, so callers cannot tell a
// failure from a value that was never set.
QString queried(HGRAMMAR hGrammar, RC (*query)(HGRAMMAR, HSTRING *))
{
    if (hGrammar == nullptr)
        return QString();
    HSTRING h = nullptr;
    const RC rc = query(hGrammar, &h);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return StringBridge::stringFromHandle(h);
}

} // namespace

QString grammarName(HGRAMMAR hGrammar)
{
    return queried(hGrammar, &GrammarQueryName);
}

QString grammarUTI(HGRAMMAR hGrammar)
{
    return queried(hGrammar, &GrammarQueryUTI);
}

QString grammarFileExtension(HGRAMMAR hGrammar)
{
    return queried(hGrammar, &GrammarQueryFileExtension);
}

SerialTaskQueue &grammarReadQueue()
{
    // Made on first use and never deleted, so no destructor runs for it at program exit while a
    // read may still be going on.
    static SerialTaskQueue *queue = new SerialTaskQueue(QStringLiteral("Grammar Queue"));
    return *queue;
}

// The grammar is taken by value: it is still referenced while it is unregistered, and the
// reference goes when the function returns.
void ReadGrammar::dropGrammar(HGRAMMARMANAGER hManager, Ref<HGRAMMAR> grammar)
{
    if (grammar && hManager != nullptr)
        GrammarManagerUnregisterGrammar(hManager, nullptr, grammar.get());
}

OpenedGrammarList::OpenedGrammarList(HGRAMMARMANAGER hManager, HLOG hLog)
    : m_hManager(hManager), m_hLog(hLog), m_readNotices(std::make_shared<PostBox>(this))
{
}

OpenedGrammarList::~OpenedGrammarList()
{
    // Queued reads hold the box themselves and can outlast the list, while their posted part uses
    // this list. The box is therefore closed before anything is taken apart.
    m_readNotices->close();
    closeAll();
}

HGRAMMAR OpenedGrammarList::grammarAt(int index) const
{
    return index >= 0 && index < m_grammars.size() ? m_grammars.at(index).hGrammar : nullptr;
}

QString OpenedGrammarList::pathOf(HGRAMMAR hGrammar) const
{
    for (const Entry &e : m_grammars) {
        if (e.hGrammar == hGrammar)
            return e.path;
    }
    return {};
}

HGRAMMAR OpenedGrammarList::findOpened(const QString &path) const
{
    // Canonical paths make a symbolic link and its target the same file. A path that does not
    // exist has an empty canonical form and must stop here, or it would match a listed grammar
    // whose file has since been deleted.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return nullptr;
    for (const Entry &e : m_grammars) {
        if (QFileInfo(e.path).canonicalFilePath() == canonical)
            return e.hGrammar;
    }
    return nullptr;
}

// Reads on the calling thread and returns a handle that the list owns. `problem` is written only
// on failure.
HGRAMMAR OpenedGrammarList::openGrammarFile(const QString &path, QString *problem)
{
    if (HGRAMMAR found = findOpened(path))
        return found;
    QString reason;
    HGRAMMAR hGrammar = readGrammarFile(m_hManager, path, m_hLog, nullptr, &reason);
    if (hGrammar == nullptr) {
        SystemLog::write(QStringLiteral("Error opening document '%1': '%2'").arg(path, reason));
        if (problem != nullptr)
            *problem = reason;
        return nullptr;
    }
    takeRead(hGrammar, path);
    return hGrammar;
}

void OpenedGrammarList::openGrammarFileLater(const QString &path, QObject *context, Opened opened)
{
    // For a grammar already open the callback runs before this function returns, so a caller must
    // have its own state ready before calling.
    if (HGRAMMAR found = findOpened(path)) {
        opened(found, QString());
        return;
    }
    // The task holds its own references to the manager and the Log, because the read may still be
    // running when the list has gone.
    auto read = std::make_shared<ReadGrammar>();
    auto log = std::make_shared<Ref<HLOG>>();
    if (m_hManager != nullptr)
        read->manager.Share(m_hManager);
    if (m_hLog != nullptr)
        log->Share(m_hLog);
    std::shared_ptr<PostBox> box = m_readNotices;
    QPointer<QObject> receiver(context);
    // Only the posted part may use `this`; the read itself works with the captured objects alone.
    grammarReadQueue().enqueue([this, box, read, log, path, receiver, opened = std::move(opened)](const TaskContext &) {
        auto reason = std::make_shared<QString>();
        read->grammar.reset(readGrammarFile(read->manager.get(), path, log->get(), nullptr, reason.get()));
        box->post([this, read, log, reason, path, receiver, opened] {
            HGRAMMAR hGrammar = read->grammar.get();
            if (hGrammar == nullptr) {
                SystemLog::write(QStringLiteral("Error opening document '%1': '%2'").arg(path, *reason));
            } else if (HGRAMMAR found = findOpened(path)) {
                // Another read of the same file came first: that one stays.
                ReadGrammar::dropGrammar(read->manager.get(), std::move(read->grammar));
                // Two requests for one file, both made before either read ends, are both read. The
                // second finds the first one's grammar here, drops its own and reports the listed
                // handle.
                hGrammar = found;
            } else {
                // release() hands the read's reference to the list, so `read` no longer frees the
                // grammar.
                takeRead(read->grammar.release(), path);
            }
            // A receiver that has gone loses only its callback; the grammar stays in the list all
            // the same.
            if (receiver)
                opened(hGrammar, hGrammar == nullptr ? *reason : QString());
        });
    });
}

void OpenedGrammarList::takeRead(HGRAMMAR hGrammar, const QString &path)
{
    // No further reference is taken: the caller's becomes the list's. The absolute path keeps the
    // entry valid if the working directory changes.
    append(hGrammar, QFileInfo(path).absoluteFilePath());
    Q_EMIT changed();
    announceOpened(hGrammar);
}

void OpenedGrammarList::announceOpened(HGRAMMAR hGrammar)
{
    // Binary documents of this kind hear of it (and may apply it).
    QVariantMap keys;
    const QString uti = grammarUTI(hGrammar);
    const QString extension = grammarFileExtension(hGrammar);
    if (!uti.isEmpty())
        keys.insert(QString::fromLatin1(notice::GrammarOpenedKeyUTI), uti);
    if (!extension.isEmpty())
        keys.insert(QString::fromLatin1(notice::GrammarOpenedKeyFileExtension), extension);
    // A grammar with neither a type nor an extension could match no document, so no notice goes
    // out for it.
    if (!keys.isEmpty())
        NotificationHub::shared().post(QString::fromLatin1(notice::GrammarOpened), this, keys);
}

void OpenedGrammarList::addGrammar(HGRAMMAR hGrammar, const QString &path)
{
    if (hGrammar == nullptr ||
        std::any_of(m_grammars.cbegin(), m_grammars.cend(), [hGrammar](const Entry &e) { return e.hGrammar == hGrammar; }))
        return;
    // The list takes a reference of its own and the caller keeps the one it had. If that fails,
    // the list stays as it was.
    HGRAMMAR own = nullptr;
    if (GrammarCreateReference(&own, hGrammar) != RC_SUCCESS)
        return;
    append(own, path);
    Q_EMIT changed();
    announceOpened(own);
}

void OpenedGrammarList::replaceGrammar(HGRAMMAR hOld, HGRAMMAR hNew, const QString &path)
{
    for (Entry &e : m_grammars) {
        if (e.hGrammar != hOld)
            continue;
        HGRAMMAR own = nullptr;
        if (GrammarCreateReference(&own, hNew) != RC_SUCCESS)
            return;
        // The index is taken before append(), which may move the entries in memory and leave `e`
        // dangling.
        const qsizetype at = &e - m_grammars.data();
        append(own, path);
        // The new grammar takes the old one's place: replacing A in [A, B, C] with N gives [A, B,
        // C, N], then [N, B, C, A], then [N, B, C].
        m_grammars.swapItemsAt(at, m_grammars.size() - 1);
        m_grammars.removeLast();
        Q_EMIT changed(); // documents mapping with the old one let go of it
        letGo(hOld);
        announceOpened(own);
        return;
    }
    // The old grammar is not listed, so the new one is simply added.
    addGrammar(hNew, path);
}

void OpenedGrammarList::removeGrammar(HGRAMMAR hGrammar)
{
    for (qsizetype i = 0; i < m_grammars.size(); ++i) {
        if (m_grammars.at(i).hGrammar != hGrammar)
            continue;
        // The entry goes before the signal, so listeners no longer find the grammar, yet the
        // list's reference keeps the handle valid until letGo().
        m_grammars.removeAt(i);
        Q_EMIT changed();
        letGo(hGrammar);
        return;
    }
}

void OpenedGrammarList::setPathOf(HGRAMMAR hGrammar, const QString &path)
{
    for (Entry &e : m_grammars) {
        if (e.hGrammar == hGrammar)
            e.path = path;
    }
}

namespace {
// Shared by every list, so that no two grammars ever get the same stamp.
quint64 s_lastStamp = 0;
} // namespace

void OpenedGrammarList::append(HGRAMMAR hGrammar, const QString &path)
{
    // The callback gets this list as its user data, so letGo() must remove it with the same
    // function and pointer before the list goes.
    const RC rc = GrammarAddChangedCallback(hGrammar, &OpenedGrammarList::grammarChanged, this);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc); // the grammar then keeps its first stamp
    // Stamps start at 1, which leaves 0 free for editStampOf() to mean "not listed".
    m_grammars.append({hGrammar, path, ++s_lastStamp});
}

RC OpenedGrammarList::grammarChanged(HGRAMMAR hGrammar, GRAMMAR_CHANGE_DATA *pData, void *pUserData)
{
    // Only a notice with `will` unset and the remap flag set moves the stamp. With grammars
    // stamped 1 and 2, such a change to the first makes it 3, so a stamp kept from earlier no
    // longer matches.
    if (pData == nullptr || pData->will || (pData->flags & GRAMMAR_CHANGE_FLAG_REMAP) == 0)
        return RC_SUCCESS;
    for (Entry &e : static_cast<OpenedGrammarList *>(pUserData)->m_grammars) {
        if (e.hGrammar == hGrammar)
            e.stamp = ++s_lastStamp;
    }
    return RC_SUCCESS;
}

quint64 OpenedGrammarList::editStampOf(HGRAMMAR hGrammar) const
{
    for (const Entry &e : m_grammars) {
        if (e.hGrammar == hGrammar)
            return e.stamp;
    }
    return 0;
}

void OpenedGrammarList::letGo(HGRAMMAR hGrammar)
{
    // The callback goes first, so that nothing done to the grammar below can call back into this
    // list.
    const RC rc = GrammarRemoveChangedCallback(hGrammar, &OpenedGrammarList::grammarChanged, this);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    // Wrappers first, then the registration and the list's reference.
    Ref<HGRAMMAR> listed(hGrammar);
    grammar::detachGrammarWrappers(hGrammar);
    if (m_hManager != nullptr)
        GrammarManagerUnregisterGrammar(m_hManager, nullptr, hGrammar);
}

// Returns a grammar whose reference belongs to the caller and which is in no opened list yet. On
// failure it returns null and fills `problem`; `version` is written only on success.
HGRAMMAR readGrammarFile(HGRAMMARMANAGER hManager, const QString &path, HLOG hLog, QString *version, QString *problem,
                         bool *emptyFile)
{
    auto fail = [&](const QString &text) -> HGRAMMAR {
        if (problem != nullptr)
            *problem = text;
        return nullptr;
    };
    if (emptyFile != nullptr)
        *emptyFile = false;
    const QFileInfo info(path);
    if (!info.isFile())
        return fail(QCoreApplication::translate("VantorixIt", "Not a file"));
    // The XML library's word for an empty file is "Extra content at the end
    // of the document".
    if (info.size() == 0) {
        if (emptyFile != nullptr)
            *emptyFile = true;
        return fail(QCoreApplication::translate("VantorixIt", "The file is empty."));
    }
    if (const QString wrongRoot = wrongRootElement(path); !wrongRoot.isEmpty())
        return fail(wrongRoot);
    if (hManager == nullptr)
        return fail(QCoreApplication::translate("VantorixIt", "No grammar manager"));
    Ref<HSTRING> hPath = StringBridge::stringHandle(info.absoluteFilePath());
    if (!hPath)
        return fail(QCoreApplication::translate("VantorixIt", "Out of memory"));
    char versionText[32] = {};
    HGRAMMAR hGrammar = nullptr;
    ReadMessages messages;
    const RC rc = GrammarManagerReadGrammarFile(hManager, versionText, hPath.get(),
                                                messages.log() != nullptr ? messages.log() : hLog, &hGrammar);
    // The collected message names the place in the file; the text for the result code serves only
    // when no message was collected.
    if (rc != RC_SUCCESS || hGrammar == nullptr)
        return fail(messages.reason(SystemLog::problemText(rc)));
    // The grammar's later messages go where they went before.
    if (messages.log() != nullptr) {
        // The private Log was meant for this read alone, so `hLog` is set even when it is null. A
        // failure here is only traced, since the grammar itself has been read.
        const RC set = GrammarSetLog(hGrammar, hLog);
        if (set != RC_SUCCESS)
            TRACE_RC(set);
    }
    if (version != nullptr)
        *version = QString::fromLatin1(versionText);
    return hGrammar;
}

HGRAMMAR openedGrammarForUTI(const document::OpenedGrammars &grammars, const QString &uti, const QString &fileExtension)
{
    for (int i = 0; i < grammars.count(); ++i) {
        HGRAMMAR h = grammars.grammarAt(i);
        if (h == nullptr)
            continue;
        // List order decides, not the kind of match: an earlier grammar that fits by extension
        // wins over a later one that fits by type. The emptiness checks keep a document without a
        // type from matching a grammar without one.
        if (!uti.isEmpty() && grammarUTI(h) == uti)
            return h;
        if (!fileExtension.isEmpty() &&
            TypeTable::splitExtensions(grammarFileExtension(h)).contains(fileExtension, Qt::CaseInsensitive))
            return h;
    }
    return nullptr;
}

bool isGrammarFile(const QString &path)
{
    // Only the name is looked at: "a.b.GRAMMAR" passes, "grammar" without a dot does not.
    return QFileInfo(path).suffix().compare(QLatin1String("grammar"), Qt::CaseInsensitive) == 0;
}

void openGrammarReportingFailure(document::OpenedGrammars &opened, const QString &path, QWidget *parentForAlerts,
                                 QObject *context, std::function<void(HGRAMMAR hGrammar)> callback)
{
    // The window may be closed while the file is being read, so it is held weakly until the alert
    // needs it.
    QPointer<QWidget> parent(parentForAlerts);
    opened.openGrammarFileLater(
        path, context, [path, parent, callback = std::move(callback)](HGRAMMAR hGrammar, const QString &problem) {
            if (hGrammar == nullptr) {
                Alert alert;
                alert.title = QCoreApplication::translate("VantorixIt", "Grammar couldn't be read");
                alert.informativeText = QStringLiteral("%1: %2").arg(path, problem);
                alert.objectName = QStringLiteral("GrammarError");
                MessageDialogController *messages = MessageDialogController::globalMessageDialogController();
                if (messages->messageList()->countOfMessages() > 0) {
                    alert.informativeText +=
                        QLatin1Char('\n') + QCoreApplication::translate("VantorixIt", "The message window lists the details.");
                    messages->showWindow();
                }
                Prompts::current().tell(parent, alert);
            }
            // Runs after a failure too, with null: GrammarSuggester relies on it to take the
            // document off its m_applyingTo list.
            callback(hGrammar);
        });
}

bool readGrammarAlone(const QString &path, HLOG hLog, bool headerOnly, const std::function<void(HGRAMMAR)> &visit,
                      QString *problem, HGRAMMARMANAGER hPrivateManager)
{
    Ref<HGRAMMARMANAGER> manager;
    // Each later step runs only while `rc` is still a success, so the first failure is the one
    // reported at the end.
    RC rc = hPrivateManager != nullptr ? manager.Share(hPrivateManager) : GrammarManagerCreate(manager.out());
    Ref<HGRAMMAR> grammar;
    if (rc == RC_SUCCESS)
        rc = GrammarCreate(grammar.out(), manager.get());
    // The grammar leaves its manager before either goes.
    ScopeExit unregister([&] {
        // Declared after both Refs, this runs before they are released, whichever way the function
        // ends.
        if (grammar)
            GrammarManagerUnregisterGrammar(manager.get(), nullptr, grammar.get());
    });
    Ref<HSTRING> hPath = StringBridge::stringHandle(path);
    if (rc == RC_SUCCESS && !hPath)
        rc = RC_OUT_OF_MEMORY;
    if (rc == RC_SUCCESS)
        rc = GrammarReadFromFile(grammar.get(), nullptr, hPath.get(), nullptr, hLog, headerOnly ? TRUE : FALSE);
    // The grammar lives only for this call; a visitor that wants to keep it must take its own
    // reference.
    if (rc == RC_SUCCESS && visit)
        visit(grammar.get());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        if (problem != nullptr)
            *problem = SystemLog::problemText(rc);
    }
    return rc == RC_SUCCESS;
}

void OpenedGrammarList::closeAll()
{
    if (m_grammars.isEmpty())
        return;
    // The list is emptied before the signal, so listeners see no grammars and a nested closeAll()
    // returns at once. The copied entries keep the references until letGo() has run for each.
    const QList<Entry> grammars = std::exchange(m_grammars, {});
    Q_EMIT changed(); // documents let go of them first
    for (const Entry &e : grammars)
        letGo(e.hGrammar);
    // One notice covers the whole closing, however many grammars there were; an empty list sends
    // none.
    NotificationHub::shared().post(QString::fromLatin1(notice::GrammarClosed), this, QVariantMap());
}

} // namespace vx::catalogue
