/*
 * Creates the actions of one window and switches them on and off as the window's state changes.
 * The groups share one pattern: a static enabledFor() turns a state struct into a struct of flags,
 * and update() applies those flags to the actions. Neither remembers an earlier state, so the
 * caller passes a complete state each time and calls update() again after a change. The flags
 * start out false, so a command is off unless a rule turns it on. Undo and Redo are the exception:
 * they are created here, but update() leaves them alone.
 */
#include "actions/windowactions.h"

#include "actions/menuaction.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>

namespace vx {

// ---- File ----------------------------------------------------------------------

FileActions::FileActions(QObject *parent)
    : QObject(parent),
      m_close(makeMenuAction(this, "performClose", QT_TRANSLATE_NOOP("VantorixIt", "&Close"), QKeySequence::Close,
                             "Ctrl+W")),
      m_save(makeMenuAction(this, "saveDocument", QT_TRANSLATE_NOOP("VantorixIt", "&Save"), QKeySequence::Save)),
      m_saveAs(makeMenuAction(this, "saveDocumentAs", QT_TRANSLATE_NOOP("VantorixIt", "Save &As..."), QKeySequence::SaveAs,
                              "Ctrl+Shift+S")),
      m_revert(makeMenuAction(this, "revertDocumentToSaved", QT_TRANSLATE_NOOP("VantorixIt", "&Revert to Saved"))),
      m_pageSetup(makeMenuAction(this, "runPageLayout", QT_TRANSLATE_NOOP("VantorixIt", "Page Set&up..."))),
      m_print(makeMenuAction(this, "printDocument", QT_TRANSLATE_NOOP("VantorixIt", "&Print..."), QKeySequence::Print))
{
}

// Close and Page Setup need only a document. For a modified document whose file is being written,
// with no print job running, Close, Page Setup and Print are on while Save, Save As and Revert are
// off.
FileEnabled FileActions::enabledFor(const FileState &state)
{
    FileEnabled on;
    on.close = state.hasDocument;
    // One write or read of the document's files at a time; Close waits for
    // the running one.
    on.save = state.hasDocument && !state.writing;
    // Save and Save As do not look at `modified`, so an unchanged document can be saved too; only
    // Revert needs something to go back from.
    on.saveAs = state.hasDocument && !state.writing;
    on.revert = state.hasDocument && state.modified && !state.writing;
    // One print job a document at a time; Page Setup changes only what the
    // next one takes.
    on.pageSetup = state.hasDocument;
    // Writing does not block printing, nor printing a save: each flag holds back only its own
    // commands.
    on.print = state.hasDocument && !state.printing;
    return on;
}

// Applies the answer of enabledFor() and decides nothing itself, so a new rule belongs there,
// where it can be checked without any QAction.
void FileActions::update(const FileState &state)
{
    const FileEnabled on = enabledFor(state);
    m_close->setEnabled(on.close);
    m_save->setEnabled(on.save);
    m_saveAs->setEnabled(on.saveAs);
    m_revert->setEnabled(on.revert);
    m_pageSetup->setEnabled(on.pageSetup);
    m_print->setEnabled(on.print);
}

// ---- Edit ----------------------------------------------------------------------

EditActions::EditActions(QObject *parent)
    : QObject(parent), m_undo(makeMenuAction(this, "undo", QT_TRANSLATE_NOOP("VantorixIt", "&Undo"), QKeySequence::Undo)),
      m_redo(makeMenuAction(this, "redo", QT_TRANSLATE_NOOP("VantorixIt", "&Redo"), QKeySequence::Redo, "Ctrl+Shift+Z")),
      m_cut(makeMenuAction(this, "cut", QT_TRANSLATE_NOOP("VantorixIt", "Cu&t"), QKeySequence::Cut)),
      m_copy(makeMenuAction(this, "copy", QT_TRANSLATE_NOOP("VantorixIt", "&Copy"), QKeySequence::Copy)),
      m_paste(makeMenuAction(this, "paste", QT_TRANSLATE_NOOP("VantorixIt", "&Paste"), QKeySequence::Paste)),
      m_delete(makeMenuAction(this, "delete", QT_TRANSLATE_NOOP("VantorixIt", "&Delete"), QKeySequence::Delete)),
      m_selectAll(makeMenuAction(this, "selectAll", QT_TRANSLATE_NOOP("VantorixIt", "Select &All"), QKeySequence::SelectAll)),
      // The Insert key toggles the mode inside the hex view itself; the
      // menu item carries no key of its own, so the key never toggles twice.
      m_toggleInsertMode(makeMenuAction(this, "toggleInsertMode", QT_TRANSLATE_NOOP("VantorixIt", "&Insert Mode"))),
      m_showSelection(makeMenuAction(this, "showSelection", QT_TRANSLATE_NOOP("VantorixIt", "S&how Selection")))
{
    // Only a checkable action can show the tick that update() sets.
    m_toggleInsertMode->setCheckable(true);
}

// With a document, a selection to copy and a write going on, Copy stays on while Cut is off. When
// the write ends and update() runs again, Cut comes back, provided copyAvailable still holds.
EditEnabled EditActions::enabledFor(const EditState &state)
{
    EditEnabled on;
    // Returning the defaults here also clears the tick, so flags left over from an earlier
    // document have no effect.
    if (!state.hasDocument)
        return on;
    // While its file is written the document refuses edits; copying reads.
    on.cut = state.copyAvailable && !state.writing;
    // Cut and Copy share one availability flag; the write is what sets them apart.
    on.copy = state.copyAvailable;
    on.paste = state.pasteAvailable && !state.writing;
    on.del = state.deleteAvailable && !state.writing;
    on.selectAll = state.bytesPresent;
    // An empty file can only be typed into: the mode stays insert.  The
    // mode changes no bytes, so a write going on leaves it alone.
    on.toggleInsertMode = state.bytesPresent;
    // The tick does not depend on the item being enabled: an empty file in insert mode shows a
    // disabled item that is still ticked.
    on.insertModeTicked = state.insertMode;
    on.showSelection = state.hasSelection;
    return on;
}

// Undo and Redo are missing here on purpose: setting them too would compete with the undo manager
// that drives them.
void EditActions::update(const EditState &state)
{
    const EditEnabled on = enabledFor(state);
    m_cut->setEnabled(on.cut);
    m_copy->setEnabled(on.copy);
    m_paste->setEnabled(on.paste);
    m_delete->setEnabled(on.del);
    m_selectAll->setEnabled(on.selectAll);
    m_toggleInsertMode->setEnabled(on.toggleInsertMode);
    // When the value changes, setChecked() emits toggled() but not triggered(). Connect the
    // command to triggered(), because a slot on toggled() would also run when this line merely
    // brings the tick up to date.
    m_toggleInsertMode->setChecked(on.insertModeTicked);
    m_showSelection->setEnabled(on.showSelection);
}

// ---- Navigation ------------------------------------------------------------------

NavigationActions::NavigationActions(QObject *parent)
    : QObject(parent),
      m_find(makeMenuAction(this, "performFindPanelAction", QT_TRANSLATE_NOOP("VantorixIt", "&Find..."), QKeySequence::Find)),
      m_findNext(makeMenuAction(this, "findNext", QT_TRANSLATE_NOOP("VantorixIt", "Find &Next"), QKeySequence::FindNext,
                                "Ctrl+G")),
      m_findPrevious(makeMenuAction(this, "findPrevious", QT_TRANSLATE_NOOP("VantorixIt", "Find Pre&vious"),
                                    QKeySequence::FindPrevious, "Ctrl+Shift+G")),
      m_findUsingSelection(makeMenuAction(this, "findUsingSelection",
                                          QT_TRANSLATE_NOOP("VantorixIt", "Find using &selection..."),
                                          QKeySequence::UnknownKey, "Ctrl+E")),
      m_gotoPosition(makeMenuAction(this, "gotoPosition", QT_TRANSLATE_NOOP("VantorixIt", "&Go to Position..."),
                                QKeySequence::UnknownKey, "Ctrl+L")),
      m_nextPane(makeMenuAction(this, "selectNextPane", QT_TRANSLATE_NOOP("VantorixIt", "Ne&xt Pane"),
                                QKeySequence::UnknownKey, "F6")),
      m_previousPane(makeMenuAction(this, "selectPreviousPane", QT_TRANSLATE_NOOP("VantorixIt", "&Previous Pane"),
                                    QKeySequence::UnknownKey, "Shift+F6"))
{
}

// In a document with bytes and find hits but no selection, everything is on except Find using
// Selection. In an empty document without hits, only the two pane commands remain.
NavigationEnabled NavigationActions::enabledFor(const NavigationState &state)
{
    NavigationEnabled on;
    on.find = state.hasDocument && state.hasBytes;
    on.gotoPosition = state.hasDocument && state.hasBytes;
    on.panes = state.hasDocument;
    // This follows the hits listed, not the bytes, so Find Next stays off until a search has found
    // something.
    on.findNext = state.hasDocument && state.hasFindHits;
    on.findUsingSelection = state.hasDocument && state.hasBytes && state.hasSelection;
    return on;
}

void NavigationActions::update(const NavigationState &state)
{
    const NavigationEnabled on = enabledFor(state);
    m_find->setEnabled(on.find);
    m_findNext->setEnabled(on.findNext);
    // Find Previous has no flag of its own: both directions walk the same hits, so they are on or
    // off together.
    m_findPrevious->setEnabled(on.findNext);
    m_findUsingSelection->setEnabled(on.findUsingSelection);
    m_gotoPosition->setEnabled(on.gotoPosition);
    // Both pane commands share one flag in the same way.
    m_nextPane->setEnabled(on.panes);
    m_previousPane->setEnabled(on.panes);
}

// ---- Grammar ----------------------------------------------------------------------

GrammarActions::GrammarActions(QObject *parent)
    : QObject(parent), m_parse(new QAction(tr("Parse"), this)), m_processResults(new QAction(tr("Process Results"), this)),
      m_exportResultsToText(new QAction(tr("As &Text..."), this)), m_exportResultsToXML(new QAction(tr("As &XML..."), this))
{
    // These actions are built directly rather than by makeMenuAction(), so their names, shortcut
    // and first enabled state are set by hand here.
    m_parse->setObjectName(QStringLiteral("parseToolbarItem"));
    m_parse->setToolTip(tr("Map the file again with the grammar"));
    m_parse->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    // Each window has a Parse action of its own with the same key. The window context makes Ctrl+R
    // act in the active window instead of being ambiguous between them.
    m_parse->setShortcutContext(Qt::WindowShortcut);
    m_processResults->setObjectName(QStringLiteral("ProcessResultsToolbarItem"));
    m_processResults->setToolTip(tr("Process the parsing results using the selected script."));
    m_exportResultsToText->setObjectName(QStringLiteral("exportResultsToText"));
    m_exportResultsToXML->setObjectName(QStringLiteral("exportResultsToXML"));
    // A new QAction starts enabled, so without this loop the commands could be used before the
    // first update().
    for (QAction *action : {m_parse, m_processResults, m_exportResultsToText, m_exportResultsToXML})
        action->setEnabled(false);
}

// With a grammar and nothing changed since the last run, Parse is off. An edit sets fileChanged
// and turns it on; a write then holds it off until the write is over. Without a grammar no change
// is enough.
GrammarEnabled GrammarActions::enabledFor(const GrammarState &state)
{
    GrammarEnabled on;
    // A new run only makes sense when something it depends on changed.
    // A run's scripts may edit the bytes, which the document refuses while
    // its file is written.
    on.parse = state.hasGrammar && (state.grammarChanged || state.fileChanged || state.debugOutputChanged) &&
               !state.writing;
    // No result script can be chosen yet.
    on.processResults = false;
    // Results must both exist and be on show, and must not be about to change: a run in progress
    // blocks the export even while older results are still displayed.
    on.exportResults = state.resultsShown && state.hasResults && !state.runInProgress && !state.writing;
    return on;
}

void GrammarActions::update(const GrammarState &state)
{
    const GrammarEnabled on = enabledFor(state);
    m_parse->setEnabled(on.parse);
    m_processResults->setEnabled(on.processResults);
    // Text and XML export the same results, so one flag serves both.
    m_exportResultsToText->setEnabled(on.exportResults);
    m_exportResultsToXML->setEnabled(on.exportResults);
}

// ---- Panels ----------------------------------------------------------------------

PanelActions::PanelActions(QObject *parent)
    : QObject(parent),
      m_showDataPanel(makeMenuAction(this, "showDataPanel", QT_TRANSLATE_NOOP("VantorixIt", "&Data Panel"))),
      m_showHistogram(makeMenuAction(this, "showHistogram", QT_TRANSLATE_NOOP("VantorixIt", "&Histogram"))),
      m_showCodepageCompareDialog(
          makeMenuAction(this, "showCodepageCompareDialog", QT_TRANSLATE_NOOP("VantorixIt", "&Compare Code Pages")))
{
}

// The three panels follow the same condition today but keep separate flags, so one can get a rule
// of its own without touching update().
PanelEnabled PanelActions::enabledFor(const PanelState &state)
{
    // Every panel also shows an empty file (as empty rows, a flat graph).
    PanelEnabled on;
    on.dataPanel = state.hasDocument;
    on.histogram = state.hasDocument;
    on.codepageCompare = state.hasDocument;
    return on;
}

void PanelActions::update(const PanelState &state)
{
    const PanelEnabled on = enabledFor(state);
    m_showDataPanel->setEnabled(on.dataPanel);
    m_showHistogram->setEnabled(on.histogram);
    m_showCodepageCompareDialog->setEnabled(on.codepageCompare);
}

// ---- Structure ------------------------------------------------------------------

GrammarEditActions::GrammarEditActions(QObject *parent)
    : QObject(parent),
      m_addStructure(makeMenuAction(this, "addStructure", QT_TRANSLATE_NOOP("VantorixIt", "&Add Structure"))),
      m_removeStructure(makeMenuAction(this, "removeStructure", QT_TRANSLATE_NOOP("VantorixIt", "&Remove Structure"))),
      m_addStructureElement(makeMenuAction(this, "addStructureElement", QT_TRANSLATE_NOOP("VantorixIt", "Add &Element..."))),
      m_removeStructureElement(
          makeMenuAction(this, "removeStructureElement", QT_TRANSLATE_NOOP("VantorixIt", "Re&move Element")))
{
}

// With a node selected that is neither a structure element nor a removable structure, Add
// Structure and Add Element are on and both Remove commands are off.
GrammarEditEnabled GrammarEditActions::enabledFor(const GrammarEditState &state)
{
    GrammarEditEnabled on;
    // Selection flags count for nothing without a document, so leftover ones cannot enable a
    // command.
    if (!state.hasDocument)
        return on;
    // Adding a structure needs no selection, unlike the three commands below.
    on.addStructure = true;
    // The flag excludes the start structure, so selecting that one leaves Remove Structure off.
    on.removeStructure = state.nonStartStructureIsSelected;
    on.addStructureElement = state.nodeIsSelected;
    on.removeStructureElement = state.structureElementIsSelected;
    return on;
}

// Call this when the outline's selection changes as well as when the document does, since three of
// the four flags come from the selection.
void GrammarEditActions::update(const GrammarEditState &state)
{
    const GrammarEditEnabled on = enabledFor(state);
    m_addStructure->setEnabled(on.addStructure);
    m_removeStructure->setEnabled(on.removeStructure);
    m_addStructureElement->setEnabled(on.addStructureElement);
    m_removeStructureElement->setEnabled(on.removeStructureElement);
}

} // namespace vx
