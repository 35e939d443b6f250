/*
 * Holds the 256 byte counts and the length they are shares of, and serves them as a flat table
 * whose row number is the byte value. setCounts replaces both values inside one model reset; the
 * cell texts and shares are computed from them on request, so nothing else has to be kept in step.
 */
#include "panels/histogrammodel.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

namespace vx::panels {

HistogramModel::HistogramModel(QObject *parent) : QAbstractTableModel(parent) {}

void HistogramModel::setCounts(const std::array<quint64, 256> &counts, quint64 length)
{
    beginResetModel();
    m_counts = counts;
    m_length = length;
    endResetModel();
}

double HistogramModel::countPerCent(int byte) const
{
    // The multiplication is done in double, so a large count cannot overflow: 3 of 8 bytes give
    // 37.5.
    return m_length == 0 ? 0.0 : double(count(byte)) * 100.0 / double(m_length);
}

double HistogramModel::highestPercentage() const
{
    if (m_length == 0)
        return 0.0;
    // Uses the same arithmetic as countPerCent, so the result equals the share of the most
    // frequent value exactly.
    return double(*std::max_element(m_counts.begin(), m_counts.end())) * 100.0 / double(m_length);
}

QString HistogramModel::countPerCentString(int byte) const
{
    if (m_length == 0)
        return QStringLiteral("0%");
    return QString::asprintf("%.3f%%", countPerCent(byte));
}

QString HistogramModel::hexByte(int byte)
{
    return QString::asprintf("0x%02X", unsigned(byte & 0xFF));
}

QString HistogramModel::octalByte(int byte)
{
    // The leading 0 is a fixed prefix, so 8 gives "010" and 0 gives "00".
    return QString::asprintf("0%o", unsigned(byte & 0xFF));
}

QString HistogramModel::charByte(int byte)
{
    return QString(QChar(char16_t(byte & 0xFF)));
}

int HistogramModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children in a table model.
    return parent.isValid() ? 0 : 256;
}

int HistogramModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistogramModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() > 255)
        return {};
    const int byte = index.row();
    // Sorting needs numbers, because as text "10" would come before "9". Share sorts by the count:
    // all shares have the same divisor, so the order is the same without rounding.
    if (role == SortRole) {
        switch (index.column()) {
        case Count:
        case Share:
            return count(byte);
        default:
            return byte;
        }
    }
    // Relies on Count and Share being the last columns of the enum.
    if (role == Qt::TextAlignmentRole)
        return index.column() >= Count ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case HexByte:
        return hexByte(byte);
    case OctalByte:
        return octalByte(byte);
    case CharByte: {
        // Control bytes have no glyph: the font would draw a missing-glyph box.
        const QString character = charByte(byte);
        return character.at(0).isPrint() ? character : QString();
    }
    case Count:
        return QString::number(count(byte));
    case Share:
        return countPerCentString(byte);
    default:
        return {};
    }
}

QVariant HistogramModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case HexByte:
        return tr("Hex");
    case OctalByte:
        return tr("Octal");
    case CharByte:
        return tr("Character");
    case Count:
        return tr("Count");
    case Share:
        return tr("Share");
    default:
        return {};
    }
}

} // namespace vx::panels
