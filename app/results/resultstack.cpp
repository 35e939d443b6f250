/*
 * Looks up the results over one byte and turns them into path cells in two steps. The lookup
 * copies the core's handles and indexes into a ResultStack; the cell builder then queries each
 * handle for its type, start, name and iteration. A failed query is carried along as ok being
 * false and yields no cells, whereas a successful query that finds nothing yields a single
 * placeholder cell. Since the handles are queried again in the second step, a stack is good only
 * as long as its results exist.
 */
#include "results/resultstack.h"

#include "mem.h"
#include "rc.h"
#include "results.h"
#include "structure.h"
#include "structureelement.h"
#include "text/stringbridge.h"
#include "trace.h"

#include <QCoreApplication>

namespace vx::results {

ResultStack resultStackAt(HRESULTS hResults, qint64 bytePos)
{
    ResultStack stack;
    if (hResults == nullptr || bytePos < 0)
        return stack;
    GROWARRAY results, indexes;
    GrowArrayInit(&results, sizeof(HRESULT), 16, nullptr);
    GrowArrayInit(&indexes, sizeof(int), 16, nullptr);
    // The query takes its position in bits, hence the factor: byte 16 is asked for as bit 128.
    RC rc = ResultsQueryResultStack(hResults, FILEPOS(bytePos) * 8, &results, &indexes);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        stack.ok = false;
    } else {
        // Keeps both lists the same length: a result without an entry in indexes gets index 0.
        for (int32_t i = 0; i < results.cUsedEntries; ++i) {
            stack.results << *static_cast<HRESULT *>(GrowArrayEntry(&results, i));
            stack.indexes << (i < indexes.cUsedEntries ? *static_cast<int *>(GrowArrayEntry(&indexes, i)) : 0);
        }
    }
    // Reached on failure too, as both arrays were set up before the query.
    GrowArrayClear(&results, FALSE);
    GrowArrayClear(&indexes, FALSE);
    return stack;
}

QList<PathCell> pathComponentCells(HRESULTS hResults, qint64 bytePos)
{
    // Must be caught here: resultStackAt() answers a null handle with an empty stack whose ok is
    // still true, which the overload below would show as "<undefined>".
    if (hResults == nullptr)
        return {};
    return pathComponentCells(resultStackAt(hResults, bytePos));
}

QList<PathCell> pathComponentCells(const ResultStack &stack)
{
    QList<PathCell> cells;
    if (!stack.ok)
        return cells;
    if (stack.results.isEmpty()) {
        cells << PathCell{0, QCoreApplication::translate("VantorixIt", "<undefined>")};
        return cells;
    }
    for (HRESULT h : stack.results) {
        PathCell cell;
        FILEPOS start = 0;
        ResultQueryStart(h, &start);
        cell.fileOffset = start;
        int type = 0;
        ResultQueryType(h, &type);
        HSTRING hName = nullptr;
        int iteration = 0;
        if (type == RESULT_STRUCTURE_START_TYPE) {
            HSTRUCTURE hStructure = nullptr;
            if (ResultQueryStructure(h, &hStructure, &iteration) == RC_SUCCESS && hStructure != nullptr)
                StructureQueryName(hStructure, &hName);
            // The structure's own name comes first; the result's name stands in when the structure
            // gave none.
            if (hName == nullptr)
                ResultQueryName(h, &hName);
            cell.text = QStringLiteral("%1[%2]").arg(StringBridge::stringFromHandle(hName)).arg(iteration);
        } else if (type == RESULT_STRUCTURE_ELEMENT_TYPE) {
            HSTRUCTUREELEMENT hElement = nullptr;
            BOOL bUnused = FALSE;
            // The order matters, as the element is queried only once it is known not to be null. A
            // failure at any step ends in the same text as an unused element.
            if (ResultQueryStructureElement(h, &hElement, nullptr, &iteration) == RC_SUCCESS && hElement != nullptr &&
                StructureElementQueryUnused(hElement, &bUnused) == RC_SUCCESS && !bUnused &&
                StructureElementQueryName(hElement, &hName) == RC_SUCCESS)
                cell.text = QStringLiteral("%1[%2]").arg(StringBridge::stringFromHandle(hName)).arg(iteration);
            else
                cell.text = QCoreApplication::translate("VantorixIt", "<unused>");
        } else {
            cell.text = QCoreApplication::translate("VantorixIt", "<unused>");
        }
        cells << cell;
    }
    return cells;
}

} // namespace vx::results
