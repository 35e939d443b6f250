/*
 * Keeps one process-wide list of grammars read from files and offers it to documents through
 * DocumentServices. A path goes through open(), which makes it canonical, skips a file already
 * listed, reads the grammar with the shared manager and announces the longer list with changed().
 * The grammars, the log and, where none existed before, the manager belong to this object.
 * Teardown therefore runs from the grammars to the log to the manager, because closing a grammar
 * still needs the manager.
 */
#include "openedgrammarfiles.h"

#include <QFile>
#include <QFileInfo>

#include "grammar/structurenode.h"
#include "messages/messagedialogcontroller.h"
#include "platform/localizable.h"
#include "platform/prompts.h"
#include "platform/systemlog.h"

#include "grammar.h"
#include "grammarmanager.h"
#include "log.h"
#include "rc.h"
#include "trace.h"
#include "wykstring.h"

namespace vx::window {

namespace {
// Every message of a grammar read passes (the debug ones included); the
// message list's own mask decides what it shows.
constexpr WYKFLAGS kSeverityMask = 0xFFFFFFFF8000003FULL;
} // namespace

OpenedGrammarFiles &OpenedGrammarFiles::shared()
{
    static OpenedGrammarFiles files;
    return files;
}

OpenedGrammarFiles::OpenedGrammarFiles() = default;

bool OpenedGrammarFiles::isInstalled() const
{
    return &document::DocumentServices::openedGrammars() == this;
}

// A manager that is already there is used but not owned: m_hOwnManager stays null and the
// destructor leaves that manager alone. If making one fails, the list is installed all the same,
// and open() then reports the missing manager.
void OpenedGrammarFiles::install()
{
    if (document::DocumentServices::grammarManager() == nullptr) {
        RC rc = GrammarManagerCreate(&m_hOwnManager);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            m_hOwnManager = nullptr;
        } else {
            document::DocumentServices::setGrammarManager(m_hOwnManager);
        }
    }
    document::DocumentServices::setOpenedGrammars(this);
}

OpenedGrammarFiles::~OpenedGrammarFiles()
{
    // The services forget this list first, so nothing that reacts to the changed() of closeAll()
    // reaches it through them while it goes away.
    if (&document::DocumentServices::openedGrammars() == this)
        document::DocumentServices::setOpenedGrammars(nullptr);
    closeAll();
    if (m_hLog != nullptr && LogDestroy(m_hLog) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Log", "OpenedGrammarFiles");
    // The own manager goes last, as closeAll() unregisters the grammars from it. The services drop
    // their pointer before it is destroyed.
    if (m_hOwnManager != nullptr) {
        if (document::DocumentServices::grammarManager() == m_hOwnManager)
            document::DocumentServices::setGrammarManager(nullptr);
        if (GrammarManagerDestroy(m_hOwnManager) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("GrammarManager", "OpenedGrammarFiles");
    }
}

bool OpenedGrammarFiles::isGrammarFile(const QString &path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("grammar"), Qt::CaseInsensitive) == 0;
}

// Made on the first read and kept for later ones. A failure here is only traced, so a grammar can
// still be read when its messages have nowhere to go.
HLOG OpenedGrammarFiles::log()
{
    if (m_hLog != nullptr)
        return m_hLog;
    RC rc = LogCreate(&m_hLog);
    if (rc == RC_SUCCESS)
        rc = LogSetSeverityMask(m_hLog, kSeverityMask);
    if (rc == RC_SUCCESS) {
        if (HLOGDEST hDest = MessageDialogController::globalMessageDialogController()->logDest())
            rc = LogAttachDest(m_hLog, hDest);
    }
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return m_hLog;
}

bool OpenedGrammarFiles::open(const QString &path, QString *problem)
{
    auto fail = [problem](const QString &text) {
        if (problem != nullptr)
            *problem = text;
        return false;
    };
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return fail(L("The file cannot be read."));
    const QString canonical = info.canonicalFilePath();
    // Opening a listed file again succeeds without a second entry and without changed().
    if (indexOfPath(canonical) >= 0)
        return true;
    if (!isInstalled())
        install();
    HGRAMMARMANAGER hManager = document::DocumentServices::grammarManager();
    if (hManager == nullptr)
        return fail(L("Grammars cannot be read (out of memory)."));
    HSTRING hPath = nullptr;
    RC rc = StringCreateFromUtf8String(&hPath, nullptr, QFile::encodeName(canonical).constData());
    HGRAMMAR hGrammar = nullptr;
    if (rc == RC_SUCCESS)
        rc = GrammarManagerReadGrammarFile(hManager, nullptr, hPath, log(), &hGrammar);
    // The path string is released before the result is looked at, so the failure return below does
    // not leak it.
    if (hPath != nullptr)
        StringDestroy(hPath);
    // A missing grammar counts as a failure even when the reader's code says success.
    if (rc != RC_SUCCESS || hGrammar == nullptr) {
        const char *text = nullptr;
        ErrorQueryText(rc, &text);
        return fail(L("The grammar file is not valid: %1 (%2).")
                        .arg(QString::fromUtf8(text != nullptr ? text : "unknown error"))
                        .arg(rc));
    }
    // Listed before the signal, so whoever hears changed() already finds the new grammar.
    m_files.append({canonical, hGrammar});
    Q_EMIT changed();
    return true;
}

bool OpenedGrammarFiles::openReportingFailure(const QString &path, QWidget *parentForAlerts)
{
    QString problem;
    // The program's catalogue keeps the list of opened grammars; this list
    // stands in only where none is installed.
    const bool useInstalled = !isInstalled() && document::DocumentServices::hasOpenedGrammars();
    if (useInstalled ? document::DocumentServices::openedGrammars().openGrammarFile(path, &problem) != nullptr
                     : open(path, &problem))
        return true;
    SystemLog::write(QStringLiteral("%1: %2").arg(path, problem));
    Alert alert;
    alert.title = L("The grammar \u201c%1\u201d could not be opened.").arg(QFileInfo(path).fileName());
    alert.informativeText = problem + QLatin1Char('\n') + L("The message window lists the details.");
    alert.objectName = QStringLiteral("GrammarError");
    MessageDialogController *messages = MessageDialogController::globalMessageDialogController();
    // The message window comes up only when it has something to show, and before the alert whose
    // text points to it.
    if (messages->countOfMessages() > 0)
        messages->showWindow();
    Prompts::current().alert(parentForAlerts, alert);
    return false;
}

void OpenedGrammarFiles::closeAll()
{
    if (m_files.isEmpty())
        return;
    // The list is emptied before the signal, so listeners asking for count() get 0, while the
    // local copy keeps the handles for the release below.
    const QList<File> files = std::exchange(m_files, {});
    // The documents let go of grammars that are no longer listed first.
    Q_EMIT changed();
    HGRAMMARMANAGER hManager = document::DocumentServices::grammarManager();
    for (const File &file : files) {
        // Wrappers are detached and the manager forgets the grammar while its handle is still
        // valid; only then is this list's hold on it given up.
        grammar::detachGrammarWrappers(file.hGrammar);
        if (hManager != nullptr)
            GrammarManagerUnregisterGrammar(hManager, nullptr, file.hGrammar);
        if (GrammarDestroy(file.hGrammar) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("Grammar", "OpenedGrammarFiles");
    }
}

HGRAMMAR OpenedGrammarFiles::grammarAt(int index) const
{
    return index >= 0 && index < m_files.size() ? m_files.at(index).hGrammar : nullptr;
}

QString OpenedGrammarFiles::pathAt(int index) const
{
    return index >= 0 && index < m_files.size() ? m_files.at(index).path : QString();
}

int OpenedGrammarFiles::indexOfPath(const QString &path) const
{
    // A path that does not exist has an empty canonical form, which matches no entry, so the
    // answer is -1. Links to one file resolve to the same entry.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (int i = 0; i < m_files.size(); ++i) {
        if (m_files.at(i).path == canonical)
            return i;
    }
    return -1;
}

} // namespace vx::window
