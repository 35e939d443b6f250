/*
 * Shows one message list in one of three places: a pane of the document window's splitter, a
 * drawer docked at its bottom, or a window of its own. The table and its controls form a single
 * content widget, built on first need and moved to the place that opens. showWindow() picks the
 * place from the stored option and what is available, and records it in three flags; hide() goes
 * by those flags and clears them. The list's signals drive both, so a change of option or a
 * dragged pane closes the old place before the new one opens.
 */
#include "messages/messagedialogcontroller.h"

#include "actions/mainmenu.h"
#include "actions/panelclose.h"
#include "actions/windowactions.h"
#include "messages/messagelist.h"
#include "messages/messagetablemodel.h"
#include "messages/messagetableview.h"
#include "platform/frontwindow.h"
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
#include <QScreen>
#include <QVBoxLayout>

namespace vx {

namespace {
const QString kDisplayOption = QStringLiteral("MessageDisplayOption");
} // namespace

MessageDialogController *MessageDialogController::globalMessageDialogController()
{
    // Turns null when the controller is deleted, so the next call makes a new one instead of
    // returning a dangling pointer.
    static QPointer<MessageDialogController> global;
    if (!global)
        global = new MessageDialogController;
    return global;
}

// The list made here is a child of the controller and goes with it; the destructor tells it from a
// list passed in by its parent.
MessageDialogController::MessageDialogController() : m_list(new MessageList(this))
{
    m_list->setObjectName(QStringLiteral("messageList"));
    followList();
}

MessageDialogController::MessageDialogController(MessageList *list, QObject *parent) : QObject(parent), m_list(list)
{
    followList();
}

void MessageDialogController::followList()
{
    Settings::shared().onChange(kDisplayOption, this, [this] { displayOptionChanged(); });
    connect(m_list, &MessageList::showRequested, this, &MessageDialogController::showWindow);
    connect(m_list, &MessageList::hideRequested, this, &MessageDialogController::hide);
    connect(m_list, &MessageList::reloaded, this, &MessageDialogController::selectFirstRowIfPending);
    // The list can change this setting by itself, and the combo box then follows. It has entries 0
    // to 2 only, and does not exist before buildContent().
    connect(m_list, &MessageList::showDebugMessagesChanged, this, [this](int value) {
        if (m_debugPopUp && value >= 0 && value <= 2)
            m_debugPopUp->setCurrentIndex(value);
    });
}

MessageDialogController::~MessageDialogController()
{
    // The list stays (its owner's), shown nowhere.
    if (m_list && m_list->parent() != this)
        m_list->setShown(false);
    // The content is a child of whatever holds it, so deleting the drawer may delete it as well.
    // The pointers must therefore turn null along with their widgets, or the next deletes would
    // free them twice.
    delete m_drawer;
    delete m_content;
    delete m_window;
}

MessageList *MessageDialogController::messageList() const
{
    return m_list;
}

HLOGDEST MessageDialogController::logDest() const
{
    return m_list ? m_list->logDest() : nullptr;
}

MessageTableModel *MessageDialogController::model() const
{
    return m_list ? m_list->model() : nullptr;
}

QWidget *MessageDialogController::window() const
{
    // Asking for the window builds it without showing it or setting any flag.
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
    MainMenu *menu = MainMenu::install(window);
    // Its File > Close (Ctrl+W) closes it as hide() does, so that Message
    // Window shows it again.
    closeWindowBy(menu->file()->close(), window, [this] { hide(); });
    m_window = window;
    // Content that already sits in a pane or drawer stays there; showWindow() moves it when the
    // window really opens.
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
    m_table->setModel(model());
    layout->addWidget(m_table, 1);

    auto *controls = new QHBoxLayout;
    m_debugPopUp = new QComboBox(content);
    m_debugPopUp->setObjectName(QStringLiteral("showDebugMessages"));
    m_debugPopUp->setAccessibleName(tr("Debug messages"));
    m_debugPopUp->setAccessibleDescription(tr("Which messages the list shows"));
    m_debugPopUp->addItems({tr("Normal messages"), tr("With debug messages"), tr("All messages")});
    const int debug = m_list ? m_list->showDebugMessages() : 0;
    if (debug >= 0 && debug <= 2)
        m_debugPopUp->setCurrentIndex(debug);
    // activated is sent only for a choice by the user, so the setCurrentIndex() calls here and in
    // followList() do not come back to the list as a new setting.
    if (m_list)
        connect(m_debugPopUp, &QComboBox::activated, m_list, &MessageList::setShowDebugMessages);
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
    button("emptyList", tr("Clear"), QStringLiteral("Clear"), [this] {
        if (m_list)
            m_list->emptyList();
    });
    button("copy", tr("Copy"), QStringLiteral("Copy"), [this] { copy(); });
    button("showHelp", tr("Help"), QStringLiteral("Help"), [this] { showHelp(); });
    layout->addLayout(controls);
    m_content = content;
    // A reload before the table was made may have left a row to select.
    selectFirstRowIfPending();
}

// ---- the row a reload marked ---------------------------------------------------------

void MessageDialogController::selectFirstRowIfPending()
{
    // The table is tested before the row is taken, so a row marked while there is no table stays
    // with the list until buildContent() calls this again.
    if (m_table == nullptr || !m_list)
        return;
    const int row = m_list->takeRowToSelect();
    if (row < 0)
        return;
    MessageTableModel *rows = m_list->model();
    const QModelIndex index = rows->index(row, 0);
    m_table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Moves the keyboard position to the row; NoUpdate keeps the selection just made.
    m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    // Scrolls to the row after the marked one so that the marked row is not the last visible: of
    // 10 rows, marked row 3 scrolls to 4, and marked row 9 stays at 9.
    m_table->scrollTo(rows->index(qMin(row + 1, rows->rowCount() - 1), 0));
}

// ---- settings --------------------------------------------------------------------------

int MessageDialogController::messageDisplayOption() const
{
    // 0 is the pane, 1 the drawer and 2 the window. A pane dragged open overrides the stored
    // choice until displayOptionChanged() runs.
    if (m_paneOverride)
        return 0;
    return Settings::shared().intInRange(kDisplayOption, 0, 2, 0);
}

// ---- showing and hiding -------------------------------------------------------------------

QWidget *MessageDialogController::documentWindow() const
{
    return m_logSplitView ? m_logSplitView->window() : nullptr;
}

namespace {
void putMessagesInto(QWidget *host, QWidget *content)
{
    if (!host->layout()) {
        auto *l = new QVBoxLayout(host);
        l->setContentsMargins(0, 0, 0, 0);
    }
    // Changing the parent takes the content out of its former place and also hides it, hence the
    // show() below even when it was visible before.
    if (content->parentWidget() != host) {
        content->setParent(host);
        host->layout()->addWidget(content);
    }
    content->show();
}
} // namespace

void MessageDialogController::showWindow()
{
    if (!m_list)
        return;
    int option = messageDisplayOption();
    // The drawer needs a QMainWindow to dock in and the pane needs the splitter; whichever is
    // missing, the choice falls back to the separate window.
    auto *mainWindow = qobject_cast<QMainWindow *>(documentWindow());
    // Without a document window (the global list) only the window is possible.
    if ((option == 1 && !mainWindow) || (option != 1 && option != 2 && !m_logSplitView))
        option = 2;
    if (option == 2) {
        // Already open, so nothing moves. Whatever closes the window has to clear this flag, as
        // hide() does, or it would not open again.
        if (m_openedWindow)
            return;
        // Read before buildWindow() sets m_window. Only the first opening fits the width; later
        // ones keep the size the user gave the window.
        const bool first = m_window == nullptr;
        buildWindow();
        putMessagesInto(m_windowHost, m_content);
        if (first) {
            // Wide enough for the messages already listed, within the screen.
            m_list->model()->sync();
            const QMargins margins = m_content->layout()->contentsMargins();
            const QScreen *screen = m_window->screen();
            const int most = screen != nullptr ? screen->availableGeometry().width() * 9 / 10 : m_window->width();
            const int wanted = m_table->fittedWidth() + margins.left() + margins.right();
            // On a screen 1920 wide the limit is 1728: from a width of 640, a wanted 900 gives
            // 900, 2000 gives 1728 and 500 stays 640. The inner qMax keeps the upper bound from
            // falling below the lower one on a narrow screen, which qBound requires.
            m_window->resize(qBound(m_window->width(), wanted, qMax(m_window->width(), most)), m_window->height());
        }
        // In front with the keyboard, as every window that comes up: the
        // window with the keyboard is the one in front.
        FrontWindow::show(m_window);
        m_openedWindow = true;
        m_openedDrawer = m_openedInDocumentWindow = false;
    } else if (option == 1) {
        if (m_openedDrawer)
            return;
        // Made once for the main window and reused; hide() only hides it.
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
        // Needed because setParent() hid the content.
        m_content->show();
        m_drawer->show();
        m_openedDrawer = true;
        m_openedWindow = m_openedInDocumentWindow = false;
    } else {
        // The flag alone is not enough, since the user can drag the pane shut without clearing it;
        // a height of 0 means it has to be opened again.
        if (m_openedInDocumentWindow && m_logSplitView->sizes().value(1) > 0)
            return;
        buildContent();
        putMessagesInto(m_documentLogView, m_content);
        m_openedInDocumentWindow = true;
        m_openedWindow = m_openedDrawer = false;
        QList<int> sizes = m_logSplitView->sizes();
        // Takes the missing height from the document part and keeps the total: with a minimum of
        // 150, sizes 600 and 0 become 450 and 150. A pane that is already high enough keeps its
        // height.
        if (sizes.size() >= 2 && sizes[1] < minLogViewHeight()) {
            const int total = sizes[0] + sizes[1];
            m_logSplitView->setSizes({qMax(0, total - minLogViewHeight()), minLogViewHeight()});
        }
    }
    m_list->setShown(true);
}

void MessageDialogController::hide()
{
    if (m_openedDrawer && m_drawer)
        m_drawer->hide();
    if (m_openedWindow && m_window)
        m_window->hide();
    // The pane is collapsed rather than hidden, with its height going to the document part: 450
    // and 150 become 600 and 0. The splitter handle remains for dragging it open.
    if (m_openedInDocumentWindow && m_logSplitView) {
        const QList<int> sizes = m_logSplitView->sizes();
        if (sizes.size() >= 2)
            m_logSplitView->setSizes({sizes[0] + sizes[1], 0});
    }
    m_openedDrawer = m_openedWindow = m_openedInDocumentWindow = false;
    if (m_list)
        m_list->setShown(false);
}

void MessageDialogController::setSplitView(QSplitter *splitView, QWidget *subView)
{
    m_logSplitView = splitView;
    m_documentLogView = subView;
    // The pane starts collapsed: the list is made when it is first shown
    // or asked for, not with every window.
    if (m_content)
        putMessagesInto(subView, m_content);
    // Marked as open only so that hide() below goes through its pane branch and collapses it.
    m_openedInDocumentWindow = true;
    m_openedWindow = m_openedDrawer = false;
    hide(); // the pane starts collapsed
}

void MessageDialogController::logWindowOpenedInDocument(bool opened)
{
    // A pane opened by showWindow() already has its flag set, so only a drag by the user gets past
    // this.
    if (!opened || m_openedInDocumentWindow)
        return;
    // The user dragged the pane open: the list goes there for this
    // document, and the stored choice stays as it is.
    m_paneOverride = true;
    // Closes the drawer or window. The pane's flag is still false here, so the pane just dragged
    // open is not collapsed.
    hide();
    if (m_list)
        m_list->showWindowInMainThread();
}

void MessageDialogController::displayOptionChanged()
{
    // Has to come before messageDisplayOption() is read, which would otherwise still answer 0 for
    // the override.
    m_paneOverride = false;
    const int option = messageDisplayOption();
    // The handle is wide enough to grab only when the pane is the chosen place.
    if (m_logSplitView)
        m_logSplitView->setHandleWidth(option == 0 ? 6 : 1);
    // True when the list is open in a place other than the chosen one: with option 0 an open
    // drawer counts, while with option 2 an open window is left alone.
    const bool elsewhere = (option == 0 && (m_openedDrawer || m_openedWindow)) ||
                           (option == 1 && (m_openedWindow || m_openedInDocumentWindow)) ||
                           (option == 2 && (m_openedDrawer || m_openedInDocumentWindow));
    if (elsewhere && m_list && m_list->isShown()) {
        // The old place must close first: hide() goes by the flags, and showWindow() overwrites
        // them with the new place.
        m_list->hideWindowInMainThread();
        m_list->showWindowInMainThread();
    }
}

// ---- actions ----------------------------------------------------------------------------------

void MessageDialogController::copy()
{
    if (!m_list)
        return;
    QList<int> rows;
    if (m_table != nullptr)
        for (const QModelIndex &i : m_table->selectionModel()->selectedRows())
            rows << i.row();
    // The selection model gives rows in the order of its selection ranges; sorting makes the
    // copied text follow the list.
    std::sort(rows.begin(), rows.end());
    QString text;
    const int format = m_list->filePosFormat();
    for (int row : rows)
        text += m_list->messageAt(row).tabbedLine(format) + QLatin1Char('\n');
    // Keeps the same text that goes to the clipboard. With no row selected, both become empty.
    m_pasteboardString = text;
    QGuiApplication::clipboard()->setText(text);
}

void MessageDialogController::gotoPosition()
{
    if (m_table == nullptr || !m_list)
        return;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    SelectionController *selection = m_list->selectionController();
    if (rows.isEmpty() || selection == nullptr)
        return;
    const LogMessage m = m_list->messageAt(rows.first().row());
    // The selection takes a byte position, so a bit position is rounded down to its byte: bit 83
    // goes to byte 10. With several rows selected, only the first one given counts.
    selection->gotoPosition(m.isBitPos ? m.filePos / 8 : m.filePos);
}

void MessageDialogController::showHelp()
{
    UrlOpener::openHelp(QStringLiteral("ZELM_Find"));
}

} // namespace vx
