/*
 * Serves a flat, one-column Qt model from two callbacks: rowCount(), data() and entries() each ask
 * for the current count before they touch an entry. The free functions below pair pop-up positions
 * with core values in both directions, with 0 on either side for no choice of its own.
 */
#include "choicelist.h"

#include "grammartypes.h"

namespace vx::grammar {

ChoiceList::ChoiceList(Count count, Entry entry, QObject *parent)
    : QAbstractListModel(parent), m_count(std::move(count)), m_entry(std::move(entry))
{
}

int ChoiceList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count();
}

QVariant ChoiceList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0 || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    // The count is asked again because the node may have shrunk since the view made its index;
    // m_entry is then called here only for rows from 0 to count - 1.
    if (index.row() < 0 || index.row() >= m_count())
        return QVariant();
    return m_entry(index.row());
}

QStringList ChoiceList::entries() const
{
    QStringList list;
    const int n = m_count();
    for (int i = 0; i < n; ++i)
        list << m_entry(i);
    return list;
}

void ChoiceList::reload()
{
    beginResetModel();
    endResetModel();
}

int endianForEntry(int entry)
{
    switch (entry) {
    case 1:
        return ENDIAN_LITTLE;
    case 2:
        return ENDIAN_BIG;
    default:
        return 0;
    }
}

int entryForEndian(int endian)
{
    switch (endian) {
    case ENDIAN_LITTLE:
        return 1;
    case ENDIAN_BIG:
        return 2;
    default:
        return 0;
    }
}

int signedForEntry(int entry)
{
    switch (entry) {
    case 1:
        return SIGNED_TYPE_SIGNED;
    case 2:
        return SIGNED_TYPE_UNSIGNED;
    default:
        return 0;
    }
}

int entryForSigned(int sign)
{
    switch (sign) {
    case SIGNED_TYPE_SIGNED:
        return 1;
    case SIGNED_TYPE_UNSIGNED:
        return 2;
    default:
        return 0;
    }
}

} // namespace vx::grammar
