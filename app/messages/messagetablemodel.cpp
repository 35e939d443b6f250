/*
 * Presents the message list as a flat, read-only table. The model holds no messages, only the row
 * count last published by sync(); cells are fetched from the list and formatted when a view asks
 * for them. Messages logged since the last sync therefore stay invisible to the views.
 */
#include "messages/messagetablemodel.h"

#include "messages/messagelist.h"

#include <QBrush>
#include <QColor>

namespace vx {

const char *MessageTableModel::columnIdentifier(int column)
{
    // Indexed by the Column enum, so both must keep the same order.
    static const char *const ids[] = {"position", "module", "number", "severity", "message"};
    return column >= 0 && column < ColumnCount ? ids[column] : "";
}

MessageTableModel::MessageTableModel(MessageList *list) : QAbstractTableModel(list), m_list(list)
{
}

int MessageTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int MessageTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MessageTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    // Other roles are turned away before messageAt(), which takes the list's lock and copies the
    // message.
    if (role != Qt::DisplayRole && role != Qt::ForegroundRole && role != Qt::ToolTipRole)
        return {};
    const LogMessage m = m_list->messageAt(index.row());
    if (role == Qt::ForegroundRole)
        return m.isError() ? QVariant(QBrush(QColor(0xB0, 0, 0))) : QVariant();
    switch (index.column()) {
    case PositionColumn:
        return m.position(m_list->filePosFormat());
    case ModuleColumn:
        return m.module;
    case NumberColumn:
        return m.messageID;
    case SeverityColumn:
        return m.severityString();
    case MessageColumn:
        return m.message;
    default:
        return QString();
    }
}

QVariant MessageTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case PositionColumn:
        return tr("Position");
    case ModuleColumn:
        return tr("Module");
    case NumberColumn:
        return tr("Number");
    case SeverityColumn:
        return tr("Severity");
    case MessageColumn:
        return tr("Message");
    default:
        return {};
    }
}

// Growth is announced as an insertion, so views keep their selection and scroll position: going
// from 100 to 130 inserts rows 100 to 129. A smaller count resets the model. The count changes
// between the begin and end calls, as Qt requires.
void MessageTableModel::sync()
{
    const int now = int(qMin<qsizetype>(m_list->countOfMessages(), std::numeric_limits<int>::max()));
    if (now == m_rows)
        return;
    if (now > m_rows) {
        beginInsertRows({}, m_rows, now - 1);
        m_rows = now;
        endInsertRows();
    } else {
        beginResetModel();
        m_rows = now;
        endResetModel();
    }
}

void MessageTableModel::redisplay()
{
    if (m_rows > 0)
        Q_EMIT dataChanged(index(0, 0), index(m_rows - 1, ColumnCount - 1));
}

} // namespace vx
