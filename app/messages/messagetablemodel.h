#pragma once
// The rows of a message list as a table.  The model shows the rows the
// list has published at its last reload, so the table's cost follows
// the rows it draws, never the messages still arriving.
#include <QAbstractTableModel>

namespace vx {

class MessageList;

class MessageTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { PositionColumn, ModuleColumn, NumberColumn, SeverityColumn, MessageColumn, ColumnCount };
    static const char *columnIdentifier(int column); // "position", "module" ...

    explicit MessageTableModel(MessageList *list);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Publishes the list's current count (main thread).
    void sync();
    void redisplay(); // all cells changed (position format)

private:
    MessageList *m_list;
    int m_rows = 0;
};

} // namespace vx
