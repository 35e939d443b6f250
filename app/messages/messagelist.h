#pragma once
// The messages of one document (or of the grammar catalogue) and, at the
// same time, the core log destination "Dialog": the owner attaches logDest()
// to its Log and every message that passes the masks arrives here, on
// whatever thread logged it.  The list is guarded by a lock and the flags
// are atomics.  It holds no widget: the windows that show it make their
// views of it (messagedialogcontroller.h) and follow its requests to show
// or hide them.
#include "messages/logmessage.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <atomic>

#include <basetypes.h>
#include <ownership.h>

namespace vx {

class MessageTableModel;
class SelectionController;

class MessageList : public QObject {
    Q_OBJECT
public:
    explicit MessageList(QObject *parent = nullptr);
    ~MessageList() override;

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
    // The reload that the main thread runs (public for tests that drive
    // the list without an event loop).
    void reloadDataOnMainThread();
    WYKFLAGS flSeverityMask() const { return m_severityMask.load(); }
    bool errorMessageAdded() const { return m_errorMessageAdded.load(); }

    // ---- settings of the list
    int showDebugMessages() const { return m_showDebugMessages; }
    void setShowDebugMessages(int value);
    bool hideIfSuccessful() const;
    int filePosFormat() const { return m_filePosFormat.load(); }
    void setFilePosFormat(int format);
    // The document's selection, where a message's position is gone to.
    void setSelectionController(SelectionController *controller);
    SelectionController *selectionController() const;

    // The rows as a table, for the views.
    MessageTableModel *model() const { return m_model; }

    // ---- being shown (main thread, but showWindowInMainThread and
    // hideWindowInMainThread from any thread)
    // A view tells whether the list is visible somewhere.
    void setShown(bool shown) { m_shown.store(shown); }
    bool isShown() const { return m_shown.load(); }
    void showWindowInMainThread();
    void hideWindowInMainThread();
    void displayIfErrorOccured();
    void hideIfNoErrorOccured();
    // The row a reload marked for selection, once: -1 when there is none
    // (or it is not yet published).  The view that selects it takes it.
    int takeRowToSelect();

Q_SIGNALS:
    void showDebugMessagesChanged(int value);
    // The views show the list, or hide it, where they show it.
    void showRequested();
    void hideRequested();
    // A reload published new rows (a row to select may be waiting).
    void reloaded();

private:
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
    QPointer<SelectionController> m_selectionController;
    MessageTableModel *m_model = nullptr;
};

} // namespace vx
