#include "grammar/inspectorpanes.h"

#include <algorithm>

#include <QCheckBox>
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
#include "structure.h"
#include "elementvalues.h"
#include "structureelement.h"
#include "trace.h"
#include "value.h"

namespace vx::grammar {

namespace {

const StructureNode *asStructure(const GrammarNode &node)
{
    return qobject_cast<const StructureNode *>(&node);
}

// The entries of one of a structure's choice lists, read anew.
NodeBinder::Entries structureEntries(int (StructureNode::*count)() const, QString (StructureNode::*entry)(int) const)
{
    return [count, entry](const GrammarNode &node) {
        QStringList list;
        if (const StructureNode *s = asStructure(node)) {
            const int n = (s->*count)();
            for (int i = 0; i < n; ++i)
                list << (s->*entry)(i);
        }
        return list;
    };
}

QStringList codepages(const GrammarNode &)
{
    QStringList list;
    const int n = StructureNode::countOfCodepages();
    for (int i = 0; i < n; ++i)
        list << StructureNode::objectInCodepagesAtIndex(i);
    return list;
}

// A list the node answers as a property (LengthValues,
// PotentialRelativeToNodes ...), read anew.
NodeBinder::Entries listOfProp(Prop prop)
{
    return [prop](const GrammarNode &node) { return node.get(prop).toStringList(); };
}

// The object name of the control bound to a property.
QString controlName(Prop prop)
{
    return QString::fromLatin1(propName(prop));
}

// The names of the top-level structures of the element's grammar.
QStringList structureNames(const GrammarNode &node)
{
    QStringList names;
    auto *element = qobject_cast<const StructureElementNode *>(&node);
    HGRAMMAR hGrammar = nullptr;
    if (element == nullptr || element->elementHandle() == nullptr ||
        StructureElementQueryGrammar(element->elementHandle(), &hGrammar) != RC_SUCCESS || hGrammar == nullptr)
        return names;
    int count = 0;
    RC rc = GrammarQueryNodeCount(hGrammar, &count);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    for (int i = 0; i < count; ++i) {
        HSTRUCTURE hStructure = nullptr;
        HSTRING hName = nullptr;
        if (GrammarQueryNodeByIndex(hGrammar, i, &hStructure) == RC_SUCCESS &&
            StructureQueryName(hStructure, &hName) == RC_SUCCESS && hName != nullptr)
            names << StringBridge::stringFromHandle(hName);
    }
    return names;
}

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

// The properties whose changes can change a structure's candidate lists.
const QList<Prop> kCandidateProps = {Prop::Name, Prop::IsLeaf, Prop::Extends, Prop::BuildingBlock};

} // namespace

// ---- InspectorPane ----------------------------------------------------------

InspectorPane::InspectorPane(QWidget *parent)
    : QWidget(parent), m_binder(new NodeBinder(this)), m_form(new QFormLayout)
{
    // Height the pane does not need stays below the form: spread between
    // the rows it would part labels and fields that belong together.
    auto *outer = new QVBoxLayout(this);
    m_form->setContentsMargins(0, 0, 0, 0);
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

void InspectorPane::addRow(const QString &words, QWidget *field)
{
    auto *label = new QLabel(words + QLatin1Char(':'), this);
    label->setObjectName(field->objectName() + QStringLiteral("Label"));
    m_form->addRow(label, field);
}

QLineEdit *InspectorPane::addText(Prop prop)
{
    const QString words = propLabel(prop);
    auto *edit = new QLineEdit(this);
    edit->setObjectName(controlName(prop));
    edit->setAccessibleName(words);
    addRow(words, edit);
    m_binder->bindText(edit, prop);
    return edit;
}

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
    QLayoutItem *label = m_form->itemAt(formRow, QFormLayout::LabelRole);
    QWidget *labelWidget = label != nullptr ? label->widget() : nullptr;
    // The taken row's layout items are ours; the widgets in them stay.
    const QFormLayout::TakeRowResult taken = m_form->takeRow(formRow);
    delete taken.labelItem;
    delete taken.fieldItem;
    layout->addWidget(control, 1);
    auto *box = new QCheckBox(tr("Inherited"), row);
    box->setObjectName(controlName(inherited));
    box->setAccessibleName(tr("%1 inherited").arg(words));
    layout->addWidget(box);
    if (labelWidget != nullptr)
        m_form->insertRow(formRow, labelWidget, row);
    else
        m_form->insertRow(formRow, QString(), row);
    m_binder->bindCheck(box, inherited);
    m_binder->setEnabledByProp(control, inherited, true);
    return box;
}

QLineEdit *InspectorPane::addTextInherited(Prop prop, QCheckBox **inherited)
{
    QLineEdit *edit = addText(prop);
    QCheckBox *box = addInheritedBox(edit, prop);
    if (inherited != nullptr)
        *inherited = box;
    return edit;
}

QComboBox *InspectorPane::addIndexChoice(Prop prop, NodeBinder::Entries entries)
{
    const QString words = propLabel(prop);
    auto *box = new QComboBox(this);
    box->setObjectName(controlName(prop));
    box->setAccessibleName(words);
    box->setAccessibleDescription(tr("Choose the %1").arg(words.toLower()));
    addRow(words, box);
    m_binder->bindIndex(box, prop, std::move(entries));
    return box;
}

QComboBox *InspectorPane::addDataChoice(Prop prop, const QStringList &labels, const QVariantList &values)
{
    const QString words = propLabel(prop);
    auto *box = new QComboBox(this);
    box->setObjectName(controlName(prop));
    box->setAccessibleName(words);
    box->setAccessibleDescription(tr("Choose the %1").arg(words.toLower()));
    for (int i = 0; i < labels.size() && i < values.size(); ++i)
        box->addItem(labels.at(i), values.at(i));
    addRow(words, box);
    m_binder->bindData(box, prop);
    return box;
}

QComboBox *InspectorPane::addEntryChoice(Prop prop, NodeBinder::Entries entries, bool editable)
{
    const QString words = propLabel(prop);
    auto *box = new QComboBox(this);
    box->setObjectName(controlName(prop));
    box->setEditable(editable);
    if (editable) {
        box->setInsertPolicy(QComboBox::NoInsert);
        // The list an editable pop-up opens is a widget of its own.
        box->view()->setAccessibleName(tr("%1 choices").arg(words));
        // So is the field typed into, on the accessibility bus.
        box->lineEdit()->setObjectName(controlName(prop) + QStringLiteral("Edit"));
        box->lineEdit()->setAccessibleName(words);
    }
    box->setAccessibleName(words);
    box->setAccessibleDescription(tr("Choose the %1").arg(words.toLower()));
    addRow(words, box);
    m_binder->bindEntryText(box, prop, std::move(entries));
    return box;
}

QCheckBox *InspectorPane::addCheck(Prop prop)
{
    const QString words = propLabel(prop);
    auto *box = new QCheckBox(words, this);
    box->setObjectName(controlName(prop));
    box->setAccessibleName(words);
    m_form->addRow(QString(), box);
    m_binder->bindCheck(box, prop);
    return box;
}

QPushButton *InspectorPane::addColor(Prop prop)
{
    const QString words = propLabel(prop);
    auto *button = new QPushButton(this);
    button->setObjectName(controlName(prop));
    button->setAccessibleName(words);
    button->setToolTip(tr("Choose the %1").arg(words.toLower()));
    addRow(words, button);
    m_binder->bindColor(button, prop);
    return button;
}

QPlainTextEdit *InspectorPane::addPlainText(Prop prop)
{
    const QString words = propLabel(prop);
    auto *edit = new PlainTextField(this);
    edit->setObjectName(controlName(prop));
    edit->setAccessibleName(words);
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
    addText(Prop::Name);
    QComboBox *base = addEntryChoice(Prop::ParentName,
                                     structureEntries(&StructureNode::countOfSuperStructures,
                                                      &StructureNode::superStructureName));
    binder()->alsoReadOn(base, kCandidateProps);
    QComboBox *block = addEntryChoice(Prop::BuildingBlockName,
                                      structureEntries(&StructureNode::countOfPotentialBuilingBlocks,
                                                       &StructureNode::objectInPotentialBuilingBlocksAtIndex));
    binder()->alsoReadOn(block, kCandidateProps);
    addTextInherited(Prop::Length);
    addTextInherited(Prop::RepeatMin);
    addTextInherited(Prop::RepeatMax);
    QComboBox *count = addIndexChoice(Prop::CountElementIndex,
                                      structureEntries(&StructureNode::countOfPotentialCountElements,
                                                       &StructureNode::objectInPotentialCountElementsAtIndex));
    binder()->alsoReadOn(count, kCandidateProps);
    QComboBox *order =
        addDataChoice(Prop::ElementOrder, {tr("Fixed"), tr("Variable")}, {int(ORDER_TYPE_FIXED), int(ORDER_TYPE_VARIABLE)});
    addInheritedBox(order, Prop::ElementOrder);
    QComboBox *endian = addIndexChoice(Prop::EndianEntry,
                                       structureEntries(&StructureNode::countOfEndianEntries,
                                                        &StructureNode::objectInEndianEntriesAtIndex));
    binder()->alsoReadOn(endian, {Prop::DefaultEndian, Prop::EndianInherited});
    QComboBox *sign = addIndexChoice(Prop::SignedEntry,
                                     structureEntries(&StructureNode::countOfSignedEntries,
                                                      &StructureNode::objectInSignedEntriesAtIndex));
    binder()->alsoReadOn(sign, {Prop::DefaultSigned, Prop::SignedInherited});
    QComboBox *encoding = addEntryChoice(Prop::DefaultEncoding, &codepages);
    addInheritedBox(encoding, Prop::DefaultEncoding);
    QComboBox *alignment = addDataChoice(Prop::Alignment,
                                         {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4"),
                                          QStringLiteral("8"), QStringLiteral("16")},
                                         {quint64(1), quint64(2), quint64(4), quint64(8), quint64(16)});
    addInheritedBox(alignment, Prop::Alignment);
    QPushButton *stroke = addColor(Prop::StrokeColor);
    addInheritedBox(stroke, Prop::StrokeColor);
    QPushButton *fill = addColor(Prop::FillColor);
    addInheritedBox(fill, Prop::FillColor);
    QCheckBox *debug = addCheck(Prop::Debug);
    addInheritedBox(debug, Prop::Debug);
    addPlainText(Prop::Description);
}

// ---- Element panes ------------------------------------------------------------

ElementPane::ElementPane(const QString &objectName, QWidget *parent) : InspectorPane(parent)
{
    setObjectName(objectName);
}

void ElementPane::setNode(GrammarNode *node)
{
    InspectorPane::setNode(node);
    if (m_fixedValues != nullptr)
        m_fixedValues->setElement(qobject_cast<StructureElementNode *>(node));
}

void ElementPane::addFixedValuesRows(const QString &tableName)
{
    m_fixedValues = new FixedValuesModel(this);
    m_fixedValuesTable = valueTable(this, tableName, tr("Fixed values"), m_fixedValues);
    addRow(tr("Fixed values"), m_fixedValuesTable);
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("fixedValuesButtons"));
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QPushButton *add = smallButton(row, QStringLiteral("addFixedValue"), tr("Add"), tr("Add fixed value"));
    QPushButton *remove = smallButton(row, QStringLiteral("removeFixedValue"), tr("Remove"), tr("Remove fixed value"));
    auto *inherited = new QCheckBox(tr("Inherited"), row);
    inherited->setObjectName(controlName(Prop::FixedValuesInherited));
    inherited->setAccessibleName(tr("Fixed values inherited"));
    layout->addWidget(add);
    layout->addWidget(remove);
    layout->addStretch(1);
    layout->addWidget(inherited);
    form()->addRow(QString(), row);
    binder()->bindCheck(inherited, Prop::FixedValuesInherited);
    binder()->alsoReadOn(inherited, {Prop::FixedValues});
    // While the element shows its parent's values, they are not its own
    // to change.
    for (QWidget *w : {static_cast<QWidget *>(m_fixedValuesTable), static_cast<QWidget *>(add)})
        binder()->setEnabledByProp(w, Prop::FixedValuesInherited, true);
    binder()->setEnabledBy(remove, [this](const GrammarNode &node) {
        return !node.get(Prop::FixedValuesInherited).toBool() &&
               m_fixedValuesTable->selectionModel()->hasSelection();
    });
    connect(m_fixedValuesTable->selectionModel(), &QItemSelectionModel::selectionChanged, binder(),
            &NodeBinder::readAll);
    connect(m_fixedValues, &QAbstractItemModel::modelReset, binder(), &NodeBinder::readAll);
    connect(add, &QPushButton::clicked, this, &ElementPane::addFixedValue);
    connect(remove, &QPushButton::clicked, this, &ElementPane::removeFixedValue);
}

void ElementPane::addFixedValue()
{
    auto *element = qobject_cast<StructureElementNode *>(node());
    if (element == nullptr || element->elementHandle() == nullptr || m_fixedValuesTable == nullptr)
        return;
    Ref<HVALUE> hValue;
    RC rc = ValueCreate(hValue.out());
    if (rc == RC_SUCCESS) {
        switch (element->type()) {
        case ELEMENT_NUMBER:
            rc = element->get(Prop::SignedType).toInt() == SIGNED_TYPE_SIGNED
                     ? ValueSetNumberSigned(hValue.get(), 0)
                     : ValueSetNumberUnsigned(hValue.get(), 0);
            break;
        case ELEMENT_STRING:
            rc = ValueSetStringRef(hValue.get(), StringBridge::stringHandle(QString(QLatin1String(""))).release());
            break;
        case ELEMENT_BINARY:
            rc = ValueSetData(hValue.get(), nullptr, 0, 0);
            break;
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
    if (StructureElementQueryGrammar(element->elementHandle(), &hGrammar) != RC_SUCCESS)
        hGrammar = nullptr;
    if (hGrammar != nullptr && (rc = GrammarDisableChangeCallback(hGrammar)) != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    rc = StructureElementAddFixedValue(element->elementHandle(), hValue.release());
    if (hGrammar != nullptr) {
        const RC resumed = GrammarEnableChangeCallback(hGrammar, FALSE);
        if (resumed != RC_SUCCESS)
            TRACE_RC(resumed);
    }
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    Q_EMIT addedUnannounced();
    const int row = m_fixedValues->rowCount() - 1;
    const QModelIndex index = m_fixedValues->index(row, FixedValuesModel::NameColumn);
    m_fixedValuesTable->selectRow(row);
    m_fixedValuesTable->setCurrentIndex(index);
    m_fixedValuesTable->edit(index);
}

void ElementPane::removeFixedValue()
{
    auto *element = qobject_cast<StructureElementNode *>(node());
    if (element == nullptr || m_fixedValuesTable == nullptr || !m_fixedValuesTable->selectionModel()->hasSelection())
        return;
    const int row = m_fixedValuesTable->selectionModel()->selectedRows().value(0).row();
    RC rc = StructureElementRemoveFixedValue(element->elementHandle(), row);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        Prompts::current().beep();
    }
}

void ElementPane::addNameRow()
{
    addText(Prop::Name);
}

void ElementPane::addLengthRows(bool choices)
{
    QWidget *length = nullptr;
    if (choices)
        length = addEntryChoice(Prop::Length, listOfProp(Prop::LengthValues), true);
    else
        length = addText(Prop::Length);
    addInheritedBox(length, Prop::Length);
    // The kind decides too (a string's length counts only for some types).
    binder()->setEnabledBy(length, [](const GrammarNode &node) {
        return node.get(Prop::LengthEnabled).toBool() && !node.get(Prop::LengthInherited).toBool();
    });
    binder()->alsoReadOn(length, {Prop::LengthUnit, Prop::LengthInherited});
    QComboBox *unit = addDataChoice(Prop::LengthUnit, {tr("Bytes"), tr("Bits")}, {0, 1});
    binder()->setEnabledByProp(unit, Prop::LengthInherited, true);
    binder()->alsoReadOn(unit, {Prop::LengthInherited});
    if (choices)
        binder()->alsoReadOn(length, {Prop::NumberType, Prop::IsFloat});
}

void ElementPane::addRepeatRows()
{
    addTextInherited(Prop::RepeatMin);
    addTextInherited(Prop::RepeatMax);
}

void ElementPane::addMustMatchRow()
{
    addCheck(Prop::MustMatch);
}

void ElementPane::addColorRows()
{
    QPushButton *stroke = addColor(Prop::StrokeColor);
    addInheritedBox(stroke, Prop::StrokeColor);
    QPushButton *fill = addColor(Prop::FillColor);
    addInheritedBox(fill, Prop::FillColor);
}

void ElementPane::addDescriptionRow()
{
    addPlainText(Prop::Description);
}

QComboBox *ElementPane::addDataChoiceInherited(Prop prop, const QStringList &labels, const QVariantList &values)
{
    QComboBox *box = addDataChoice(prop, labels, values);
    addInheritedBox(box, prop);
    // Inherited flags whose core setter announces nothing still reach the
    // pop-up through the setter's own notice of the value.
    binder()->alsoReadOn(box, {inheritedPartner(prop)});
    return box;
}

QComboBox *ElementPane::addEndianRow()
{
    return addDataChoiceInherited(Prop::Endian, {tr("Big"), tr("Little"), tr("Dynamic")},
                                  {int(ENDIAN_TYPE_BIG), int(ENDIAN_TYPE_LITTLE), int(ENDIAN_TYPE_DYNAMIC)});
}

QComboBox *ElementPane::addDisplayTypeRow()
{
    return addDataChoiceInherited(Prop::DisplayType,
                                  {tr("Decimal"), tr("Exponent"), tr("Hex"), tr("Octal"), tr("Binary")},
                                  {1, 2, 3, 4, 5});
}

QComboBox *ElementPane::addStructureNameRow(Prop prop)
{
    return addEntryChoice(prop, &structureNames, true);
}

BinaryPane::BinaryPane(QWidget *parent) : ElementPane(QStringLiteral("binaryPane"), parent)
{
    setAccessibleName(tr("Binary element inspector"));
    addNameRow();
    addLengthRows();
    addRepeatRows();
    addMustMatchRow();
    addFixedValuesRows(QStringLiteral("binaryFixedValuesTableView"));
    addColorRows();
    addDescriptionRow();
}

NumberPane::NumberPane(QWidget *parent) : ElementPane(QStringLiteral("numberPane"), parent)
{
    setAccessibleName(tr("Number element inspector"));
    addNameRow();
    addDataChoiceInherited(Prop::NumberType, {tr("Integer"), tr("Float")}, {1, 2});
    addLengthRows(true);
    addEndianRow();
    addDataChoiceInherited(Prop::SignedType, {tr("Unsigned"), tr("Signed")}, {1, 2});
    QComboBox *display = addDisplayTypeRow();
    // A float has no display type of its own.
    binder()->setEnabledByProp(display, Prop::DisplayTypeEnabled);
    binder()->alsoReadOn(display, {Prop::NumberType});
    QLineEdit *minimum = addTextInherited(Prop::MinValue);
    QLineEdit *maximum = addTextInherited(Prop::MaxValue);
    binder()->alsoReadOn(minimum, {Prop::DisplayType, Prop::FixedValues});
    binder()->alsoReadOn(maximum, {Prop::DisplayType, Prop::FixedValues});
    addRepeatRows();
    addMustMatchRow();
    addFixedValuesRows(QStringLiteral("numberFixedValuesTableView"));

    m_masks = new MasksModel(this);
    m_masksTable = valueTable(this, QStringLiteral("masksTableView"), tr("Bit masks"), m_masks);
    addRow(tr("Bit masks"), m_masksTable);
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("masksButtons"));
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QPushButton *add = smallButton(row, QStringLiteral("addMask"), tr("Add..."), tr("Add mask"));
    QPushButton *edit = smallButton(row, QStringLiteral("editMask"), tr("Edit..."), tr("Edit mask"));
    QPushButton *remove = smallButton(row, QStringLiteral("removeMask"), tr("Remove"), tr("Remove mask"));
    layout->addWidget(add);
    layout->addWidget(edit);
    layout->addWidget(remove);
    layout->addStretch(1);
    form()->addRow(QString(), row);
    // Masks cut bits out of an integer.
    binder()->setEnabledBy(add, [](const GrammarNode &node) { return !node.get(Prop::IsFloat).toBool(); });
    for (QPushButton *b : {edit, remove}) {
        binder()->setEnabledBy(b, [this](const GrammarNode &) { return m_masksTable->selectionModel()->hasSelection(); });
    }
    connect(m_masksTable->selectionModel(), &QItemSelectionModel::selectionChanged, binder(), &NodeBinder::readAll);
    connect(m_masks, &QAbstractItemModel::modelReset, binder(), &NodeBinder::readAll);
    connect(m_masksTable, &QTableView::doubleClicked, this, &NumberPane::editMask);
    connect(add, &QPushButton::clicked, this, &NumberPane::addMask);
    connect(edit, &QPushButton::clicked, this, &NumberPane::editMask);
    connect(remove, &QPushButton::clicked, this, &NumberPane::removeMask);

    addColorRows();
    addDescriptionRow();
}

void NumberPane::setNode(GrammarNode *node)
{
    m_masks->setNumber(qobject_cast<StructureElementNumberNode *>(node));
    ElementPane::setNode(node);
}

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
    maskPanel()->showSheet(this, number, mask, true);
}

void NumberPane::editMask()
{
    auto *number = qobject_cast<StructureElementNumberNode *>(node());
    const QModelIndexList rows = m_masksTable->selectionModel()->selectedRows();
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
    number->removeMaskAtIndex(rows.first().row());
}

OffsetPane::OffsetPane(QWidget *parent) : ElementPane(QStringLiteral("offsetPane"), parent)
{
    setAccessibleName(tr("Offset element inspector"));
    addNameRow();
    addStructureNameRow(Prop::ReferencedStructure);
    addLengthRows();
    addEndianRow();
    QComboBox *relative = addIndexChoice(Prop::RelativeToNodeIndex, listOfProp(Prop::PotentialRelativeToNodes));
    binder()->alsoReadOn(relative, {Prop::Name, Prop::Parent});
    QComboBox *size = addIndexChoice(Prop::ReferencedSizeNodeIndex, listOfProp(Prop::PotentialReferencedSizeNodes));
    binder()->alsoReadOn(size, {Prop::Name, Prop::Parent});
    QLineEdit *additional = addTextInherited(Prop::AdditionalOffset);
    binder()->alsoReadOn(additional, {Prop::DisplayType, Prop::DisplayTypeInherited});
    addDisplayTypeRow();
    addCheck(Prop::FollowNullReference);
    addRepeatRows();
    addMustMatchRow();
    addColorRows();
    addDescriptionRow();
}

StringPane::StringPane(QWidget *parent) : ElementPane(QStringLiteral("stringPane"), parent)
{
    setAccessibleName(tr("String element inspector"));
    addNameRow();
    addDataChoiceInherited(Prop::StringType,
                           {tr("Fixed length"), tr("Zero terminated"), tr("Pascal"), tr("Delimiter terminated")},
                           {1, 2, 3, 4});
    addLengthRows();
    QLineEdit *delimiter = addTextInherited(Prop::Delimiter);
    // Only a delimiter-terminated string that does not inherit its delimiter.
    binder()->setEnabledByProp(delimiter, Prop::DelimiterEnabled);
    binder()->alsoReadOn(delimiter, {Prop::StringType});
    QComboBox *encoding = addEntryChoice(Prop::Encoding, &codepages);
    addInheritedBox(encoding, Prop::Encoding);
    binder()->alsoReadOn(encoding, {Prop::EncodingInherited});
    addRepeatRows();
    addMustMatchRow();
    addFixedValuesRows(QStringLiteral("stringFixedValuesTableView"));
    addColorRows();
    addDescriptionRow();
}

StructureRefPane::StructureRefPane(QWidget *parent) : ElementPane(QStringLiteral("structureRefPane"), parent)
{
    setAccessibleName(tr("Structure reference inspector"));
    addNameRow();
    addStructureNameRow(Prop::ReferencedStructure);
    addRepeatRows();
    addColorRows();
    addDescriptionRow();
}

GrammarRefPane::GrammarRefPane(QWidget *parent) : ElementPane(QStringLiteral("grammarRefPane"), parent)
{
    setAccessibleName(tr("Grammar reference inspector"));
    addNameRow();
    // The file name with the button that chooses it, in one row.
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("referencedFileNameRow"));
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *fileName = m_fileName = new QLineEdit(row);
    fileName->setObjectName(controlName(Prop::ReferencedFileName));
    fileName->setAccessibleName(propLabel(Prop::ReferencedFileName));
    layout->addWidget(fileName, 1);
    m_choose = new QPushButton(tr("Choose..."), row);
    m_choose->setObjectName(QStringLiteral("chooseReferencedGrammar"));
    m_choose->setAccessibleName(tr("Choose the referenced grammar file"));
    layout->addWidget(m_choose);
    addRow(propLabel(Prop::ReferencedFileName), row);
    if (QWidget *label = form()->labelForField(row))
        label->setObjectName(QStringLiteral("referencedFileNameLabel"));
    binder()->bindText(fileName, Prop::ReferencedFileName);
    connect(m_choose, &QPushButton::clicked, this, &GrammarRefPane::chooseReferencedGrammar);
    addText(Prop::ReferencedUTI);
    addText(Prop::ReferencedFileExtension);
    addLengthRows();
    addRepeatRows();
    addColorRows();
    addDescriptionRow();
}

namespace {
std::function<QString()> &grammarFolder()
{
    static std::function<QString()> folder;
    return folder;
}
} // namespace

void GrammarRefPane::setGrammarFolder(std::function<QString()> folder)
{
    grammarFolder() = std::move(folder);
}

void GrammarRefPane::chooseReferencedGrammar()
{
    GrammarNode *current = node();
    if (current == nullptr)
        return;
    FileDialogOptions options;
    options.title = tr("Choose the referenced grammar");
    if (grammarFolder())
        options.directory = grammarFolder()();
    options.suggestedName = tr("png.grammar");
    options.nameFilters = {tr("Grammars (*.grammar)")};
    const QList<QUrl> chosen = Prompts::current().openFiles(this, options);
    // The node may have gone while the dialog was open.
    if (chosen.isEmpty() || node() != current)
        return;
    // Committed as a typed name is: written once and read back.
    binder()->commit(Prop::ReferencedFileName, chosen.first().toLocalFile());
}

ScriptPane::ScriptPane(QWidget *parent) : ElementPane(QStringLiteral("scriptPane"), parent)
{
    setAccessibleName(tr("Script element inspector"));
    addNameRow();
    addDataChoice(Prop::ScriptEngine, {tr("Lua"), tr("Ruby"), tr("Python")}, {1, 2, 3});
    QPlainTextEdit *script = addPlainText(Prop::Script);
    script->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Tab indents the script; Ctrl+Tab leaves it, as it leaves every
    // multi-line field of the panes.
    script->setTabChangesFocus(false);
    script->setMaximumHeight(QWIDGETSIZE_MAX);
    script->setLineWrapMode(QPlainTextEdit::NoWrap);
    addRepeatRows();
    addColorRows();
    addDescriptionRow();
}

CustomPane::CustomPane(QWidget *parent) : ElementPane(QStringLiteral("customPane"), parent)
{
    setAccessibleName(tr("Custom element inspector"));
    addNameRow();
    QLineEdit *scriptName = addText(Prop::ScriptName);
    scriptName->setReadOnly(true);
    addLengthRows();
    addRepeatRows();
    addMustMatchRow();
    addColorRows();
    addDescriptionRow();
}

int elementPaneForType(int elementType)
{
    switch (elementType) {
    case ELEMENT_BINARY:
        return 0;
    case ELEMENT_NUMBER:
        return 1;
    case ELEMENT_OFFSET:
        return 2;
    case ELEMENT_STRING:
        return 3;
    case ELEMENT_STRUCTURE_REF:
        return 4;
    case ELEMENT_GRAMMAR_REF:
        return 5;
    case ELEMENT_SCRIPT:
        return 6;
    case ELEMENT_CUSTOM:
        return 7;
    default:
        return -1;
    }
}

namespace {

ElementPane *newElementPane(int row, QWidget *parent)
{
    switch (row) {
    case 0:
        return new BinaryPane(parent);
    case 1:
        return new NumberPane(parent);
    case 2:
        return new OffsetPane(parent);
    case 3:
        return new StringPane(parent);
    case 4:
        return new StructureRefPane(parent);
    case 5:
        return new GrammarRefPane(parent);
    case 6:
        return new ScriptPane(parent);
    case 7:
        return new CustomPane(parent);
    default:
        return nullptr;
    }
}

int elementTypeOf(const GrammarNode *node)
{
    if (const auto *element = qobject_cast<const StructureElementNode *>(node))
        return element->type();
    return -1;
}

} // namespace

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
    addWidget(m_empty);
    addWidget(m_structurePane);
    for (int row = 0; row < 8; ++row) {
        ElementPane *pane = newElementPane(row, this);
        connect(pane, &ElementPane::addedUnannounced, this, &InspectorPanes::addedUnannounced);
        m_elementPanes << pane;
        addWidget(pane);
    }
    setCurrentWidget(m_empty);
    connect(this, &QStackedWidget::currentChanged, this, &QWidget::updateGeometry);
}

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

int InspectorPanes::widestPaneWidth() const
{
    int widest = 0;
    for (int i = 0; i < count(); ++i) {
        const QWidget *pane = widget(i);
        widest = std::max({widest, pane->sizeHint().width(), pane->minimumSizeHint().width()});
    }
    return widest;
}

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
    pane->setNode(node);
    setCurrentWidget(pane);
}

GrammarNode *InspectorPanes::node() const
{
    InspectorPane *pane = currentPane();
    return pane != nullptr ? pane->node() : nullptr;
}

InspectorPane *InspectorPanes::currentPane() const
{
    return qobject_cast<InspectorPane *>(currentWidget());
}

ElementPane *InspectorPanes::elementPane(int row) const
{
    return row >= 0 && row < m_elementPanes.size() ? m_elementPanes.at(row) : nullptr;
}

} // namespace vx::grammar
