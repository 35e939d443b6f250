/*
 * Makes the commands of a grammar window and switches them on and off. The window describes its
 * situation in a GrammarDocumentState and calls update(), which lets enabledFor() work out the
 * flags and copies them to the actions. No earlier state is remembered, so each call must pass the
 * complete state, not just what changed.
 */
#include "actions/grammardocumentactions.h"

#include "actions/menuaction.h"
#include "actions/programactions.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>

namespace vx {

// The actions are children of this group and are deleted with it. They start disabled and stay so
// until the first update() with a document.
GrammarDocumentActions::GrammarDocumentActions(QObject *parent)
    : QObject(parent),
      m_showGrammarInfo(makeMenuAction(this, "showGrammarInfo", QT_TRANSLATE_NOOP("VantorixIt", "Grammar &Information..."),
                                       QKeySequence::UnknownKey, "Ctrl+Shift+I")),
      m_addMask(makeMenuAction(this, "addMask", QT_TRANSLATE_NOOP("VantorixIt", "&Add Mask..."))),
      m_editMask(makeMenuAction(this, "editMask", QT_TRANSLATE_NOOP("VantorixIt", "&Edit Mask..."))),
      m_removeMask(makeMenuAction(this, "removeMask", QT_TRANSLATE_NOOP("VantorixIt", "&Remove Mask"))),
      m_addFixedValue(makeMenuAction(this, "addFixedValue", QT_TRANSLATE_NOOP("VantorixIt", "Add &Fixed Value"))),
      m_removeFixedValue(
          makeMenuAction(this, "removeFixedValue", QT_TRANSLATE_NOOP("VantorixIt", "Remove Fi&xed Value"))),
      m_selectReferencedGrammar(makeMenuAction(this, "selectReferencedGrammar",
                                               QT_TRANSLATE_NOOP("VantorixIt", "&Choose Referenced Grammar..."))),
      m_switchDescription(makeMenuAction(this, "switchDescription",
                                         QT_TRANSLATE_NOOP("VantorixIt", "S&witch Description"),
                                         QKeySequence::UnknownKey, "Ctrl+Alt+D")),
      m_showMessages(makeMenuAction(this, "showMessages", QT_TRANSLATE_NOOP("VantorixIt", "Show &Messages"),
                                    QKeySequence::UnknownKey, "Ctrl+Alt+M")),
      m_emailGrammarAuthor(makeMenuAction(this, "emailGrammarAuthor",
                                          QT_TRANSLATE_NOOP("VantorixIt", "Mail to Grammar Au&thor..."))),
      m_publish(makeMenuAction(this, "publish", QT_TRANSLATE_NOOP("VantorixIt", "S&ubmit Grammar..."))),
      m_showHelp(ProgramActions::makeHelpAction(this))
{
    m_showHelp->setEnabled(false);
}

// Written out by hand: an action added to the group must also be entered here, in enabledFor() and
// in update().
QList<QAction *> GrammarDocumentActions::all() const
{
    return {m_showGrammarInfo,   m_addMask,           m_editMask,       m_removeMask,
            m_addFixedValue,     m_removeFixedValue,  m_selectReferencedGrammar,
            m_switchDescription, m_showMessages,      m_emailGrammarAuthor,
            m_publish,           m_showHelp};
}

GrammarDocumentEnabled GrammarDocumentActions::enabledFor(const GrammarDocumentState &state)
{
    GrammarDocumentEnabled on;
    // All flags default to false, so without a document every command is off, help included.
    if (!state.hasDocument)
        return on;
    // The grammar is written by the sheets and the inspector's commands;
    // the file queue reads the grammar's file meanwhile, and a read
    // replaces the grammar they would write to.
    const bool editable = !state.writing;
    // While the file queue is busy the editing commands are off whatever is selected. With a
    // number element shown, a mask selected and writing set, editMask is false but
    // switchDescription stays true; once writing is cleared, editMask is true.
    on.showGrammarInfo = editable;
    on.addMask = editable && state.numberElementShown;
    // A selected mask alone isn't enough: the number element it belongs to must be shown as well.
    // Fixed values follow the same rule below.
    on.editMask = editable && state.numberElementShown && state.maskSelected;
    on.removeMask = editable && state.numberElementShown && state.maskSelected;
    on.addFixedValue = editable && state.fixedValuesShown;
    on.removeFixedValue = editable && state.fixedValuesShown && state.fixedValueSelected;
    on.selectReferencedGrammar = editable && state.grammarReferenceShown;
    // The panes, the mail command and the help don't depend on the file queue, so they stay usable
    // during a write.
    on.switchDescription = true;
    on.showMessages = true;
    on.emailGrammarAuthor = state.emailAuthorEnabled;
    // Submitting needs the address and also waits for the file queue.
    on.publish = state.publishAddressSet && editable;
    on.showHelp = true;
    return on;
}

// Safe to call on every change of state, as setEnabled() with an unchanged value sends no signal.
void GrammarDocumentActions::update(const GrammarDocumentState &state)
{
    const GrammarDocumentEnabled on = enabledFor(state);
    m_showGrammarInfo->setEnabled(on.showGrammarInfo);
    m_addMask->setEnabled(on.addMask);
    m_editMask->setEnabled(on.editMask);
    m_removeMask->setEnabled(on.removeMask);
    m_addFixedValue->setEnabled(on.addFixedValue);
    m_removeFixedValue->setEnabled(on.removeFixedValue);
    m_selectReferencedGrammar->setEnabled(on.selectReferencedGrammar);
    m_switchDescription->setEnabled(on.switchDescription);
    m_showMessages->setEnabled(on.showMessages);
    m_emailGrammarAuthor->setEnabled(on.emailGrammarAuthor);
    m_publish->setEnabled(on.publish);
    m_showHelp->setEnabled(on.showHelp);
}

} // namespace vx
