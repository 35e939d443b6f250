#include "grammar/inspectorpanes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "grammar/grammarnode.h"
#include "grammar/structureelementnode.h"
#include "grammar/structurenode.h"
#include "grammartypes.h"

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

// The keys whose changes can change a structure's candidate lists.
const QStringList kCandidateKeys = {QStringLiteral("name"), QStringLiteral("isLeaf"), QStringLiteral("extends"),
                                    QStringLiteral("buildingBlock")};

} // namespace

// ---- InspectorPane ----------------------------------------------------------

InspectorPane::InspectorPane(QWidget *parent)
    : QWidget(parent), m_binder(new NodeBinder(this)), m_form(new QFormLayout(this))
{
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

QLineEdit *InspectorPane::addText(const QString &key, const QString &words)
{
    auto *edit = new QLineEdit(this);
    edit->setObjectName(key);
    edit->setAccessibleName(words);
    addRow(words, edit);
    m_binder->bindText(edit, key);
    return edit;
}

QCheckBox *InspectorPane::addInheritedBox(QWidget *control, const QString &key, const QString &words)
{
    // The control moves into a row of its own with the box beside it.
    auto *row = new QWidget(this);
    row->setObjectName(key + QStringLiteral("Row"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    int formRow = -1;
    QFormLayout::ItemRole role;
    m_form->getWidgetPosition(control, &formRow, &role);
    QLayoutItem *label = m_form->itemAt(formRow, QFormLayout::LabelRole);
    QWidget *labelWidget = label != nullptr ? label->widget() : nullptr;
    m_form->takeRow(formRow);
    layout->addWidget(control, 1);
    auto *box = new QCheckBox(tr("Inherited"), row);
    box->setObjectName(key + QStringLiteral("Inherited"));
    box->setAccessibleName(tr("%1 inherited").arg(words));
    layout->addWidget(box);
    if (labelWidget != nullptr)
        m_form->insertRow(formRow, labelWidget, row);
    else
        m_form->insertRow(formRow, QString(), row);
    m_binder->bindCheck(box, box->objectName());
    m_binder->setEnabledByKey(control, box->objectName(), true);
    return box;
}

QLineEdit *InspectorPane::addTextInherited(const QString &key, const QString &words, QCheckBox **inherited)
{
    QLineEdit *edit = addText(key, words);
    QCheckBox *box = addInheritedBox(edit, key, words);
    if (inherited != nullptr)
        *inherited = box;
    return edit;
}

QComboBox *InspectorPane::addIndexChoice(const QString &key, const QString &words, NodeBinder::Entries entries)
{
    auto *box = new QComboBox(this);
    box->setObjectName(key);
    box->setAccessibleName(words);
    box->setAccessibleDescription(tr("Choose the %1").arg(words.toLower()));
    addRow(words, box);
    m_binder->bindIndex(box, key, std::move(entries));
    return box;
}

QComboBox *InspectorPane::addDataChoice(const QString &key, const QString &words, const QStringList &labels,
                                        const QVariantList &values)
{
    auto *box = new QComboBox(this);
    box->setObjectName(key);
    box->setAccessibleName(words);
    box->setAccessibleDescription(tr("Choose the %1").arg(words.toLower()));
    for (int i = 0; i < labels.size() && i < values.size(); ++i)
        box->addItem(labels.at(i), values.at(i));
    addRow(words, box);
    m_binder->bindData(box, key);
    return box;
}

QComboBox *InspectorPane::addEntryChoice(const QString &key, const QString &words, NodeBinder::Entries entries,
                                         bool editable)
{
    auto *box = new QComboBox(this);
    box->setObjectName(key);
    box->setEditable(editable);
    if (editable)
        box->setInsertPolicy(QComboBox::NoInsert);
    box->setAccessibleName(words);
    box->setAccessibleDescription(tr("Choose the %1").arg(words.toLower()));
    addRow(words, box);
    m_binder->bindEntryText(box, key, std::move(entries));
    return box;
}

QCheckBox *InspectorPane::addCheck(const QString &key, const QString &words)
{
    auto *box = new QCheckBox(words, this);
    box->setObjectName(key);
    box->setAccessibleName(words);
    m_form->addRow(QString(), box);
    m_binder->bindCheck(box, key);
    return box;
}

QPushButton *InspectorPane::addColor(const QString &key, const QString &words)
{
    auto *button = new QPushButton(this);
    button->setObjectName(key);
    button->setAccessibleName(words);
    button->setToolTip(tr("Choose the %1").arg(words.toLower()));
    addRow(words, button);
    m_binder->bindColor(button, key);
    return button;
}

QPlainTextEdit *InspectorPane::addPlainText(const QString &key, const QString &words)
{
    auto *edit = new QPlainTextEdit(this);
    edit->setObjectName(key);
    edit->setAccessibleName(words);
    edit->setTabChangesFocus(true);
    edit->setMinimumHeight(60);
    edit->setMaximumHeight(160);
    addRow(words, edit);
    m_binder->bindPlainText(edit, key);
    return edit;
}

// ---- StructurePane ----------------------------------------------------------

StructurePane::StructurePane(QWidget *parent) : InspectorPane(parent)
{
    setObjectName(QStringLiteral("structurePane"));
    setAccessibleName(tr("Structure inspector"));
    addText(QStringLiteral("name"), tr("Name"));
    QComboBox *base = addEntryChoice(QStringLiteral("parentName"), tr("Base structure"),
                                     structureEntries(&StructureNode::countOfSuperStructures,
                                                      &StructureNode::superStructureName));
    binder()->alsoReadOn(base, kCandidateKeys);
    QComboBox *block = addEntryChoice(QStringLiteral("buildingBlockName"), tr("Building block"),
                                      structureEntries(&StructureNode::countOfPotentialBuilingBlocks,
                                                       &StructureNode::objectInPotentialBuilingBlocksAtIndex));
    binder()->alsoReadOn(block, kCandidateKeys);
    addTextInherited(QStringLiteral("length"), tr("Length"));
    addTextInherited(QStringLiteral("repeatMin"), tr("Repeat minimum"));
    addTextInherited(QStringLiteral("repeatMax"), tr("Repeat maximum"));
    QComboBox *count = addIndexChoice(QStringLiteral("countElementIndex"), tr("Repeat count element"),
                                      structureEntries(&StructureNode::countOfPotentialCountElements,
                                                       &StructureNode::objectInPotentialCountElementsAtIndex));
    binder()->alsoReadOn(count, kCandidateKeys);
    QComboBox *order = addDataChoice(QStringLiteral("elementOrder"), tr("Element order"),
                                     {tr("Fixed"), tr("Variable")}, {int(ORDER_TYPE_FIXED), int(ORDER_TYPE_VARIABLE)});
    addInheritedBox(order, QStringLiteral("elementOrder"), tr("Element order"));
    QComboBox *endian = addIndexChoice(QStringLiteral("endianEntry"), tr("Byte order"),
                                       structureEntries(&StructureNode::countOfEndianEntries,
                                                        &StructureNode::objectInEndianEntriesAtIndex));
    binder()->alsoReadOn(endian, {QStringLiteral("defaultEndian"), QStringLiteral("endianInherited")});
    QComboBox *sign = addIndexChoice(QStringLiteral("signedEntry"), tr("Signedness"),
                                     structureEntries(&StructureNode::countOfSignedEntries,
                                                      &StructureNode::objectInSignedEntriesAtIndex));
    binder()->alsoReadOn(sign, {QStringLiteral("defaultSigned"), QStringLiteral("signedInherited")});
    QComboBox *encoding = addEntryChoice(QStringLiteral("defaultEncoding"), tr("Text encoding"), &codepages);
    addInheritedBox(encoding, QStringLiteral("encoding"), tr("Text encoding"));
    QComboBox *alignment = addDataChoice(QStringLiteral("alignment"), tr("Alignment"),
                                         {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4"),
                                          QStringLiteral("8"), QStringLiteral("16")},
                                         {quint64(1), quint64(2), quint64(4), quint64(8), quint64(16)});
    addInheritedBox(alignment, QStringLiteral("alignment"), tr("Alignment"));
    QPushButton *stroke = addColor(QStringLiteral("strokeColor"), tr("Stroke color"));
    addInheritedBox(stroke, QStringLiteral("strokeColor"), tr("Stroke color"));
    QPushButton *fill = addColor(QStringLiteral("fillColor"), tr("Fill color"));
    addInheritedBox(fill, QStringLiteral("fillColor"), tr("Fill color"));
    QCheckBox *debug = addCheck(QStringLiteral("debug"), tr("Debug"));
    addInheritedBox(debug, QStringLiteral("debug"), tr("Debug"));
    addPlainText(QStringLiteral("description"), tr("Description"));
}

// ---- Element panes ------------------------------------------------------------

ElementPane::ElementPane(const QString &objectName, QWidget *parent) : InspectorPane(parent)
{
    setObjectName(objectName);
}

void ElementPane::addNameRow()
{
    addText(QStringLiteral("name"), tr("Name"));
}

void ElementPane::addLengthRows()
{
    QLineEdit *length = addText(QStringLiteral("length"), tr("Length"));
    QCheckBox *inherited = addInheritedBox(length, QStringLiteral("length"), tr("Length"));
    // The kind decides too (a string's length counts only for some types).
    binder()->setEnabledBy(length, [](const GrammarNode &node) {
        return node.value(QStringLiteral("lengthEnabled")).toBool() &&
               !node.value(QStringLiteral("lengthInherited")).toBool();
    });
    binder()->alsoReadOn(length, {QStringLiteral("lengthUnit"), QStringLiteral("lengthInherited")});
    QComboBox *unit = addDataChoice(QStringLiteral("lengthUnit"), tr("Length unit"), {tr("Bytes"), tr("Bits")},
                                    {0, 1});
    binder()->setEnabledByKey(unit, QStringLiteral("lengthInherited"), true);
    binder()->alsoReadOn(unit, {QStringLiteral("lengthInherited")});
    Q_UNUSED(inherited);
}

void ElementPane::addRepeatRows()
{
    addTextInherited(QStringLiteral("repeatMin"), tr("Repeat minimum"));
    addTextInherited(QStringLiteral("repeatMax"), tr("Repeat maximum"));
}

void ElementPane::addMustMatchRow()
{
    addCheck(QStringLiteral("mustMatch"), tr("Must match"));
}

void ElementPane::addColorRows()
{
    QPushButton *stroke = addColor(QStringLiteral("strokeColor"), tr("Stroke color"));
    addInheritedBox(stroke, QStringLiteral("strokeColor"), tr("Stroke color"));
    QPushButton *fill = addColor(QStringLiteral("fillColor"), tr("Fill color"));
    addInheritedBox(fill, QStringLiteral("fillColor"), tr("Fill color"));
}

void ElementPane::addDescriptionRow()
{
    addPlainText(QStringLiteral("description"), tr("Description"));
}

BinaryPane::BinaryPane(QWidget *parent) : ElementPane(QStringLiteral("binaryPane"), parent)
{
    setAccessibleName(tr("Binary element inspector"));
    addNameRow();
    addLengthRows();
    addRepeatRows();
    addMustMatchRow();
    addColorRows();
    addDescriptionRow();
}

NumberPane::NumberPane(QWidget *parent) : ElementPane(QStringLiteral("numberPane"), parent)
{
    setAccessibleName(tr("Number element inspector"));
    addNameRow();
    addLengthRows();
    addRepeatRows();
    addMustMatchRow();
    addColorRows();
    addDescriptionRow();
}

OffsetPane::OffsetPane(QWidget *parent) : ElementPane(QStringLiteral("offsetPane"), parent)
{
    setAccessibleName(tr("Offset element inspector"));
    addNameRow();
    addLengthRows();
    addRepeatRows();
    addMustMatchRow();
    addColorRows();
    addDescriptionRow();
}

StringPane::StringPane(QWidget *parent) : ElementPane(QStringLiteral("stringPane"), parent)
{
    setAccessibleName(tr("String element inspector"));
    addNameRow();
    addLengthRows();
    addRepeatRows();
    addMustMatchRow();
    addColorRows();
    addDescriptionRow();
}

StructureRefPane::StructureRefPane(QWidget *parent) : ElementPane(QStringLiteral("structureRefPane"), parent)
{
    setAccessibleName(tr("Structure reference inspector"));
    addNameRow();
    addRepeatRows();
    addColorRows();
    addDescriptionRow();
}

GrammarRefPane::GrammarRefPane(QWidget *parent) : ElementPane(QStringLiteral("grammarRefPane"), parent)
{
    setAccessibleName(tr("Grammar reference inspector"));
    addNameRow();
    addLengthRows();
    addRepeatRows();
    addColorRows();
    addDescriptionRow();
}

ScriptPane::ScriptPane(QWidget *parent) : ElementPane(QStringLiteral("scriptPane"), parent)
{
    setAccessibleName(tr("Script element inspector"));
    addNameRow();
    addRepeatRows();
    addColorRows();
    addDescriptionRow();
}

CustomPane::CustomPane(QWidget *parent) : ElementPane(QStringLiteral("customPane"), parent)
{
    setAccessibleName(tr("Custom element inspector"));
    addNameRow();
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
        m_elementPanes << pane;
        addWidget(pane);
    }
    setCurrentWidget(m_empty);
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
