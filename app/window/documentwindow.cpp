#include "documentwindow.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <limits>

#include "document/documentservices.h"
#include "document/filewriter.h"
#include "document/referencedocument.h"
#include "window/documentpanels.h"
#include "window/grammarchoicemodel.h"
#include "window/printcontroller.h"
#include "window/statusbarpresenter.h"
#include "document/safesave.h"
#include "find/searchpanel.h"
#include "hexview/hexeditor.h"
#include "actions/programactions.h"
#include "actions/mainmenu.h"
#include "mapping/mappingsession.h"
#include "hexview/elementinserter.h"
#include "messages/messagedialogcontroller.h"
#include "messages/messagelist.h"
#include "platform/accessiblewindows.h"
#include "platform/frameplacement.h"
#include "platform/prompts.h"
#include "platform/serialtaskqueue.h"
#include "platform/systemlog.h"
#include "platform/urlopener.h"
#include "results/pathcontrol.h"
#include "results/resultsoutlineview.h"
#include "selection/animatedsplitter.h"
#include "selection/focusframescrollarea.h"
#include "selection/gotopositioncontroller.h"
#include "selection/selectioncontroller.h"
#include "selection/selectionstableview.h"

#include "expressionevaluator.h"
#include "window/writeprogress.h"
#include "text/hextext.h"

#include "rc.h"
#include "results.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"

namespace vx::window {

namespace {

constexpr int kMaxSelectionRows = 5;
constexpr int kToolbarItemMinWidth = 90;
constexpr int kToolbarItemMaxWidth = 150;
constexpr int kMinHexPaneHeight = 300; // the message pane never squeezes the hex view below this

void name(QWidget *w, const char *objectName, const QString &accessibleName)
{
    w->setObjectName(QString::fromLatin1(objectName));
    w->setAccessibleName(accessibleName);
}

// The index in `text` (UTF-16) of a byte offset into its UTF-8 form.
int charIndexOfUtf8Offset(const QString &text, int offset)
{
    int bytes = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (bytes >= offset)
            return i;
        const char32_t c = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size()) {
            bytes += 4;
            ++i;
        } else {
            bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    return int(text.size());
}

// The grammar pop-up takes a choice only from its open list, as a pop-up
// button does: every choice maps the file again, and its last entry makes a
// new grammar document, so arrows, type-ahead or the wheel stepping through
// the closed box would start a run per key, or a new grammar window per key
// (the new grammar becomes the choice, next to "Create grammar..." again).
// Those keys open the list instead; the wheel goes on to the tool bar.
class ChoiceOnlyFromList : public QObject {
public:
    explicit ChoiceOnlyFromList(QComboBox *box) : QObject(box), m_box(box) { box->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_box)
            return false;
        if (event->type() == QEvent::Wheel) {
            event->ignore();
            return true;
        }
        if (event->type() != QEvent::KeyPress || m_box->view()->isVisible())
            return false;
        const auto *key = static_cast<const QKeyEvent *>(event);
        if (key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier))
            return false;
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            break;
        default:
            if (key->text().isEmpty() || !key->text().at(0).isPrint() || key->key() == Qt::Key_Space)
                return false;
        }
        m_box->showPopup();
        return true;
    }

private:
    QComboBox *m_box;
};

} // namespace

DocumentWindow::DocumentWindow(document::ReferenceDocument *document, mapping::MappingSession *session)
    : m_document(document), m_session(session)
{
    name(this, "ReferenceDocument", tr("Binary document"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    if (document != nullptr) {
        new WriteProgress(*document, this);
        // The window's view of the document's messages: the document keeps
        // the list, the window shows it.
        m_messages = new MessageDialogController(document->messageList(), this);
        m_messages->setObjectName(QStringLiteral("messageDialogController"));
    }
    // Room for 16 bytes per line in hex and text beside the results outline,
    // but never larger than the screen.
    const QScreen *primary = QGuiApplication::primaryScreen();
    const QSize size = FramePlacement::firstWindowSize(QSize(1180, 760), primary ? primary->availableSize() : QSize());
    resize(size);
    // A new window is not put exactly over the one opened before it.
    static QPointer<DocumentWindow> lastPlaced;
    if (lastPlaced && lastPlaced->isVisible()) {
        const QScreen *screen = lastPlaced->screen();
        move(cascadedTopLeft(lastPlaced->frameGeometry(), size,
                             screen ? screen->availableGeometry() : QRect(QPoint(), size)));
    }
    lastPlaced = this;

    buildViews();
    buildActions();
    buildMenus();
    buildToolbar();
    // Tab goes through the panes as they stand, top to bottom.
    setTabOrder(m_goToPositionField, m_grammarPopUpButton);
    setTabOrder(m_grammarPopUpButton, m_hexView);
    setTabOrder(m_hexView, m_selectionsTableView);
    setTabOrder(m_selectionsTableView, m_resultsView);

    // Each command group follows the objects whose state decides it.
    using document::ReferenceDocument;
    connect(document, &ReferenceDocument::resultsVisibleChanged, this, &DocumentWindow::resultsVisibleChanged);
    connect(document, &ReferenceDocument::modifiedChanged, this, &DocumentWindow::updateFileActions);
    connect(document, &ReferenceDocument::writingChanged, this, &DocumentWindow::updateActions);
    connect(document, &ReferenceDocument::byteArraySizeChanged, this, &DocumentWindow::updateNavigationActions);
    connect(document, &ReferenceDocument::mappingInputsChanged, this, &DocumentWindow::updateGrammarActions);
    connect(document, &ReferenceDocument::grammarArrayChanged, this, &DocumentWindow::updateGrammarActions);
    connect(session, &mapping::MappingSession::resultsChanged, this, &DocumentWindow::updateGrammarActions);
    connect(session, &mapping::MappingSession::mappingProgressChanged, this, &DocumentWindow::updateGrammarActions);
    connect(session, &mapping::MappingSession::runEnded, this, &DocumentWindow::updateGrammarActions);
    SelectionController *selections = document->selectionController();
    connect(selections, &SelectionController::selectionsChanged, this, &DocumentWindow::updateSelectionsTableHeight);
    connect(selections, &SelectionController::selectionsChanged, this, &DocumentWindow::updateNavigationActions);
    HexEditor *editor = m_hexView->editor();
    connect(editor, &HexEditor::copyAvailable, this, &DocumentWindow::updateEditActions);
    connect(editor, &HexEditor::pasteAvailable, this, &DocumentWindow::updateEditActions);
    connect(editor, &HexEditor::deleteAvailable, this, &DocumentWindow::updateEditActions);
    connect(editor, &HexEditor::bytesPresentChanged, this, &DocumentWindow::updateEditActions);
    connect(editor, &HexEditor::selectionEmptyChanged, this, &DocumentWindow::updateEditActions);
    connect(m_hexView, &HexView::insertModeToggled, this, &DocumentWindow::updateEditActions);
    connect(selections, &SelectionController::visibleSelectionsChanged, this,
            &DocumentWindow::updateSelectionsTableHeight);

    // The message list lives in the pane at the bottom, collapsed until a
    // message asks for it.
    if (m_messages) {
        m_messages->setSplitView(m_logSplitView, m_logView);
        document->messageList()->hideIfNoErrorOccured();
    }
    updateActions();
}

DocumentWindow::~DocumentWindow()
{
    // The message view and its widgets (its window of its own too) go
    // first; the document keeps its list.
    delete std::exchange(m_messages, nullptr);
}

// ---- Building --------------------------------------------------------------------------

void DocumentWindow::buildViews()
{
    m_logSplitView = new QSplitter(Qt::Vertical, this);
    name(m_logSplitView, "logSplitView", tr("Document and messages"));
    m_logSplitView->setChildrenCollapsible(false);

    m_mainSplitView = new AnimatedSplitter(Qt::Horizontal, m_logSplitView);
    name(m_mainSplitView, "mainSplitView", tr("Bytes and results"));
    m_mainSplitView->setMinimumHeight(kMinHexPaneHeight);

    m_leftSplitView = new QWidget(m_mainSplitView);
    name(m_leftSplitView, "leftSplitView", tr("Bytes"));
    auto *leftLayout = new QVBoxLayout(m_leftSplitView);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);

    m_hexSelectionsSplitView = new AnimatedSplitter(Qt::Vertical, m_leftSplitView);
    name(m_hexSelectionsSplitView, "hexSelectionsSplitView", tr("Hex view and selections"));
    // The hex view draws no focus frame of its own: the area around it
    // does, while the view has the focus in the active window.
    m_hexViewFrame = new FocusFrameScrollArea(m_hexSelectionsSplitView);
    name(m_hexViewFrame, "hexViewFrame", tr("Hex view area"));
    m_hexViewFrame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_hexViewFrame->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_hexViewFrame->setWidgetResizable(true);
    m_hexViewFrame->setFocusPolicy(Qt::NoFocus);
    m_hexView = new HexView(m_hexViewFrame);
    m_hexView->setMinimumSize(200, 100);
    m_hexViewFrame->setWidget(m_hexView);
    m_hexSelectionsSplitView->addWidget(m_hexViewFrame);
    m_selectionsTableView = new SelectionsTableView(m_document->selectionController(), m_hexSelectionsSplitView);
    name(m_selectionsTableView, "selectionsTableView", tr("Selections"));
    // Tab leaves the table for the next pane instead of walking its cells.
    m_selectionsTableView->setTabKeyNavigation(false);
    m_hexSelectionsSplitView->addWidget(m_selectionsTableView);
    m_hexSelectionsSplitView->setCollapsible(0, false);
    m_hexSelectionsSplitView->setCollapsible(1, true);
    m_hexSelectionsSplitView->setStretchFactor(0, 1);
    m_hexSelectionsSplitView->setStretchFactor(1, 0);
    leftLayout->addWidget(m_hexSelectionsSplitView, 1);

    m_pathControl = new results::PathControl(*m_document, *m_session, m_leftSplitView);
    leftLayout->addWidget(m_pathControl);

    m_rightView = new QWidget(m_mainSplitView);
    name(m_rightView, "rightView", tr("Results"));
    auto *rightLayout = new QVBoxLayout(m_rightView);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    m_resultsView = new results::ResultsOutlineView(*m_document, *m_session, m_rightView);
    rightLayout->addWidget(m_resultsView);

    m_mainSplitView->addWidget(m_leftSplitView);
    m_mainSplitView->addWidget(m_rightView);
    m_mainSplitView->setCollapsible(0, false);
    m_mainSplitView->setCollapsible(1, true);
    m_mainSplitView->setStretchFactor(0, 1);
    m_mainSplitView->setStretchFactor(1, 0);
    // Only a drag moves the divider with this signal: the user's width stays.
    connect(m_mainSplitView, &QSplitter::splitterMoved, this, [this] { m_resultsPaneSizedByUser = true; });
    connect(m_resultsView, &results::ResultsOutlineView::columnsFitted, this, &DocumentWindow::fitResultsPane);
    connect(m_mainSplitView, &AnimatedSplitter::animationFinished, this, &DocumentWindow::fitResultsPane);

    m_logView = new QWidget(m_logSplitView);
    name(m_logView, "logView", tr("Messages"));
    m_logSplitView->addWidget(m_mainSplitView);
    m_logSplitView->addWidget(m_logView);
    m_logSplitView->setCollapsible(0, false);
    m_logSplitView->setCollapsible(1, true);
    m_logSplitView->setStretchFactor(0, 1);
    m_logSplitView->setStretchFactor(1, 0);
    // Dragging the collapsed pane open puts the list there.
    connect(m_logSplitView, &QSplitter::splitterMoved, this, [this] {
        const QList<int> sizes = m_logSplitView->sizes();
        if (sizes.size() == 2 && sizes[1] > 0)
            if (m_messages)
                m_messages->logWindowOpenedInDocument(true);
    });

    setCentralWidget(m_logSplitView);
}

void DocumentWindow::buildToolbar()
{
    auto *toolbar = addToolBar(tr("Toolbar"));
    name(toolbar, "toolbar", tr("Toolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    m_goToPositionField = new QLineEdit(toolbar);
    name(m_goToPositionField, "GoToPositionToolbarItem", tr("Go To Position"));
    m_goToPositionField->setPlaceholderText(tr("Position"));
    // What the evaluator takes: decimal numbers, "0x" before a hex one,
    // operators, and a leading sign for a move from the caret.
    m_goToPositionField->setToolTip(tr("Position to go to. Simple formulas can be computed.") + QLatin1Char(' ') +
                                    tr("Numbers are decimal; write \"0x\" before a hexadecimal one (0xFF). "
                                       "A leading + or - moves from the caret (-0x10)."));
    m_goToPositionField->setAlignment(Qt::AlignRight);
    m_goToPositionField->setMinimumWidth(kToolbarItemMinWidth);
    m_goToPositionField->setMaximumWidth(kToolbarItemMaxWidth);
    connect(m_goToPositionField, &QLineEdit::returnPressed, this, &DocumentWindow::jumpToPosition);
    toolbar->addWidget(m_goToPositionField)->setObjectName(QStringLiteral("GoToPositionToolbarAction"));
    toolbar->addSeparator();

    auto *grammarLabel = new QLabel(tr("Grammar:"), toolbar);
    name(grammarLabel, "grammarLabel", tr("Grammar"));
    grammarLabel->setContentsMargins(4, 0, 4, 0);
    toolbar->addWidget(grammarLabel);
    m_grammarPopUpButton = new QComboBox(toolbar);
    name(m_grammarPopUpButton, "grammarPopUpButton", tr("Grammar"));
    m_grammarPopUpButton->setAccessibleDescription(tr("Grammar"));
    m_grammarPopUpButton->setToolTip(tr("The grammar that explains the file"));
    m_grammarPopUpButton->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_grammarPopUpButton->setMinimumContentsLength(12);
    name(m_grammarPopUpButton->view(), "grammarList", tr("Grammars"));
    grammarLabel->setBuddy(m_grammarPopUpButton);
    m_grammarChoices = new GrammarChoiceModel(m_document, this);
    m_grammarPopUpButton->setModel(m_grammarChoices);
    m_grammarPopUpButton->setCurrentIndex(m_grammarChoices->chosenRow());
    connect(m_grammarChoices, &GrammarChoiceModel::chosenRowChanged, m_grammarPopUpButton,
            &QComboBox::setCurrentIndex);
    // The choice goes to the document; the grammar actions follow the
    // document's and the session's signals of what it changed.
    connect(m_grammarPopUpButton, &QComboBox::activated, m_grammarChoices, &GrammarChoiceModel::choose);
    new ChoiceOnlyFromList(m_grammarPopUpButton);
    toolbar->addWidget(m_grammarPopUpButton);

    toolbar->addAction(m_grammarActions->parse());
    if (QWidget *button = toolbar->widgetForAction(m_grammarActions->parse()))
        name(button, "parseButton", tr("Parse"));
    toolbar->addSeparator();

    // The result-script items: no scripts are offered, so both stay disabled.
    m_resultsScriptPopUpButton = new QComboBox(toolbar);
    name(m_resultsScriptPopUpButton, "ResultsScriptToolbarItem", tr("Results Script"));
    m_resultsScriptPopUpButton->setAccessibleDescription(tr("Results Script"));
    m_resultsScriptPopUpButton->setToolTip(tr("Script that should process the parsing results."));
    m_resultsScriptPopUpButton->setMinimumWidth(kToolbarItemMinWidth);
    m_resultsScriptPopUpButton->setMaximumWidth(kToolbarItemMaxWidth);
    m_resultsScriptPopUpButton->setEnabled(false);
    name(m_resultsScriptPopUpButton->view(), "resultsScriptList", tr("Results scripts"));
    toolbar->addWidget(m_resultsScriptPopUpButton);
    QAction *process = m_grammarActions->processResults();
    process->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    toolbar->addAction(process);
    if (QWidget *button = toolbar->widgetForAction(process))
        name(button, "processResultsButton", tr("Process Results"));
}

void DocumentWindow::buildActions()
{
    m_fileActions = new FileActions(this);
    m_editActions = new EditActions(this);
    m_navigationActions = new NavigationActions(this);
    m_grammarActions = new GrammarActions(this);
    m_panels = new DocumentPanels(this, m_document);
    m_helpAction = ProgramActions::makeHelpAction(this);

    // The editing commands are the hex view's editor's, and so are their keys.
    m_hexView->editor()->bindActions(*m_editActions);
    // The tick shows the mode the view is in, also when it refused to switch.
    connect(m_editActions->toggleInsertMode(), &QAction::triggered, this, &DocumentWindow::updateEditActions);
    connect(m_navigationActions->gotoPosition(), &QAction::triggered, this, &DocumentWindow::showGotoPositionSheet);
    connect(m_navigationActions->find(), &QAction::triggered, this, &DocumentWindow::find);
    connect(m_navigationActions->findUsingSelection(), &QAction::triggered, this, &DocumentWindow::findUsingSelection);
    connect(m_navigationActions->findNext(), &QAction::triggered, this, [this] {
        if (m_searchPanel)
            m_searchPanel->findNext();
    });
    connect(m_navigationActions->findPrevious(), &QAction::triggered, this, [this] {
        if (m_searchPanel)
            m_searchPanel->findPrevious();
    });
    connect(m_hexView->editor(), &HexEditor::findRequested, this, &DocumentWindow::find);
    connect(m_hexView->editor(), &HexEditor::findUsingSelectionRequested, this, &DocumentWindow::findUsingSelection);
    connect(m_navigationActions->nextPane(), &QAction::triggered, this, [this] { focusPane(true); });
    connect(m_navigationActions->previousPane(), &QAction::triggered, this, [this] { focusPane(false); });
    connect(m_grammarActions->parse(), &QAction::triggered, m_document, &document::ReferenceDocument::parse);
    connect(m_grammarActions->exportResultsToText(), &QAction::triggered, this, &DocumentWindow::exportResultsToText);
    connect(m_grammarActions->exportResultsToXML(), &QAction::triggered, this, &DocumentWindow::exportResultsToXML);
    connect(m_helpAction, &QAction::triggered, this, &DocumentWindow::showHelp);
    m_printController = new PrintController(*m_document, *m_hexView, this);
    connect(m_fileActions->pageSetup(), &QAction::triggered, m_printController, &PrintController::runPageLayout);
    connect(m_fileActions->print(), &QAction::triggered, m_printController, &PrintController::printDocument);
    connect(m_printController, &PrintController::printingChanged, this, &DocumentWindow::updateFileActions);
}

void DocumentWindow::buildMenus()
{
    WindowActions own;
    own.file = m_fileActions;
    own.edit = m_editActions;
    own.navigation = m_navigationActions;
    own.grammar = m_grammarActions;
    own.panels = m_panels->actions();
    own.help = m_helpAction;
    own.undoManager = m_document->undoManager();
    m_mainMenu = MainMenu::install(this, own);
    // Paste's state is kept from the clipboard's change notices; the menu
    // asks again before it shows, for a change no notice told of yet.
    if (m_hexView)
        connect(m_mainMenu->editMenu(), &QMenu::aboutToShow, m_hexView->editor(), &HexEditor::rereadClipboard);
}

void DocumentWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_laidOut)
        return;
    m_laidOut = true;
    layOutPanes();
    // The splitters get their final sizes with the first layout pass.
    QTimer::singleShot(0, this, &DocumentWindow::layOutPanes);
    if (m_hexView)
        m_hexView->setFocus();
}

void DocumentWindow::layOutPanes()
{
    // The outline takes about a third of the width (or nothing while no
    // results are shown), the selections table fits its rows and the
    // message pane starts collapsed.
    const int width = m_mainSplitView->width();
    const int right = m_document->resultsVisible() ? qMax(260, width * 3 / 10) : 0;
    m_mainSplitView->setSizes({width - right, right});
    m_mainSplitView->setCollapsible(1, !m_document->resultsVisible());
    updateSelectionsTableHeight();
    if (m_messages && m_messages->openedInDocumentWindow()) {
        m_messages->hide();
        m_messages->showWindow();
    } else {
        const int height = m_logSplitView->height();
        m_logSplitView->setSizes({height, 0});
    }
}

void DocumentWindow::wireHexView()
{
    // The document's order: code page, selections, the window for sheets,
    // the bytes (a document with bytes then leaves insert mode), undo, the
    // observer, the grammar.
    SelectionController *selections = m_document->selectionController();
    m_hexView->setCurrentEncoding(m_document->currentEncoding());
    m_hexView->setSelectionController(selections);
    m_hexView->setWindowForSheet(this);
    if (m_document->hByteArray() != nullptr) {
        m_hexView->setByteArray(m_document->hByteArray());
        if (m_document->length() > 0) {
            if (selections->insertMode())
                selections->setInsertMode(false);
            else if (selections->count() == 0)
                selections->gotoPosition(selections->cursorPos());
        }
    }
    m_hexView->setUndoManager(m_document->undoManager());
    m_hexView->setHexViewObserver(this);
    m_statusBar = new StatusBarPresenter(*m_hexView, *statusBar(), this);
    statusBar()->setObjectName(QStringLiteral("statusBar"));
    statusBar()->setAccessibleName(tr("Status"));

    m_hexView->followDocument(m_document);
    using document::ReferenceDocument;
    connect(m_document, &ReferenceDocument::currentEncodingChanged, m_hexView, &HexView::setCurrentEncoding);
    // New elements go into the grammar the document maps with.
    m_hexView->setGrammarArray(m_document->grammarArray());
    m_hexView->elementInserter()->setOpenedGrammars(m_document->services().openedGrammars);
    connect(m_document, &ReferenceDocument::grammarArrayChanged, m_hexView,
            [this] { m_hexView->setGrammarArray(m_document->grammarArray()); });
    connect(m_document, &ReferenceDocument::needsDisplay, m_hexView, [this] { m_hexView->viewport()->update(); });
    connect(m_session, &mapping::MappingSession::needsDisplay, m_hexView, [this] { m_hexView->viewport()->update(); });
    connect(m_resultsView, &results::ResultsOutlineView::needsDisplay, m_hexView,
            [this] { m_hexView->viewport()->update(); });
    connect(m_document, &ReferenceDocument::closing, m_hexView, [this] { m_hexView->setHexViewObserver(nullptr); });
    connect(m_resultsView, &results::ResultsOutlineView::resultPositionChosen, m_pathControl,
            &results::PathControl::updatePathControlForPos);
    // Save selection writes on the document's file queue too.
    m_hexView->editor()->setFileWriter(m_document->fileWriter());
    updateEditActions();
    m_hexView->setFocus();
}

void DocumentWindow::hexViewPositionChanged(qint64 position)
{
    updatePathControlForPos(position);
}

void DocumentWindow::insertModeChanged(bool)
{
    // What the insert mode changes for the commands comes with the hex
    // view's availability signals.
}

void DocumentWindow::updatePathControlForPos(qint64 position)
{
    m_pathControl->updatePathControlForPos(position);
}

// ---- Grammar pop-up --------------------------------------------------------------------------

// ---- Observing the document ----------------------------------------------------------------

void DocumentWindow::resultsVisibleChanged(bool visible)
{
    if (visible)
        showResultsView();
    else
        hideResultsView();
    updateGrammarActions();
}

// ---- Go to -----------------------------------------------------------------------------------

void DocumentWindow::jumpToPosition()
{
    const QString raw = m_goToPositionField->text();
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return;
    // The field's own evaluator, made on first use; its messages go to the
    // document's log.
    if (m_goToEvaluator.get() == nullptr) {
        RC rc = ExpressionEvaluatorCreate(m_goToEvaluator.out(), m_document->hLogSrc());
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            return;
        }
    }
    HEXPRESSIONEVALUATOR hEvaluator = m_goToEvaluator.get();
    const bool relative = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'));
    Ref<HSTRING> hText;
    Ref<HVALUE> hValue;
    RC rc = StringCreateFromUtf8String(hText.out(), nullptr, text.toUtf8().constData());
    if (rc == RC_SUCCESS)
        rc = ValueCreate(hValue.out());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    if (ExpressionEvaluatorParse(hEvaluator, hText.get()) != RC_SUCCESS) {
        Prompts::current().beep();
        int start = 0, end = 0;
        if (ExpressionEvaluatorQueryErrorPositions(hEvaluator, &start, &end) == RC_SUCCESS && start >= 0 &&
            end >= 0) {
            // The positions count UTF-8 bytes of the trimmed text.
            const int lead = int(raw.indexOf(text));
            const int from = charIndexOfUtf8Offset(text, start);
            const int to = charIndexOfUtf8Offset(text, end + 1);
            m_goToPositionField->setFocus();
            m_goToPositionField->setSelection(lead + from, qMax(1, to - from));
        }
        return;
    }
    // A name has no value here ("ff" is not a hex number), so an
    // expression with one does not evaluate: the field keeps it, with a
    // beep, as a division by zero does.
    BOOL containsVars = FALSE;
    rc = ExpressionEvaluatorQueryContainsVars(hEvaluator, &containsVars);
    if (rc == RC_SUCCESS && containsVars)
        rc = RC_EXP_EVALUATE;
    if (rc == RC_SUCCESS)
        rc = ExpressionEvaluatorEvaluate(hEvaluator, m_document->hLogSrc(), nullptr, nullptr, hValue.get());
    INT64 value = 0;
    if (rc == RC_SUCCESS)
        rc = ValueQueryNumberSigned(hValue.get(), &value);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        Prompts::current().beep();
        m_goToPositionField->setFocus();
        m_goToPositionField->selectAll();
        return;
    }
    qint64 position = value;
    if (relative) {
        const qint64 caret = m_document->selectionController()->cursorPos();
        // Saturating: a huge offset must not wrap to a small position.
        if (__builtin_add_overflow(caret, value, &position))
            position = value < 0 ? 0 : std::numeric_limits<qint64>::max();
        position = qMax<qint64>(0, position);
    }
    m_goToPositionField->setText(QString::number(position));
    gotoPosition(position);
    // Typing goes on in the bytes, not in the field.
    m_hexView->setFocus(Qt::OtherFocusReason);
}

void DocumentWindow::showGotoPositionSheet()
{
    if (!m_gotoPositionController) {
        m_gotoPositionController = new GotoPositionController(this);
        name(m_gotoPositionController, "GotoPositionWindow", tr("Go to position"));
        m_gotoPositionController->setCaller([this](qint64 position) {
            gotoPosition(position);
            // The next keys go to the bytes at the new caret, not back to
            // the control that had the focus before the sheet.
            m_hexView->setFocus(Qt::OtherFocusReason);
        });
    }
    m_gotoPositionController->setFileSize(m_document->length());
    m_gotoPositionController->setPosition(m_document->selectionController()->cursorPos());
    // Hex input first when the hex view counts its lines in hex.
    m_gotoPositionController->setStartEditingHex(m_hexView->offsetFormat() == LineOffsetFormat::Hex);
    m_gotoPositionController->showSheet(this);
}

find::SearchPanel *DocumentWindow::searchPanel() const
{
    return m_searchPanel;
}

void DocumentWindow::find()
{
    const bool made = !m_searchPanel;
    if (!m_searchPanel) {
        m_searchPanel = new find::SearchPanel(m_document, this);
        m_hexView->observeFindNotices(m_searchPanel);
        connect(m_searchPanel, &find::SearchPanel::hitsChanged, this, &DocumentWindow::updateNavigationActions);
        using document::ReferenceDocument;
        // A new array (revert) is searched from then on; the panel goes
        // with the document.
        connect(m_document, &ReferenceDocument::byteArraySizeChanged, m_searchPanel, [this] {
            if (m_searchPanel->byteArray() != m_document->hByteArray())
                m_searchPanel->setByteArray(m_document->hByteArray());
        });
        connect(m_document, &ReferenceDocument::closing, m_searchPanel, [this] {
            m_searchPanel->close();
            m_searchPanel->setByteArray(nullptr);
        });
        // The text form and the previews read in the document's code page.
        connect(m_document, &ReferenceDocument::currentEncodingChanged, m_searchPanel,
                &find::SearchPanel::setCurrentEncoding);
    }
    m_searchPanel->setCurrentEncoding(m_document->currentEncoding());
    m_searchPanel->setByteArray(m_document->hByteArray());
    // A new panel opens beside the window, off the hits it scrolls to.
    if (made)
        FramePlacement::placeBeside(m_searchPanel, this);
    m_searchPanel->show();
    m_searchPanel->raise();
    m_searchPanel->activateWindow();
}

void DocumentWindow::findUsingSelection()
{
    find();
    const QByteArray bytes = m_hexView->editor()->selectionDataWithMaxLength(128).left(128);
    if (!bytes.isEmpty())
        m_searchPanel->pattern()->setHexValue(HexText::hexFromData(bytes));
}

GotoPositionController *DocumentWindow::gotoPositionController() const
{
    return m_gotoPositionController;
}

void DocumentWindow::gotoPosition(qint64 position)
{
    m_document->selectionController()->gotoPosition(position);
}

// ---- Help and export ---------------------------------------------------------------------------

QString DocumentWindow::helpAnchor() const
{
    return m_document->grammarArray() != nullptr ? QStringLiteral("VantorixIt_ReferenceDocumentWithResults")
                                                 : QStringLiteral("VantorixIt_ReferenceDocumentWithoutResults");
}

void DocumentWindow::showHelp()
{
    UrlOpener::openHelp(helpAnchor());
}

void DocumentWindow::exportResultsAfterAsking(const QString &title, const QString &suffix, const QString &filter,
                                              int format)
{
    FileDialogOptions options;
    options.title = title;
    const QFileInfo file(m_document->fileUrl().toLocalFile());
    options.directory = file.absolutePath();
    options.suggestedName = tr("%1 results.%2")
                                .arg(file.completeBaseName().isEmpty() ? tr("Results") : file.completeBaseName(), suffix);
    options.nameFilters = {filter};
    // The export starts once the place is chosen; the window goes on meanwhile.
    Prompts::current().saveFileLater(this, options, this, [this, format](const QUrl &url) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            exportResults(url.toLocalFile(), format);
    });
}

void DocumentWindow::exportResultsToText()
{
    exportResultsAfterAsking(tr("Export Results as Text"), QStringLiteral("txt"), tr("Text files (*.txt)"),
                             RESULTS_EXPORT_FORMAT_TEXT);
}

void DocumentWindow::exportResultsToXML()
{
    exportResultsAfterAsking(tr("Export Results as XML"), QStringLiteral("xml"), tr("XML files (*.xml)"),
                             RESULTS_EXPORT_FORMAT_XML);
}

bool DocumentWindow::exportResults(const QString &path, int format)
{
    const mapping::MappingSession *session = m_session;
    HRESULTS hResults = session->hResults();
    if (hResults == nullptr || session->inProgress() || m_document->mappingQueue().pendingCount() > 0) {
        exportFailed(path, tr("There are no complete results to export."));
        return false;
    }
    // Written as the document saves, on its file queue: a stopped or failed
    // export leaves an existing file as it was, and a new one gets the
    // usual permissions.  The write holds its own reference to the results,
    // so a new run meanwhile replaces the window's without touching them.
    const bool started = m_document->fileWriter()->start(
        path, document::FileWriter::resultsBody(hResults, format),
        [window = QPointer<DocumentWindow>(this), path](const document::SaveOutcome &saved, bool stopped) {
            if (!window)
                return;
            if (!saved.ok && !stopped)
                window->exportFailed(path, saved.rc != RC_SUCCESS ? SystemLog::problemText(saved.rc) : saved.problem);
            Q_EMIT window->exportEnded(path, saved.ok);
        });
    if (!started)
        exportFailed(path, tr("The document is being written"));
    return started;
}

void DocumentWindow::exportFailed(const QString &path, const QString &problem)
{
    SystemLog::write(QStringLiteral("%1: %2").arg(path, problem));
    Alert alert;
    alert.title = tr("The results could not be exported.");
    alert.informativeText = QStringLiteral("%1\n%2").arg(QDir::toNativeSeparators(path), problem);
    alert.objectName = QStringLiteral("ExportError");
    Prompts::current().tell(this, alert);
}

// ---- Results pane and selections table -----------------------------------------------------------

void DocumentWindow::hideResultsView()
{
    m_mainSplitView->setCollapsible(1, true);
    const double target = m_mainSplitView->width() - m_mainSplitView->handleWidth();
    const QList<int> sizes = m_mainSplitView->sizes();
    const int left = sizes.value(0);
    if (left != int(target)) {
        // A show still on its way has not reached the kept width: that
        // width stays, not the point the animation got to.
        if (!m_mainSplitView->isAnimating())
            m_lastSplitViewSubViewLeftWidth = left;
        m_mainSplitView->setSplitterPosition(target);
    }
}

void DocumentWindow::showResultsView()
{
    const int width = m_mainSplitView->width();
    const int left = m_mainSplitView->sizes().value(0);
    const bool hidden = left >= width - m_mainSplitView->handleWidth();
    // Hidden, or still sliding: back to the kept width (a hide and a show
    // in quick succession, as a grammar switch makes them, keep it too).
    if (m_lastSplitViewSubViewLeftWidth > 0 && (hidden || m_mainSplitView->isAnimating())) {
        m_mainSplitView->setSplitterPosition(m_lastSplitViewSubViewLeftWidth);
    } else if (hidden) {
        // Never hidden by the window (the first layout had no results):
        // give the outline its usual share.
        m_mainSplitView->setSplitterPosition(width - qMax(260, width * 3 / 10));
    } else {
        m_lastSplitViewSubViewLeftWidth = left;
    }
    m_mainSplitView->setCollapsible(1, false);
}

void DocumentWindow::fitResultsPane()
{
    if (m_resultsPaneSizedByUser || !m_document->resultsVisible() || m_mainSplitView->isAnimating())
        return;
    const QList<int> sizes = m_mainSplitView->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (sizes.value(1) <= 0 || total <= 0)
        return;
    const int wanted = qMin(m_resultsView->fittedWidth(), total / 2);
    if (wanted <= sizes.value(1))
        return;
    m_mainSplitView->setSizes({total - wanted, wanted});
}

void DocumentWindow::updateSelectionsTableHeight()
{
    const int rows = qMin(m_document->selectionController()->visibleCount(), kMaxSelectionRows);
    int height = 0;
    if (rows > 0) {
        // The rows' own heights, the header and the frame: a table view's
        // minimum size hint is taller than one row, so the height is fixed
        // rather than left to the splitter.
        const QHeaderView *header = m_selectionsTableView->horizontalHeader();
        const QHeaderView *rowHeader = m_selectionsTableView->verticalHeader();
        int rowsHeight = 0;
        for (int row = 0; row < rows; ++row)
            rowsHeight += rowHeader->sectionSize(row) > 0 ? rowHeader->sectionSize(row) : rowHeader->defaultSectionSize();
        height = rowsHeight + header->sizeHint().height() + 2 * m_selectionsTableView->frameWidth();
        m_selectionsTableView->setFixedHeight(height);
    } else {
        m_selectionsTableView->setMinimumHeight(0);
        m_selectionsTableView->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    const int total = m_hexSelectionsSplitView->height();
    if (total <= 0)
        return;
    m_hexSelectionsSplitView->setSizes({qMax(0, total - height - m_hexSelectionsSplitView->handleWidth()), height});
}

// ---- Enabling the commands ------------------------------------------------------------

QAction *DocumentWindow::parseToolbarItem() const
{
    return m_grammarActions->parse();
}

QAction *DocumentWindow::processResultsToolbarItem() const
{
    return m_grammarActions->processResults();
}

FileState DocumentWindow::fileState() const
{
    FileState state;
    state.hasDocument = true;
    state.modified = m_document->isModified();
    state.writing = m_document->isWriting();
    state.printing = m_printController != nullptr && m_printController->isPrinting();
    return state;
}

EditState DocumentWindow::editState() const
{
    EditState state = m_hexView->editor()->editState();
    state.writing = m_document->isWriting();
    return state;
}

NavigationState DocumentWindow::navigationState() const
{
    NavigationState state;
    state.hasDocument = true;
    state.hasBytes = m_document->length() > 0;
    state.hasSelection = m_document->selectionController()->count() > 0;
    state.hasFindHits = m_searchPanel && m_searchPanel->hasHits();
    return state;
}

GrammarState DocumentWindow::grammarState() const
{
    const document::ReferenceDocument &doc = *m_document;
    const mapping::MappingSession *session = m_session;
    GrammarState state;
    state.hasGrammar = doc.grammarArray() != nullptr;
    state.fileChanged = doc.fileChanged();
    state.grammarChanged = doc.grammarChanged();
    state.debugOutputChanged = doc.debugMessageOutputChanged();
    state.resultsShown = doc.resultsVisible();
    state.hasResults = session->hResults() != nullptr;
    state.runInProgress = session->inProgress();
    state.writing = doc.isWriting();
    return state;
}

void DocumentWindow::updateFileActions()
{
    m_fileActions->update(fileState());
}

void DocumentWindow::updateEditActions()
{
    m_editActions->update(editState());
}

void DocumentWindow::updateNavigationActions()
{
    m_navigationActions->update(navigationState());
}

void DocumentWindow::updateGrammarActions()
{
    m_grammarActions->update(grammarState());
}

void DocumentWindow::updateActions()
{
    updateFileActions();
    updateEditActions();
    updateNavigationActions();
    updateGrammarActions();
}

} // namespace vx::window

namespace vx::window {

// ---- Keyboard focus ---------------------------------------------------------------------

namespace {

// Shown with some area left: a pane collapsed by its splitter is not.
bool showing(const QWidget *w)
{
    return w->isVisible() && w->isEnabled() && !w->visibleRegion().isEmpty();
}

bool tabStop(const QWidget *w)
{
    return (w->focusPolicy() & Qt::TabFocus) && w->focusProxy() == nullptr && showing(w);
}

// The widget of `pane` that takes the focus: the pane, or the first of its
// widgets in the focus chain.
QWidget *focusTarget(QWidget *pane)
{
    if (tabStop(pane))
        return pane;
    QWidget *w = pane;
    for (int guard = 0; guard < 10000; ++guard) {
        w = w->nextInFocusChain();
        if (w == pane)
            break;
        if (pane->isAncestorOf(w) && tabStop(w))
            return w;
    }
    return nullptr;
}

} // namespace

QList<QWidget *> DocumentWindow::panes() const
{
    return {m_goToPositionField, m_grammarPopUpButton, m_hexView, m_selectionsTableView, m_resultsView, m_logView};
}

void DocumentWindow::focusPane(bool next)
{
    const QList<QWidget *> all = panes();
    const QWidget *focus = focusWidget();
    int current = -1;
    for (int i = 0; i < all.size(); ++i)
        if (focus != nullptr && (all[i] == focus || all[i]->isAncestorOf(focus)))
            current = i;
    const int count = int(all.size());
    for (int step = 1; step <= count; ++step) {
        const int i = current < 0 ? (next ? step - 1 : count - step)
                                  : ((current + (next ? step : -step)) % count + count) % count;
        if (QWidget *target = focusTarget(all[i])) {
            target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

bool DocumentWindow::focusNextPrevChild(bool next)
{
    QWidget *from = focusWidget() != nullptr ? focusWidget() : this;
    QWidget *w = from;
    for (int guard = 0; guard < 10000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w == from)
            break;
        if (w->window() == this && w != this && tabStop(w)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

QPoint DocumentWindow::cascadedTopLeft(const QRect &previousFrame, const QSize &size, const QRect &available)
{
    const QPoint step(kCascadeStep, kCascadeStep);
    const QPoint topLeft = previousFrame.topLeft() + step;
    const bool fits = topLeft.x() + size.width() <= available.x() + available.width() &&
                      topLeft.y() + size.height() <= available.y() + available.height();
    return fits ? topLeft : available.topLeft();
}

void DocumentWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // A screen reader names the window as its title bar does (the file's
    // name and the unsaved-changes mark), so that two documents can be told
    // apart.
    if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::ModifiedChange) {
        const QString title = titleAsShown(this);
        if (!title.isEmpty())
            setAccessibleName(title);
    }
}

} // namespace vx::window
