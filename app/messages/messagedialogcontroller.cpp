#include "messages/messagedialogcontroller.h"

#include "actions/mainmenu.h"
#include "messages/messagetablemodel.h"
#include "messages/messagetableview.h"
#include "platform/settings.h"
#include "platform/urlopener.h"
#include "selection/selectioncontroller.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QPushButton>
#include <QSplitter>
#include <QStringDecoder>
#include <QScreen>
#include <QVBoxLayout>

#include <mutex>

#include <log.h>
#include <trace.h>

namespace vx {

namespace {
const QString kDisplayOption = QStringLiteral("MessageDisplayOption");
const QString kHideIfSuccessful = QStringLiteral("HideMessagesIfSuccessful");

// UTF-8 from the core; a text that does not decode shows as "(null)".
QString decode(const char *text)
{
    if (!text)
        return QStringLiteral("(null)");
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = decoder.decode(QByteArrayView(text));
    return decoder.hasError() ? QStringLiteral("(null)") : s;
}

// The destination's backend: the list it writes to.  A mapping run that
// outlives its document keeps the Log (and so this) alive; the list clears
// the pointer when it goes, and the run's last messages are dropped.
struct DestBackend {
    std::recursive_mutex mutex; // a write may log again on the same thread
    MessageDialogController *controller = nullptr;
};

RC destCreate(void **ppHandle, void *pCreateArg)
{
    *ppHandle = pCreateArg;
    return 0;
}

RC destDestroy(void *pHandle)
{
    delete static_cast<DestBackend *>(pHandle);
    return 0;
}

RC destWrite(void *pHandle, const LOG_POS *pPos, const char *pszModule, const char *pszText, LOG_SEVERITY severity,
             int number, BOOL bHighlight)
{
    auto *backend = static_cast<DestBackend *>(pHandle);
    std::lock_guard lock(backend->mutex);
    MessageDialogController *controller = backend->controller;
    if (controller == nullptr)
        return 0;
    const QString module = decode(pszModule);
    const QString text = decode(pszText);
    LogMessage m;
    if (pPos && (pPos->line != 0 || pPos->column != 0))
        m = LogMessage::withLine(module, int(severity), number, text, pPos->line, pPos->column);
    else if (pPos)
        m = LogMessage::withFilePos(module, int(severity), number, text, pPos->filePos, pPos->unit == LENGTH_UNIT_BITS);
    else
        m = LogMessage::withFilePos(module, int(severity), number, text, 0, false);
    controller->addMessage(m, bHighlight != 0);
    return 0;
}

RC destQuerySeverityMask(void *pHandle, WYKFLAGS *pMask)
{
    auto *backend = static_cast<DestBackend *>(pHandle);
    std::lock_guard lock(backend->mutex);
    if (backend->controller != nullptr)
        *pMask = backend->controller->flSeverityMask();
    return 0;
}

const LOGDEST_FUNCTIONS kLogDestDialog = {destCreate, nullptr, destWrite,   nullptr,
                                          nullptr,    nullptr, destDestroy, destQuerySeverityMask};
} // namespace

MessageDialogController *MessageDialogController::globalMessageDialogController()
{
    static QPointer<MessageDialogController> global;
    if (!global)
        global = new MessageDialogController;
    return global;
}

MessageDialogController::MessageDialogController()
{
    m_model = new MessageTableModel(this);
    Settings::shared().onChange(kDisplayOption, this, [this] { displayOptionChanged(); });
    Settings::shared().onChange(kHideIfSuccessful, this, [this] { displayIfErrorOccured(); });
    setShowDebugMessages(0);
    auto *backend = new DestBackend;
    backend->controller = this;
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

MessageDialogController::~MessageDialogController()
{
    if (m_destBackend != nullptr) {
        // A run may still hold the Log: its writes stop reaching this list.
        auto *backend = static_cast<DestBackend *>(m_destBackend);
        std::lock_guard lock(backend->mutex);
        backend->controller = nullptr;
    }
    m_logDest.reset();
    delete m_drawer;
    delete m_content;
    delete m_window;
}

QWidget *MessageDialogController::window() const
{
    const_cast<MessageDialogController *>(this)->buildWindow();
    return m_window;
}

MessageTableView *MessageDialogController::tableView() const
{
    const_cast<MessageDialogController *>(this)->buildContent();
    return m_table;
}

void MessageDialogController::buildWindow()
{
    if (m_window)
        return;
    buildContent();
    // A main window of its own, so that the desktop treats it as one.
    auto *window = new QMainWindow;
    window->setObjectName(QStringLiteral("MessageDialog"));
    window->setWindowTitle(tr("Messages"));
    // Screen readers name a window by its title.
    window->setAccessibleName(window->windowTitle());
    window->resize(640, 300);
    m_windowHost = new QWidget(window);
    m_windowHost->setObjectName(QStringLiteral("messageWindowContent"));
    auto *windowLayout = new QVBoxLayout(m_windowHost);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    window->setCentralWidget(m_windowHost);
    // Every main window has the menu bar, so Quit and the rest work from here too.
    MainMenu::install(window);
    m_window = window;
    if (m_content->parentWidget() == nullptr) {
        m_content->setParent(m_windowHost);
        windowLayout->addWidget(m_content);
    }
}

void MessageDialogController::buildContent()
{
    if (m_content)
        return;
    // Without a parent until it is put into a pane, a drawer or the window.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("logContentView"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 4, 4, 4);
    m_table = new MessageTableView(this, content);
    m_table->setModel(m_model);
    layout->addWidget(m_table, 1);

    auto *controls = new QHBoxLayout;
    m_debugPopUp = new QComboBox(content);
    m_debugPopUp->setObjectName(QStringLiteral("showDebugMessages"));
    m_debugPopUp->setAccessibleName(tr("Debug messages"));
    m_debugPopUp->setAccessibleDescription(tr("Which messages the list shows"));
    m_debugPopUp->addItems({tr("Normal messages"), tr("With debug messages"), tr("All messages")});
    if (m_showDebugMessages >= 0 && m_showDebugMessages <= 2)
        m_debugPopUp->setCurrentIndex(m_showDebugMessages);
    connect(m_debugPopUp, &QComboBox::activated, this, [this](int i) { setShowDebugMessages(i); });
    controls->addWidget(m_debugPopUp);
    controls->addStretch(1);
    auto button = [&](const char *name, const QString &title, const QString &accessible, auto slot) {
        auto *b = new QPushButton(title, content);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(accessible);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        controls->addWidget(b);
        return b;
    };
    button("emptyList", tr("Clear"), QStringLiteral("Clear"), [this] { emptyList(); });
    button("copy", tr("Copy"), QStringLiteral("Copy"), [this] { copy(); });
    button("showHelp", tr("Help"), QStringLiteral("Help"), [this] { showHelp(); });
    layout->addLayout(controls);
    m_content = content;
    // A reload before the table was made may have left a row to select.
    selectFirstRowIfPending();
}

// ---- the list ----------------------------------------------------------------------

void MessageDialogController::addLogMessage(const LogMessage &message, bool setSelection)
{
    {
        QMutexLocker lock(&m_lock);
        if (setSelection) {
            m_firstRowToSelect.store(quint64(m_messages.size()));
            m_firstRowSelected.store(false);
        }
        m_messages.append(message);
    }
    if (!m_shown.load() && message.isError()) {
        if (m_updateEnabled.load())
            showWindowInMainThread();
        else
            m_errorMessageAdded.store(true);
    }
    if (m_updateEnabled.load())
        reloadData();
}

qsizetype MessageDialogController::countOfMessages() const
{
    QMutexLocker lock(&m_lock);
    return m_messages.size();
}

LogMessage MessageDialogController::messageAt(qsizetype index) const
{
    QMutexLocker lock(&m_lock);
    return index >= 0 && index < m_messages.size() ? m_messages.at(index) : LogMessage();
}

void MessageDialogController::removeAllMessages()
{
    {
        QMutexLocker lock(&m_lock);
        m_messages.clear();
    }
    m_model->sync();
    m_errorMessageAdded.store(false);
}

void MessageDialogController::emptyList()
{
    removeAllMessages();
    m_firstRowToSelect.store(0);
    // The first message after a clear is selected at the next reload.
    m_firstRowSelected.store(false);
}

void MessageDialogController::disableUpdate()
{
    m_updateEnabled.store(false);
}

void MessageDialogController::enableUpdate()
{
    m_updateEnabled.store(true);
    reloadData();
}

void MessageDialogController::reloadData()
{
    if (m_reloadPending.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_reloadPending.store(false);
            reloadDataOnMainThread();
        },
        Qt::QueuedConnection);
}

void MessageDialogController::reloadDataOnMainThread()
{
    m_model->sync();
    selectFirstRowIfPending();
}

void MessageDialogController::selectFirstRowIfPending()
{
    if (m_table == nullptr)
        return;
    const quint64 row = m_firstRowToSelect.load();
    if (!m_firstRowSelected.load() && row < quint64(m_model->rowCount())) {
        const QModelIndex index = m_model->index(int(row), 0);
        m_table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        const int next = qMin(int(row) + 1, m_model->rowCount() - 1);
        m_table->scrollTo(m_model->index(next, 0));
        m_firstRowSelected.store(true);
    }
}

// ---- settings --------------------------------------------------------------------------

void MessageDialogController::setShowDebugMessages(int value)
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
    if (m_debugPopUp && value >= 0 && value <= 2)
        m_debugPopUp->setCurrentIndex(value);
    if (changed)
        Q_EMIT showDebugMessagesChanged(value);
}

int MessageDialogController::messageDisplayOption() const
{
    if (m_paneOverride)
        return 0;
    return Settings::shared().intInRange(kDisplayOption, 0, 2, 0);
}

bool MessageDialogController::hideIfSuccessful() const
{
    return Settings::shared().boolValue(kHideIfSuccessful, false);
}

void MessageDialogController::setFilePosFormat(int format)
{
    m_filePosFormat.store(format == 1 ? 1 : 0);
    m_model->redisplay();
}

// ---- showing and hiding -------------------------------------------------------------------

QWidget *MessageDialogController::documentWindow() const
{
    return m_logSplitView ? m_logSplitView->window() : nullptr;
}

bool MessageDialogController::listVisible() const
{
    return m_openedWindow || m_openedDrawer || m_openedInDocumentWindow;
}

namespace {
void putInto(QWidget *host, QWidget *content)
{
    if (!host->layout()) {
        auto *l = new QVBoxLayout(host);
        l->setContentsMargins(0, 0, 0, 0);
    }
    if (content->parentWidget() != host) {
        content->setParent(host);
        host->layout()->addWidget(content);
    }
    content->show();
}
} // namespace

void MessageDialogController::showWindow()
{
    int option = messageDisplayOption();
    auto *mainWindow = qobject_cast<QMainWindow *>(documentWindow());
    // Without a document window (the global list) only the window is possible.
    if ((option == 1 && !mainWindow) || (option != 1 && option != 2 && !m_logSplitView))
        option = 2;
    if (option == 2) {
        if (m_openedWindow)
            return;
        const bool first = m_window == nullptr;
        buildWindow();
        putInto(m_windowHost, m_content);
        if (first) {
            // Wide enough for the messages already listed, within the screen.
            m_model->sync();
            const QMargins margins = m_content->layout()->contentsMargins();
            const QScreen *screen = m_window->screen();
            const int most = screen != nullptr ? screen->availableGeometry().width() * 9 / 10 : m_window->width();
            const int wanted = m_table->fittedWidth() + margins.left() + margins.right();
            m_window->resize(qBound(m_window->width(), wanted, qMax(m_window->width(), most)), m_window->height());
        }
        m_window->show();
        m_window->raise();
        m_openedWindow = true;
        m_openedDrawer = m_openedInDocumentWindow = false;
    } else if (option == 1) {
        if (m_openedDrawer)
            return;
        if (!m_drawer) {
            m_drawer = new QDockWidget(tr("Messages"), mainWindow);
            m_drawer->setObjectName(QStringLiteral("drawer"));
            m_drawer->setAccessibleName(tr("Messages drawer"));
            m_drawer->setAllowedAreas(Qt::BottomDockWidgetArea);
            m_drawer->setFeatures(QDockWidget::DockWidgetClosable);
            m_drawer->setMinimumSize(400, 150);
            mainWindow->addDockWidget(Qt::BottomDockWidgetArea, m_drawer);
        }
        buildContent();
        m_content->setParent(m_drawer);
        m_drawer->setWidget(m_content);
        m_content->show();
        m_drawer->show();
        m_openedDrawer = true;
        m_openedWindow = m_openedInDocumentWindow = false;
    } else {
        if (m_openedInDocumentWindow && m_logSplitView->sizes().value(1) > 0)
            return;
        putInto(m_documentLogView, m_content);
        m_openedInDocumentWindow = true;
        m_openedWindow = m_openedDrawer = false;
        QList<int> sizes = m_logSplitView->sizes();
        if (sizes.size() >= 2 && sizes[1] < minLogViewHeight()) {
            const int total = sizes[0] + sizes[1];
            m_logSplitView->setSizes({qMax(0, total - minLogViewHeight()), minLogViewHeight()});
        }
    }
    m_shown.store(true);
}

void MessageDialogController::hide()
{
    if (m_openedDrawer && m_drawer)
        m_drawer->hide();
    if (m_openedWindow && m_window)
        m_window->hide();
    if (m_openedInDocumentWindow && m_logSplitView) {
        const QList<int> sizes = m_logSplitView->sizes();
        if (sizes.size() >= 2)
            m_logSplitView->setSizes({sizes[0] + sizes[1], 0});
    }
    m_openedDrawer = m_openedWindow = m_openedInDocumentWindow = false;
    m_shown.store(false);
}

void MessageDialogController::showWindowInMainThread()
{
    QMetaObject::invokeMethod(this, [this] { showWindow(); }, Qt::QueuedConnection);
}

void MessageDialogController::hideWindowInMainThread()
{
    QMetaObject::invokeMethod(this, [this] { hide(); }, Qt::QueuedConnection);
}

void MessageDialogController::displayIfErrorOccured()
{
    if (m_errorMessageAdded.load())
        showWindow();
    else if (hideIfSuccessful())
        hide();
}

void MessageDialogController::hideIfNoErrorOccured()
{
    if (m_errorMessageAdded.load())
        showWindow();
    else
        hide();
}

void MessageDialogController::setSplitView(QSplitter *splitView, QWidget *subView)
{
    m_logSplitView = splitView;
    m_documentLogView = subView;
    buildContent();
    putInto(subView, m_content);
    m_openedInDocumentWindow = true;
    m_openedWindow = m_openedDrawer = false;
    hide(); // the pane starts collapsed
}

void MessageDialogController::logWindowOpenedInDocument(bool opened)
{
    if (!opened || m_openedInDocumentWindow)
        return;
    // The user dragged the pane open: the list goes there for this
    // document, and the stored choice stays as it is.
    m_paneOverride = true;
    hide();
    showWindowInMainThread();
}

void MessageDialogController::displayOptionChanged()
{
    m_paneOverride = false;
    const int option = messageDisplayOption();
    if (m_logSplitView)
        m_logSplitView->setHandleWidth(option == 0 ? 6 : 1);
    const bool elsewhere = (option == 0 && (m_openedDrawer || m_openedWindow)) ||
                           (option == 1 && (m_openedWindow || m_openedInDocumentWindow)) ||
                           (option == 2 && (m_openedDrawer || m_openedInDocumentWindow));
    if (elsewhere && m_shown.load()) {
        hideWindowInMainThread();
        showWindowInMainThread();
    }
}

// ---- actions ----------------------------------------------------------------------------------

void MessageDialogController::copy()
{
    QList<int> rows;
    if (m_table != nullptr)
        for (const QModelIndex &i : m_table->selectionModel()->selectedRows())
            rows << i.row();
    std::sort(rows.begin(), rows.end());
    QString text;
    const int format = filePosFormat();
    for (int row : rows)
        text += messageAt(row).tabbedLine(format) + QLatin1Char('\n');
    m_pasteboardString = text;
    QGuiApplication::clipboard()->setText(text);
}

void MessageDialogController::gotoPosition()
{
    if (m_table == nullptr)
        return;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty() || !m_selectionController)
        return;
    const LogMessage m = messageAt(rows.first().row());
    m_selectionController->gotoPosition(m.isBitPos ? m.filePos / 8 : m.filePos);
}

void MessageDialogController::showHelp()
{
    UrlOpener::openHelp(QStringLiteral("ZELM_Find"));
}

void MessageDialogController::setSelectionController(SelectionController *controller)
{
    m_selectionController = controller;
}

} // namespace vx
