#pragma once
// The commands of a grammar window's Grammar menu: the information sheet,
// the masks and fixed values of the element shown in the inspector, the
// grammar a grammar reference names, the description pane, the message
// pane, mail to the grammar's author and the submission of the grammar,
// and the window's help.  As the other groups (windowactions.h), the group
// owns its QActions and decides their enabled state with one pure function
// of the state the window reads from its objects' signals.
#include <QObject>

class QAction;

namespace vx {

struct GrammarDocumentState {
    bool hasDocument = false;
    bool writing = false; // the document's file queue writes or reads the file
    // The grammar names an author's address that is not one of the user's.
    bool emailAuthorEnabled = false;
    // The address grammars are submitted to (a deployment value) is set.
    bool publishAddressSet = false;
    // What the inspector shows: a number element (masks), an element kind
    // with fixed values, a grammar reference; and what its tables select.
    bool numberElementShown = false;
    bool maskSelected = false;
    bool fixedValuesShown = false;
    bool fixedValueSelected = false;
    bool grammarReferenceShown = false;
};
struct GrammarDocumentEnabled {
    bool showGrammarInfo = false;
    bool addMask = false;
    bool editMask = false;
    bool removeMask = false;
    bool addFixedValue = false;
    bool removeFixedValue = false;
    bool selectReferencedGrammar = false;
    bool switchDescription = false;
    bool showMessages = false;
    bool emailGrammarAuthor = false;
    bool publish = false;
    bool showHelp = false;
    bool operator==(const GrammarDocumentEnabled &) const = default;
};

class GrammarDocumentActions : public QObject {
    Q_OBJECT
public:
    explicit GrammarDocumentActions(QObject *parent = nullptr);
    static GrammarDocumentEnabled enabledFor(const GrammarDocumentState &state);
    void update(const GrammarDocumentState &state);

    QAction *showGrammarInfo() const { return m_showGrammarInfo; }
    QAction *addMask() const { return m_addMask; }
    QAction *editMask() const { return m_editMask; }
    QAction *removeMask() const { return m_removeMask; }
    QAction *addFixedValue() const { return m_addFixedValue; }
    QAction *removeFixedValue() const { return m_removeFixedValue; }
    QAction *selectReferencedGrammar() const { return m_selectReferencedGrammar; }
    QAction *switchDescription() const { return m_switchDescription; }
    QAction *showMessages() const { return m_showMessages; }
    QAction *emailGrammarAuthor() const { return m_emailGrammarAuthor; }
    QAction *publish() const { return m_publish; }
    // The window's help (in the Help menu in place of the program's).
    QAction *showHelp() const { return m_showHelp; }
    // Every action of the group, in menu order (the help last).
    QList<QAction *> all() const;

private:
    QAction *m_showGrammarInfo;
    QAction *m_addMask;
    QAction *m_editMask;
    QAction *m_removeMask;
    QAction *m_addFixedValue;
    QAction *m_removeFixedValue;
    QAction *m_selectReferencedGrammar;
    QAction *m_switchDescription;
    QAction *m_showMessages;
    QAction *m_emailGrammarAuthor;
    QAction *m_publish;
    QAction *m_showHelp;
};

} // namespace vx
