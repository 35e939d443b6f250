#include "window/grammarwindow.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QEvent>
#include <QEventLoopLocker>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include "actions/grammardocumentactions.h"
#include "actions/mainmenu.h"
#include "actions/programactions.h"
#include "text/stringbridge.h"
#include "messages/messagedialogcontroller.h"
#include "messages/messagelist.h"
#include "platform/accessiblewindows.h"
#include "platform/frameplacement.h"
#include "platform/frontwindow.h"
#include "platform/nestedloops.h"
#include "platform/notificationhub.h"
#include "platform/plaintextfield.h"
#include "platform/prompts.h"
#include "window/descriptioncontainer.h"
#include "window/documentcontroller.h"
#include "window/documentlist.h"
#include "window/grammaractions.h"
#include "window/grammardocument.h"
#include "actions/windowactions.h"
#include "document/documentservices.h"
#include "grammar/grammararray.h"
#include "grammar/grammaroutlinemodel.h"
#include "grammar/grammaroutlineview.h"
#include "grammar/inspectorpanes.h"

#include <grammar.h>
#include <rc.h>
#include <trace.h>

namespace vx::window {

namespace {

QList<GrammarWindow *> &openWindows()
{
    static QList<GrammarWindow *> list;
    return list;
}

} // namespace

bool GrammarWindow::isShownFor(HGRAMMAR hGrammar)
{
    for (GrammarWindow *open : std::as_const(openWindows())) {
        if (open->hGrammar() == hGrammar && open->isVisible())
            return true;
    }
    return false;
}

GrammarWindow *GrammarWindow::showFor(HGRAMMAR hGrammar, const QString &path, bool activate)
{
    GrammarWindow *window = nullptr;
    for (GrammarWindow *open : std::as_const(openWindows())) {
        if (open->hGrammar() == hGrammar)
            window = open;
    }
    if (window == nullptr) {
        auto *doc = new GrammarDocument;
        doc->adoptGrammar(hGrammar, path);
        window = new GrammarWindow(doc);
    }
    if (!activate) {
        // The window manager would give a newly mapped window the focus.
        window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        window->show();
        window->setAttribute(Qt::WA_ShowWithoutActivating, false);
        return window;
    }
    FrontWindow::show(window);
    return window;
}

GrammarWindow *GrammarWindow::showNew(const QString &fileExtension, const QString &fileType)
{
    auto *doc = new GrammarDocument;
    doc->makeNewGrammar(fileExtension, fileType);
    auto *window = new GrammarWindow(doc);
    // The window the user just asked for ("Create grammar...", File > New)
    // comes to the front, also where the manager would stack it behind.
    FrontWindow::show(window);
    return window;
}

GrammarWindow *GrammarWindow::open(const QString &path, QWidget *parentForAlerts)
{
    const QString wanted = QFileInfo(path).canonicalFilePath();
    for (GrammarWindow *open : std::as_const(openWindows())) {
        const QUrl url = open->document()->fileUrl();
        if (!wanted.isEmpty() && url.isLocalFile() && QFileInfo(url.toLocalFile()).canonicalFilePath() == wanted) {
            FrontWindow::show(open);
            return open;
        }
    }
    const quint64 asked = DesktopPrompts::questionsShown();
    auto *doc = new GrammarDocument;
    doc->setDialogParent(parentForAlerts);
    // The file reads on the grammar queue while the window is being made.
    doc->readFromUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    if (!doc->isBusy()) {
        // Refused before it started: the user was told.
        delete doc;
        return nullptr;
    }
    auto *window = new GrammarWindow(doc);
    doc->setDialogParent(parentForAlerts);
    // The window shows once the grammar has read; a failed read was told
    // and the window goes unseen.  The program runs on while it reads.
    auto keepRunning = std::make_shared<QEventLoopLocker>();
    // Asked from outside (a start, a file handed over), it comes forward
    // as the request's own once it has read.
    connect(doc, &GrammarDocument::readFinished, window,
            [window, keepRunning, asked, request = FrontWindow::requestInForce()](bool ok) {
        window->document()->setDialogParent(window);
        if (!ok) {
            window->deleteLater();
            return;
        }
        // A question about a file that came up while the grammar read (the
        // file opened with it) keeps the front and the keyboard.
        FrontWindow::showAsked(window, asked);
        NotificationHub::shared().post(QString::fromLatin1(notice::CloseStartupPanel), window);
    }, Qt::SingleShotConnection);
    return window;
}

QList<GrammarWindow *> GrammarWindow::windows()
{
    return openWindows();
}

GrammarWindow::GrammarWindow(GrammarDocument *document, QWidget *parent) : QMainWindow(parent), m_document(document)
{
    setObjectName(QStringLiteral("GrammarDocument"));
    setAttribute(Qt::WA_DeleteOnClose);
    nestedloops::holdDeletesOf(this);
    document->setParent(this);
    document->setDialogParent(this);
    openWindows().append(this);

    m_array = document->grammarArray();
    m_model = new grammar::GrammarOutlineModel(m_array, this);

    m_logSplitView = new QSplitter(Qt::Vertical, this);
    m_logSplitView->setObjectName(QStringLiteral("logSplitView"));
    m_logSplitView->setAccessibleName(tr("Editor and messages"));
    auto *splitter = new QSplitter(Qt::Horizontal, m_logSplitView);
    splitter->setObjectName(QStringLiteral("GrammarSplitView"));
    splitter->setAccessibleName(tr("Outline and panes"));
    auto *outlinePane = new QWidget(splitter);
    outlinePane->setObjectName(QStringLiteral("OutlinePane"));
    outlinePane->setAccessibleName(tr("Outline pane"));
    auto *leftLayout = new QVBoxLayout(outlinePane);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(2);
    m_outline = new grammar::GrammarOutlineView(outlinePane);
    m_outline->setOutlineModel(m_model);
    leftLayout->addWidget(m_outline, 1);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(2, 0, 2, 2);
    m_addButton = new grammar::ContextMenuButton(m_outline, outlinePane);
    buttons->addWidget(m_addButton);
    buttons->addStretch(1);
    leftLayout->addLayout(buttons);

    // The inspector pane follows the outline's selection; the grammar's
    // description takes its place when switched to, and is edited there.
    m_descriptionContainer = new DescriptionContainer(splitter);
    m_descriptionContainer->setAccessibleName(tr("Inspector and description"));
    // A long form scrolls in a low window rather than making it tall.
    auto *inspectorScroll = new QScrollArea(m_descriptionContainer);
    inspectorScroll->setObjectName(QStringLiteral("inspectorScrollArea"));
    inspectorScroll->setAccessibleName(tr("Inspector"));
    inspectorScroll->setWidgetResizable(true);
    inspectorScroll->setFrameShape(QFrame::NoFrame);
    m_panes = new grammar::InspectorPanes(inspectorScroll);
    m_panes->setAccessibleName(tr("Inspector"));
    inspectorScroll->setWidget(m_panes);
    m_description = new PlainTextField(m_descriptionContainer);
    m_description->setObjectName(QStringLiteral("descriptionView"));
    m_description->setAccessibleName(tr("Grammar description"));
    m_description->installEventFilter(this);
    m_descriptionContainer->setPages(inspectorScroll, m_description);
    splitter->addWidget(outlinePane);
    splitter->addWidget(m_descriptionContainer);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);

    // The document's messages, in the pane under the editor.
    m_logView = new QWidget(m_logSplitView);
    m_logView->setObjectName(QStringLiteral("logView"));
    m_logView->setAccessibleName(tr("Messages"));
    m_logSplitView->addWidget(splitter);
    m_logSplitView->addWidget(m_logView);
    m_logSplitView->setStretchFactor(0, 1);
    setCentralWidget(m_logSplitView);
    sizeToPanes(splitter);
    // The rules first: the pane collapses only once it has a least height,
    // and it is still empty here (its list is made when first shown).
    applySplitRules();
    if (MessageDialogController *messages = document->messageDialogController()) {
        messages->setSplitView(m_logSplitView, m_logView);
        messages->messageList()->hideIfNoErrorOccured();
    }

    m_fileActions = new FileActions(this);
    m_structureActions = new GrammarEditActions(this);
    m_commands = new GrammarCommands(this);
    // What is typed in the description belongs to the grammar before the
    // document is written or closed.
    for (QAction *action : {m_fileActions->close(), m_fileActions->save(), m_fileActions->saveAs()})
        connect(action, &QAction::triggered, this, &GrammarWindow::commitDescription);
    connect(m_fileActions->close(), &QAction::triggered, this, &QWidget::close);
    connect(m_fileActions->save(), &QAction::triggered, document, &GrammarDocument::save);
    connect(m_fileActions->saveAs(), &QAction::triggered, document, &GrammarDocument::saveAs);
    connect(m_fileActions->revert(), &QAction::triggered, document, [this, document] {
        DocumentController::askToRevert(this, document, [document] { document->revert(); });
    });
    connect(m_structureActions->addStructure(), &QAction::triggered, m_outline,
            &grammar::GrammarOutlineView::addEmptyStructure);
    connect(m_structureActions->removeStructure(), &QAction::triggered, m_outline,
            &grammar::GrammarOutlineView::removeSelected);
    connect(m_structureActions->removeStructureElement(), &QAction::triggered, m_outline,
            &grammar::GrammarOutlineView::removeSelected);
    connect(m_structureActions->addStructureElement(), &QAction::triggered, this, &GrammarWindow::addStructureElement);
    connect(m_outline, &grammar::GrammarOutlineView::addedUnannounced, document, &GrammarDocument::markModified);
    connect(m_panes, &grammar::InspectorPanes::addedUnannounced, document, &GrammarDocument::markModified);
    WindowActions own;
    own.file = m_fileActions;
    own.grammarEdit = m_structureActions;
    own.grammarDocument = m_commands->actions();
    own.help = m_commands->actions()->showHelp();
    MainMenu::install(this, own);

    // A grammar that leaves the opened grammars without its document (the
    // list let go of every grammar) takes the window with it.
    document::OpenedGrammars &opened = DocumentList::shared().services().grammars();
    connect(&opened, &document::OpenedGrammars::changed, this, [this, &opened] {
        if (m_document->isClosed() || m_document->isBusy() || hGrammar() == nullptr)
            return;
        for (int i = 0; i < opened.count(); ++i) {
            if (opened.grammarAt(i) == this->hGrammar())
                return;
        }
        letGoOfGrammar();
        nestedloops::closeWindowLater(this);
    });
    connect(document, &GrammarDocument::closing, this, &GrammarWindow::letGoOfGrammar);
    connect(document, &GrammarDocument::closed, this, &GrammarWindow::announceGone);
    connect(document, &GrammarDocument::closed, this, [this] { nestedloops::closeWindowLater(this); });
    connect(document, &GrammarDocument::modifiedChanged, this, &GrammarWindow::showFileState);
    connect(document, &GrammarDocument::modifiedChanged, this, &GrammarWindow::showDescription);
    connect(document, &GrammarDocument::fileUrlChanged, this, &GrammarWindow::showFileState);
    connect(document, &GrammarDocument::busyChanged, this, &GrammarWindow::updateActions);
    connect(document, &GrammarDocument::modifiedChanged, this, &GrammarWindow::updateActions);
    connect(document, &GrammarDocument::grammarReplaced, this, &GrammarWindow::showDescription);
    connect(document, &GrammarDocument::headerChanged, this, [this](int event) {
        if (event == GRAMMAR_CHANGE_DESCRIPTION)
            showDescription();
    });
    // The outline's model is reset by the array; the pane shows nothing
    // until a row of the new grammar is chosen.
    connect(document, &GrammarDocument::grammarAboutToBeReplaced, this, [this] {
        m_panes->setNode(nullptr);
        m_description->document()->setModified(false);
    });
    connect(document, &GrammarDocument::grammarReplaced, this, [this] {
        if (MessageDialogController *messages = m_document->messageDialogController())
            messages->messageList()->displayIfErrorOccured();
    });
    connect(document, &GrammarDocument::selectIndexPath, this, &GrammarWindow::selectPath);
    connect(document, &GrammarDocument::newerVersionRead, this, &GrammarWindow::askAboutVersion,
            Qt::QueuedConnection);
    connect(m_outline, &grammar::GrammarOutlineView::selectionStateChanged, this, &GrammarWindow::updateActions);
    connect(m_outline, &grammar::GrammarOutlineView::selectionStateChanged, this, &GrammarWindow::showSelectedNode);
    showFileState();
    showDescription();
    updateActions();
}

GrammarWindow::~GrammarWindow()
{
    openWindows().removeAll(this);
    letGoOfGrammar();
    announceGone();
    // The message list's widgets belong to its controller.
    if (MessageDialogController *messages = m_document->messageDialogController()) {
        if (QWidget *content = messages->logContentView(); content && content->window() == this)
            content->setParent(nullptr);
    }
    // The document closes (its grammar leaves the opened grammars) before
    // the views go.
    m_document->windowWillClose();
    delete m_document;
    m_document = nullptr;
    // The view goes before the model it shows.
    delete m_outline;
    m_outline = nullptr;
}

void GrammarWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_announced) {
        m_announced = true;
        DocumentList::shared().grammarDocumentShown(m_document);
    }
}

void GrammarWindow::announceGone()
{
    if (std::exchange(m_announced, false))
        DocumentList::shared().grammarDocumentGone(m_document);
}

void GrammarWindow::letGoOfGrammar()
{
    if (m_panes != nullptr)
        m_panes->setNode(nullptr);
    if (m_outline != nullptr)
        m_outline->setOutlineModel(nullptr);
}

void GrammarWindow::closeEvent(QCloseEvent *event)
{
    // A description being typed is a change the close question asks about.
    commitDescription();
    if (!m_document->close()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void GrammarWindow::showFileState()
{
    setWindowTitle(m_document->displayName() + QStringLiteral("[*]"));
    const QUrl url = m_document->fileUrl();
    setWindowFilePath(url.isLocalFile() ? url.toLocalFile() : QString());
    setWindowModified(m_document->isModified());
}

void GrammarWindow::showDescription()
{
    // Text being typed stays until it is committed (a read of the file
    // drops it first).
    if (m_description->document()->isModified())
        return;
    QString text;
    HSTRING h = nullptr;
    if (hGrammar() != nullptr && GrammarQueryDescription(hGrammar(), &h) == RC_SUCCESS)
        text = StringBridge::stringFromHandle(h);
    if (m_description->toPlainText() != text)
        m_description->setPlainText(text);
    m_description->document()->setModified(false);
}

void GrammarWindow::commitDescription()
{
    if (!m_description->document()->isModified() || hGrammar() == nullptr)
        return;
    m_description->document()->setModified(false);
    // As every key of the grammar, the text goes to the core at once; its
    // change event marks the document modified.  An empty text clears it.
    const QString text = m_description->toPlainText();
    Ref<HSTRING> h;
    if (!text.isEmpty())
        h = StringBridge::stringHandle(text);
    const RC rc = text.isEmpty() || h ? GrammarSetDescription(hGrammar(), h.get()) : RC(RC_OUT_OF_MEMORY);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        Prompts::current().beep();
    }
}

bool GrammarWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_description && event->type() == QEvent::FocusOut)
        commitDescription();
    // The message pane opened or was dragged: the divider may need room.
    if (watched == m_logView && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(this, &GrammarWindow::makeRoomForMessages, Qt::QueuedConnection);
    return QMainWindow::eventFilter(watched, event);
}

GrammarDocumentActions *GrammarWindow::grammarActions() const
{
    return m_commands->actions();
}

int GrammarWindow::minEditorHeight() const
{
    return m_descriptionContainer->minimumSizeHint().height() + 20;
}

QSize GrammarWindow::firstSize(int inspectorWidth, int chromeWidth, QSize available)
{
    // The outline beside the widest pane, within most of the screen.
    return FramePlacement::firstWindowSize(
        QSize(std::max(kFirstWidth, kOutlineWidth + inspectorWidth + chromeWidth), kFirstHeight), available);
}

void GrammarWindow::sizeToPanes(QSplitter *splitter)
{
    // The inspector's form is as wide as its widest pane wants (the panes
    // change with the selection, and a window that fitted only the first
    // one would scroll the next sideways), with room for the vertical
    // scroll bar of a long form.
    auto *scroll = static_cast<QScrollArea *>(m_descriptionContainer->inspector());
    const int inspector =
        m_panes->widestPaneWidth() + scroll->verticalScrollBar()->sizeHint().width() + 2 * scroll->frameWidth();
    const int chrome = splitter->handleWidth() + 2 * m_logSplitView->frameWidth();
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = firstSize(inspector, chrome, screen != nullptr ? screen->availableSize() : QSize());
    resize(size);
    // The inspector has its width first; the outline what is left, but no
    // less than a readable column of names.
    const int outline = std::max(kLeastOutlineWidth, size.width() - chrome - inspector);
    splitter->setSizes({outline, std::max(0, size.width() - chrome - outline)});
}

void GrammarWindow::applySplitRules()
{
    // Only the message pane collapses; the editor keeps its least height.
    m_logSplitView->setChildrenCollapsible(false);
    m_logSplitView->setCollapsible(0, false);
    m_logSplitView->setCollapsible(1, true);
    m_logSplitView->widget(0)->setMinimumHeight(minEditorHeight());
    m_logView->setMinimumHeight(MessageDialogController::minLogViewHeight());
    connect(m_logSplitView, &QSplitter::splitterMoved, this, &GrammarWindow::makeRoomForMessages);
    m_logView->installEventFilter(this);
}

void GrammarWindow::makeRoomForMessages()
{
    // The divider needs the editor's least height above it and, while the
    // pane is open, the pane's least height below: a window too low for
    // both grows.
    const QList<int> sizes = m_logSplitView->sizes();
    const bool open = sizes.value(1) > 0;
    const int needed = minEditorHeight() + m_logSplitView->handleWidth() +
                       (open ? MessageDialogController::minLogViewHeight() : 0);
    const int missing = needed - m_logSplitView->height();
    if (missing > 0 && m_heightAnimation == nullptr)
        animateHeight(height() + missing);
}

void GrammarWindow::animateHeight(int newHeight)
{
    if (m_heightAnimation != nullptr)
        m_heightAnimation->stop();
    // The whole rectangle, its top-left corner held: resized alone, a
    // window the manager has moved comes up by its title bar.
    auto *animation = new QPropertyAnimation(this, "geometry", this);
    m_heightAnimation = animation;
    animation->setObjectName(QStringLiteral("windowHeightAnimation"));
    animation->setDuration(200);
    animation->setStartValue(geometry());
    animation->setEndValue(QRect(geometry().topLeft(), QSize(width(), newHeight)));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void GrammarWindow::selectPath(const QList<int> &path)
{
    // An element inserted from a hex view: the outline selects it and the
    // inspector shows its pane.
    QAbstractItemModel *model = m_outline->model();
    if (model == nullptr || path.isEmpty())
        return;
    QModelIndex index;
    for (int row : path) {
        if (model->canFetchMore(index))
            model->fetchMore(index);
        const QModelIndex child = model->index(row, 0, index);
        if (!child.isValid())
            return;
        if (index.isValid())
            m_outline->expand(index);
        index = child;
    }
    m_outline->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
    m_outline->scrollTo(index);
}

void GrammarWindow::askAboutVersion(const QString &fileVersion, const QString &appVersion)
{
    Alert alert;
    alert.icon = QMessageBox::Information;
    alert.title = tr("Version mismatch");
    alert.informativeText =
        tr("The opened grammar was created with version %1, you run version %2").arg(fileVersion, appVersion);
    alert.buttons = {tr("Check for new version"), tr("Ignore"), tr("Go to Download Page")};
    alert.cancelButton = 1;
    alert.objectName = QStringLiteral("VersionMismatch");
    Prompts::current().ask(this, alert, this, [](int answer) {
        // No software update here: both ways lead to the download page.
        if (answer == 0 || answer == 2)
            ProgramActions::shared().checkForUpdates()->trigger();
    });
}

HGRAMMAR GrammarWindow::hGrammar() const
{
    return m_document != nullptr ? m_document->hGrammar() : nullptr;
}

void GrammarWindow::updateActions()
{
    FileState file;
    file.hasDocument = true;
    file.modified = m_document->isModified();
    file.writing = m_document->isBusy();
    const FileEnabled fileOn = FileActions::enabledFor(file);
    m_fileActions->close()->setEnabled(fileOn.close);
    m_fileActions->save()->setEnabled(fileOn.save);
    m_fileActions->saveAs()->setEnabled(fileOn.saveAs);
    m_fileActions->revert()->setEnabled(fileOn.revert && m_document->fileUrl().isLocalFile());
    GrammarEditState state;
    state.hasDocument = true;
    state.nodeIsSelected = m_outline->nodeIsSelected();
    state.structureElementIsSelected = m_outline->structureElementIsSelected();
    state.nonStartStructureIsSelected = m_outline->nonStartStructureIsSelected();
    m_structureActions->update(state);
}

void GrammarWindow::showSelectedNode()
{
    // With several rows selected the one the user chose last decides: the
    // current row (a Shift+click above the first row makes the upper one
    // current, though the list of selected rows ends at the lower one).
    // Rows selected without a current one among them: the last of them.
    grammar::GrammarNode *node = nullptr;
    if (m_outline->outlineModel() != nullptr && m_outline->selectionModel() != nullptr) {
        const QItemSelectionModel *selection = m_outline->selectionModel();
        const QModelIndex current = selection->currentIndex();
        const QModelIndexList rows = selection->selectedRows();
        if (current.isValid() && selection->isRowSelected(current.row(), current.parent()))
            node = m_outline->outlineModel()->nodeAt(current.siblingAtColumn(0));
        else if (!rows.isEmpty())
            node = m_outline->outlineModel()->nodeAt(rows.last());
    }
    m_panes->setNode(node);
}

void GrammarWindow::addStructureElement()
{
    // The Append entries of the selected row's menu, beside that row.
    QMenu *menu = m_outline->menuForSelectedRow();
    if (menu == nullptr)
        return;
    const QRect row = m_outline->visualRect(m_outline->currentIndex());
    menu->exec(m_outline->viewport()->mapToGlobal(row.bottomLeft()));
    menu->deleteLater();
}

void GrammarWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Screen readers name the window as its title bar does, unsaved-changes
    // mark included.
    if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::ModifiedChange)
        setAccessibleName(titleAsShown(this));
    else if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_document != nullptr) {
        m_document->askUserIfChanged();
        if (m_document->isNewDocument()) {
            m_document->clearNewDocument();
            QMetaObject::invokeMethod(this, [this] { Q_EMIT infoSheetRequested(true); }, Qt::QueuedConnection);
        }
    }
}

} // namespace vx::window
