// The chain of results over a byte of the file, from the outermost (a child
// of the root) to the innermost, with each one's index in its parent: the
// index path the results outline selects, and the cells of the path control.
#pragma once

#include <QList>
#include <QString>

#include "basetypes.h"

namespace vx::results {

struct ResultStack {
    QList<HRESULT> results;
    QList<int> indexes;
    bool ok = true; // false when the core query failed
};

ResultStack resultStackAt(HRESULTS hResults, qint64 bytePos);

// One cell of the path control: a structure or element of the chain and
// the byte where it starts.
struct PathCell {
    qint64 fileOffset = 0;
    QString text;
};

// The cells at a byte: none without results, "<undefined>" at 0 over a byte
// that no result covers, else one per result of the chain.
QList<PathCell> pathComponentCells(HRESULTS hResults, qint64 bytePos);
// The same from a chain looked up already (none when the query failed).
QList<PathCell> pathComponentCells(const ResultStack &stack);

} // namespace vx::results
