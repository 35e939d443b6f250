// Turning bytes of the hex view into a new grammar element.  After a run,
// bytes no element claims show as unused elements or as the tail of a
// structure; on a selected byte there the context menu offers "Insert" with
// the element kinds.  Choosing one prepares a core element of that kind (a
// unique bracketed name, the selection's length, for numbers the selected
// bytes as a proposed fixed value, for strings a proposed layout) and hands
// it with the place of insertion to the new-element panel, which names,
// colours and inserts it; the grammar's notices then reach the grammar's
// window (which selects the element) and the documents that map with it.
//
// The chain of results under the clicked byte is kept, with a reference to
// the results it belongs to, from the moment the menu is built until a
// command used it or the view's results were replaced (then a command
// finds nothing and beeps, as after a caret move).  Insertion
// goes into the document's grammar only: results whose objects are no
// longer the grammar's own (the grammar changed and no run followed) are
// refused with a message.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "basetypes.h"
#include "elementstring.h"
#include "ownership.h"
#include "document/documentservices.h"
#include "results/resultstack.h"

class QMenu;

namespace vx::grammar {
class GrammarArray;
class NewElementPanel;
} // namespace vx::grammar

namespace vx::document {
class OpenedGrammars;
}

namespace vx {

class HexView;

class ElementInserter : public QObject {
    Q_OBJECT
public:
    explicit ElementInserter(HexView &view);
    ~ElementInserter() override;

    // The document's grammar array (the structures menus, the suspended
    // notices); nullptr: no grammar, nothing to insert into.
    void setGrammarArray(grammar::GrammarArray *array);
    grammar::GrammarArray *grammarArray() const;
    // The document's list of opened grammars: elements go only into a
    // grammar still open there (nullptr: no list, every grammar counts).
    void setOpenedGrammars(const document::OpenedGrammars *opened);

    // Whether a context menu opened over `byte` offers "Insert": results
    // are held, the byte is selected, and the innermost result there is a
    // structure's unused end or an unused element.
    bool offersInsertAt(qint64 byte) const;
    // Adds the "Insert" item to a context menu opened over `byte` when it
    // is offered, and keeps the chain of results there for its commands.
    void addInsertItem(QMenu *menu, qint64 byte);
    // Keeps the chain of results at `byte` for the next command, as building
    // the menu does.
    void takeResultStackAt(qint64 byte);
    // Forgets that chain (the view's results were replaced, or a command
    // used it), with the reference to its results.
    void dropResultStack();

    // The command of every kind: prepares an element of `kind` (for offsets
    // and structure references `name` names the structure, for custom
    // elements `script` is its script) and shows the panel.  False when it
    // ended without the panel (with a beep or a message).
    bool addStructureElement(int kind, const QString &name = QString(), HSCRIPT script = nullptr);

    // The panel of this view, made on the first insertion.
    grammar::NewElementPanel *panel() const;

    // ---- The proposals, for the table tests ------------------------------------
    // A number's size for a selection of `length` bytes: 8, 4, 3, 2 or 1.
    static int proposedNumberSize(qint64 length);
    // The layout of a string over the selected bytes: `first`, `beforeLast`
    // and `last` are the selection's first, last but one and last bytes.
    static STRING_TYPE proposedStringLayout(qint64 size, int first, int beforeLast, int last, bool multiByte);
    // Where the panel's frame goes (`panel` its size with the frame):
    // centred on the pointer, inside the screen.
    static QPoint panelTopLeft(const QPoint &pointer, const QSize &panel, const QRect &available);

private:
    struct Prepared;
    bool prepare(int kind, const QString &name, HSCRIPT script, Prepared &out);
    void showPanel(Prepared &prepared);
    void refuse(const QString &problem);
    bool grammarIsOpen(HGRAMMAR hGrammar) const;

    HexView &m_view;
    QPointer<grammar::GrammarArray> m_array;
    QPointer<const document::OpenedGrammars> m_opened;
    QPointer<grammar::NewElementPanel> m_panel;
    // What the last menu was built over.
    Ref<HRESULTS> m_results;
    results::ResultStack m_stack;
    qint64 m_byteUnderMouse = 0;
};

} // namespace vx
