/*
 * Shows the controller's list of selections as a table with one row per selection, in list order.
 * No values are cached: rowCount() and data() ask the controller each time, and the controller's
 * signals are passed on as model resets or as dataChanged. The state kept here is the controller
 * pointer and one number format per column, which affects only the display text.
 */
#include "selection/selectionstablemodel.h"

#include "selection/selectioncontroller.h"
#include "text/valuetransformers.h"

namespace vx {

QString SelectionsTableModel::columnIdentifier(int column)
{
    switch (column) {
    case StartColumn:
        return QStringLiteral("start");
    case EndColumn:
        return QStringLiteral("end");
    case LengthColumn:
        return QStringLiteral("length");
    default:
        return {};
    }
}

SelectionsTableModel::SelectionsTableModel(SelectionController *controller, QObject *parent)
    : QAbstractTableModel(parent), m_controller(controller)
{
    // Qt wants beginResetModel() before the rows change and a matching endResetModel() after, so
    // the controller has to emit these two signals in pairs around a change of the list.
    connect(controller, &SelectionController::selectionsAboutToChange, this, [this] { beginResetModel(); });
    connect(controller, &SelectionController::selectionsChanged, this, [this] { endResetModel(); });
    connect(controller, &SelectionController::selectionChange, this, [this] {
        // With no rows the last row would be -1 and the index invalid, so an empty table announces
        // nothing.
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    });
}

int SelectionsTableModel::rowCount(const QModelIndex &parent) const
{
    // The QPointer turns null once the controller is destroyed, which leaves an empty table. A
    // valid parent has no children because the table is flat.
    return parent.isValid() || !m_controller ? 0 : m_controller->count();
}

int SelectionsTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString SelectionsTableModel::formatted(qint64 value, int format)
{
    if (format == Hex)
        return HexValueTransformer().transformedValue(value).toString();
    if (format == Octal)
        return OctalValueTransformer().transformedValue(value).toString();
    return QString::number(value);
}

QVariant SelectionsTableModel::data(const QModelIndex &index, int role) const
{
    // An index may outlast its row, and selectionAtIndex() gives nullptr past the end, so the row
    // is checked before the selection is used.
    if (!index.isValid() || !m_controller || index.row() >= m_controller->count())
        return {};
    const Selection *s = m_controller->selectionAtIndex(index.row());
    qint64 value = 0;
    switch (index.column()) {
    case StartColumn:
        value = s->firstByte();
        break;
    case EndColumn:
        value = s->lastByte();
        break;
    case LengthColumn:
        value = s->length();
        break;
    default:
        return {};
    }
    if (role == Qt::DisplayRole)
        return formatted(value, m_formats[index.column()]);
    // The plain number, whatever format the column shows.
    if (role == Qt::UserRole)
        return value;
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant SelectionsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case StartColumn:
        return tr("Start");
    case EndColumn:
        return tr("End");
    case LengthColumn:
        return tr("Length");
    default:
        return {};
    }
}

int SelectionsTableModel::format(int column) const
{
    return column >= 0 && column < ColumnCount ? m_formats[column] : Hex;
}

void SelectionsTableModel::setFormat(int column, int format)
{
    // The range test relies on Hex being the lowest and Octal the highest value of Format.
    if (column < 0 || column >= ColumnCount || format < Hex || format > Octal)
        return;
    m_formats[column] = format;
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, column), index(rowCount() - 1, column));
}

} // namespace vx
