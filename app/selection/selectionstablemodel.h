#pragma once
// The document's selections as a table: columns "start", "end" and
// "length", each in its own number format (0 hex, 1 decimal, 2 octal).
#include <QAbstractTableModel>
#include <QPointer>

namespace vx {

class SelectionController;

class SelectionsTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { StartColumn, EndColumn, LengthColumn, ColumnCount };
    enum Format { Hex = 0, Decimal = 1, Octal = 2 };
    static QString columnIdentifier(int column); // "start", "end", "length"

    explicit SelectionsTableModel(SelectionController *controller, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    int format(int column) const;
    void setFormat(int column, int format);
    // The text of a number in a format (hex "0x%02llX", octal "\%03llo").
    static QString formatted(qint64 value, int format);

private:
    QPointer<SelectionController> m_controller;
    int m_formats[ColumnCount] = {Hex, Hex, Hex};
};

} // namespace vx
