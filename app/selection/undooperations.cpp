/*
 * Gives undo operations their one-line descriptions and lets the insert operation take its
 * reference to the bytes.
 */
#include "selection/undooperations.h"

#include <trace.h>

namespace vx {

InsertUndoOperation::InsertUndoOperation(quint64 pos, HBYTEARRAY array) : Pos(pos)
{
    // A constructor has no return code, so a failed share is reported in the trace.
    if (const RC rc = hByteArray.Share(array); rc != RC_SUCCESS)
        TRACE_RC(rc);
}

QString InsertUndoOperation::description() const
{
    return QStringLiteral("Insert undo operation: position '%1'").arg(Pos);
}

QString DeleteUndoOperation::description() const
{
    return QStringLiteral("Delete undo operation: position '%1', range '%2'").arg(Range.Pos).arg(Range.Length);
}

QString SetCurrentPosUndoOperation::description() const
{
    return QStringLiteral("Set current pos undo operation: position '%1'").arg(Position);
}

QString SelectionUndoOperation::description() const
{
    QStringList parts;
    // Ranges 0 to 4 and 8 to 9 give '({0, 4}, {8, 9})'; no ranges give '()'.
    for (const Range &r : selections)
        parts << QStringLiteral("{%1, %2}").arg(r.start).arg(r.end);
    return QStringLiteral("Selection undo operation: '(%1)'").arg(parts.join(QStringLiteral(", ")));
}

} // namespace vx
