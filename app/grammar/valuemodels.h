// The tables of the element panes and the mask sheet.  FixedValuesModel:
// the fixed values of an element, or of a bit mask, with the name and the
// value of each, read from the owner on every call and edited in place;
// a mask's values are drawn in the colour the mask decides (red for bits
// outside it).  MasksModel: a number element's bit masks by name and value.
// Both read again after their owner's notice of the list.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>

namespace vx::grammar {

class BitMask;
class FixedValue;
class GrammarNode;
class StructureElementNode;
class StructureElementNumberNode;

class FixedValuesModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { NameColumn, ValueColumn, ColumnCount };

    explicit FixedValuesModel(QObject *parent = nullptr);

    // The owner whose values the table shows (nullptr: none).
    void setElement(StructureElementNode *element);
    void setMask(BitMask *mask);
    GrammarNode *owner() const { return m_owner; }
    FixedValue *valueAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Reads every row again.
    void reload();

private:
    void setOwner(GrammarNode *owner, StructureElementNode *element, BitMask *mask);

    QPointer<GrammarNode> m_owner;
    QPointer<StructureElementNode> m_element;
    QPointer<BitMask> m_mask;
    QMetaObject::Connection m_notice;
    QMetaObject::Connection m_gone;
    int m_shownRows = 0; // the rows the views were last told of
};

class MasksModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { NameColumn, ValueColumn, ColumnCount };

    explicit MasksModel(QObject *parent = nullptr);

    void setNumber(StructureElementNumberNode *number);
    BitMask *maskAt(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void reload();

private:
    QPointer<StructureElementNumberNode> m_number;
    QMetaObject::Connection m_notice;
};

} // namespace vx::grammar
