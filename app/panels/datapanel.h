#pragma once
// The data panel of a binary document: the bytes at the start of the
// selection decoded as 13 forms (integers of 8 to 64 bits, floats, an RGB
// and a CMYK colour, binary digits) in the byte order of the settings.  A
// number typed into a row is an expression, evaluated and written over the
// bytes in that row's size as one undo step; a colour is typed as hex.
#include <QAbstractTableModel>
#include <QColor>
#include <QWidget>

#include "basetypes.h"
#include "byteorder.h"
#include "bytearray.h"
#include "ownership.h"
#include "platform/viewedbytearray.h"
#include "value.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QTableView;

namespace vx::panels {

// The rows, their decoding and their writing, over the panel's own view of
// the document's array.
class DataPanelModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Value, ColumnCount };
    struct Row {
        VALUE_TYPE type;
        quint64 size;
    };
    static constexpr int kRowCount = 13;
    static const Row kRows[kRowCount];

    DataPanelModel(HLOGSRC hLogSrc, QObject *parent = nullptr);
    ~DataPanelModel() override;

    // Takes a reference to the array and a view over it (nullptr: none).
    void setByteArray(HBYTEARRAY hArray);
    HBYTEARRAY byteArray() const { return m_bytes.array.get(); }
    // The first byte and length of the selection in progress, or the caret
    // and 0; every row is read again when it changed.
    void setSelectedRange(const BYTEARRAYRANGE &range);
    BYTEARRAYRANGE selectedRange() const { return m_selected; }
    // 2 big endian, 3 little endian.
    void setEndianType(ENDIAN_TYPE order);
    ENDIAN_TYPE endianType() const { return m_endian; }
    void setDecodeOnlySelectedData(bool only);
    bool decodeOnlySelectedData() const { return m_decodeOnlySelected; }
    // The bytes changed: every row is read again.
    void updateValues();

    // The bytes the rows decode: from the selection's start, the selection's
    // length or else up to the end of the file.
    BYTEARRAYRANGE rangeToDecode() const;
    static QString rowName(int row);
    // A row's text; null when too few bytes are left (binary rows show what
    // is left, up to 100 bytes).
    QString valueText(int row) const;
    // The colour of an RGB or CMYK row whose bytes are all there, else an
    // invalid colour.
    QColor swatch(int row) const;
    // Writes the text over the bytes of a row; false (the bytes unchanged)
    // when it cannot.  A colour with too few hex bytes beeps.
    bool setValueText(int row, const QString &text);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    // Reads up to `size` bytes of the range to decode; empty on failure.
    QByteArray bytesToDecode(quint64 size) const;
    bool writeColor(const BYTEARRAYRANGE &range, QByteArray bytes);
    bool writeNumber(const Row &row, const BYTEARRAYRANGE &range, const QString &text);

    ViewedByteArray m_bytes;
    Ref<HLOGSRC> m_logSrc;
    Ref<HEXPRESSIONEVALUATOR> m_evaluator;
    Ref<HVALUE> m_tmpValue;
    BYTEARRAYRANGE m_selected{0, 0};
    ENDIAN_TYPE m_endian = ENDIAN_TYPE_BIG;
    bool m_decodeOnlySelected = false;
};

// The "DataPanel" tool window: the rows in a table, the byte order and
// "decode only the selected bytes" bound to the settings.
class DataPanel : public QWidget {
    Q_OBJECT
public:
    DataPanel(HBYTEARRAY hArray, HLOGSRC hLogSrc, QWidget *parent = nullptr);
    ~DataPanel() override;

    DataPanelModel *model() const { return m_model; }
    QTableView *table() const { return m_table; }
    QComboBox *byteOrder() const { return m_byteOrder; }
    QCheckBox *decodeOnlySelected() const { return m_decodeOnlySelected; }
    QPushButton *helpButton() const { return m_help; }
    void showWindow();

private:
    void readSettings();

    DataPanelModel *m_model;
    QTableView *m_table;
    QComboBox *m_byteOrder;
    QCheckBox *m_decodeOnlySelected;
    QPushButton *m_help;
};

} // namespace vx::panels
