// The panel that completes an element the hex view prepared from the bytes
// under the pointer or from the selection: the user names it, may give it a
// colour and may keep the selected bytes as its fixed value, and Add inserts
// it into its structure at the byte position it came from.
//
// The panel owns what it was handed until Add or Cancel: the prepared
// element and the proposed fixed value (references passed on to it), and
// counted references of its own to the receiving structure, to the element
// it splits and to their grammar, so that nothing it points at goes while
// it is open.  Handing it new ones while it is open lets go of the old ones
// first.  Add refuses, says why and closes as Cancel does when the
// structure has left its grammar (or the split element its structure), or
// when the grammar's document has closed: the element would otherwise go
// into a grammar nobody can see or save.  Other refusals (a name another
// element of the structure has) beep and leave the panel open, so the user
// can change the name.
//
// Window thread only; the panel never waits for anything.
#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

#include <functional>

#include "basetypes.h"
#include "ownership.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vx::grammar {

class NewElementPanel : public QDialog {
    Q_OBJECT
    Q_PROPERTY(bool fixedValueAvailable READ fixedValueAvailable NOTIFY fixedValueAvailableChanged)
    Q_PROPERTY(bool addFixedValue READ addFixedValue WRITE setAddFixedValue)
    Q_PROPERTY(QString elementName READ elementName WRITE setElementName)
    Q_PROPERTY(QColor elementColor READ elementColor WRITE setElementColor)

public:
    explicit NewElementPanel(QWidget *parent = nullptr);
    ~NewElementPanel() override;

    // ---- What the hex view hands over before showWindow() ----------------------
    void setType(int type) { m_type = type; }
    void setElementSize(quint64 size) { m_size = size; }
    void setPosition(qint64 position) { m_position = position; }
    void setSurroundingStructure(const QString &name) { m_surroundingStructure = name; }
    // The structure that receives the element, and the element of it the
    // new one splits (nullptr: none): the panel takes a reference of each
    // (and one of the structure's grammar); false when one could not be taken.
    bool setHStructure(HSTRUCTURE hStructure);
    bool setHStructureElementSplit(HSTRUCTUREELEMENT hElement);
    // The prepared element and the proposed fixed value: the panel takes
    // over the caller's references.
    void setHStructureElementToAdd(Ref<HSTRUCTUREELEMENT> element);
    void setSkippedBytes(quint64 skipped) { m_skippedBytes = skipped; }
    void setHFixedValue(Ref<HVALUE> value);
    // Whether a grammar is still open in a document (the program's list of
    // opened grammars); without a check every grammar counts as open.
    void setGrammarOpenCheck(std::function<bool(HGRAMMAR)> check) { m_grammarOpen = std::move(check); }

    int type() const { return m_type; }
    quint64 elementSize() const { return m_size; }
    qint64 position() const { return m_position; }
    QString surroundingStructure() const { return m_surroundingStructure; }
    quint64 skippedBytes() const { return m_skippedBytes; }
    HSTRUCTURE hStructure() const { return m_structure.get(); }
    HSTRUCTUREELEMENT hStructureElementSplit() const { return m_split.get(); }
    HSTRUCTUREELEMENT hStructureElementToAdd() const { return m_element.get(); }
    HVALUE hFixedValue() const { return m_fixedValue.get(); }
    bool fixedValueAvailable() const { return m_fixedValue.get() != nullptr; }

    // ---- What the user chooses (kept for the next insertion) -----------------
    bool addFixedValue() const;
    void setAddFixedValue(bool add);
    QString elementName() const;
    void setElementName(const QString &name);
    // Invalid: no colour.
    QColor elementColor() const { return m_color; }
    void setElementColor(const QColor &color);

    // ---- Commands ------------------------------------------------------------
    // Titles the panel after what it adds, shows the prepared element's name
    // selected and shows the panel.
    void showWindow();
    // The title from what was handed over, and the width it needs: before
    // the panel is placed, so that the place is for the size it shows at.
    void fitTitle();
    // Names, colours and inserts the element; true when it went in (the
    // panel is then closed and holds nothing).
    bool addElement();
    // Lets go of everything handed over and closes; the grammar is unchanged.
    void cancel();
    // Lets go of everything handed over (the panel stays as it is).
    void discard();

    // The title for the values handed over.
    QString titleText() const;

    // Whether the structure still sits in the grammar: its chain of
    // enclosing structures, each holding the next through its embedding
    // element, ends at the grammar's root.
    static bool structureIsInGrammar(HSTRUCTURE hStructure, HGRAMMAR hGrammar);

    QLineEdit *nameField() const { return m_nameField; }
    QPushButton *addButton() const { return m_addButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *colorButton() const { return m_colorButton; }
    QPushButton *noColorButton() const { return m_noColorButton; }
    QCheckBox *fixedValueCheckBox() const { return m_fixedValueBox; }
    // The title again inside the panel, whole (a window manager cuts a
    // long title), and why the name was refused (hidden until then).
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *nameProblemLabel() const { return m_nameProblem; }

Q_SIGNALS:
    void fixedValueAvailableChanged(bool available);
    // The element went into its structure (before the panel closed).
    void elementAdded();

protected:
    // Escape and closing the window are Cancel.
    void reject() override;

private:
    void chooseColor();
    void showColor();
    // Refuses Add when the structure or its grammar has gone (see above):
    // the user is told, and the panel closes as Cancel.  True when Add may go on.
    bool targetStillThere();

    int m_type = 0;
    quint64 m_size = 0;
    qint64 m_position = 0;
    QString m_surroundingStructure;
    quint64 m_skippedBytes = 0;
    Ref<HGRAMMAR> m_grammar;
    Ref<HSTRUCTURE> m_structure;
    Ref<HSTRUCTUREELEMENT> m_split;
    Ref<HSTRUCTUREELEMENT> m_element;
    Ref<HVALUE> m_fixedValue;
    std::function<bool(HGRAMMAR)> m_grammarOpen;
    QColor m_color;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_nameProblem = nullptr;

    QLineEdit *m_nameField;
    QPushButton *m_colorButton;
    QPushButton *m_noColorButton;
    QCheckBox *m_fixedValueBox;
    QPushButton *m_cancelButton;
    QPushButton *m_addButton;
};

} // namespace vx::grammar
