#pragma once
// The counts of the 256 byte values as a table: one row per value in value
// order, with the value in hex, octal and as a character, its count and its
// share of the file.  A sort proxy orders it by the numbers (sortRole).
#include <QAbstractTableModel>

#include <array>

namespace vx::panels {

class HistogramModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { HexByte, OctalByte, CharByte, Count, Share, ColumnCount };
    // The role that gives each cell's number for sorting.
    static constexpr int SortRole = Qt::UserRole;

    explicit HistogramModel(QObject *parent = nullptr);

    // New counts over a file of `length` bytes: every row is read again.
    void setCounts(const std::array<quint64, 256> &counts, quint64 length);
    const std::array<quint64, 256> &counts() const { return m_counts; }
    quint64 dataLength() const { return m_length; }
    quint64 count(int byte) const { return m_counts[size_t(byte & 0xFF)]; }
    // count × 100 / length; 0 for an empty file.
    double countPerCent(int byte) const;
    // The largest share of any value (0 for an empty file).
    double highestPercentage() const;

    // "%.3f%%" of the share, "0%" for an empty file.
    QString countPerCentString(int byte) const;
    static QString hexByte(int byte);   // "0x41"
    static QString octalByte(int byte); // "0101"
    static QString charByte(int byte);  // the value as a character U+0000..U+00FF

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::array<quint64, 256> m_counts{};
    quint64 m_length = 0;
};

} // namespace vx::panels
