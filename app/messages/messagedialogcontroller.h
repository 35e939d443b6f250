#pragma once
// A message list and, at the same time, the core log destination "Dialog":
// a document attaches logDest() to its Log and every message that passes
// the masks arrives here, on whatever thread logged it.  The list is guarded
// by a lock and the flags are atomics; all widget work happens on the main
// thread.  The list is shown in a pane of the document window, in a panel
// docked at the bottom of it, or in a window of its own.
#include "messages/logmessage.h"

#include <QDockWidget>
#include <QList>
#include <QMutex>
#include <QSplitter>
#include <QWidget>
#include <QObject>
#include <QPointer>

#include <atomic>

#include <basetypes.h>
#include <ownership.h>

class QComboBox;

namespace vx {

class MessageTableModel;
class MessageTableView;
class SelectionController;

class MessageDialogController : public QObject {
    Q_OBJECT
public:
    MessageDialogController();
    ~MessageDialogController() override;

    // The one list of the process that is not a document's (the grammar
    // catalogue logs into it); made on first use.
    static MessageDialogController *globalMessageDialogController();

    HLOGDEST logDest() const { return m_logDest.get(); }

    // ---- the list (any thread)
    void addMessage(const LogMessage &message, bool setSelection) { addLogMessage(message, setSelection); }
    void addLogMessage(const LogMessage &message, bool setSelection);
    qsizetype countOfMessages() const;
    LogMessage messageAt(qsizetype index) const;
    void removeAllMessages();
    void emptyList();
    void disableUpdate();
    void enableUpdate();
    bool updateEnabled() const { return m_updateEnabled.load(); }
    // Schedules one reload on the main thread (several requests fold into one).
    void reloadData();
    WYKFLAGS flSeverityMask() const { return m_severityMask.load(); }
    bool errorMessageAdded() const { return m_errorMessageAdded.load(); }

    // ---- settings of the list
    int showDebugMessages() const { return m_showDebugMessages; }
    void setShowDebugMessages(int value);
    int messageDisplayOption() const;
    bool hideIfSuccessful() const;
    int filePosFormat() const { return m_filePosFormat.load(); }
    void setFilePosFormat(int format);

    // ---- where the list is shown (main thread)
    void showWindow();
    void hide();
    void showWindowInMainThread();
    void hideWindowInMainThread();
    void displayIfErrorOccured();
    void hideIfNoErrorOccured();
    void setSplitView(QSplitter *splitView, QWidget *subView);
    void logWindowOpenedInDocument(bool opened);
    bool openedWindow() const { return m_openedWindow; }
    bool openedDrawer() const { return m_openedDrawer; }
    bool openedInDocumentWindow() const { return m_openedInDocumentWindow; }
    static int minLogViewHeight() { return 150; }

    // ---- actions
    void copy();
    QString pasteboardString() const { return m_pasteboardString; }
    void gotoPosition();
    void showHelp();
    void setSelectionController(SelectionController *controller);

    // ---- widgets (for the document window and tests)
    // The list's widgets and its window of its own are made when they are
    // first shown or asked for: most lists are never shown in a window,
    // the process's own list often not at all.
    QWidget *window() const;
    QWidget *logContentView() const { return m_content; } // nullptr until made
    QDockWidget *drawer() const { return m_drawer; }
    MessageTableView *tableView() const;
    MessageTableModel *model() const { return m_model; }
    // The reload that the main thread runs (public for tests that drive
    // the list without an event loop).
    void reloadDataOnMainThread();

Q_SIGNALS:
    void showDebugMessagesChanged(int value);

private:
    void buildContent();
    void buildWindow();
    void selectFirstRowIfPending();
    void displayOptionChanged();
    bool listVisible() const;
    QWidget *documentWindow() const;

    Ref<HLOGDEST> m_logDest;
    void *m_destBackend = nullptr; // freed with the destination, which a running mapping may still hold
    mutable QMutex m_lock;
    QList<LogMessage> m_messages;
    std::atomic<WYKFLAGS> m_severityMask{31};
    std::atomic_bool m_updateEnabled{true};
    std::atomic_bool m_errorMessageAdded{false};
    std::atomic<quint64> m_firstRowToSelect{0};
    std::atomic_bool m_firstRowSelected{false};
    std::atomic_bool m_reloadPending{false};
    std::atomic_bool m_shown{false}; // the list is visible somewhere (read by logging threads)
    std::atomic_int m_filePosFormat{0};
    int m_showDebugMessages = 0;
    bool m_paneOverride = false; // pane chosen by dragging, not stored
    bool m_openedWindow = false;
    bool m_openedDrawer = false;
    bool m_openedInDocumentWindow = false;
    QString m_pasteboardString;
    QPointer<SelectionController> m_selectionController;
    QPointer<QSplitter> m_logSplitView;
    QPointer<QWidget> m_documentLogView;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_windowHost; // the window's central widget
    QPointer<QWidget> m_content;
    QPointer<QDockWidget> m_drawer;
    // Inside the content, which its document window may take with it.
    QPointer<MessageTableView> m_table;
    QPointer<QComboBox> m_debugPopUp;
    MessageTableModel *m_model = nullptr;
};

} // namespace vx
