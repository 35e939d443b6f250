/*
 * Feeds two Qt tables straight from the grammar nodes that own the data, keeping no copy of the
 * rows. Row counts and cells are fetched from the owner on each call, so the models' own state is
 * the owner pointer, the signal connections and, for fixed values, the row count last announced.
 * Setting an owner resets the model and subscribes to its didChange notice, which leads to
 * reload(). Edits of fixed values go to the value object, and the owner's notice may re-enter
 * reload() during the edit.
 */
#include "grammar/valuemodels.h"

#include <QColor>

#include "grammar/elementkindnodes.h"
#include "grammar/maskvalues.h"
#include "grammar/structureelementnode.h"

namespace vx::grammar {

FixedValuesModel::FixedValuesModel(QObject *parent) : QAbstractTableModel(parent) {}

void FixedValuesModel::setElement(StructureElementNode *element)
{
    setOwner(element, element, nullptr);
}

void FixedValuesModel::setMask(BitMask *mask)
{
    setOwner(mask, nullptr, mask);
}

// At most one of element and mask is set, and owner is that same object seen as its base class,
// used for the signals. All three null empties the table.
void FixedValuesModel::setOwner(GrammarNode *owner, StructureElementNode *element, BitMask *mask)
{
    beginResetModel();
    // The former owner's connections go first; otherwise its later notices would still reload this
    // table, and setting the same owner twice would reload it twice per notice.
    disconnect(m_notice);
    disconnect(m_gone);
    m_owner = owner;
    m_element = element;
    m_mask = mask;
    if (owner != nullptr) {
        m_notice = connect(owner, &GrammarNode::didChange, this, [this](Prop prop) {
            if (prop == Prop::FixedValues || prop == Prop::DisplayType || prop == Prop::Value)
                reload();
        });
        // QPointer members are already null when destroyed is emitted, so this call is what tells
        // the views that the rows are gone.
        m_gone = connect(owner, &QObject::destroyed, this, [this] { setOwner(nullptr, nullptr, nullptr); });
    }
    // Counted from the new owner, so that its first notice is compared with its own rows and not
    // with those of the former one.
    m_shownRows = rowCount();
    endResetModel();
}

FixedValue *FixedValuesModel::valueAt(int row) const
{
    // rowCount() covers both kinds of owner and is 0 without one, so an index left over from a
    // longer list gives nullptr here.
    if (row < 0 || row >= rowCount())
        return nullptr;
    if (m_mask != nullptr)
        return m_mask->objectInFixedValuesAtIndex(row);
    if (m_element != nullptr)
        return m_element->objectInFixedValuesAtIndex(row);
    return nullptr;
}

int FixedValuesModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    if (m_mask != nullptr)
        return m_mask->countOfFixedValues();
    if (m_element != nullptr)
        return m_element->countOfFixedValues();
    return 0;
}

int FixedValuesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FixedValuesModel::data(const QModelIndex &index, int role) const
{
    FixedValue *value = index.isValid() ? valueAt(index.row()) : nullptr;
    if (value == nullptr)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole:
        return index.column() == NameColumn ? value->name() : value->valueText();
    case Qt::ToolTipRole:
        return value->description().isEmpty() ? QVariant() : QVariant(value->description());
    case Qt::ForegroundRole:
        // Without a decider no colour is returned and the view uses its own.
        if (index.column() == ValueColumn && value->textColorDecider() != nullptr)
            return value->textColor();
        return QVariant();
    default:
        return QVariant();
    }
}

bool FixedValuesModel::setData(const QModelIndex &index, const QVariant &input, int role)
{
    FixedValue *value = index.isValid() && role == Qt::EditRole ? valueAt(index.row()) : nullptr;
    if (value == nullptr)
        return false;
    if (index.column() == NameColumn)
        value->setName(input.toString());
    else
        value->setValueText(input);
    // The row shows what the value now holds, also after a refusal.
    Q_EMIT dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
    // True means that the edit was passed on, not that the value accepted it.
    return true;
}

Qt::ItemFlags FixedValuesModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

QVariant FixedValuesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == NameColumn ? tr("Name") : tr("Value");
}

void FixedValuesModel::reload()
{
    // A value typed in the table changes the owner, whose notice comes back
    // here while the table's editor commits.  With the same rows the cells
    // are only read again: a reset would take the editor from its view
    // before the editor is closed.
    const int rows = rowCount();
    // With 4 rows shown, renaming one keeps the count at 4 and refreshes rows 0 to 3; a fifth
    // value makes 5 against 4 and takes the reset below.
    if (rows == m_shownRows) {
        if (rows > 0)
            Q_EMIT dataChanged(index(0, 0), index(rows - 1, ColumnCount - 1));
        return;
    }
    beginResetModel();
    m_shownRows = rowCount();
    endResetModel();
}

MasksModel::MasksModel(QObject *parent) : QAbstractTableModel(parent) {}

void MasksModel::setNumber(StructureElementNumberNode *number)
{
    beginResetModel();
    disconnect(m_notice);
    m_number = number;
    if (number != nullptr) {
        m_notice = connect(number, &GrammarNode::didChange, this, [this](Prop prop) {
            if (prop == Prop::Masks)
                reload();
        });
    }
    endResetModel();
}

BitMask *MasksModel::maskAt(int row) const
{
    if (m_number == nullptr || row < 0 || row >= rowCount())
        return nullptr;
    return m_number->objectInMasksAtIndex(row);
}

int MasksModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || m_number == nullptr ? 0 : m_number->countOfMasks();
}

int MasksModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MasksModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return QVariant();
    BitMask *mask = index.isValid() ? maskAt(index.row()) : nullptr;
    if (mask == nullptr)
        return QVariant();
    if (index.column() == NameColumn)
        return mask->name();
    // Only the digits are put in upper case, so the prefix keeps its small x: 255 shows as 0xFF
    // and 10 as 0xA, without padding.
    return QStringLiteral("0x") + QString::number(mask->maskValue(), 16).toUpper();
}

QVariant MasksModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == NameColumn ? tr("Name") : tr("Mask");
}

// A plain reset will do here, because this table is not editable and has no open editor to lose.
void MasksModel::reload()
{
    beginResetModel();
    endResetModel();
}

} // namespace vx::grammar
