/*
 * Merges byte ranges and implements a selection as two edges, the start where it began and the end
 * that moves, in either order. A change through setStartAndEnd, setEnd, setFirstByte or
 * setLastByte notes the derived first byte, last byte and length, writes the edges, then has
 * notifyDerived signal what differs. The observer, if there is one, hears of it after the signals.
 * Setting the first byte, last byte or length is translated into a write to whichever edge lies on
 * that side, so the direction survives.
 */
#include "selection/selection.h"

#include "platform/prompts.h"
#include "selection/caretobserver.h"

#include <algorithm>

namespace vx {

QList<ByteRange> mergedRanges(QList<ByteRange> ranges)
{
    // Empty ranges go first, since the loop below would otherwise append them as entries of their
    // own.
    ranges.removeIf([](const ByteRange &r) { return r.isEmpty(); });
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const ByteRange &a, const ByteRange &b) { return a.first < b.first; });
    QList<ByteRange> merged;
    for (const ByteRange &r : std::as_const(ranges)) {
        // The + 1 joins touching ranges: {0, 3} and {4, 7} give {0, 7}, while {5, 7} stays apart.
        // The maximum keeps {0, 9} whole when {2, 3} follows.
        if (!merged.isEmpty() && r.first <= merged.back().last + 1)
            merged.back().last = qMax(merged.back().last, r.last);
        else
            merged << r;
    }
    return merged;
}

Selection::Selection(CaretObserver *observer, QObject *parent) : QObject(parent), m_observer(observer) {}

Selection::Selection(qint64 start, qint64 end, QObject *parent)
    : QObject(parent), m_start(start), m_end(end), m_positionSet(true)
{
}

int Selection::firstPosCompare(const Selection &other) const
{
    return firstByte() < other.firstByte() ? -1 : firstByte() > other.firstByte() ? 1 : 0;
}

// Call it after the edges are written. Turning 3..7 into 7..3 signals nothing, because no derived
// value differs.
void Selection::notifyDerived(const Derived &before, bool lengthAlways)
{
    if (before.first != firstByte())
        Q_EMIT firstByteChanged();
    if (before.last != lastByte())
        Q_EMIT lastByteChanged();
    if (lengthAlways || before.length != length())
        Q_EMIT lengthChanged();
}

bool Selection::setStartAndEnd(qint64 start, qint64 end, bool ensureVisible)
{
    // A new selection already has both edges at 0, so m_positionSet lets a first call with 0, 0
    // through to the observer.
    if (start == m_start && end == m_end && m_positionSet)
        return false;
    const Derived before = derived();
    m_start = start;
    m_end = end;
    notifyDerived(before);
    // Shows the one edge that moved: 3..7 to 3..9 scrolls to 9. If both or neither moved, the end
    // edge is shown.
    if (ensureVisible && m_observer) {
        const bool firstMoved = before.first != firstByte();
        const bool lastMoved = before.last != lastByte();
        if (lastMoved && !firstMoved)
            m_observer->ensurePosVisible(lastByte());
        else if (firstMoved && !lastMoved)
            m_observer->ensurePosVisible(firstByte());
        else
            m_observer->ensurePosVisible(m_end);
    }
    if (m_observer)
        m_observer->updateContentOfSelection(this);
    m_positionSet = true;
    return true;
}

bool Selection::setStartAndEnd(qint64 position)
{
    if (position == m_start && position == m_end && m_positionSet)
        return false;
    const Derived before = derived();
    m_start = m_end = position;
    notifyDerived(before);
    if (m_observer)
        m_observer->ensurePosVisible(position);
    m_positionSet = true;
    return true;
}

// Emits lengthChanged on each real change, even if the length stays equal: start 5 with the end
// going from 3 to 7 is 3 bytes both times.
void Selection::setEnd(qint64 end, bool ensureVisible)
{
    if (end == m_end && m_positionSet)
        return;
    const Derived before = derived();
    m_end = end;
    notifyDerived(before, true);
    if (ensureVisible && m_observer) {
        if (before.first != firstByte())
            m_observer->ensurePosVisible(firstByte());
        else if (before.last != lastByte())
            m_observer->ensurePosVisible(lastByte());
    }
    m_positionSet = true;
}

void Selection::setStart(qint64 start)
{
    if (start == m_start)
        return;
    m_start = start;
    Q_EMIT lengthChanged();
}

void Selection::setFirstByte(qint64 b)
{
    if (b < 0)
        return;
    const Derived before = derived();
    // With a backward selection the end is the lower edge: 7..3 with b = 1 becomes 7..1.
    if (m_end < m_start)
        m_end = b;
    else
        m_start = b;
    notifyDerived(before);
    if (m_observer) {
        m_observer->updateContentOfSelection(this);
        m_observer->ensurePosVisible(b);
    }
}

void Selection::setLastByte(qint64 b, bool ensureVisible)
{
    // A byte the observer rejects beeps and changes nothing; without an observer there is no
    // check.
    if (m_observer && !m_observer->selectionByteValid(b)) {
        Prompts::current().beep();
        return;
    }
    if (m_end < m_start) {
        const Derived before = derived();
        m_start = b;
        notifyDerived(before);
    } else {
        setEnd(b, ensureVisible);
    }
    // setEnd and notifyDerived do not refresh the content, so it is done here for both branches.
    if (m_observer) {
        m_observer->updateContentOfSelection(this);
        if (ensureVisible)
            m_observer->ensurePosVisible(b);
    }
}

// First byte 10 and n = 4 give last byte 13. Zero and negative lengths are ignored, and a length
// the observer rejects beeps in setLastByte.
void Selection::setLength(qint64 n)
{
    if (n > 0)
        setLastByte(firstByte() + n - 1);
}

QString Selection::description() const
{
    return QStringLiteral("{%1, %2}").arg(m_start).arg(m_end);
}

} // namespace vx
