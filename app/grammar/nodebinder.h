// Ties the controls of an inspector pane to the keys of one grammar node.
// A control reads its key when the node is set, after the key's did notice
// and after every write the binder makes; it writes only on the user's
// commit (editing finished on a changed field, an item chosen, a box
// clicked, a colour chosen), once, and a read never writes back, so no
// notice can start an echo.  Controls can be enabled by keys of the node
// (an inherited flag, "lengthEnabled" ...), re-evaluated after every notice.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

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

    // A text field: the key's value as text; writes the text.
    void bindText(QLineEdit *edit, const QString &key);
    // A text area, written when it loses the focus after a change.
    void bindPlainText(QPlainTextEdit *edit, const QString &key);
    // A check box: the key's flag.
    void bindCheck(QAbstractButton *box, const QString &key);
    // A pop-up whose position is the key's value (the structure's repeat
    // count element, the endian entries ...).  `entries` (optional) fills
    // the pop-up anew on each read.
    void bindIndex(QComboBox *box, const QString &key, Entries entries = {});
    // A pop-up whose items carry the key's values as item data.
    void bindData(QComboBox *box, const QString &key);
    // A pop-up whose chosen entry's text is the key's value (base structure,
    // code page ...); editable pop-ups also commit typed text.
    void bindEntryText(QComboBox *box, const QString &key, Entries entries);
    // A button that shows the key's colour and opens the colour panel.
    void bindColor(QAbstractButton *button, const QString &key);

    // The control is enabled only while the predicate holds (and a node is set).
    void setEnabledBy(QWidget *control, Predicate predicate);
    // Enabled while the node's flag `key` is true, or false when `invert`.
    void setEnabledByKey(QWidget *control, const QString &key, bool invert = false);
    // The control reads again after these keys' did notices as well.
    void alsoReadOn(QWidget *control, const QStringList &keys);

    // Reads every control again and re-evaluates the enabling.
    void readAll();

    // The colour a colour button shows (a dynamic property of the button).
    static constexpr const char *kColorProperty = "vxColor";

Q_SIGNALS:
    // After each write the binder made.
    void committed(const QString &key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Kind { Text, PlainText, Check, Index, Data, EntryText, Color };
    struct Binding {
        Kind kind;
        QPointer<QWidget> control;
        QString key;
        QStringList readOn;
        Entries entries;
    };

    Binding *add(Kind kind, QWidget *control, const QString &key, Entries entries = {});
    Binding *bindingOf(QObject *control);
    void read(Binding &b);
    void write(Binding &b, const QVariant &value);
    void noticed(const QString &key);
    void updateEnabled();

    QPointer<GrammarNode> m_node;
    QList<Binding> m_bindings;
    QHash<QWidget *, Predicate> m_enabling;
    QList<QMetaObject::Connection> m_nodeConnections;
    int m_reading = 0;
};

} // namespace vx::grammar
