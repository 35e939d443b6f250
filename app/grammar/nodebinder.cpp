/*
 * Keeps a set of widgets and the properties of one GrammarNode in step. Each bind function records
 * a control with its property and connects the control's user signal to write(), which sets the
 * property and then reads all controls back. Changes announced by the node arrive in noticed(),
 * which rereads only the controls concerned. m_reading is above zero while controls are being
 * filled, and the handlers that store edits do nothing then, so a read can't turn into a write.
 */
#include "grammar/nodebinder.h"

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>

#include "grammar/grammarnode.h"
#include "platform/prompts.h"

namespace vx::grammar {

namespace {

QIcon swatch(const QColor &color)
{
    QPixmap pixmap(28, 14);
    pixmap.fill(color.isValid() ? color : QColor(Qt::transparent));
    return QIcon(pixmap);
}

// Fills a pop-up with `items` unless it already holds exactly them, so that
// a read does not rebuild a long list (the code pages) for nothing.
void fill(QComboBox *box, const QStringList &items)
{
    // clear() and addItems() move the current index, so callers set the index after this call,
    // even when it is -1.
    bool same = box->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i)
        same = box->itemText(i) == items.at(i);
    if (same)
        return;
    box->clear();
    box->addItems(items);
}

} // namespace

NodeBinder::NodeBinder(QObject *parent) : QObject(parent) {}

// Old connections go first, so the previous node can no longer reach the controls. Passing null
// empties and disables them.
void NodeBinder::setNode(GrammarNode *node)
{
    for (const QMetaObject::Connection &c : std::as_const(m_nodeConnections))
        disconnect(c);
    m_nodeConnections.clear();
    m_node = node;
    if (node != nullptr) {
        m_nodeConnections << connect(node, &GrammarNode::didChange, this, &NodeBinder::noticed);
        // destroyed() comes when the derived parts of the node are already gone, so the handler
        // only forgets the node and calls nothing on it.
        m_nodeConnections << connect(node, &QObject::destroyed, this, [this] { setNode(nullptr); });
    }
    readAll();
}

// The returned pointer holds only until the next add(), as appending may move the entries. The
// handlers therefore look their binding up by control each time.
NodeBinder::Binding *NodeBinder::add(Kind kind, QWidget *control, Prop prop, Entries entries)
{
    m_bindings.append(Binding{kind, control, prop, {}, std::move(entries)});
    return &m_bindings.last();
}

NodeBinder::Binding *NodeBinder::bindingOf(QObject *control)
{
    for (Binding &b : m_bindings) {
        if (b.control == control)
            return &b;
    }
    return nullptr;
}

void NodeBinder::bindText(QLineEdit *edit, Prop prop)
{
    add(Kind::Text, edit, prop);
    // Return and leaving the field both finish editing; only a field the
    // user changed since its last read is written, so the second of the
    // two writes nothing.
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
        Binding *b = bindingOf(edit);
        if (b != nullptr && m_reading == 0 && edit->isModified())
            write(b->prop, edit->text());
    });
}

// This widget has no editingFinished() signal, so losing the focus counts as the end of editing,
// caught in eventFilter().
void NodeBinder::bindPlainText(QPlainTextEdit *edit, Prop prop)
{
    add(Kind::PlainText, edit, prop);
    edit->installEventFilter(this);
}

bool NodeBinder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut) {
        auto *edit = qobject_cast<QPlainTextEdit *>(watched);
        Binding *b = bindingOf(watched);
        if (edit != nullptr && b != nullptr && m_reading == 0 && edit->document()->isModified())
            write(b->prop, edit->toPlainText());
    }
    // The event is passed on, so the edit still handles its own loss of focus.
    return QObject::eventFilter(watched, event);
}

void NodeBinder::bindCheck(QAbstractButton *box, Prop prop)
{
    add(Kind::Check, box, prop);
    // clicked() comes from the user (and click()), never from setChecked().
    connect(box, &QAbstractButton::clicked, this, [this, box](bool checked) {
        if (Binding *b = bindingOf(box); b != nullptr && m_reading == 0)
            write(b->prop, checked);
    });
}

// activated() comes from the user's choice, not from setCurrentIndex(). Without `entries` the box
// keeps the items it already has.
void NodeBinder::bindIndex(QComboBox *box, Prop prop, Entries entries)
{
    add(Kind::Index, box, prop, std::move(entries));
    connect(box, &QComboBox::activated, this, [this, box](int index) {
        if (Binding *b = bindingOf(box); b != nullptr && m_reading == 0 && index >= 0)
            write(b->prop, index);
    });
}

void NodeBinder::bindData(QComboBox *box, Prop prop)
{
    add(Kind::Data, box, prop);
    connect(box, &QComboBox::activated, this, [this, box](int index) {
        if (Binding *b = bindingOf(box); b != nullptr && m_reading == 0 && index >= 0)
            write(b->prop, box->itemData(index));
    });
}

// Unlike in bindIndex(), `entries` is required: read() calls it untested whenever a node is set.
void NodeBinder::bindEntryText(QComboBox *box, Prop prop, Entries entries)
{
    add(Kind::EntryText, box, prop, std::move(entries));
    connect(box, &QComboBox::activated, this, [this, box](int index) {
        if (Binding *b = bindingOf(box); b != nullptr && m_reading == 0 && index >= 0)
            write(b->prop, box->itemText(index));
    });
    if (box->isEditable()) {
        QLineEdit *edit = box->lineEdit();
        connect(edit, &QLineEdit::editingFinished, this, [this, box, edit] {
            Binding *b = bindingOf(box);
            // Choosing an entry fills the line edit without marking it modified, so a choice
            // already written above is not written a second time.
            if (b != nullptr && m_reading == 0 && edit->isModified())
                write(b->prop, edit->text());
        });
    }
}

void NodeBinder::bindColor(QAbstractButton *button, Prop prop)
{
    add(Kind::Color, button, prop);
    connect(button, &QAbstractButton::clicked, this, [this, button] {
        Binding *b = bindingOf(button);
        if (b == nullptr || m_node == nullptr)
            return;
        const QColor initial = m_node->get(b->prop).value<QColor>();
        // The panel answers later; the window goes on meanwhile.  The colour
        // is the chosen node's: another node shown by then takes nothing.
        const QPointer<GrammarNode> chosenFor = m_node;
        Prompts::current().chooseColorLater(button, initial, this,
                                            [this, chosenFor, prop = b->prop](bool ok, const QColor &chosen) {
                                                if (ok && chosen.isValid() && chosenFor != nullptr &&
                                                    chosenFor == m_node)
                                                    write(prop, chosen);
                                            });
    });
}

// A control has one predicate; setting another replaces the first.
void NodeBinder::setEnabledBy(QWidget *control, Predicate predicate)
{
    m_enabling.insert(control, std::move(predicate));
    updateEnabled();
}

void NodeBinder::setEnabledByProp(QWidget *control, Prop prop, bool invert)
{
    // The comparison flips the property when `invert` is set: true with `invert` gives disabled,
    // false with `invert` gives enabled.
    setEnabledBy(control, [prop, invert](const GrammarNode &node) { return node.get(prop).toBool() != invert; });
}

void NodeBinder::alsoReadOn(QWidget *control, const QList<Prop> &props)
{
    if (Binding *b = bindingOf(control))
        b->readOn << props;
}

void NodeBinder::readAll()
{
    for (Binding &b : m_bindings)
        read(b);
    updateEnabled();
}

void NodeBinder::read(Binding &b)
{
    QWidget *control = b.control;
    if (control == nullptr)
        return;
    // A counter rather than a flag, so that a read nested in another does not end the outer one's
    // protection.
    ++m_reading;
    const QVariant value = m_node != nullptr ? m_node->get(b.prop) : QVariant();
    switch (b.kind) {
    case Kind::Text: {
        auto *edit = static_cast<QLineEdit *>(control);
        edit->setText(value.toString());
        edit->setModified(false);
        break;
    }
    case Kind::PlainText: {
        auto *edit = static_cast<QPlainTextEdit *>(control);
        const QString text = value.toString();
        // Setting equal text would still reset the cursor and the undo history, so it is skipped.
        if (edit->toPlainText() != text)
            edit->setPlainText(text);
        edit->document()->setModified(false);
        break;
    }
    case Kind::Check:
        static_cast<QAbstractButton *>(control)->setChecked(value.toBool());
        break;
    case Kind::Index: {
        auto *box = static_cast<QComboBox *>(control);
        if (b.entries)
            fill(box, m_node != nullptr ? b.entries(*m_node) : QStringList());
        // An invalid value converts to 0, which would select the first entry; without a node -1 is
        // given to select none.
        box->setCurrentIndex(m_node != nullptr ? value.toInt() : -1);
        break;
    }
    case Kind::Data: {
        auto *box = static_cast<QComboBox *>(control);
        box->setCurrentIndex(m_node != nullptr ? box->findData(value) : -1);
        break;
    }
    case Kind::EntryText: {
        auto *box = static_cast<QComboBox *>(control);
        fill(box, m_node != nullptr ? b.entries(*m_node) : QStringList());
        const QString text = value.toString();
        const int index = m_node != nullptr ? box->findText(text) : -1;
        box->setCurrentIndex(index);
        if (box->isEditable()) {
            // After setCurrentIndex(), which overwrites the line edit. A value missing from the
            // list gives index -1 but still shows as text.
            box->lineEdit()->setText(text);
            box->lineEdit()->setModified(false);
        }
        break;
    }
    case Kind::Color: {
        auto *button = static_cast<QAbstractButton *>(control);
        const QColor color = value.value<QColor>();
        // The property keeps the full colour, while the button text shows only red, green and
        // blue.
        button->setProperty(kColorProperty, color);
        button->setIcon(swatch(color));
        button->setText(color.isValid() ? color.name(QColor::HexRgb).toUpper() : QString());
        break;
    }
    }
    --m_reading;
}

void NodeBinder::commit(Prop prop, const QVariant &value)
{
    write(prop, value);
}

void NodeBinder::write(Prop prop, const QVariant &value)
{
    if (m_node == nullptr)
        return;
    // Setting a property may run handlers that destroy this binder; the guard notices, and no
    // member is touched after that.
    QPointer<NodeBinder> self(this);
    m_node->set(prop, value);
    if (self == nullptr)
        return;
    // The core may have refused or changed what was written (a taken name,
    // an expression that does not evaluate), and some changes announce
    // nothing: every control shows what the node now holds.
    readAll();
    Q_EMIT committed(prop);
}

void NodeBinder::noticed(Prop prop)
{
    for (Binding &b : m_bindings) {
        if (b.prop == prop || b.readOn.contains(prop))
            read(b);
    }
    // Runs on each notice, whatever the property, since a predicate may look at any part of the
    // node.
    updateEnabled();
}

void NodeBinder::updateEnabled()
{
    for (auto it = m_enabling.cbegin(); it != m_enabling.cend(); ++it) {
        if (it.key() != nullptr)
            it.key()->setEnabled(m_node != nullptr && it.value()(*m_node));
    }
}

} // namespace vx::grammar
