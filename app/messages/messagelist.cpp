/*
 * Takes log messages on whichever thread writes them and keeps them for the main thread to show.
 * The destination's callbacks reach the list through a small backend object, decode the texts and
 * append under a lock. With updates on, an append asks for a queued reload, which publishes the
 * row count to the table model and then signals the views. Errors and the hide preference lead
 * only to show or hide requests, which the views carry out.
 */
#include "messages/messagelist.h"

#include "messages/messagetablemodel.h"
#include "platform/settings.h"
#include "selection/selectioncontroller.h"

#include <QStringDecoder>

#include <mutex>

#include <log.h>
#include <trace.h>

namespace vx {

namespace {
const QString kMessageListHideIfSuccessful = QStringLiteral("HideMessagesIfSuccessful");

// UTF-8 from the core; a text that does not decode shows as "(null)".
QString decodeLoggedText(const char *text)
{
    if (!text)
        return QStringLiteral("(null)");
    // Stateless makes a sequence cut off at the end of the text an error instead of holding it
    // back for a next call, so hasError() catches truncated text too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = decoder.decode(QByteArrayView(text));
    return decoder.hasError() ? QStringLiteral("(null)") : s;
}

// The destination's backend: the list it writes to.  A mapping run that
// outlives its document keeps the Log (and so this) alive; the list clears
// the pointer when it goes, and the run's last messages are dropped.
struct MessageDestBackend {
    std::recursive_mutex mutex; // a write may log again on the same thread
    MessageList *list = nullptr;
};

// The backend given to LogDestCreate() becomes the handle and belongs to the destination from then
// on: messageDestDestroy() deletes it, not the list.
RC messageDestCreate(void **ppHandle, void *pCreateArg)
{
    *ppHandle = pCreateArg;
    return 0;
}

RC messageDestDestroy(void *pHandle)
{
    delete static_cast<MessageDestBackend *>(pHandle);
    return 0;
}

RC messageDestWrite(void *pHandle, const LOG_POS *pPos, const char *pszModule, const char *pszText,
                    LOG_SEVERITY severity, int number, BOOL bHighlight)
{
    auto *backend = static_cast<MessageDestBackend *>(pHandle);
    // Held until the message is stored: the list's destructor takes the same mutex, so the list
    // cannot go away halfway through a write.
    std::lock_guard lock(backend->mutex);
    MessageList *list = backend->list;
    if (list == nullptr)
        return 0;
    const QString module = decodeLoggedText(pszModule);
    const QString text = decodeLoggedText(pszText);
    LogMessage m;
    if (pPos && (pPos->line != 0 || pPos->column != 0))
        m = LogMessage::withLine(module, int(severity), number, text, pPos->line, pPos->column);
    else if (pPos)
        m = LogMessage::withFilePos(module, int(severity), number, text, pPos->filePos, pPos->unit == LENGTH_UNIT_BITS);
    else
        m = LogMessage::withFilePos(module, int(severity), number, text, 0, false);
    list->addMessage(m, bHighlight != 0);
    return 0;
}

RC messageDestQuerySeverityMask(void *pHandle, WYKFLAGS *pMask)
{
    auto *backend = static_cast<MessageDestBackend *>(pHandle);
    std::lock_guard lock(backend->mutex);
    if (backend->list != nullptr)
        *pMask = backend->list->flSeverityMask();
    return 0;
}

const LOGDEST_FUNCTIONS kLogDestDialog = {messageDestCreate,  nullptr, messageDestWrite,   nullptr,
                                          nullptr,            nullptr, messageDestDestroy, messageDestQuerySeverityMask};
} // namespace

MessageList::MessageList(QObject *parent) : QObject(parent)
{
    m_model = new MessageTableModel(this);
    Settings::shared().onChange(kMessageListHideIfSuccessful, this, [this] { displayIfErrorOccured(); });
    setShowDebugMessages(0);
    auto *backend = new MessageDestBackend;
    backend->list = this;
    RC rc = LogDestCreate(m_logDest.out(), nullptr, &kLogDestDialog, backend);
    if (rc != 0) {
        TRACE_RC(rc);
        delete backend;
        m_logDest.reset();
        backend = nullptr;
    } else if ((rc = LogDestOpen(m_logDest.get(), "Dialog")) != 0) {
        TRACE_RC(rc);
    }
    m_destBackend = backend;
    enableUpdate();
}

MessageList::~MessageList()
{
    if (m_destBackend != nullptr) {
        // A run may still hold the Log: its writes stop reaching this list.
        auto *backend = static_cast<MessageDestBackend *>(m_destBackend);
        std::lock_guard lock(backend->mutex);
        backend->list = nullptr;
    }
    // The guard above ends with its block because dropping the last reference here deletes the
    // backend, and its mutex with it.
    m_logDest.reset();
}

// ---- the list ----------------------------------------------------------------------

void MessageList::addLogMessage(const LogMessage &message, bool setSelection)
{
    {
        QMutexLocker lock(&m_lock);
        if (setSelection) {
            // Read before the append and under the same lock, so this is the new message's own
            // index: with 3 messages stored, row 3.
            m_firstRowToSelect.store(quint64(m_messages.size()));
            m_firstRowSelected.store(false);
        }
        m_messages.append(message);
    }
    if (!m_shown.load() && message.isError()) {
        // With updates off an error is only remembered; displayIfErrorOccured() or
        // hideIfNoErrorOccured() acts on it later.
        if (m_updateEnabled.load())
            showWindowInMainThread();
        else
            m_errorMessageAdded.store(true);
    }
    if (m_updateEnabled.load())
        reloadData();
}

qsizetype MessageList::countOfMessages() const
{
    QMutexLocker lock(&m_lock);
    return m_messages.size();
}

LogMessage MessageList::messageAt(qsizetype index) const
{
    QMutexLocker lock(&m_lock);
    return index >= 0 && index < m_messages.size() ? m_messages.at(index) : LogMessage();
}

void MessageList::removeAllMessages()
{
    {
        // Released before sync(), which calls countOfMessages() and would deadlock on this
        // non-recursive mutex.
        QMutexLocker lock(&m_lock);
        m_messages.clear();
    }
    m_model->sync();
    m_errorMessageAdded.store(false);
}

void MessageList::emptyList()
{
    removeAllMessages();
    m_firstRowToSelect.store(0);
    // The first message after a clear is selected at the next reload.
    m_firstRowSelected.store(false);
}

void MessageList::disableUpdate()
{
    m_updateEnabled.store(false);
}

void MessageList::enableUpdate()
{
    m_updateEnabled.store(true);
    reloadData();
}

void MessageList::reloadData()
{
    if (m_reloadPending.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the sync, not after: a message that arrives during the sync then
            // schedules another reload, where its request would otherwise be swallowed and its row
            // stay unpublished.
            m_reloadPending.store(false);
            reloadDataOnMainThread();
        },
        Qt::QueuedConnection);
}

void MessageList::reloadDataOnMainThread()
{
    m_model->sync();
    Q_EMIT reloaded();
}

int MessageList::takeRowToSelect()
{
    const quint64 row = m_firstRowToSelect.load();
    // A row the model has not published yet stays pending: with 5 rows published, row 5 gives -1
    // and the flag stays clear, so a later reload can still deliver it.
    if (m_firstRowSelected.load() || row >= quint64(m_model->rowCount()))
        return -1;
    m_firstRowSelected.store(true);
    return int(row);
}

// ---- settings --------------------------------------------------------------------------

void MessageList::setShowDebugMessages(int value)
{
    WYKFLAGS mask;
    switch (value) {
    case 0:
        mask = 31;
        break;
    case 1:
        mask = 63;
        break;
    case 2:
        // Bits 0 to 5, as for value 1, and bits 31 to 63 as well.
        mask = 0xFFFFFFFF8000003Full;
        break;
    default:
        TRACE_FATAL("Invalid value for debug message display pop-up menu: '%d'", value);
        mask = 63;
        break;
    }
    m_severityMask.store(mask);
    const bool changed = m_showDebugMessages != value;
    m_showDebugMessages = value;
    if (changed)
        Q_EMIT showDebugMessagesChanged(value);
}

bool MessageList::hideIfSuccessful() const
{
    return Settings::shared().boolValue(kMessageListHideIfSuccessful, false);
}

void MessageList::setFilePosFormat(int format)
{
    m_filePosFormat.store(format == 1 ? 1 : 0);
    m_model->redisplay();
}

void MessageList::setSelectionController(SelectionController *controller)
{
    m_selectionController = controller;
}

SelectionController *MessageList::selectionController() const
{
    return m_selectionController;
}

// ---- being shown -----------------------------------------------------------------------

void MessageList::showWindowInMainThread()
{
    // Queued, so that the signal is emitted on the list's own thread even when a logging thread
    // asks, and is dropped if the list is destroyed first.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT showRequested(); }, Qt::QueuedConnection);
}

void MessageList::hideWindowInMainThread()
{
    QMetaObject::invokeMethod(this, [this] { Q_EMIT hideRequested(); }, Qt::QueuedConnection);
}

// Without a remembered error this hides the list only if the preference says so, whereas
// hideIfNoErrorOccured() hides it regardless. It also runs when that preference changes.
void MessageList::displayIfErrorOccured()
{
    if (m_errorMessageAdded.load())
        Q_EMIT showRequested();
    else if (hideIfSuccessful())
        Q_EMIT hideRequested();
}

void MessageList::hideIfNoErrorOccured()
{
    if (m_errorMessageAdded.load())
        Q_EMIT showRequested();
    else
        Q_EMIT hideRequested();
}

} // namespace vx
