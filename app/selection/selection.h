#pragma once
// Byte ranges: the plain value that views draw, merge and compare, and the
// Selection the document keeps, which has identity (the selections table
// and undo refer to it) and tells its observer when it moves.
#include <QList>
#include <QObject>
#include <QString>

namespace vx {

class CaretObserver;

// The bytes first..last, both included (empty when last < first).
struct ByteRange {
    qint64 first = 0;
    qint64 last = -1;

    qint64 length() const { return last - first + 1; }
    bool isEmpty() const { return last < first; }
    bool contains(qint64 p) const { return first <= p && p <= last; }
    // The part inside a file of `fileLength` bytes.
    ByteRange clippedTo(qint64 fileLength) const { return {qMax<qint64>(0, first), qMin(last, fileLength - 1)}; }
    friend bool operator==(const ByteRange &, const ByteRange &) = default;
};

// The ranges in file order, overlapping and touching ones merged into one,
// empty ones dropped.
QList<ByteRange> mergedRanges(QList<ByteRange> ranges);

// One selection: `start` is where the user began, `end` the edge that moves
// (it may lie before `start`).  Change signals of the derived values
// replace observation of the keys firstByte, lastByte and length.

class Selection : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 firstByte READ firstByte WRITE setFirstByte NOTIFY firstByteChanged)
    Q_PROPERTY(qint64 lastByte READ lastByte WRITE setLastByte NOTIFY lastByteChanged)
    Q_PROPERTY(qint64 length READ length WRITE setLength NOTIFY lengthChanged)
public:
    explicit Selection(CaretObserver *observer = nullptr, QObject *parent = nullptr);
    Selection(qint64 start, qint64 end, QObject *parent = nullptr);

    qint64 start() const { return m_start; }
    qint64 end() const { return m_end; }
    qint64 firstByte() const { return qMin(m_start, m_end); }
    qint64 lastByte() const { return qMax(m_start, m_end); }
    qint64 length() const { return lastByte() - firstByte() + 1; }
    qint64 middleByte() const { return (firstByte() + lastByte()) / 2; }
    ByteRange range() const { return {firstByte(), lastByte()}; }
    bool positionSet() const { return m_positionSet; }
    int firstPosCompare(const Selection &other) const;

    QString content() const { return m_content; }
    void setContent(const QString &content) { m_content = content; }
    CaretObserver *caretObserver() const { return m_observer; }
    void setCaretObserver(CaretObserver *observer) { m_observer = observer; }

    bool setStartAndEnd(qint64 start, qint64 end, bool ensureVisible);
    bool setStartAndEnd(qint64 position);
    void setEnd(qint64 end, bool ensureVisible = true);
    void setStart(qint64 start);
    void setFirstByte(qint64 b);
    void setLastByte(qint64 b, bool ensureVisible);
    void setLastByte(qint64 b) { setLastByte(b, true); }
    void setLength(qint64 n);

    QString description() const;

Q_SIGNALS:
    void firstByteChanged();
    void lastByteChanged();
    void lengthChanged();

private:
    struct Derived {
        qint64 first, last, length;
    };
    Derived derived() const { return {firstByte(), lastByte(), length()}; }
    void notifyDerived(const Derived &before, bool lengthAlways = false);

    qint64 m_start = 0;
    qint64 m_end = 0;
    bool m_positionSet = false;
    QString m_content;
    CaretObserver *m_observer = nullptr;
};

} // namespace vx
