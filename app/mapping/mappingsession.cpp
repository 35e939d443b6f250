#include "mapping/mappingsession.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>
#include <QWindow>
#include <QWidget>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <vector>
#include <memory>

#include "document/referencedocument.h"
#include "mapping/progresspanel.h"
#include "messages/messagelist.h"
#include "platform/frontwindow.h"
#include "platform/prompts.h"
#include "platform/scriptpermissions.h"
#include "platform/crossthread.h"
#include "platform/serialtaskqueue.h"
#include "mapping/rungrammar.h"
#include "text/stringbridge.h"
#include "log.h"
#include "rc.h"
#include "results.h"
#include "scriptservices.h"
#include "structuremapper.h"
#include "trace.h"

#include "ownership.h"

namespace vx::mapping {

namespace {

// The mapping worker yields to the window: one step of niceness, once per
// thread (an unprivileged thread could not take it back anyway).
void lowerWorkerPriority()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        setpriority(PRIO_PROCESS, tid, current + 1);
}

// Whether the grammar is still one of the document's opened ones.
bool isOpened(const document::ReferenceDocument &doc, HGRAMMAR hGrammar)
{
    const document::OpenedGrammars &opened = doc.services().grammars();
    for (int i = 0; i < opened.count(); ++i) {
        if (opened.grammarAt(i) == hGrammar)
            return true;
    }
    return false;
}

} // namespace

// Whether a run's job has ended: set on the worker as the job ends, read on
// the window's thread by the watch over a cancelled run.
struct MappingSession::RunEnd {
    std::atomic<bool> ended{false};
    // The script calls running on the run's thread: a run that does not end
    // after Stop is reported only while one of them does not return (other
    // work of a cancelled run, such as dropping many results, ends by
    // itself).  Written on the worker, read with atomic loads.
    int cScriptCalls = 0;
    QString fileName; // the document's, for a notice once it is closed
    bool watched = false; // window's thread
};

namespace {

// Cancelled runs reported as still running (window's thread); ended ones
// are dropped when counted.
std::vector<std::shared_ptr<void>> &stillRunningRuns()
{
    static std::vector<std::shared_ptr<void>> runs;
    return runs;
}

std::atomic<MappingSession::RunStartedHook> s_runStartedHook{nullptr};

} // namespace

void MappingSession::setRunStartedHookForTesting(RunStartedHook hook)
{
    s_runStartedHook.store(hook);
}

// One run: made on the main thread, then owned by the queued task.  Its
// destructor runs wherever the task is dropped (on the worker, also after the
// queue went down) and sends the end notice if the task never ran, so no
// run goes unanswered.  It reaches the session only through the post box,
// which the session closes when it goes.
struct MappingSession::Job {
    // The session is used only inside the notices, which run on its thread
    // and never after it went (Qt drops the calls of a deleted receiver).
    MappingSession *session = nullptr;
    std::shared_ptr<PostBox> notices;
    std::shared_ptr<RunGrammar> grammar; // the run's own copies of the grammars
    Ref<HBYTEARRAY> array;               // what it maps
    Ref<HLOGSRC> logSrc;                 // where its messages go
    Ref<HSTRUCTUREMAPPER> mapper;        // made on the worker, with the copy
    Ref<HRESULTS> results;               // what the run fills
    std::shared_ptr<void> editGuard;  // the document's relay of the scripts' edits
    std::shared_ptr<RunEnd> runEnd;   // told when the job ends
    TaskContext context;
    std::atomic<quint64> runId{0}; // set when queued (a run dropped unstarted reports under it)
    HGRAMMAR hGrammar = nullptr;   // the run's own (compared, never used)
    // Which downloaded grammars may run their scripts, as the settings said
    // when the run was queued (the worker never asks the window's thread),
    // and the first one the run kept from running them.
    scriptpermissions::Snapshot permissions;
    QString refusedPath;
    QByteArray refusedHash;
    double lastPercent = 0;
    QByteArray lastText;
    bool ended = false;
    RC prepared = RC_SUCCESS; // a failed step on the main thread

    ~Job()
    {
        if (!ended)
            end(Outcome::Cancelled);
    }

    bool stopped(const TaskContext &ctx) const { return ctx.isCancelled(); }

    void end(Outcome outcome)
    {
        ended = true;
        if (runEnd)
            runEnd->ended.store(true);
        notices->post([s = session, id = runId.load(), outcome, grammar = hGrammar, path = refusedPath,
                       hash = refusedHash, runEnd = runEnd] {
            const QPointer<MappingSession> alive(s); // the end's signals may close the document
            s->stillRunningEnded(runEnd);
            if (!alive)
                return;
            s->onEnded(id, outcome);
            // Asked once the run is over; Stop and a newer run ask nothing.
            if (alive && !hash.isEmpty() && id == s->m_runId &&
                (outcome == Outcome::Mapped || outcome == Outcome::Failed))
                s->askToRunScripts(grammar, path, hash, false);
        });
    }

    void post(std::function<void(MappingSession *)> fn)
    {
        if (context.isCancelled())
            return;
        notices->post([s = session, fn = std::move(fn)] { fn(s); });
    }

    void run(const TaskContext &ctx)
    {
        context = ctx;
        runId = ctx.runId;
        if (stopped(ctx)) {
            end(Outcome::Cancelled);
            return;
        }
        const QString text = tr("Map structures...");
        lastText = text.toUtf8();
        post([id = runId.load(), text](MappingSession *s) { s->onStarted(id, text); });
        if (RunStartedHook hook = s_runStartedHook.load())
            hook();
        lowerWorkerPriority();
        // Counts the script calls of this run's thread for the watch over a
        // cancelled run; the job ends (and drops its RunEnd) only after the
        // counter is put back.
        struct CountScriptCalls {
            int *pPrevious;
            explicit CountScriptCalls(int *pc) : pPrevious(ScriptCallCounterSwap(pc)) {}
            ~CountScriptCalls() { ScriptCallCounterSwap(pPrevious); }
        } countScriptCalls(runEnd ? &runEnd->cScriptCalls : nullptr);
        RC rc = prepared;
        if (rc == RC_SUCCESS)
            rc = makeMapper();
        if (rc == RC_SUCCESS)
            rc = ResultsCut(results.get(), nullptr);
        BOOL bFailed = FALSE;
        if (rc == RC_SUCCESS)
            rc = StructureMapperProcessFile(mapper.get(), results.get(), &bFailed);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            end(stopped(ctx) ? Outcome::Cancelled : Outcome::CoreError);
            return;
        }
        if (stopped(ctx))
            end(Outcome::Cancelled);
        else
            end(bFailed ? Outcome::Failed : Outcome::Mapped);
    }

    // The run's copy of the grammar and the mapper over it, made here so
    // that the worker is the only thread that ever uses them while the run
    // maps.
    RC makeMapper()
    {
        RC rc = grammar->build();
        if (rc == RC_SUCCESS)
            rc = StructureMapperCreate(mapper.out(), grammar->hCopy(), array.get(), logSrc.get());
        if (rc == RC_SUCCESS)
            rc = StructureMapperSetProgressCallback(mapper.get(), &Job::progress, this);
        if (rc == RC_SUCCESS)
            rc = StructureMapperSetScriptGate(mapper.get(), &Job::scriptsAllowed, this);
        // Grammar references find the run's own copies and files, never a
        // grammar the window's thread may be editing.
        if (rc == RC_SUCCESS)
            rc = StructureMapperSetGrammarLookup(mapper.get(), &RunGrammar::findGrammar, &RunGrammar::fileNameOf,
                                                 grammar.get());
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
        return rc;
    }

    // The script gate: every grammar the run maps with (its own and those
    // its grammar references reach) is asked about on the worker.
    static RC scriptsAllowed(void *pUserData, HGRAMMAR, HSTRING hFileName, BOOL *pbAllowed)
    {
        auto *job = static_cast<Job *>(pUserData);
        const QString path = StringBridge::stringFromHandle(hFileName);
        const QByteArray hash = job->permissions.refusedHash(path);
        if (hash.isEmpty())
            return RC_SUCCESS;
        *pbAllowed = FALSE;
        if (job->refusedHash.isEmpty()) {
            job->refusedPath = path;
            job->refusedHash = hash;
        }
        return RC_SUCCESS;
    }

    static RC progress(void *pUserData, HSTRUCTUREMAPPER, const char *pszMessage, double percent, BOOL *pbCancel)
    {
        auto *job = static_cast<Job *>(pUserData);
        const bool percentChanged = wholePercentChanged(job->lastPercent, percent);
        const bool textChanged = pszMessage != nullptr && job->lastText != pszMessage;
        if (percentChanged)
            job->lastPercent = percent;
        if (textChanged)
            job->lastText = pszMessage;
        if (percentChanged || textChanged) {
            const double p = clampPercent(std::trunc(job->lastPercent));
            const QString text = QString::fromUtf8(job->lastText);
            job->post([id = job->runId.load(), p, text](MappingSession *s) { s->onProgress(id, p, text); });
        }
        if (pbCancel != nullptr)
            *pbCancel = job->stopped(job->context) ? TRUE : FALSE;
        return RC_SUCCESS;
    }
};

MappingSession::MappingSession(document::ReferenceDocument &document, QObject *parent)
    : QObject(parent), m_document(&document), m_notices(std::make_shared<PostBox>(this))
{
    setObjectName(QStringLiteral("mappingSession"));
    m_sheetTimer = new QTimer(this);
    m_sheetTimer->setSingleShot(true);
    m_sheetTimer->setInterval(kSheetDelayMs);
    connect(m_sheetTimer, &QTimer::timeout, this, &MappingSession::showLastingRunSheet);
    // Closing cancels the run; one that does not end is reported.
    connect(&document, &document::ReferenceDocument::closed, this, [this] {
        watchCancelledRun();
        if (m_stillRunning && !m_stillRunning->ended.load())
            reportStillRunning(std::exchange(m_stillRunning, nullptr));
    });
}

MappingSession::~MappingSession()
{
    watchCancelledRun();
    m_notices->close();
    // A document without a window made its panel without a parent; one with a
    // window goes with the window, or here if the document goes first.
    delete m_panel.data();
}

void MappingSession::run(document::ReferenceDocument &document, HGRAMMAR hGrammar, document::ProgressSheet sheet)
{
    if (&document == m_document)
        start(hGrammar, sheet);
}

void MappingSession::setWindow(QWidget *window)
{
    m_window = window;
}

document::ReferenceDocument *MappingSession::document() const
{
    return m_document.data();
}

MessageList *MappingSession::messageList() const
{
    return m_document ? m_document->messageList() : nullptr;
}

bool MappingSession::wholePercentChanged(double previous, double next)
{
    return std::trunc(previous) != std::trunc(next);
}

double MappingSession::clampPercent(double percent)
{
    if (!(percent > 0)) // NaN too
        return 0;
    return percent > 100 ? 100 : percent;
}

void MappingSession::resetResults()
{
    Q_EMIT resultsAboutToChange();
    Ref<HRESULTS> old = std::move(m_results);
    std::shared_ptr<RunGrammar> oldGrammar = std::move(m_runGrammar);
    m_hRootResult = nullptr;
    m_noResults = false;
    Q_EMIT resultsChanged();
    // The view and the outline have let go of them now; the tree of a large
    // file takes most of a second to take apart, which the window's thread
    // leaves to a worker of its own (beside a new run's, on another core).
    if (old)
        letGo(std::move(old), std::move(oldGrammar));
}

void MappingSession::letGo(Ref<HRESULTS> results, std::shared_ptr<RunGrammar> grammar)
{
    if (!m_releases)
        m_releases = std::make_unique<SerialTaskQueue>(QStringLiteral("Results Release"));
    auto held = std::make_shared<std::pair<Ref<HRESULTS>, std::shared_ptr<RunGrammar>>>(std::move(results),
                                                                                         std::move(grammar));
    m_releases->enqueue([held](const TaskContext &) {
        held->first.reset();
        held->second.reset();
    });
}

void MappingSession::setProgress(double percent, bool inProgress)
{
    m_progressPercent = clampPercent(percent);
    m_inProgress = inProgress;
    Q_EMIT mappingProgressChanged(m_progressPercent, m_inProgress);
}

ProgressPanel *MappingSession::progressPanel() const
{
    return m_panel;
}

void MappingSession::start(HGRAMMAR hGrammar, document::ProgressSheet sheet)
{
    if (!m_document)
        return;
    document::ReferenceDocument &doc = *m_document;
    if (hGrammar == nullptr || !scriptsMayRun(hGrammar))
        return;
    QWidget *window = m_window;
    if (!m_panel) {
        m_panel = new ProgressPanel(window);
        connect(m_panel, &ProgressPanel::stopRequested, this, &MappingSession::stop);
    }
    // The replaced run ends on its own; the new one waits behind it in the
    // queue and never shares its Results.
    SerialTaskQueue &queue = doc.mappingQueue();
    watchCancelledRun();
    queue.cancelAll();
    m_sheetTimer->stop();
    Q_EMIT runStarting();
    MessageList *messages = messageList();
    if (messages != nullptr)
        messages->emptyList();
    resetResults();

    Ref<HRESULTS> results;
    RC rc = ResultsCreate(results.out());
    if (rc == RC_SUCCESS)
        rc = ResultsQueryRootResult(results.get(), &m_hRootResult);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        m_hRootResult = nullptr;
        return;
    }
    m_results = std::move(results);
    m_noResults = true; // the worker fills them until the end notice

    auto job = std::make_shared<Job>();
    job->session = this;
    job->notices = m_notices;
    job->editGuard = doc.workerEditGuard();
    job->hGrammar = hGrammar;
    job->runEnd = std::make_shared<RunEnd>();
    job->runEnd->fileName = QFileInfo(doc.fileUrl().toLocalFile()).fileName();
    m_runEnd = job->runEnd;
    job->permissions = scriptpermissions::Snapshot::take();
    job->grammar = RunGrammar::take(hGrammar, &doc);
    m_runGrammar = job->grammar;
    if ((rc = job->results.Share(m_results.get())) != RC_SUCCESS ||
        (rc = ResultsSetByteArray(m_results.get(), doc.hByteArray())) != RC_SUCCESS ||
        (rc = job->array.Share(doc.hByteArray())) != RC_SUCCESS ||
        (doc.hLogSrc() != nullptr && (rc = job->logSrc.Share(doc.hLogSrc())) != RC_SUCCESS))
        job->prepared = TRACE_RC(rc);
    // A failed step still queues the run: it ends at its first core call
    // with CoreError, which brings the document back to rest.

    m_showPanel = sheet == document::ProgressSheet::IfWindowIsActive && window != nullptr && window->isActiveWindow();
    // A run the user just asked for in this document (an answered
    // suggestion) takes the keyboard when its sheet shows.
    m_sheetTakesKeyboard = sheet == document::ProgressSheet::AfterDelay;
    // A run started for a window the user goes on to: its sheet leaves the
    // keyboard where it is, whatever window the program believes active
    // when the moment ends (the window manager may not have said yet).
    m_sheetQuiet = sheet == document::ProgressSheet::AfterDelayWithoutKeyboard;
    m_progressText.clear();
    setProgress(0, true);
    if (messages != nullptr)
        messages->disableUpdate();
    m_runId = queue.enqueue([job](const TaskContext &ctx) { job->run(ctx); });
    job->runId = m_runId;
}

bool MappingSession::scriptsMayRun(HGRAMMAR hGrammar)
{
    const QString path = m_document->services().grammars().pathOf(hGrammar);
    const QByteArray hash = path.isEmpty() ? QByteArray() : scriptpermissions::downloadedWithScripts(path);
    if (hash.isEmpty() || scriptpermissions::allowed(hash))
        return true;
    askToRunScripts(hGrammar, path, hash, true);
    return false;
}

void MappingSession::askToRunScripts(HGRAMMAR hGrammar, const QString &path, const QByteArray &hash, bool own)
{
    if (m_scriptQuestion && m_scriptQuestionPath == path)
        return; // asked already
    delete m_scriptQuestion.data(); // a question about another grammar is withdrawn

    Alert question;
    question.icon = QMessageBox::Warning;
    question.objectName = QStringLiteral("RunDownloadedScripts");
    question.title = tr("'%1' runs Lua or Python scripts. Run them?").arg(QFileInfo(path).fileName());
    question.buttons = {tr("Run"), tr("Cancel")};
    auto *context = new QObject(this);
    m_scriptQuestion = context;
    m_scriptQuestionPath = path;
    Prompts::current().ask(m_window, question, context,
                           [this, context, hGrammar, hash, path, own](int answer) {
                               context->deleteLater();
                               m_scriptQuestion = nullptr;
                               m_scriptQuestionPath.clear();
                               if (answer == 0)
                                   scriptpermissions::allow(hash);
                               if (!m_document)
                                   return;
                               if (own) {
                                   // The document may have moved on to another grammar meanwhile.
                                   if (m_document->hGrammar() != hGrammar)
                                       return;
                                   if (answer == 0)
                                       m_document->runStructureMapperWithGrammar(hGrammar);
                                   else
                                       refuseScripts(path);
                                   return;
                               }
                               // A grammar the run reached by reference: the run
                               // logged its refusal already.  Allowed, the run's
                               // grammar maps again, also when the failed run
                               // dropped it, unless another one took its place.
                               if (answer != 0)
                                   return;
                               if (m_document->hGrammar() == hGrammar)
                                   start(hGrammar);
                               else if (m_document->hGrammar() == nullptr && isOpened(*m_document, hGrammar))
                                   m_document->switchToGrammar(hGrammar, true);
                           });
}

void MappingSession::refuseScripts(const QString &grammarPath)
{
    document::ReferenceDocument &doc = *m_document;
    const QByteArray text = tr("The scripts of '%1' were not allowed to run, so it maps nothing.")
                                .arg(QFileInfo(grammarPath).fileName())
                                .toUtf8();
    const RC rc = LogSrcMessage(doc.hLogSrc(), LOG_MESSAGE_FORCED | LOG_MESSAGE_HIGHLIGHT, nullptr,
                                LOG_MODULE_STRUCTURE, 0, SEVERITY_ERROR, "%s", text.constData());
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    m_lastOutcome = Outcome::Failed;
    ++m_finishedRuns;
    doc.setResultsVisible(false);
    doc.switchToGrammar(nullptr, false);
    resetResults();
    Q_EMIT needsDisplay();
    if (MessageList *messages = messageList()) {
        messages->reloadData();
        messages->displayIfErrorOccured();
    }
    Q_EMIT runEnded(Outcome::Failed);
}

void MappingSession::stop()
{
    m_sheetTimer->stop();
    if (m_panel)
        m_panel->done();
    if (!m_document || !m_inProgress)
        return;
    m_document->mappingQueue().cancel(m_runId);
    watchCancelledRun();
    // The user's Stop (and only it) drops the grammar; the run's end notice
    // still arrives and brings the message list and the progress back.
    m_document->switchToGrammar(nullptr, false);
    resetResults();
}

void MappingSession::onStarted(quint64 runId, const QString &text)
{
    if (runId != m_runId || !m_inProgress)
        return;
    m_progressText = text;
    if (m_panel) {
        m_panel->setProgressText(text);
        m_panel->setProgressPercent(0);
        // The user asked for it in the window, and is still in the program
        // (the run may have waited for another): the sheet shows at once.
        // Else it shows once the run lasts, without the keyboard while the
        // user works in another application.
        if (m_showPanel && !FrontWindow::keyboardInAnotherApplication())
            m_panel->showSheet();
        else
            m_sheetTimer->start();
    }
}

void MappingSession::showLastingRunSheet()
{
    if (!m_inProgress || !m_panel || !m_window || m_stillRunning)
        return;
    // Over a window the user is not working in, for a run started for a
    // window the user goes on to, and while the user works in another
    // application, the sheet shows without taking the keyboard from the
    // window the user is in.
    // (Otherwise, while no window of the program is active, as between a
    // question closing and its document window coming back, the sheet
    // takes the keyboard: else the blocked window would have no focus.)
    QWidget *window = m_window->window();
    QWidget *active = QApplication::activeWindow();
    const bool quiet = m_sheetQuiet || (!m_sheetTakesKeyboard && active != nullptr && active != window) ||
                       FrontWindow::keyboardInAnotherApplication();
    if (!quiet) {
        m_panel->showSheet();
    } else {
        m_panel->showSheetQuietly();
        // Once the user comes back to that window, the sheet takes the
        // keyboard and blocks the window.
        auto *once = new QObject(m_panel);
        const auto takeKeyboard = [this, once, window] {
            if (QApplication::activeWindow() != window)
                return;
            once->deleteLater();
            if (m_panel && m_panel->isVisible())
                m_panel->takeKeyboard();
        };
        connect(qApp, &QApplication::focusChanged, once, takeKeyboard);
        connect(qApp, &QGuiApplication::focusWindowChanged, once, takeKeyboard);
    }
}

int MappingSession::runsStillRunning()
{
    std::vector<std::shared_ptr<void>> &runs = stillRunningRuns();
    std::erase_if(runs, [](const std::shared_ptr<void> &run) { return static_cast<RunEnd *>(run.get())->ended.load(); });
    return int(runs.size());
}

void MappingSession::watchCancelledRun()
{
    if (!m_inProgress || !m_runEnd || m_runEnd->watched || m_runEnd->ended.load())
        return;
    m_runEnd->watched = true;
    QObject *app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    checkCancelledRun(QPointer<MappingSession>(this), m_runEnd);
}

void MappingSession::checkCancelledRun(QPointer<MappingSession> self, std::shared_ptr<RunEnd> end)
{
    QObject *app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    QTimer::singleShot(kStillRunningAfterMs, app, [self, end] {
        if (end->ended.load())
            return;
        // Still busy, but not inside a script: the core ends a cancelled
        // run by itself; look again later.
        if (std::atomic_ref<int>(end->cScriptCalls).load() == 0) {
            checkCancelledRun(self, end);
            return;
        }
        stillRunningRuns().push_back(end);
        if (self)
            self->reportStillRunning(end);
        else
            reportStillRunningAfterClose(end->fileName);
    });
}

void MappingSession::reportStillRunning(const std::shared_ptr<RunEnd> &end)
{
    if (!m_document || m_document->isClosed() || !m_panel || !m_window) {
        reportStillRunningAfterClose(end->fileName);
        return;
    }
    m_sheetTimer->stop();
    m_stillRunning = end;
    m_panel->showSheet();
    // "OK" only closes the sheet: there is nothing left to stop.
    m_panel->setFailed(true);
    m_panel->setProgressText(
        tr("A script of this mapping could not be stopped. It is still running and ends when VantorixIt quits."));
}

void MappingSession::reportStillRunningAfterClose(const QString &fileName)
{
    Alert notice;
    notice.icon = QMessageBox::Warning;
    notice.objectName = QStringLiteral("ScriptStillRunning");
    notice.title = tr("A script could not be stopped");
    notice.informativeText =
        tr("\u201c%1\u201d was closed, but a script of its mapping is still running. It ends when VantorixIt quits.")
            .arg(fileName);
    // No window waits for the answer, and the window's thread goes on.
    Prompts::current().ask(nullptr, notice, QCoreApplication::instance(), [](int) {});
}

void MappingSession::stillRunningEnded(const std::shared_ptr<RunEnd> &end)
{
    if (!m_stillRunning || m_stillRunning != end)
        return;
    m_stillRunning = nullptr;
    if (m_panel)
        m_panel->done();
}

void MappingSession::onProgress(quint64 runId, double percent, const QString &text)
{
    if (runId != m_runId || !m_inProgress)
        return;
    if (!text.isEmpty() && text != m_progressText) {
        m_progressText = text;
        if (m_panel)
            m_panel->setProgressText(text);
    }
    if (percent != m_progressPercent) {
        setProgress(percent, true);
        if (m_panel)
            m_panel->setProgressPercent(m_progressPercent);
    }
}

void MappingSession::onEnded(quint64 runId, Outcome outcome)
{
    // A run replaced by a newer one: the newer one owns the state and
    // its own end notice restores it.
    if (runId != m_runId || !m_document)
        return;
    document::ReferenceDocument &doc = *m_document;
    m_lastOutcome = outcome;
    ++m_finishedRuns;
    m_sheetTimer->stop();
    setProgress(0, false);
    const auto showResults = [this, &doc] {
        Q_EMIT resultsAboutToChange();
        if (m_runGrammar && RunGrammar::showOriginalsIn(m_runGrammar, m_results.get()) != RC_SUCCESS)
            TRACE_RC(RC_INVALID_CONTEXT);
        m_noResults = false;
        Q_EMIT resultsChanged();
        doc.setResultsVisible(true);
    };
    switch (outcome) {
    case Outcome::Mapped:
        showResults();
        if (m_panel)
            m_panel->done();
        break;
    case Outcome::Failed:
        if (m_panel) {
            m_panel->setFailed(true);
            m_panel->setProgressText(tr("Mapping failed. Please check the log window."));
        }
        if (doc.services().isGrammarWindowShown(doc.hGrammar())) {
            // The grammar is being edited: one failed run must not take it
            // from the document.  It stays chosen, the outline shows what
            // was mapped up to the failure and the next edit maps again.
            showResults();
            break;
        }
        doc.setResultsVisible(false);
        doc.switchToGrammar(nullptr, false);
        resetResults();
        break;
    case Outcome::Cancelled:
    case Outcome::CoreError:
        if (m_panel)
            m_panel->done();
        if (m_noResults)
            resetResults();
        break;
    }
    Q_EMIT needsDisplay();
    if (MessageList *messages = messageList()) {
        messages->enableUpdate();
        messages->reloadData();
        messages->displayIfErrorOccured();
    }
    Q_EMIT runEnded(outcome);
}

} // namespace vx::mapping
