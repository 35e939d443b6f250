/*
 * Turns ranges of bytes into the hex view's lines and paints them. paintLines() reads the bytes of
 * all its rows once through ShownBytes, paints the unreadable, selection and result layers, and
 * then has LineWriter fill one shared LineCells per line for the column painters. A UTF-8 sequence
 * or wide unit that crosses a line's end is converted with the line it starts on, which is why the
 * range read can run past the last row. The pointers ShownBytes gives out refer to its own
 * buffers, so it has to outlive the drawing.
 */
#include "hexview/hexviewlines.h"

#include <QPainter>

#include "byteview.h"
#include "rc.h"
#include "trace.h"
#include "stringfactory.h"
#include "text/codepages.h"

namespace vx {

qint64 LineWriter::bytesPastLine(EncodingClass encodingClass)
{
    switch (encodingClass) {
    case EncodingClass::Utf8:
        // convertText() takes no more than five bytes past the line's end, so six are enough.
        return 6;
    case EncodingClass::Wide:
        return 1;
    case EncodingClass::Bytes:
        break;
    }
    return 0;
}

QString LineWriter::offsetText(qint64 lineStart, qint64 lineNumber) const
{
    const int width = layout.offsetChars;
    switch (offsetFormat) {
    case LineOffsetFormat::Hex: {
        QString digits = QString::number(quint64(lineStart), 16).toUpper().rightJustified(width, u'0');
        return offsetPrefix ? QStringLiteral("0x") + digits : digits;
    }
    case LineOffsetFormat::Decimal:
        return QString::number(lineStart).rightJustified(width, u'0');
    case LineOffsetFormat::Octal: {
        QString digits = QString::number(quint64(lineStart), 8).rightJustified(width, u'0');
        return offsetPrefix ? QStringLiteral("\\") + digits : digits;
    }
    case LineOffsetFormat::Line:
        return QString::number(lineNumber).rightJustified(width, u'0');
    }
    return {};
}

bool LineWriter::convertText(LineCells &cells, const BYTE *bytes, qint64 available, qint64 offsetInRange, int count,
                             qint64 lineStart) const
{
    // bytes[0 .. available) is the range read; the line's bytes start at
    // offsetInRange.  The run converted depends on the encoding class.
    qint64 begin = offsetInRange;
    qint64 end = offsetInRange + count;
    if (encodingClass == EncodingClass::Utf8) {
        int skipped = 0;
        // Leading continuation bytes (10xxxxxx) belong to a character begun on the line before,
        // which has already taken them. If E2 is a line's last byte and 82 AC follow on the next,
        // the first line converts E2 82 AC and the next starts after AC.
        while (begin < end && skipped < count && (bytes[begin] & 0xC0) == 0x80) {
            ++begin;
            ++skipped;
        }
        if (end < available && bytes[end] >= 0x80) {
            int added = 0;
            while (end < available && added < 5 && (bytes[end] & 0xC0) == 0x80) {
                ++end;
                ++added;
            }
        }
    } else if (encodingClass == EncodingClass::Wide) {
        if ((lineStart & 1) && begin < end)
            ++begin;
        if (((end - begin) & 1) && end < available)
            ++end;
    }
    if (end <= begin)
        return true;
    // This buffer only borrows the caller's bytes, so it is not cleared afterwards.
    BYTEBUFFER input;
    ByteBufferInit(&input);
    input.pEntries = const_cast<BYTE *>(bytes + begin);
    input.cUsedEntries = UINT64(end - begin);
    input.cAllocatedEntries = input.cUsedEntries;
    const size_t at = cells.units.size();
    // Room for one unit per byte and a closing zero. The text is later cut at the first zero unit,
    // and a failed conversion restores the earlier size so that no half-written text stays.
    cells.units.resize(at + size_t(end - begin) + 1);
    const RC rc = StringFactoryConvertCharBufferToUnicode(factory.handle(), encodingName.constData(), &input,
                                                          defaultCharacter,
                                                          reinterpret_cast<uint16_t *>(cells.units.data() + at));
    if (rc != RC_SUCCESS) {
        cells.units.resize(at);
        return false;
    }
    size_t n = at;
    while (n < cells.units.size() && cells.units[n] != 0)
        ++n;
    cells.units.resize(n);
    return true;
}

bool LineWriter::write(LineCells &cells, qint64 line, const BYTE *bytes, qint64 rangeStart, qint64 available,
                       bool withText, const BYTE *unreadable) const
{
    const int bpl = layout.bytesPerLine;
    const qint64 start = line * bpl;
    cells.units.clear();
    const QString offset = offsetText(start, line);
    cells.units.insert(cells.units.end(), offset.utf16(), offset.utf16() + offset.size());
    cells.units.push_back(u' ');
    cells.hexStart = cells.units.size();
    const qint64 inRange = start - rangeStart;
    // The last line may be short: 20 bytes read from position 0 at 8 a line leave 4 for the third
    // line. The upper bound keeps the extra bytes read for the encoding out of the hex pairs.
    const int count = bytes ? int(qBound<qint64>(0, available - inRange, qint64(bpl))) : 0;
    for (int k = 0; k < bpl; ++k) {
        if (k < count && unreadable != nullptr && unreadable[inRange + k] != 0) {
            cells.units.push_back(u'?');
            cells.units.push_back(u'?');
        } else if (k < count) {
            const BYTE b = bytes[inRange + k];
            cells.units.push_back(kHexDigits[b >> 4]);
            cells.units.push_back(kHexDigits[b & 15]);
        } else {
            // Places without a byte are padded, so textStart does not depend on how many bytes the
            // line has.
            cells.units.push_back(u' ');
            cells.units.push_back(u' ');
        }
        cells.units.push_back(u' ');
    }
    // Together with the space after the last pair this makes the two cells of the layout's
    // textAreaOffset.
    cells.units.push_back(u' ');
    cells.textStart = cells.units.size();
    if (!withText || count <= 0)
        return true;
    if (!convertText(cells, bytes, available, inRange, count, start))
        return false;
    if (unreadable != nullptr)
        markUnreadableText(cells, unreadable, inRange, count);
    return true;
}

// Runs after the conversion and overwrites its result. The number of units is compared with the
// number of bytes because cell k can stand for byte k only when they agree.
void LineWriter::markUnreadableText(LineCells &cells, const BYTE *unreadable, qint64 offsetInRange, int count) const
{
    // Only a single-byte code page gives each byte a cell of its own; in the
    // others the cells' shading alone marks the bytes.
    if (encodingClass != EncodingClass::Bytes || cells.units.size() - cells.textStart != size_t(count))
        return;
    for (int k = 0; k < count; ++k)
        if (unreadable[offsetInRange + k] != 0)
            cells.units[cells.textStart + size_t(k)] = u'?';
}

ShownBytes::ShownBytes()
{
    ByteBufferInit(&m_data);
    ByteBufferInit(&m_mask);
}

ShownBytes::~ShownBytes()
{
    ByteBufferClear(&m_data);
    ByteBufferClear(&m_mask);
}

bool ShownBytes::read(HBYTEVIEW hView, qint64 start, qint64 length)
{
    // Reset first, so that after a failed read the accessors give nullptr and not the bytes of an
    // earlier range.
    m_bytes = nullptr;
    m_unreadable = nullptr;
    m_start = start;
    m_length = length;
    if (hView == nullptr || start < 0 || length <= 0)
        return false;
    const BYTEARRAYRANGE range{UINT64(start), UINT64(length)};
    // Copied, not through the view's cache (which may hold bytes a file no
    // longer has): bytes in memory cost a copy, a piece over a file one
    // positional read (a copy from the file's mapping where it is mapped,
    // no system call), whose short end marks what another program took
    // from the file; no length query, no seek.
    UINT64 cbUnreadable = 0;
    if (ByteViewReadAvailable(hView, &range, &m_data, &m_mask, &cbUnreadable) != RC_SUCCESS)
        return false;
    m_bytes = m_data.pEntries;
    if (cbUnreadable > 0)
        m_unreadable = m_mask.pEntries;
    return true;
}

QList<ByteRange> ShownBytes::unreadableRanges() const
{
    QList<ByteRange> ranges;
    if (m_unreadable == nullptr)
        return ranges;
    for (qint64 i = 0; i < m_length; ++i) {
        if (m_unreadable[i] == 0)
            continue;
        // A range includes its last byte, so a marked byte right after it extends it: from
        // position 100, marks 0 1 1 0 1 give the ranges 101 to 102 and 104 to 104.
        if (!ranges.isEmpty() && ranges.last().last == m_start + i - 1)
            ranges.last().last = m_start + i;
        else
            ranges.append(ByteRange{m_start + i, m_start + i});
    }
    return ranges;
}

LinesDrawn paintLines(QPainter &painter, const LinesDrawing &d, const PaintRows &rows)
{
    const HexViewLayout &lay = d.layout;
    const int bpl = lay.bytesPerLine;
    // One access for every byte drawn (and what the encoding needs past them).
    const qint64 rangeStart = rows.firstLine * bpl;
    const qint64 rangeLength = qMin<qint64>(rows.lines() * bpl + LineWriter::bytesPastLine(d.writer.encodingClass),
                                            qint64(d.length) - rangeStart);
    ShownBytes shown;
    if (rangeLength <= 0 || !shown.read(d.byteView, rangeStart, rangeLength))
        return LinesDrawn::NotRead;
    const BYTE *bytes = shown.bytes();
    const qint64 rangeEnd = rangeStart + rows.lines() * bpl;
    LinesDrawn outcome = LinesDrawn::Drawn;
    if (shown.unreadable() != nullptr) {
        // Bytes another program took away by shortening the file.
        const SelectionPainter lost(lay, rows, shown.unreadableRanges(), rangeStart, rangeEnd);
        const QColor fill = d.colors.unreadableFill;
        lost.paintFills(painter, {fill, d.withText ? fill : QColor(), QColor(), QColor(), QColor(), QColor()});
        outcome = LinesDrawn::Unreadable;
    }

    SelectionPainter::Style style = d.selectionStyle;
    if (!d.withText)
        style.textFill = style.textStroke = style.textStrokeFill = QColor();
    const SelectionPainter selections(lay, rows, d.selections, rangeStart, rangeEnd);
    selections.paintFills(painter, style);
    // The results go between the two selection passes, so they are painted over the selection's
    // fills but under its outlines.
    ResultsPainter::paint(painter, lay, rows, d.results, rangeStart, rangeLength, d.colorStructures);
    selections.paintStrokes(painter, style);

    painter.setPen(d.colors.text);
    CellPainter cells(painter, d.glyphs, lay);
    LineCells line;
    for (qint64 i = 0; i < rows.lines(); ++i) {
        if (!d.writer.write(line, rows.firstLine + i, bytes, rangeStart, rangeLength, d.withText,
                            shown.unreadable())) {
            TRACE_HIGH("Error converting bytes with encoding '%s'", d.writer.encodingName.constData());
            // The lines already drawn stay; this line and those below it get no characters.
            break;
        }
        // Rows count from the first one painted, not from the file's start, so the coordinates
        // stay small: with yOrigin -5, lineHeight 19, lineTextOffset 2 and ascent 12, row 3 has
        // its baseline at -5 + 57 + 2 + 12 = 66.
        const double baseline = rows.yOrigin + double(i * lay.lineHeight) + lay.lineTextOffset + lay.ascent;
        OffsetColumnPainter::paint(cells, line, baseline);
        HexColumnPainter::paint(cells, line, baseline);
        if (d.withText)
            TextColumnPainter::paint(cells, line, baseline);
    }
    return outcome;
}

} // namespace vx
