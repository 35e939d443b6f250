// The inspector of the grammar window: one pane for structures and one per
// element kind, each a form whose controls a NodeBinder ties to the
// properties of the selected node.  InspectorPanes stacks them and shows the pane of the
// node it is given, as the outline selection chooses it.
#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <initializer_list>

#include "grammar/grammarnode.h"
#include "grammar/nodebinder.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace vx::grammar {

class FixedValuesModel;
class GrammarNode;
class MaskPanel;
class MasksModel;

// A form over one node: the base of every pane.
class InspectorPane : public QWidget {
    Q_OBJECT

public:
    explicit InspectorPane(QWidget *parent = nullptr);

    virtual void setNode(GrammarNode *node);
    GrammarNode *node() const;
    NodeBinder *binder() const { return m_binder; }

    // One row of a pane: a property, shown by the control its row in the
    // property table names (propInfo) or by `control`.
    struct PaneRow {
        PaneRow(Prop p, Control c = Control::None) : prop(p), control(c) {}
        Prop prop;
        Control control;
    };

protected:
    // A row a pane adds its own way, for what no table row can show.
    struct SpecialRow {
        Prop prop;
        std::function<void()> add;
    };
    // Adds the rows in order, the special ones their own way.
    void addRows(std::initializer_list<PaneRow> rows, const QList<SpecialRow> &specials = {});
    // One row from the property table: the control bound to `prop`, named
    // after it (propName), labelled with its label (propLabel), also its
    // accessible name; beside it the box of its inherited partner, named
    // after that and "<label> inherited", which disables the control while
    // ticked; enabled by the row's flags, read again on the row's notices.
    QWidget *addProp(Prop prop, Control control = Control::None);

    // A text area bound to `prop`, named after it.
    QPlainTextEdit *addPlainText(Prop prop);
    // Puts the box of the inherited partner of `prop` beside the control
    // and disables the control while the box is ticked.
    QCheckBox *addInheritedBox(QWidget *control, Prop prop);
    void addRow(const QString &words, QWidget *field);
    // A row under the form's fields (no label) named `name`, for buttons.
    QHBoxLayout *addButtonRow(const QString &name);

    QFormLayout *form() const { return m_form; }

private:
    NodeBinder *m_binder;
    QFormLayout *m_form;
};

class StructurePane : public InspectorPane {
    Q_OBJECT

public:
    explicit StructurePane(QWidget *parent = nullptr);
};

// The pane of an element kind: rows of the property table, with the
// fixed-value table where the fixed values are; the kinds below add rows
// no table row can show.
class ElementPane : public InspectorPane {
    Q_OBJECT

public:
    // `objectName` as in the element pane table ("binaryPane", ...).
    ElementPane(const QString &objectName, QWidget *parent = nullptr);
    // The pane of a kind that shows only rows of the property table.
    ElementPane(const QString &objectName, const QString &accessibleName, std::initializer_list<PaneRow> rows,
                QWidget *parent = nullptr);

    void setNode(GrammarNode *node) override;
    // The pane's fixed-value table (nullptr for kinds without one).
    QTableView *fixedValuesTable() const { return m_fixedValuesTable; }
    FixedValuesModel *fixedValues() const { return m_fixedValues; }
    // Adds a fixed value for the element's kind (a signed or unsigned 0,
    // an empty text, empty data) and opens its name for typing.
    void addFixedValue();
    // Removes the selected fixed value.
    void removeFixedValue();

Q_SIGNALS:
    // A fixed value was added without the grammar's listeners hearing of
    // it (an empty placeholder changes no mapping); a change all the same.
    void addedUnannounced();

protected:
    // The rows with the fixed-value table where the fixed values are.
    void addElementRows(std::initializer_list<PaneRow> rows, QList<SpecialRow> specials = {});

private:
    // The fixed-value table with its buttons and its inherited box.
    void addFixedValuesRows();

    FixedValuesModel *m_fixedValues = nullptr;
    QTableView *m_fixedValuesTable = nullptr;
};

// The kinds with rows of their own, in the order of the pane table.
class NumberPane : public ElementPane {
    Q_OBJECT
public:
    explicit NumberPane(QWidget *parent = nullptr);

    void setNode(GrammarNode *node) override;
    QTableView *masksTable() const { return m_masksTable; }
    // The mask sheet, made on first use.
    MaskPanel *maskPanel();
    // Opens the mask sheet on a new mask, or on the selected one.
    void addMask();
    void editMask();
    void removeMask();

private:
    void addMasksRows();

    MasksModel *m_masks = nullptr;
    QTableView *m_masksTable = nullptr;
    QPointer<MaskPanel> m_maskPanel;
};
class GrammarRefPane : public ElementPane {
    Q_OBJECT
public:
    explicit GrammarRefPane(QWidget *parent = nullptr);

    // The folder of the installed grammars, where the file dialog of the
    // "Choose..." button opens; the program sets it once (the catalogue
    // knows it), and without it the dialog opens where it last was.
    static void setGrammarFolder(std::function<QString()> folder);
    // Asks for a grammar file and makes its path the referenced file name
    // when the answer comes; the window goes on meanwhile.
    void chooseReferencedGrammar();

private:
    // The file name with the button that chooses it, in one row.
    void addFileNameRow();
};
class ScriptPane : public ElementPane {
    Q_OBJECT
public:
    explicit ScriptPane(QWidget *parent = nullptr);
};

// The element pane that shows an element type: 0 binary, 1 number, 2
// offset, 3 string, 4 structure reference, 5 grammar reference, 6 script,
// 7 custom; -1 for a type without pane.
int elementPaneForType(int elementType);

// Makes the pane for a node (a structure or an element of any kind with a
// pane) and binds it; nullptr for another node.
InspectorPane *makeInspectorPane(GrammarNode *node, QWidget *parent = nullptr);

// Every pane stacked; setNode() binds the node's pane and shows it (an
// empty page without node).  Only the shown pane is bound.
class InspectorPanes : public QStackedWidget {
    Q_OBJECT

public:
    explicit InspectorPanes(QWidget *parent = nullptr);

    void setNode(GrammarNode *node);
    GrammarNode *node() const;
    // The shown pane; nullptr while the empty page shows.
    InspectorPane *currentPane() const;
    StructurePane *structurePane() const { return m_structurePane; }
    // The pane of the pane table's row.
    ElementPane *elementPane(int row) const;

    // The shown pane's sizes: a short pane does not take the height of the
    // tallest, so its rows stay together and nothing scrolls needlessly.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The width the widest pane wants: what a window showing any of them
    // without a sideways scroll needs.
    int widestPaneWidth() const;

Q_SIGNALS:
    // A pane added something the grammar's listeners did not hear of.
    void addedUnannounced();

private:
    QWidget *m_empty;
    StructurePane *m_structurePane;
    QList<ElementPane *> m_elementPanes;
};

} // namespace vx::grammar
