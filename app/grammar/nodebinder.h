// Ties the controls of an inspector pane to the properties of one grammar
// node.  A control reads its property when the node is set, after the
// property's did notice and after every write the binder makes; it writes
// only on the user's commit (editing finished on a changed field, an item
// chosen, a box clicked, a colour chosen), once, and a read never writes
// back, so no notice can start an echo.  Controls can be enabled by
// properties of the node (an inherited flag, LengthEnabled ...),
// re-evaluated after every notice.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include "grammar/nodeproperty.h"

#include <functional>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace vx::grammar {

class GrammarNode;

class NodeBinder : public QObject {
    Q_OBJECT

public:
    using Predicate = std::function<bool(const GrammarNode &)>;
    using Entries = std::function<QStringList(const GrammarNode &)>;

    explicit NodeBinder(QObject *parent = nullptr);

    // Binds every control to `node` (nullptr: empties and disables them).
    // The node's deletion unbinds it.
    void setNode(GrammarNode *node);
    GrammarNode *node() const { return m_node; }

    // A text field: the property's value as text; writes the text.
    void bindText(QLineEdit *edit, Prop prop);
    // A text area, written when it loses the focus after a change.
    void bindPlainText(QPlainTextEdit *edit, Prop prop);
    // A check box: the property's flag.
    void bindCheck(QAbstractButton *box, Prop prop);
    // A pop-up whose position is the property's value (the structure's repeat
    // count element, the endian entries ...).  `entries` (optional) fills
    // the pop-up anew on each read.
    void bindIndex(QComboBox *box, Prop prop, Entries entries = {});
    // A pop-up whose items carry the property's values as item data.
    void bindData(QComboBox *box, Prop prop);
    // A pop-up whose chosen entry's text is the property's value (base structure,
    // code page ...); editable pop-ups also commit typed text.
    void bindEntryText(QComboBox *box, Prop prop, Entries entries);
    // A button that shows the property's colour and opens the colour panel
    // without waiting; the chosen colour is written when it comes, unless
    // another node is bound by then.
    void bindColor(QAbstractButton *button, Prop prop);

    // The control is enabled only while the predicate holds (and a node is set).
    void setEnabledBy(QWidget *control, Predicate predicate);
    // Enabled while the node's flag `prop` is true, or false when `invert`.
    void setEnabledByProp(QWidget *control, Prop prop, bool invert = false);
    // The control reads again after these properties' did notices as well.
    void alsoReadOn(QWidget *control, const QList<Prop> &props);

    // Reads every control again and re-evaluates the enabling.
    void readAll();

    // Writes a value the program chose for the user (a file picked in a
    // dialog) as the user's commit of the property: once, then every
    // control reads again.
    void commit(Prop prop, const QVariant &value);

    // The colour a colour button shows (a dynamic property of the button).
    static constexpr const char *kColorProperty = "vxColor";

Q_SIGNALS:
    // After each write the binder made.
    void committed(vx::grammar::Prop prop);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Kind { Text, PlainText, Check, Index, Data, EntryText, Color };
    struct Binding {
        Kind kind;
        QPointer<QWidget> control;
        Prop prop;
        QList<Prop> readOn;
        Entries entries;
    };

    Binding *add(Kind kind, QWidget *control, Prop prop, Entries entries = {});
    Binding *bindingOf(QObject *control);
    void read(Binding &b);
    void write(Prop prop, const QVariant &value);
    void noticed(Prop prop);
    void updateEnabled();

    QPointer<GrammarNode> m_node;
    QList<Binding> m_bindings;
    QHash<QWidget *, Predicate> m_enabling;
    QList<QMetaObject::Connection> m_nodeConnections;
    int m_reading = 0;
};

} // namespace vx::grammar
