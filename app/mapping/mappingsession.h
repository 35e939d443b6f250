// The mapping runs of one binary document and the results they leave.
//
// A run maps the whole file with a grammar on the document's serial task
// queue ("Mapping Queue") and replaces the document's Results.  The
// StructureMapper and the new Results are made on the main thread; the
// worker maps and reports back only through queued calls that carry the
// run's id, so a notice of a run that a newer one replaced is dropped, and
// the worker never waits for the main thread.  Every run ends with exactly
// one end notice on the main thread, also when it was cancelled or a core
// call failed: the notice turns the message list's updates back on and
// resets the progress, so nothing stays paused.
//
// Nothing waits for a run: a new run, a grammar switch, an edit of the
// grammar and closing the window cancel it and go on.  A run maps with its
// own copies of the grammar and of the open grammars its references reach
// (rungrammar.h), so the grammar editor changes any grammar while runs map.
// The run's job holds its own references to what it reads and fills (the
// copies, the array, the log source and the Results), so a cancelled run
// ends whenever its current call returns, also after its document has gone;
// its notices then find no session and are dropped.
//
// The session belongs to whoever shows the document (its controller), which
// hands it to the document as the document's mapping runner.
//
// Only the user's Stop drops the document's grammar; a run cancelled because
// the next one starts keeps it.
//
// The progress sheet with Stop shows for every run still mapping a moment
// after it began (at once for a run started in the active window).  A
// script inside one long call into C cannot be broken off: a cancelled run
// that has not ended a while later is reported as still running, on the
// sheet over its window or, once its document is closed, in a notice that
// names the file; such runs end when the program quits.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "basetypes.h"
#include "document/documentservices.h"
#include "ownership.h"

class QTimer;
class QWidget;

namespace vx {
class MessageList;
class PostBox;
class SerialTaskQueue;
}

namespace vx::document {
class ReferenceDocument;
}

namespace vx::mapping {

class ProgressPanel;
class RunGrammar;

class MappingSession : public QObject, public document::MappingRunner {
    Q_OBJECT
public:
    // How a run ended.
    enum class Outcome {
        Mapped,    // the mapping succeeded
        Failed,    // the mapping failed (its messages are in the log)
        Cancelled, // Stop, a newer run, a grammar switch or closing
        CoreError, // a core call of the run returned a code
    };
    Q_ENUM(Outcome)

    // The session of the document's runs; the document maps through it
    // once it is the document's runner (DocumentServices::mappingRunner).
    explicit MappingSession(document::ReferenceDocument &document, QObject *parent = nullptr);
    ~MappingSession() override;

    // The document's runner: a run of the session's document.
    void run(document::ReferenceDocument &document, HGRAMMAR hGrammar, document::ProgressSheet sheet) override;

    document::ReferenceDocument *document() const;
    // The window that shows the document (not owned; none: no window): the
    // runs' progress sheet and questions go over it.
    void setWindow(QWidget *window);

    // ---- The results of the last finished run (main thread) ----------------
    // Null while a run replaces them and after a reset.
    HRESULTS hResults() const { return m_noResults ? nullptr : m_results.get(); }
    HRESULT hRootResult() const { return m_noResults ? nullptr : m_hRootResult; }
    // Drops the results (the outline sees no rows, the view no structures).
    void resetResults();

    // ---- Runs ---------------------------------------------------------------
    // Starts a run with the grammar; a running one is cancelled first.
    void start(HGRAMMAR hGrammar, document::ProgressSheet sheet = document::ProgressSheet::IfWindowIsActive);
    // The user's Stop: cancels the run and drops the document's grammar.
    void stop();
    bool inProgress() const { return m_inProgress; }
    // The mapped part of the file, 0 to 100, kept in whole steps of 1 %.
    double progressPercent() const { return m_progressPercent; }
    QString progressText() const { return m_progressText; }
    quint64 currentRunId() const { return m_runId; }
    Outcome lastOutcome() const { return m_lastOutcome; }
    int finishedRuns() const { return m_finishedRuns; }

    // The runs' progress sheet: none before the first run, nor once the
    // window it belongs to is gone.
    ProgressPanel *progressPanel() const;

    // The percentage the progress callback reports, as the worker sees it:
    // only a change of the whole percent is passed on.  Public for tests.
    static bool wholePercentChanged(double previous, double next);
    static double clampPercent(double percent);

    // How long a run maps before its sheet shows (runs not started in the
    // active window), and how long a cancelled run may take to end before
    // it is reported as still running.
    static constexpr int kSheetDelayMs = 300;
    static constexpr int kStillRunningAfterMs = 2000;
    // Called on the worker once a run has told that it started, before it
    // maps: a test holds a run there past the sheet's moment, as a large
    // file would.  nullptr (the default) holds nothing.
    using RunStartedHook = void (*)();
    static void setRunStartedHookForTesting(RunStartedHook hook);
    // Cancelled runs reported as still running that have not ended yet, in
    // every document (window's thread).
    static int runsStillRunning();
    // Whether the sheet says that the stopped run is still running.
    bool reportsStillRunning() const { return m_stillRunning != nullptr; }

Q_SIGNALS:
    // A run is about to replace the results (the outline keeps its
    // selection for the end of the run).
    void runStarting();
    // The end notice of the current run (after the results were handed on).
    void runEnded(vx::mapping::MappingSession::Outcome outcome);
    // The results are about to be replaced or dropped, and were (always in
    // pairs): what shows them lets go of the old ones first.
    void resultsAboutToChange();
    void resultsChanged();
    // A run's end changed what the hex view paints.
    void needsDisplay();
    // The progress bar of the hex view's scroll bar.
    void mappingProgressChanged(double percent, bool inProgress);

private:
    struct Job;
    struct RunEnd;

    // The sheet of a run that lasts.
    void showLastingRunSheet();
    // Watches the current run, which was just cancelled: still running a
    // while later, it is reported.
    void watchCancelledRun();
    // Looks at a cancelled run again after a while, until it ends or is
    // found inside a script call that does not return.
    static void checkCancelledRun(QPointer<MappingSession> self, std::shared_ptr<RunEnd> end);
    void reportStillRunning(const std::shared_ptr<RunEnd> &end);
    // The notice, over no window, that a closed document's run goes on.
    static void reportStillRunningAfterClose(const QString &fileName);
    // A run reported as still running ended after all.
    void stillRunningEnded(const std::shared_ptr<RunEnd> &end);

    // Queued from the worker; each checks the run id first.
    void onStarted(quint64 runId, const QString &text);
    void onProgress(quint64 runId, double percent, const QString &text);
    void onEnded(quint64 runId, Outcome outcome);

    // Scripts of a grammar that arrived by download run only once the user
    // allowed that content.  False when the run must not be queued now: the
    // question is open, and its answer starts the run again or fails it.
    bool scriptsMayRun(HGRAMMAR hGrammar);
    // Asks whether the scripts of the downloaded file at `path` may run:
    // for the grammar of the run about to start (`own`), whose refusal fails
    // the mapping, or for one a finished run reached by reference and kept
    // from mapping, whose consent maps the run's grammar again.
    void askToRunScripts(HGRAMMAR hGrammar, const QString &path, const QByteArray &hash, bool own);
    // The user did not allow the scripts: the mapping fails with a message
    // and nothing runs.
    void refuseScripts(const QString &grammarPath);

    // Drops the session's references to replaced results on a worker, where
    // they are taken apart when no one else holds them.
    void letGo(Ref<HRESULTS> results, std::shared_ptr<RunGrammar> grammar);
    void setProgress(double percent, bool inProgress);
    // The document's message list, which the runs' messages reach.
    MessageList *messageList() const;

    QPointer<document::ReferenceDocument> m_document;
    QPointer<QWidget> m_window;
    QPointer<QObject> m_scriptQuestion; // the open question's context
    QString m_scriptQuestionPath; // the file it asks about
    std::shared_ptr<PostBox> m_notices; // the runs' way back here; closed when the session goes
    std::unique_ptr<SerialTaskQueue> m_releases; // where replaced results are taken apart
    // A child of the document's window, which a closing window deletes
    // before the run's end notice reaches the session.
    QPointer<ProgressPanel> m_panel;
    Ref<HRESULTS> m_results;
    std::shared_ptr<RunGrammar> m_runGrammar; // the copy the current or last run maps with
    HRESULT m_hRootResult = nullptr;
    bool m_noResults = false;
    bool m_inProgress = false;
    bool m_showPanel = false;
    bool m_sheetTakesKeyboard = false;
    bool m_sheetQuiet = false; // the sheet never takes the keyboard on showing
    QTimer *m_sheetTimer = nullptr;
    std::shared_ptr<RunEnd> m_runEnd;       // the current run's
    std::shared_ptr<RunEnd> m_stillRunning; // the one the sheet reports
    double m_progressPercent = 0;
    QString m_progressText;
    quint64 m_runId = 0;
    Outcome m_lastOutcome = Outcome::Cancelled;
    int m_finishedRuns = 0;
};

} // namespace vx::mapping
