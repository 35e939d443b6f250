/*
 * Carries out a grammar window's commands and keeps their actions enabled or disabled to match
 * what the window shows. The constructor connects the actions to the methods here and subscribes
 * to changes in the document, the inspector and the settings. Those signals end in updateActions,
 * which builds a fresh GrammarDocumentState and hands it to the action set. Commands on the
 * inspector look up the current pane at the moment they run, and do nothing when it is of another
 * type. Header texts are read from the grammar handle on demand, so no copy of them can go stale
 * here.
 */
#include "window/grammaractions.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSplitter>
#include <QTableView>

#include "actions/grammardocumentactions.h"
#include "grammar/grammarnode.h"
#include "grammar/grammaroutlineview.h"
#include "grammar/inspectorpanes.h"
#include "grammar/valuemodels.h"
#include "messages/messagedialogcontroller.h"
#include "platform/frameplacement.h"
#include "platform/settings.h"
#include "platform/urlopener.h"
#include "platform/userinfo.h"
#include "text/stringbridge.h"
#include "window/descriptioncontainer.h"
#include "window/grammardocument.h"
#include "window/grammarinfosheet.h"
#include "window/grammarmail.h"
#include "window/grammarwindow.h"

#include <grammar.h>
#include <rc.h>
#include <trace.h>

namespace vx::window {

namespace {

// Takes the query function as a parameter, so one helper serves e-mail, name and author. A null
// grammar, a failed query and an absent string all give an empty QString, and callers need only
// one test.
QString headerText(HGRAMMAR hGrammar, RC (*query)(HGRAMMAR, HSTRING *))
{
    HSTRING h = nullptr;
    if (hGrammar == nullptr || query(hGrammar, &h) != RC_SUCCESS || h == nullptr)
        return QString();
    return StringBridge::stringFromHandle(h);
}

// The cast gives null when no pane is current or the pane is of another type. That is how a
// command finds out whether it applies. A number pane also passes as an ElementPane, so the fixed
// value commands work on it too.
template <typename Pane>
Pane *shownPane(GrammarWindow *window)
{
    return qobject_cast<Pane *>(window->inspectorPanes()->currentPane());
}

// A view has no selection model until it has a model, so that case counts as nothing selected,
// like a missing table.
bool hasSelectedRow(const QTableView *table)
{
    return table != nullptr && table->selectionModel() != nullptr && table->selectionModel()->hasSelection();
}

} // namespace

// The window must already have its document and inspector panes, because both are connected to
// here. The first updateActions comes last and sets the starting state, as no signal has done so
// yet.
GrammarCommands::GrammarCommands(GrammarWindow *window)
    : QObject(window), m_window(window), m_actions(new GrammarDocumentActions(this))
{
    setObjectName(QStringLiteral("grammarCommands"));
    GrammarDocumentActions *a = m_actions;
    // The menu command shows an existing grammar, hence false; infoSheetRequested further down
    // passes its own flag for a new one.
    connect(a->showGrammarInfo(), &QAction::triggered, this, [this] { showInfoSheet(false); });
    connect(a->addMask(), &QAction::triggered, this, &GrammarCommands::addMask);
    connect(a->editMask(), &QAction::triggered, this, &GrammarCommands::editMask);
    connect(a->removeMask(), &QAction::triggered, this, &GrammarCommands::removeMask);
    connect(a->addFixedValue(), &QAction::triggered, this, &GrammarCommands::addFixedValue);
    connect(a->removeFixedValue(), &QAction::triggered, this, &GrammarCommands::removeFixedValue);
    connect(a->selectReferencedGrammar(), &QAction::triggered, this, &GrammarCommands::selectReferencedGrammar);
    // QAction::triggered carries no modifiers, so the keyboard is asked at the moment the action
    // fires.
    connect(a->switchDescription(), &QAction::triggered, this,
            [this] { switchDescription(QGuiApplication::keyboardModifiers()); });
    connect(a->showMessages(), &QAction::triggered, this, &GrammarCommands::showMessages);
    connect(a->emailGrammarAuthor(), &QAction::triggered, this, &GrammarCommands::emailGrammarAuthor);
    connect(a->publish(), &QAction::triggered, this, &GrammarCommands::publish);
    connect(a->showHelp(), &QAction::triggered, this, &GrammarCommands::showHelp);

    GrammarDocument *document = window->document();
    connect(window, &GrammarWindow::infoSheetRequested, this, &GrammarCommands::showInfoSheet);
    connect(document, &GrammarDocument::busyChanged, this, &GrammarCommands::updateActions);
    connect(document, &GrammarDocument::grammarReplaced, this, &GrammarCommands::updateActions);
    // Of the header fields only the e-mail address enters state(), so other header events need no
    // update.
    connect(document, &GrammarDocument::headerChanged, this, [this](int event) {
        if (event == GRAMMAR_CHANGE_EMAIL)
            updateActions();
    });
    // The user's own addresses decide whether the author is offered mail.
    Settings::shared().onChange(QStringLiteral("UserEmail"), this, [this] { updateActions(); });
    watchInspector();
    updateActions();
}

GrammarCommands::~GrammarCommands() = default;

// Runs once, from the constructor, and connects to the models the tables have at that time. The
// tables must therefore have their models already, and a selection model put in later would not be
// heard.
void GrammarCommands::watchInspector()
{
    grammar::InspectorPanes *panes = m_window->inspectorPanes();
    connect(panes, &QStackedWidget::currentChanged, this, &GrammarCommands::updateActions);
    auto watchTable = [this](QTableView *table) {
        if (table == nullptr)
            return;
        connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &GrammarCommands::updateActions);
        QAbstractItemModel *model = table->model();
        // The model is watched besides the selection, since a model reset clears the selection
        // without selectionChanged being emitted.
        connect(model, &QAbstractItemModel::rowsInserted, this, &GrammarCommands::updateActions);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &GrammarCommands::updateActions);
        connect(model, &QAbstractItemModel::modelReset, this, &GrammarCommands::updateActions);
    };
    // elementPane returning null ends the loop, so the panes must be numbered from 0 without gaps.
    for (int row = 0; grammar::ElementPane *pane = panes->elementPane(row); ++row) {
        watchTable(pane->fixedValuesTable());
        if (auto *number = qobject_cast<grammar::NumberPane *>(pane))
            watchTable(number->masksTable());
    }
}

// The pointer is a QPointer, so a sheet deleted elsewhere reads as null and the next call makes
// and connects a new one.
GrammarInfoSheet *GrammarCommands::infoSheet()
{
    if (m_infoSheet == nullptr) {
        m_infoSheet = new GrammarInfoSheet(m_window);
        // The new grammar's window goes once the sheet has.
        connect(m_infoSheet, &GrammarInfoSheet::newGrammarCancelled, m_window, &QWidget::close,
                Qt::QueuedConnection);
    }
    return m_infoSheet;
}

bool GrammarCommands::hasInfoSheet() const
{
    return m_infoSheet != nullptr;
}

// A sheet that is already visible is only raised: its grammar and its new-grammar flag stay as
// they were. The sheet object is made before the grammar is checked, so hasInfoSheet can be true
// although nothing was shown.
void GrammarCommands::showInfoSheet(bool isNew)
{
    GrammarInfoSheet *sheet = infoSheet();
    if (sheet->isVisible()) {
        sheet->raise();
        return;
    }
    if (m_window->hGrammar() == nullptr)
        return;
    sheet->setNewGrammar(isNew);
    sheet->setHGrammar(m_window->hGrammar());
    sheet->showSheet(m_window);
}

void GrammarCommands::addMask()
{
    if (auto *pane = shownPane<grammar::NumberPane>(m_window))
        pane->addMask();
}

void GrammarCommands::editMask()
{
    if (auto *pane = shownPane<grammar::NumberPane>(m_window))
        pane->editMask();
}

void GrammarCommands::removeMask()
{
    if (auto *pane = shownPane<grammar::NumberPane>(m_window))
        pane->removeMask();
}

void GrammarCommands::addFixedValue()
{
    // The pane tells the window's document of the value it added.
    auto *pane = shownPane<grammar::ElementPane>(m_window);
    // An element pane may come without a fixed values table; adding does nothing then.
    if (pane != nullptr && pane->fixedValuesTable() != nullptr)
        pane->addFixedValue();
}

void GrammarCommands::removeFixedValue()
{
    if (auto *pane = shownPane<grammar::ElementPane>(m_window))
        pane->removeFixedValue();
}

void GrammarCommands::selectReferencedGrammar()
{
    if (auto *pane = shownPane<grammar::GrammarRefPane>(m_window))
        pane->chooseReferencedGrammar();
}

// The branch below asks showsDescription after switchPages, so the container must report the page
// it is moving to as soon as the animation starts, not when it ends.
void GrammarCommands::switchDescription(Qt::KeyboardModifiers modifiers)
{
    DescriptionContainer *container = m_window->descriptionContainer();
    container->switchPages(modifiers & Qt::ShiftModifier ? DescriptionContainer::kSlowDurationMs
                                                        : DescriptionContainer::kDurationMs);
    // The description is typed in at once; leaving it commits what was
    // typed before it slides away.
    if (container->showsDescription()) {
        m_window->descriptionView()->setFocus();
    } else {
        m_window->commitDescription();
        m_window->outline()->setFocus();
    }
}

// With 1000 free, a window of 600 becomes 900; with 700 free it becomes 700. A window of 880
// stays, being at least 870. An unknown free height (0) gives 900.
int GrammarCommands::messagesWindowHeight(int height, int available)
{
    if (height >= kTallEnoughHeight)
        return height;
    const int wanted = available > 0 ? qMin(kMessagesWindowHeight, available) : kMessagesWindowHeight;
    // Keeps a window from shrinking: at height 800 with 700 free, wanted is 700 and the result
    // stays 800.
    return qMax(height, wanted);
}

void GrammarCommands::showMessages()
{
    // The window grows first (its top edge stays), so that the pane opens
    // with room for the editor above it.
    QScreen *screen = m_window->screen();
    const QMargins frame = FramePlacement::margins(m_window);
    // QWidget::height leaves out the window frame, so the frame is taken off the screen's free
    // height too. With 1040 free and a frame of 28 above and 0 below, 1012 remains.
    const int available = screen != nullptr ? screen->availableGeometry().height() - frame.top() - frame.bottom() : 0;
    const int height = messagesWindowHeight(m_window->height(), available);
    if (height != m_window->height())
        m_window->animateHeight(height);
    if (MessageDialogController *messages = m_window->document()->messageDialogController())
        messages->showWindow();
}

QString GrammarCommands::currentHelpAnchor() const
{
    const grammar::GrammarNode *node = m_window->inspectorPanes()->node();
    return node != nullptr ? node->helpAnchor() : QString::fromLatin1(kDocumentHelpAnchor);
}

void GrammarCommands::showHelp()
{
    UrlOpener::openHelp(currentHelpAnchor());
}

// The result depends on the grammar's address and on the user's own ones, which is why the
// constructor watches both for changes.
bool GrammarCommands::emailAuthorEnabled() const
{
    return GrammarMail::authorMailEnabled(headerText(m_window->hGrammar(), &GrammarQueryEmail),
                                          UserInfo::emailAddresses());
}

// Checks the address again, as this can be called without the action. Trimming makes an address of
// blanks count as none.
void GrammarCommands::emailGrammarAuthor()
{
    HGRAMMAR h = m_window->hGrammar();
    const QString address = headerText(h, &GrammarQueryEmail).trimmed();
    if (address.isEmpty()) {
        TRACE_INFO("No grammar author email specified - can't send email");
        return;
    }
    UrlOpener::open(GrammarMail::authorMailUrl(address, headerText(h, &GrammarQueryName),
                                               headerText(h, &GrammarQueryAuthor), UserInfo::fullName()));
}

// The grammar's file is made only once an address is known. Without an address or a file nothing
// is opened.
void GrammarCommands::publish()
{
    const QString address = GrammarMail::submissionAddress();
    QByteArray file;
    if (address.isEmpty() || !GrammarMail::grammarFile(m_window->hGrammar(), &file))
        return;
    UrlOpener::open(GrammarMail::submissionUrl(address, file));
}

// Without a document or grammar the remaining fields keep their defaults. The pane tests are
// independent of each other, so a number pane can set both the mask fields and the fixed value
// fields.
GrammarDocumentState GrammarCommands::state() const
{
    GrammarDocumentState s;
    GrammarDocument *document = m_window->document();
    s.hasDocument = document != nullptr && m_window->hGrammar() != nullptr;
    if (!s.hasDocument)
        return s;
    s.writing = document->isBusy();
    s.emailAuthorEnabled = emailAuthorEnabled();
    s.publishAddressSet = !GrammarMail::submissionAddress().isEmpty();
    grammar::InspectorPane *pane = m_window->inspectorPanes()->currentPane();
    if (auto *number = qobject_cast<grammar::NumberPane *>(pane)) {
        s.numberElementShown = true;
        s.maskSelected = hasSelectedRow(number->masksTable());
    }
    if (auto *element = qobject_cast<grammar::ElementPane *>(pane); element && element->fixedValuesTable()) {
        s.fixedValuesShown = true;
        s.fixedValueSelected = hasSelectedRow(element->fixedValuesTable());
    }
    s.grammarReferenceShown = qobject_cast<grammar::GrammarRefPane *>(pane) != nullptr;
    return s;
}

// Works out the whole state each time, so it can serve as the slot for signals with quite
// different arguments, which Qt drops here.
void GrammarCommands::updateActions()
{
    m_actions->update(state());
}

} // namespace vx::window
