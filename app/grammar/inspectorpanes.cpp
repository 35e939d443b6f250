/*
 * Builds the forms that show and edit a grammar node's properties, with one pane for each kind of
 * node. A pane is laid out once, in its constructor, from a list of properties: each gets a widget
 * suited to it and a binding in the pane's NodeBinder, except for rows such as tables that a
 * callback of the pane builds. Later setNode only hands another node to the binder and to the
 * table models. One table maps element types to panes, and both the stacked inspector and the
 * maker of single panes look rows up in it. Values and masks are added or removed through the node
 * or the core's functions, not by writing to the tables.
 */
#include "grammar/inspectorpanes.h"

#include <algorithm>
#include <iterator>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>

#include "grammar/elementkindnodes.h"
#include "grammar/grammarnode.h"
#include "grammar/maskpanel.h"
#include "grammar/maskvalues.h"
#include "grammar/valuemodels.h"
#include "platform/ctrltableaves.h"
#include "platform/plaintextfield.h"
#include "platform/prompts.h"
#include "grammar/structureelementnode.h"
#include "grammar/structurenode.h"
#include "text/stringbridge.h"
#include "ownership.h"
#include "grammar.h"
#include "grammartypes.h"
#include "rc.h"
#include "elementvalues.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"

namespace vx::grammar {

namespace {

// The object name of the control bound to a property.
QString controlName(Prop prop)
{
    // Other names are formed from this one by adding a suffix, such as "Label", "Row" or "Edit",
    // so a changed property name changes those too.
    return QString::fromLatin1(propName(prop));
}

// The model is set here because a table has no selection model before that, and callers connect to
// selectionModel() as soon as they get the table. Setting another model later would replace the
// selection model and leave those connections behind.
QTableView *valueTable(QWidget *parent, const QString &name, const QString &words, QAbstractItemModel *model)
{
    auto *table = new QTableView(parent);
    table->setObjectName(name);
    table->setAccessibleName(words);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the table for its buttons instead of walking its cells
    // round and round; the arrow keys walk them.
    table->setTabKeyNavigation(false);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->setMinimumHeight(90);
    table->setMaximumHeight(150);
    return table;
}

QPushButton *smallButton(QWidget *parent, const QString &name, const QString &text, const QString &words)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(words);
    return button;
}

} // namespace

// ---- InspectorPane ----------------------------------------------------------

InspectorPane::InspectorPane(QWidget *parent)
    : QWidget(parent), m_binder(new NodeBinder(this)), m_form(new QFormLayout)
{
    // Height the pane does not need stays below the form: spread between
    // the rows it would part labels and fields that belong together.
    auto *outer = new QVBoxLayout(this);
    m_form->setContentsMargins(0, 0, 0, 0);
    // The form was created without a parent; adding it here gives it its owner and makes the
    // widgets of its rows children of the pane.
    outer->addLayout(m_form);
    outer->addStretch(1);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void InspectorPane::setNode(GrammarNode *node)
{
    m_binder->setNode(node);
}

GrammarNode *InspectorPane::node() const
{
    return m_binder->node();
}

// Rows appear in the order of the list. A property with an entry in specials is left to that
// callback, which must add and bind the row itself; the first matching entry wins.
void InspectorPane::addRows(std::initializer_list<PaneRow> rows, const QList<SpecialRow> &specials)
{
    for (const PaneRow &row : rows) {
        const auto special = std::find_if(specials.cbegin(), specials.cend(),
                                          [&row](const SpecialRow &s) { return s.prop == row.prop; });
        if (special != specials.cend())
            special->add();
        else
            addProp(row.prop, row.control);
    }
}

// Creates the widget, names it, places it in the form and binds it, then adds the rules for
// reading and enabling. The name has to be set before addRow, which derives the label's name from
// it.
QWidget *InspectorPane::addProp(Prop prop, Control control)
{
    const PropInfo &info = propInfo(prop);
    const QString words = propLabel(prop);
    const QString name = controlName(prop);
    // None in the row means that the property's own default control is used. If that is None too,
    // the property gets no row and the result is null.
    if (control == Control::None)
        control = info.control;
    QWidget *widget = nullptr;
    switch (control) {
    case Control::None:
        return nullptr;
    case Control::Text:
    case Control::ReadOnlyText: {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setAccessibleName(words);
        edit->setReadOnly(control == Control::ReadOnlyText);
        addRow(words, edit);
        m_binder->bindText(edit, prop);
        widget = edit;
        break;
    }
    case Control::PlainText:
        // addPlainText places and binds the field itself, so only the common steps after the
        // switch are left.
        widget = addPlainText(prop);
        break;
    case Control::Check: {
        auto *box = new QCheckBox(words, this);
        box->setObjectName(name);
        box->setAccessibleName(words);
        // The box carries its own text, so the label column stays empty.
        m_form->addRow(QString(), box);
        m_binder->bindCheck(box, prop);
        widget = box;
        break;
    }
    case Control::Color: {
        auto *button = new QPushButton(this);
        button->setObjectName(name);
        button->setAccessibleName(words);
        button->setToolTip(tr("Choose the %1").arg(words.toLower()));
        addRow(words, button);
        m_binder->bindColor(button, prop);
        widget = button;
        break;
    }
    case Control::IndexChoice:
    case Control::DataChoice:
    case Control::EntryChoice:
    case Control::EditableChoice: {
        auto *box = new QComboBox(this);
        box->setObjectName(name);
        if (control == Control::EditableChoice) {
            box->setEditable(true);
            // Typed text goes to the property and must not become a further choice in the list.
            box->setInsertPolicy(QComboBox::NoInsert);
            // The list an editable pop-up opens is a widget of its own.
            box->view()->setAccessibleName(tr("%1 choices").arg(words));
            // So is the field typed into, on the accessibility bus.
            box->lineEdit()->setObjectName(name + QStringLiteral("Edit"));
            box->lineEdit()->setAccessibleName(words);
        }
        box->setAccessibleName(words);
        box->setAccessibleDescription(tr("Choose the %1").arg(words.toLower()));
        // The list of choices ends at the entry with a null label, and a property without choices
        // has a null list. The value is stored as item data, so that it does not depend on the
        // translated label.
        for (const PropChoice *c = info.choices; c != nullptr && c->label != nullptr; ++c)
            box->addItem(QCoreApplication::translate("VantorixIt", c->label), c->value);
        addRow(words, box);
        // A list the node answers as a property, read anew.
        NodeBinder::Entries entries;
        // Only the property's key is captured, by value. The list itself is asked of the node at
        // each read, so it can follow changes in the grammar.
        if (info.entries != Prop::None)
            entries = [list = info.entries](const GrammarNode &node) { return node.get(list).toStringList(); };
        if (control == Control::IndexChoice)
            m_binder->bindIndex(box, prop, std::move(entries));
        else if (control == Control::DataChoice)
            m_binder->bindData(box, prop);
        else
            m_binder->bindEntryText(box, prop, std::move(entries));
        widget = box;
        break;
    }
    }
    QList<Prop> readOn;
    // Must come after the control has been placed in the form, since addInheritedBox looks up its
    // row there in order to rebuild it.
    if (info.inherited != Prop::None) {
        addInheritedBox(widget, prop);
        readOn << info.inherited;
    }
    // Unused places in readOn hold None and are skipped. The others are properties whose change
    // can alter what this control shows.
    for (Prop p : info.readOn) {
        if (p != Prop::None)
            readOn << p;
    }
    m_binder->alsoReadOn(widget, readOn);
    if (info.enabledBy != Prop::None || info.disabledBy != Prop::None) {
        // The lambda keeps a reference to info, so propInfo has to return something that outlives
        // the pane. The control is enabled when three tests pass: its value is not inherited, the
        // enabling property is true or has no valid answer, and the disabling one is not true. For
        // example, a node that answers the enabling property with an invalid variant leaves the
        // control enabled, provided nothing else speaks against it.
        m_binder->setEnabledBy(widget, [&info](const GrammarNode &node) {
            const QVariant enabling = info.enabledBy != Prop::None ? node.get(info.enabledBy) : QVariant();
            return (info.inherited == Prop::None || !node.get(info.inherited).toBool()) &&
                   (!enabling.isValid() || enabling.toBool()) &&
                   (info.disabledBy == Prop::None || !node.get(info.disabledBy).toBool());
        });
    }
    return widget;
}

// The field needs its object name before this call: a field named "x" gets a label named "xLabel",
// an unnamed one just "Label".
void InspectorPane::addRow(const QString &words, QWidget *field)
{
    auto *label = new QLabel(words + QLatin1Char(':'), this);
    label->setObjectName(field->objectName() + QStringLiteral("Label"));
    m_form->addRow(label, field);
}

// Returns the layout rather than the widget; callers get the row through parentWidget() to use as
// the parent of their buttons. The fixed vertical policy keeps the row from taking height meant
// for the fields.
QHBoxLayout *InspectorPane::addButtonRow(const QString &name)
{
    auto *row = new QWidget(this);
    row->setObjectName(name);
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_form->addRow(QString(), row);
    return layout;
}

// Rebuilds an existing form row so that the control and its box stand side by side under the old
// label. The control must already be in the form; its position is read before the row is taken
// out.
QCheckBox *InspectorPane::addInheritedBox(QWidget *control, Prop prop)
{
    const QString words = propLabel(prop);
    // The control moves into a row of its own with the box beside it.
    const Prop inherited = inheritedPartner(prop);
    auto *row = new QWidget(this);
    row->setObjectName(control->objectName() + QStringLiteral("Row"));
    // The row grows in height only as its control does: a taller row would
    // stand its control apart from its label.
    row->setSizePolicy(QSizePolicy::Preferred, control->sizePolicy().verticalPolicy());
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    int formRow = -1;
    QFormLayout::ItemRole role;
    m_form->getWidgetPosition(control, &formRow, &role);
    // A row without label text has no label item, so both the item and its widget may be missing.
    QLayoutItem *label = m_form->itemAt(formRow, QFormLayout::LabelRole);
    QWidget *labelWidget = label != nullptr ? label->widget() : nullptr;
    // The taken row's layout items are ours; the widgets in them stay.
    const QFormLayout::TakeRowResult taken = m_form->takeRow(formRow);
    delete taken.labelItem;
    delete taken.fieldItem;
    // Adding the control to this layout also makes it a child of the new row widget.
    layout->addWidget(control, 1);
    auto *box = new QCheckBox(tr("Inherited"), row);
    box->setObjectName(controlName(inherited));
    box->setAccessibleName(tr("%1 inherited").arg(words));
    layout->addWidget(box);
    // Put back at the same number, so the order of the properties stays as listed.
    if (labelWidget != nullptr)
        m_form->insertRow(formRow, labelWidget, row);
    else
        m_form->insertRow(formRow, QString(), row);
    m_binder->bindCheck(box, inherited);
    // The last argument turns the test round: the control is enabled while the value is not
    // inherited.
    m_binder->setEnabledByProp(control, inherited, true);
    return box;
}

// Used by addProp for multi-line properties and directly by ScriptPane, which changes some of
// these settings after the call.
QPlainTextEdit *InspectorPane::addPlainText(Prop prop)
{
    const QString words = propLabel(prop);
    auto *edit = new PlainTextField(this);
    edit->setObjectName(controlName(prop));
    edit->setAccessibleName(words);
    // Tab moves on to the next field instead of typing a tab character.
    edit->setTabChangesFocus(true);
    letCtrlTabLeave(edit);
    edit->setMinimumHeight(60);
    edit->setMaximumHeight(160);
    addRow(words, edit);
    m_binder->bindPlainText(edit, prop);
    return edit;
}

// ---- StructurePane ----------------------------------------------------------

StructurePane::StructurePane(QWidget *parent) : InspectorPane(parent)
{
    setObjectName(QStringLiteral("structurePane"));
    setAccessibleName(tr("Structure inspector"));
    // No row names a control here, so each property gets its default one.
    addRows({Prop::Name, Prop::ParentName, Prop::BuildingBlockName, Prop::Length, Prop::RepeatMin, Prop::RepeatMax,
             Prop::CountElementIndex, Prop::ElementOrder, Prop::EndianEntry, Prop::SignedEntry,
             Prop::DefaultEncoding, Prop::Alignment, Prop::StrokeColor, Prop::FillColor, Prop::Debug,
             Prop::Description});
}

// ---- Element panes ------------------------------------------------------------

ElementPane::ElementPane(const QString &objectName, QWidget *parent) : InspectorPane(parent)
{
    // Set before the rows are added, because the name of the fixed values table is formed from it.
    setObjectName(objectName);
}

ElementPane::ElementPane(const QString &objectName, const QString &accessibleName,
                         std::initializer_list<PaneRow> rows, QWidget *parent)
    : ElementPane(objectName, parent)
{
    setAccessibleName(accessibleName);
    addElementRows(rows);
}

// Panes without a fixed values row have no such model, hence the test. A null node, or one that is
// no element, passes null to the model so that it does not keep the previous element.
void ElementPane::setNode(GrammarNode *node)
{
    InspectorPane::setNode(node);
    if (m_fixedValues != nullptr)
        m_fixedValues->setElement(qobject_cast<StructureElementNode *>(node));
}

// Each element pane is offered the fixed values row, but the callback runs only if
// Prop::FixedValues is in its list. It is appended last, so a pane's own entry for that property
// would come first.
void ElementPane::addElementRows(std::initializer_list<PaneRow> rows, QList<SpecialRow> specials)
{
    specials.append({Prop::FixedValues, [this] { addFixedValuesRows(); }});
    addRows(rows, specials);
}

// The values are a table of their own with its buttons; its inherited box
// sits in the buttons' row.
void ElementPane::addFixedValuesRows()
{
    const QString words = propLabel(Prop::FixedValues);
    // "binaryPane": "binaryFixedValuesTableView".
    QString tableName = objectName();
    // Removes the four letters of "Pane", so the pane's object name has to end in that word:
    // "numberPane" leads to "numberFixedValuesTableView".
    tableName.chop(4);
    m_fixedValues = new FixedValuesModel(this);
    m_fixedValuesTable = valueTable(this, tableName + QStringLiteral("FixedValuesTableView"), words, m_fixedValues);
    addRow(words, m_fixedValuesTable);
    QHBoxLayout *layout = addButtonRow(QStringLiteral("fixedValuesButtons"));
    QWidget *row = layout->parentWidget();
    QPushButton *add = smallButton(row, QStringLiteral("addFixedValue"), tr("Add"), tr("Add fixed value"));
    QPushButton *remove = smallButton(row, QStringLiteral("removeFixedValue"), tr("Remove"), tr("Remove fixed value"));
    auto *inherited = new QCheckBox(tr("Inherited"), row);
    inherited->setObjectName(controlName(Prop::FixedValuesInherited));
    inherited->setAccessibleName(tr("%1 inherited").arg(words));
    layout->addWidget(add);
    layout->addWidget(remove);
    layout->addStretch(1);
    layout->addWidget(inherited);
    binder()->bindCheck(inherited, Prop::FixedValuesInherited);
    // The box is read again when the list of values changes, not only when its own property does.
    binder()->alsoReadOn(inherited, {Prop::FixedValues});
    // While the element shows its parent's values, they are not its own
    // to change.
    for (QWidget *w : {static_cast<QWidget *>(m_fixedValuesTable), static_cast<QWidget *>(add)})
        binder()->setEnabledByProp(w, Prop::FixedValuesInherited, true);
    // Removing takes two things, values of the element's own and a selected row, so it needs a
    // test of its own instead of the plain property rule used for the table and the Add button.
    binder()->setEnabledBy(remove, [this](const GrammarNode &node) {
        return !node.get(Prop::FixedValuesInherited).toBool() &&
               m_fixedValuesTable->selectionModel()->hasSelection();
    });
    // The selection is no property of the node, so the binder would not learn by itself that the
    // Remove button has to be enabled or disabled.
    connect(m_fixedValuesTable->selectionModel(), &QItemSelectionModel::selectionChanged, binder(),
            &NodeBinder::readAll);
    // A model reset empties the selection without sending selectionChanged, so without this
    // connection Remove could stay enabled with no row selected.
    connect(m_fixedValues, &QAbstractItemModel::modelReset, binder(), &NodeBinder::readAll);
    connect(add, &QPushButton::clicked, this, &ElementPane::addFixedValue);
    connect(remove, &QPushButton::clicked, this, &ElementPane::removeFixedValue);
}

// Makes an empty value of the kind the element holds, hands it to the element and opens its name
// for typing. If creating or adding the value fails, the error is traced and no row is opened.
void ElementPane::addFixedValue()
{
    auto *element = qobject_cast<StructureElementNode *>(node());
    if (element == nullptr || element->elementHandle() == nullptr || m_fixedValuesTable == nullptr)
        return;
    // Owns the new value until release() below, so each return before that frees it.
    Ref<HVALUE> hValue;
    RC rc = ValueCreate(hValue.out());
    if (rc == RC_SUCCESS) {
        switch (element->type()) {
        case ELEMENT_NUMBER:
            // Signed and unsigned numbers are stored by different calls, and the element's own
            // setting decides which zero is made.
            rc = element->get(Prop::SignedType).toInt() == SIGNED_TYPE_SIGNED
                     ? ValueSetNumberSigned(hValue.get(), 0)
                     : ValueSetNumberUnsigned(hValue.get(), 0);
            break;
        case ELEMENT_STRING:
            // The string handle is released into the call, so it is no longer freed on this side.
            rc = ValueSetStringRef(hValue.get(), StringBridge::stringHandle(QString(QLatin1String(""))).release());
            break;
        case ELEMENT_BINARY:
            rc = ValueSetData(hValue.get(), nullptr, 0, 0);
            break;
        // Other element types keep the value as ValueCreate made it.
        default:
            break;
        }
    }
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    // Whatever is being typed in the table is finished first.
    m_fixedValuesTable->setFocus();
    // The element takes the value over and its node announces the new
    // list to the table; the grammar's listeners (the documents mapping
    // with it) hear nothing of an empty placeholder, which changes no
    // mapping.  Its name or value, once typed, is a change they hear of.
    HGRAMMAR hGrammar = nullptr;
    // An element whose grammar cannot be found still gets its value; only the muting of the
    // callback is skipped.
    if (StructureElementQueryGrammar(element->elementHandle(), &hGrammar) != RC_SUCCESS)
        hGrammar = nullptr;
    // If the callback cannot be switched off the method ends before anything is added. Once it is
    // off, the code below must be reached to switch it on again, so no return may be put in
    // between.
    if (hGrammar != nullptr && (rc = GrammarDisableChangeCallback(hGrammar)) != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    // Ownership leaves hValue with this call, whatever it returns.
    rc = StructureElementAddFixedValue(element->elementHandle(), hValue.release());
    // Switched on again before the result of the adding is looked at; returning on a failure first
    // would leave the grammar's listeners deaf from then on.
    if (hGrammar != nullptr) {
        const RC resumed = GrammarEnableChangeCallback(hGrammar, FALSE);
        if (resumed != RC_SUCCESS)
            TRACE_RC(resumed);
    }
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    // With the callback muted, this signal is the only word of the change that this pane sends
    // out; InspectorPanes passes it on.
    Q_EMIT addedUnannounced();
    // The new value is taken to be the last row, so with 3 rows this is row 2. That relies on the
    // model having taken in the new list by now.
    const int row = m_fixedValues->rowCount() - 1;
    const QModelIndex index = m_fixedValues->index(row, FixedValuesModel::NameColumn);
    m_fixedValuesTable->selectRow(row);
    m_fixedValuesTable->setCurrentIndex(index);
    // Opens the name cell at once, so the placeholder can be filled in directly.
    m_fixedValuesTable->edit(index);
}

void ElementPane::removeFixedValue()
{
    auto *element = qobject_cast<StructureElementNode *>(node());
    if (element == nullptr || m_fixedValuesTable == nullptr || !m_fixedValuesTable->selectionModel()->hasSelection())
        return;
    // The table allows one selected row, and its number is used as the position in the element's
    // list, so the model must show the values in the element's order.
    const int row = m_fixedValuesTable->selectionModel()->selectedRows().value(0).row();
    RC rc = StructureElementRemoveFixedValue(element->elementHandle(), row);
    if (rc != RC_SUCCESS) {
        // The failure is made audible as well, since otherwise the click would seem to have done
        // nothing.
        TRACE_RC(rc);
        Prompts::current().beep();
    }
}

// A number's length is chosen from its type's lengths or typed; its masks
// are a table of their own whose buttons open the mask sheet.
NumberPane::NumberPane(QWidget *parent) : ElementPane(QStringLiteral("numberPane"), parent)
{
    setAccessibleName(tr("Number element inspector"));
    // Length asks for its own control here, in place of the property's default. The callback for
    // the masks runs during this call, so the masks model and table exist once the constructor is
    // done.
    addElementRows({Prop::Name, Prop::NumberType, {Prop::Length, Control::EditableChoice}, Prop::LengthUnit,
                    Prop::Endian, Prop::SignedType, Prop::DisplayType, Prop::MinValue, Prop::MaxValue,
                    Prop::RepeatMin, Prop::RepeatMax, Prop::MustMatch, Prop::FixedValues, Prop::Masks,
                    Prop::StrokeColor, Prop::FillColor, Prop::Description},
                   {{Prop::Masks, [this] { addMasksRows(); }}});
}

// Built like the fixed values rows, but adding and editing go through a sheet, and there is no
// inherited box.
void NumberPane::addMasksRows()
{
    const QString words = propLabel(Prop::Masks);
    m_masks = new MasksModel(this);
    m_masksTable = valueTable(this, QStringLiteral("masksTableView"), words, m_masks);
    addRow(words, m_masksTable);
    QHBoxLayout *layout = addButtonRow(QStringLiteral("masksButtons"));
    QWidget *row = layout->parentWidget();
    QPushButton *add = smallButton(row, QStringLiteral("addMask"), tr("Add..."), tr("Add mask"));
    QPushButton *edit = smallButton(row, QStringLiteral("editMask"), tr("Edit..."), tr("Edit mask"));
    QPushButton *remove = smallButton(row, QStringLiteral("removeMask"), tr("Remove"), tr("Remove mask"));
    layout->addWidget(add);
    layout->addWidget(edit);
    layout->addWidget(remove);
    layout->addStretch(1);
    // Masks cut bits out of an integer.
    binder()->setEnabledBy(add, [](const GrammarNode &node) { return !node.get(Prop::IsFloat).toBool(); });
    // Both need a selected mask. The test reads the table at each call and ignores the node.
    for (QPushButton *b : {edit, remove}) {
        binder()->setEnabledBy(b, [this](const GrammarNode &) { return m_masksTable->selectionModel()->hasSelection(); });
    }
    connect(m_masksTable->selectionModel(), &QItemSelectionModel::selectionChanged, binder(), &NodeBinder::readAll);
    // As with the fixed values, a reset drops the selection silently and the buttons have to be
    // judged again.
    connect(m_masks, &QAbstractItemModel::modelReset, binder(), &NodeBinder::readAll);
    // The clicked index is not used: a double click selects its row first, and editMask goes by
    // the selection.
    connect(m_masksTable, &QTableView::doubleClicked, this, &NumberPane::editMask);
    connect(add, &QPushButton::clicked, this, &NumberPane::addMask);
    connect(edit, &QPushButton::clicked, this, &NumberPane::editMask);
    connect(remove, &QPushButton::clicked, this, &NumberPane::removeMask);
}

// The masks model needs no null test, since the constructor always makes it. A node that is no
// number reaches it as null, and the base class passes the node on to the binder and the fixed
// values.
void NumberPane::setNode(GrammarNode *node)
{
    m_masks->setNumber(qobject_cast<StructureElementNumberNode *>(node));
    ElementPane::setNode(node);
}

// Made at the first use and kept for all later ones, as a child of the pane.
MaskPanel *NumberPane::maskPanel()
{
    if (m_maskPanel == nullptr)
        m_maskPanel = new MaskPanel(this);
    return m_maskPanel;
}

void NumberPane::addMask()
{
    auto *number = qobject_cast<StructureElementNumberNode *>(node());
    if (number == nullptr || number->elementHandle() == nullptr)
        return;
    // A new core mask that the element takes only when the sheet applies.
    auto *mask = new BitMask(number->elementHandle());
    // The last argument marks the mask as new, in contrast to editMask. The mask is handed over
    // with this call and not deleted here.
    maskPanel()->showSheet(this, number, mask, true);
}

// Also reached by a double click, so the selection is checked again instead of relying on the
// button being disabled.
void NumberPane::editMask()
{
    auto *number = qobject_cast<StructureElementNumberNode *>(node());
    const QModelIndexList rows = m_masksTable->selectionModel()->selectedRows();
    // The row number is the mask's place in the model. Without a selection the mask is null and no
    // sheet opens.
    BitMask *mask = rows.isEmpty() ? nullptr : m_masks->maskAt(rows.first().row());
    if (number == nullptr || mask == nullptr)
        return;
    maskPanel()->showSheet(this, number, mask, false);
}

void NumberPane::removeMask()
{
    auto *number = qobject_cast<StructureElementNumberNode *>(node());
    const QModelIndexList rows = m_masksTable->selectionModel()->selectedRows();
    if (number == nullptr || rows.isEmpty())
        return;
    // The node does the removing, with the row number as the mask's index, so the table has to
    // list the masks in the element's order.
    number->removeMaskAtIndex(rows.first().row());
}

// The referenced file's name shares its row with the button that chooses
// the file.
GrammarRefPane::GrammarRefPane(QWidget *parent) : ElementPane(QStringLiteral("grammarRefPane"), parent)
{
    setAccessibleName(tr("Grammar reference inspector"));
    addElementRows({Prop::Name, Prop::ReferencedFileName, Prop::ReferencedUTI, Prop::ReferencedFileExtension,
                    Prop::Length, Prop::LengthUnit, Prop::RepeatMin, Prop::RepeatMax, Prop::StrokeColor,
                    Prop::FillColor, Prop::Description},
                   {{Prop::ReferencedFileName, [this] { addFileNameRow(); }}});
}

// Only the line edit is bound to the property; the form row is a plain container for it and the
// button.
void GrammarRefPane::addFileNameRow()
{
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("referencedFileNameRow"));
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *fileName = new QLineEdit(row);
    fileName->setObjectName(controlName(Prop::ReferencedFileName));
    fileName->setAccessibleName(propLabel(Prop::ReferencedFileName));
    layout->addWidget(fileName, 1);
    auto *choose = new QPushButton(tr("Choose..."), row);
    choose->setObjectName(QStringLiteral("chooseReferencedGrammar"));
    choose->setAccessibleName(tr("Choose the referenced grammar file"));
    layout->addWidget(choose);
    addRow(propLabel(Prop::ReferencedFileName), row);
    // addRow has named the label after the container, "referencedFileNameRowLabel"; this gives it
    // a name formed without "Row".
    if (QWidget *label = form()->labelForField(row))
        label->setObjectName(QStringLiteral("referencedFileNameLabel"));
    binder()->bindText(fileName, Prop::ReferencedFileName);
    connect(choose, &QPushButton::clicked, this, &GrammarRefPane::chooseReferencedGrammar);
}

namespace {
// One function shared by all panes of this kind, created at its first use. It starts out empty, so
// callers must test it before calling.
std::function<QString()> &grammarFolder()
{
    static std::function<QString()> folder;
    return folder;
}
} // namespace

// Applies to every such pane, existing ones included, because the folder is asked for only when a
// dialog opens.
void GrammarRefPane::setGrammarFolder(std::function<QString()> folder)
{
    grammarFolder() = std::move(folder);
}

// Opens the file dialog and returns at once; the answer arrives in the callback. There the
// remembered node is tested for null separately, since a deleted node and a pane showing none
// would both be null and compare as equal.
void GrammarRefPane::chooseReferencedGrammar()
{
    GrammarNode *current = node();
    if (current == nullptr)
        return;
    FileDialogOptions options;
    options.title = tr("Choose the referenced grammar");
    // Calling an empty std::function throws, so the dialog gets a directory only if a folder
    // function was set.
    if (grammarFolder())
        options.directory = grammarFolder()();
    options.suggestedName = tr("png.grammar");
    options.nameFilters = {tr("Grammars (*.grammar)")};
    // The dialog answers later; the window goes on meanwhile.
    Prompts::current().openFilesLater(this, options, this, [this, current = QPointer<GrammarNode>(current)](
                                                               const QList<QUrl> &chosen) {
        // The node may have gone, or another be shown, while the dialog was open.
        if (chosen.isEmpty() || current == nullptr || node() != current)
            return;
        // Committed as a typed name is: written once and read back.
        binder()->commit(Prop::ReferencedFileName, chosen.first().toLocalFile());
    });
}

// The script is source text: fixed-width, unwrapped, as tall as the pane
// lets it be, and Tab indents it.
ScriptPane::ScriptPane(QWidget *parent) : ElementPane(QStringLiteral("scriptPane"), parent)
{
    setAccessibleName(tr("Script element inspector"));
    addElementRows({Prop::Name, Prop::ScriptEngine, Prop::Script, Prop::RepeatMin, Prop::RepeatMax,
                    Prop::StrokeColor, Prop::FillColor, Prop::Description},
                   {{Prop::Script, [this] {
                         // The common multi-line field comes first, already placed and bound; the
                         // lines below then override its settings, so they have to follow this
                         // call.
                         QPlainTextEdit *script = addPlainText(Prop::Script);
                         script->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
                         // Tab indents the script; Ctrl+Tab leaves it, as it
                         // leaves every multi-line field of the panes.
                         script->setTabChangesFocus(false);
                         // Lifts the height limit that addPlainText has set.
                         script->setMaximumHeight(QWIDGETSIZE_MAX);
                         script->setLineWrapMode(QPlainTextEdit::NoWrap);
                     }}});
}

namespace {

// A constructor has no address to put in the table below, so this template supplies a plain
// function for pane classes that have their own constructor.
template <class Pane>
ElementPane *newPaneOfKind(QWidget *parent)
{
    return new Pane(parent);
}

// The element panes in the order of the pane table, with the element type
// each shows.
const struct {
    // Each type should appear once, since the search returns the first row that matches. The row
    // number also indexes InspectorPanes' list of panes, which is filled in this same order.
    int elementType;
    // A plain function pointer, which the lambdas below convert to only because they capture
    // nothing.
    ElementPane *(*make)(QWidget *parent);
} kElementPaneKinds[] = {
    {ELEMENT_BINARY,
     [](QWidget *parent) {
         // This kind has no class of its own: name, title and property list are enough, and the
         // fixed values row comes from ElementPane.
         return new ElementPane(QStringLiteral("binaryPane"),
                                QCoreApplication::translate("VantorixIt", "Binary element inspector"),
                                {Prop::Name, Prop::Length, Prop::LengthUnit, Prop::RepeatMin, Prop::RepeatMax,
                                 Prop::MustMatch, Prop::FixedValues, Prop::StrokeColor, Prop::FillColor,
                                 Prop::Description},
                                parent);
     }},
    {ELEMENT_NUMBER, &newPaneOfKind<NumberPane>},
    {ELEMENT_OFFSET,
     [](QWidget *parent) {
         return new ElementPane(QStringLiteral("offsetPane"),
                                QCoreApplication::translate("VantorixIt", "Offset element inspector"),
                                {Prop::Name, Prop::ReferencedStructure, Prop::Length, Prop::LengthUnit, Prop::Endian,
                                 Prop::RelativeToNodeIndex, Prop::ReferencedSizeNodeIndex, Prop::AdditionalOffset,
                                 Prop::DisplayType, Prop::FollowNullReference, Prop::RepeatMin, Prop::RepeatMax,
                                 Prop::MustMatch, Prop::StrokeColor, Prop::FillColor, Prop::Description},
                                parent);
     }},
    {ELEMENT_STRING,
     [](QWidget *parent) {
         return new ElementPane(QStringLiteral("stringPane"),
                                QCoreApplication::translate("VantorixIt", "String element inspector"),
                                {Prop::Name, Prop::StringType, Prop::Length, Prop::LengthUnit, Prop::Delimiter,
                                 Prop::Encoding, Prop::RepeatMin, Prop::RepeatMax, Prop::MustMatch, Prop::FixedValues,
                                 Prop::StrokeColor, Prop::FillColor, Prop::Description},
                                parent);
     }},
    {ELEMENT_STRUCTURE_REF,
     [](QWidget *parent) {
         return new ElementPane(QStringLiteral("structureRefPane"),
                                QCoreApplication::translate("VantorixIt", "Structure reference inspector"),
                                {Prop::Name, Prop::ReferencedStructure, Prop::RepeatMin, Prop::RepeatMax,
                                 Prop::StrokeColor, Prop::FillColor, Prop::Description},
                                parent);
     }},
    {ELEMENT_GRAMMAR_REF, &newPaneOfKind<GrammarRefPane>},
    {ELEMENT_SCRIPT, &newPaneOfKind<ScriptPane>},
    {ELEMENT_CUSTOM,
     [](QWidget *parent) {
         return new ElementPane(QStringLiteral("customPane"),
                                QCoreApplication::translate("VantorixIt", "Custom element inspector"),
                                {Prop::Name, Prop::ScriptName, Prop::Length, Prop::LengthUnit, Prop::RepeatMin,
                                 Prop::RepeatMax, Prop::MustMatch, Prop::StrokeColor, Prop::FillColor,
                                 Prop::Description},
                                parent);
     }},
};

// A row outside the table gives null instead of reading past its end.
ElementPane *newElementPane(int row, QWidget *parent)
{
    return row >= 0 && row < int(std::size(kElementPaneKinds)) ? kElementPaneKinds[row].make(parent) : nullptr;
}

// Gives -1 for null and for nodes that are no elements. That works as "no type" as long as no row
// of the table uses -1.
int elementTypeOf(const GrammarNode *node)
{
    if (const auto *element = qobject_cast<const StructureElementNode *>(node))
        return element->type();
    return -1;
}

} // namespace

// Gives the row of the pane table for a type, or -1 for a type without a pane; callers test for
// row >= 0 before using it.
int elementPaneForType(int elementType)
{
    for (int row = 0; row < int(std::size(kElementPaneKinds)); ++row) {
        if (kElementPaneKinds[row].elementType == elementType)
            return row;
    }
    return -1;
}

// Makes a separate pane for one node, outside the stacked inspector, and fills it before
// returning. A node without a matching pane, null included, gives null. The pane belongs to the
// given parent.
InspectorPane *makeInspectorPane(GrammarNode *node, QWidget *parent)
{
    InspectorPane *pane = nullptr;
    if (qobject_cast<StructureNode *>(node) != nullptr)
        pane = new StructurePane(parent);
    else if (const int row = elementPaneForType(elementTypeOf(node)); row >= 0)
        pane = newElementPane(row, parent);
    if (pane != nullptr)
        pane->setNode(node);
    return pane;
}

// ---- InspectorPanes ---------------------------------------------------------

InspectorPanes::InspectorPanes(QWidget *parent)
    : QStackedWidget(parent), m_empty(new QWidget(this)), m_structurePane(new StructurePane(this))
{
    setObjectName(QStringLiteral("tabView"));
    setAccessibleName(tr("Inspector"));
    m_empty->setObjectName(QStringLiteral("noSelectionPane"));
    m_empty->setAccessibleName(tr("Nothing selected"));
    // The empty and the structure pane take the first two places in the stack, so the element pane
    // of row 0 is stack page 2. Element panes should therefore be reached through m_elementPanes,
    // not by a page number.
    addWidget(m_empty);
    addWidget(m_structurePane);
    for (int row = 0; row < int(std::size(kElementPaneKinds)); ++row) {
        // All panes are built up front, and setNode only switches between them.
        ElementPane *pane = newElementPane(row, this);
        connect(pane, &ElementPane::addedUnannounced, this, &InspectorPanes::addedUnannounced);
        m_elementPanes << pane;
        addWidget(pane);
    }
    setCurrentWidget(m_empty);
    // The size hints below depend on the page shown, so the surrounding layout has to ask again
    // after each switch.
    connect(this, &QStackedWidget::currentChanged, this, &QWidget::updateGeometry);
}

// Follows the visible pane only; the base class would answer with the largest page and leave short
// panes with much empty space.
QSize InspectorPanes::sizeHint() const
{
    const QWidget *shown = currentWidget();
    return shown != nullptr ? shown->sizeHint() : QStackedWidget::sizeHint();
}

QSize InspectorPanes::minimumSizeHint() const
{
    const QWidget *shown = currentWidget();
    return shown != nullptr ? shown->minimumSizeHint() : QStackedWidget::minimumSizeHint();
}

// Looks at all pages, shown or not, in contrast to the size hints above. Both widths of a page
// count because its minimum can exceed its hint: a hint of 200 with a minimum of 240 counts as
// 240.
int InspectorPanes::widestPaneWidth() const
{
    int widest = 0;
    for (int i = 0; i < count(); ++i) {
        const QWidget *pane = widget(i);
        widest = std::max({widest, pane->sizeHint().width(), pane->minimumSizeHint().width()});
    }
    return widest;
}

// Picks the pane for the node, lets the previous one go and shows the new one. A null node, or a
// type without a pane, leads to the empty page.
void InspectorPanes::setNode(GrammarNode *node)
{
    InspectorPane *pane = nullptr;
    if (qobject_cast<StructureNode *>(node) != nullptr)
        pane = m_structurePane;
    else if (const int row = elementPaneForType(elementTypeOf(node)); row >= 0)
        pane = m_elementPanes.at(row);
    // The pane that showed the previous node lets go of it.
    if (InspectorPane *shown = currentPane(); shown != nullptr && shown != pane)
        shown->setNode(nullptr);
    if (pane == nullptr) {
        setCurrentWidget(m_empty);
        return;
    }
    // Filled before it is shown, so the pane does not appear with the contents of an earlier node.
    pane->setNode(node);
    setCurrentWidget(pane);
}

// Null while the empty page is shown, since that is no InspectorPane.
GrammarNode *InspectorPanes::node() const
{
    InspectorPane *pane = currentPane();
    return pane != nullptr ? pane->node() : nullptr;
}

// The cast gives null for the empty page, a plain QWidget, and callers use that as "no pane
// shown".
InspectorPane *InspectorPanes::currentPane() const
{
    return qobject_cast<InspectorPane *>(currentWidget());
}

// The row is one from elementPaneForType; its -1 for an unknown type gives null here.
ElementPane *InspectorPanes::elementPane(int row) const
{
    return row >= 0 && row < m_elementPanes.size() ? m_elementPanes.at(row) : nullptr;
}

} // namespace vx::grammar
