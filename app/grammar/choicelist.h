// The small lists the inspector's pop-up menus show (candidate base
// structures, building blocks, repeat-count elements, code pages, the endian
// and signedness entries).  A list reads its node on every call: the count
// and each entry come from two functions, nothing is kept.  reload() tells a
// view to read it again; the node's lists reload after each of its did
// notices.
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <functional>

namespace vx::grammar {

class ChoiceList : public QAbstractListModel {
    Q_OBJECT

public:
    using Count = std::function<int()>;
    using Entry = std::function<QString(int)>;

    ChoiceList(Count count, Entry entry, QObject *parent);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The entries as they stand now, in order.
    QStringList entries() const;
    void reload();

private:
    Count m_count;
    Entry m_entry;
};

// How the entries of the endian and signedness pop-ups stand for the core's
// values: entry 0 inherits, entry 1 is Little (ENDIAN_TYPE 3) or Signed
// (SIGNED_TYPE 2), entry 2 Big (2) or Unsigned (1).  An entry outside the
// lists gives 0, as does a value no entry shows.
int endianForEntry(int entry);
int entryForEndian(int endian);
int signedForEntry(int entry);
int entryForSigned(int sign);

} // namespace vx::grammar
