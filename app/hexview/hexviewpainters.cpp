/*
 * Draws the layers of the hex view from state the caller prepares for one paint. Outlines come
 * from HexViewLayout and end in paintPolygon, where an invalid colour switches off the fill or the
 * stroke; the selection and result code use that to leave a part out. SelectionPainter builds its
 * polygons in the constructor, so its fill and stroke passes can run apart with other layers
 * between them. Text goes through CellPainter, which gets glyph indexes from GlyphCache and draws
 * them as one run.
 */
#include "hexview/hexviewpainters.h"

#include <QFont>
#include <QGlyphRun>
#include <QPainter>

#include "rc.h"
#include "results.h"
#include "results/resultstack.h"
#include "structure.h"
#include "structureelement.h"

namespace vx {

namespace {

QColor colorFromRgb(const RGB_COLOR *c)
{
    // Clamped because fromRgbF expects components from 0 to 1, and a stored colour may lie outside
    // that.
    return QColor::fromRgbF(qBound(0.f, c->red, 1.f), qBound(0.f, c->green, 1.f), qBound(0.f, c->blue, 1.f));
}

bool isWhite(const RGB_COLOR *c)
{
    // An exact comparison: a component of 0.999 already makes the colour count as not white.
    return c->red == 1.f && c->green == 1.f && c->blue == 1.f;
}

} // namespace

void paintPolygon(QPainter &painter, const QPolygonF &polygon, const QColor &stroke, const QColor &fill)
{
    if (polygon.isEmpty())
        return;
    if (fill.isValid()) {
        // Without a pen the fill adds no border of its own; the outline belongs to the second
        // pass.
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPolygon(polygon);
    }
    // Stroked after the fill, which would otherwise cover the inner half of the line.
    if (stroke.isValid()) {
        painter.setPen(QPen(stroke, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(polygon);
    }
}

// ---- Backgrounds -------------------------------------------------------------------------------

void BackgroundPainter::paint(QPainter &painter, const HexViewLayout &lay, const PaintRows &rows,
                              const HexViewColors &colors, int bytesPerColumn, double viewWidth)
{
    const QRect &r = rows.rect;
    const double dataStart = lay.offsetColumnEnd();
    painter.fillRect(QRectF(0, r.top(), dataStart, r.height()), colors.lineOffset);
    // The width is held at 0 or more for a view narrower than the offset column.
    painter.fillRect(QRectF(dataStart, r.top(), qMax(0.0, viewWidth - dataStart), r.height()), colors.background);
    if (rows.lines() <= 0)
        return;
    if (bytesPerColumn > 1) {
        const double limit = lay.columnDivider();
        // Starts at the second group and skips one each time. With 4 bytes a group and 16 a line,
        // c is 4 and then 12, so bytes 4 to 7 and 12 to 15 are shaded. The factor 3 is the cells a
        // byte takes.
        for (qint64 c = bytesPerColumn; c < lay.bytesPerLine; c += 2 * qint64(bytesPerColumn)) {
            const double x = dataStart + c * 3 * lay.charIncrement;
            // A group that would run past the column divider is cut there, and one that starts
            // beyond it gets no stripe.
            const double w = qMin(bytesPerColumn * 3 * lay.charIncrement, limit - x);
            if (w > 0)
                painter.fillRect(QRectF(x, r.top(), w, r.height()), colors.line);
        }
    } else {
        const qint64 h = lay.lineHeight;
        // Parity comes from the document's line number, not from the row in this paint, so a line
        // keeps its shade while the view scrolls or only a part is repainted.
        for (qint64 i = 0; i < rows.lines(); ++i)
            if ((rows.firstLine + i) & 1)
                painter.fillRect(QRectF(dataStart, rows.yOrigin + i * h, lay.hexAreaWidth + 0.5 * lay.textAreaOffset, h),
                                 colors.line);
    }
}

// ---- Selections --------------------------------------------------------------------------------

SelectionPainter::Style SelectionPainter::styleFor(const HexViewColors &colors, bool editingText, bool editingByte,
                                                   bool markedText)
{
    // The values follow the order of Style's fields and describe the hex column as the active one.
    // The two stroke fills start invalid, so the stroke pass normally fills nothing.
    Style style{colors.mainSelectionFill, colors.secondarySelectionFill, colors.mainSelectionStroke,
                colors.secondarySelectionStroke, QColor(), QColor()};
    // editingByte counts only while the hex column is active, and markedText only while the text
    // column is.
    if (!editingText) {
        if (editingByte) {
            style.hexFill = colors.markedTextFill;
            // The marked colour is set for both passes, so it is also painted with the strokes,
            // over whatever was drawn between the two.
            style.hexStrokeFill = colors.markedTextFill;
        }
    } else {
        style.hexFill = colors.secondarySelectionFill;
        style.textFill = markedText ? colors.markedTextFill : colors.mainSelectionFill;
        style.hexStroke = colors.secondarySelectionStroke;
        style.textStroke = colors.mainSelectionStroke;
        if (markedText)
            style.textStrokeFill = colors.markedTextFill;
    }
    return style;
}

SelectionPainter::SelectionPainter(const HexViewLayout &lay, const PaintRows &rows,
                                   const QList<ByteRange> &selections, qint64 rangeStart, qint64 rangeEnd)
{
    m_shapes.reserve(size_t(selections.size()));
    for (const ByteRange &s : selections) {
        // Both ends are inclusive. For rangeStart 100 and rangeEnd 199, a selection of 90 to 99 is
        // dropped, while one ending at 100 or starting at 199 is kept. A negative start is dropped
        // too.
        if (s.first < 0 || s.first > rangeEnd || s.last < rangeStart)
            continue;
        m_shapes.push_back({lay.outline(s.first, s.length(), lay.hexOutlineParams(1), rows.firstLine, rows.yOrigin,
                                        rows.firstLine, rows.lastLine),
                            lay.outline(s.first, s.length(), lay.textOutlineParams(), rows.firstLine, rows.yOrigin,
                                        rows.firstLine, rows.lastLine)});
    }
}

void SelectionPainter::paintFills(QPainter &painter, const Style &style) const
{
    for (const Shape &shape : m_shapes) {
        paintPolygon(painter, shape.hex, {}, style.hexFill);
        paintPolygon(painter, shape.text, {}, style.textFill);
    }
}

void SelectionPainter::paintStrokes(QPainter &painter, const Style &style) const
{
    for (const Shape &shape : m_shapes) {
        paintPolygon(painter, shape.hex, style.hexStroke, style.hexStrokeFill);
        paintPolygon(painter, shape.text, style.textStroke, style.textStrokeFill);
    }
}

// ---- Results -----------------------------------------------------------------------------------

void ResultsPainter::paint(QPainter &painter, const HexViewLayout &layout, const PaintRows &rows, HRESULTS hResults,
                           qint64 rangeStart, qint64 rangeLength, bool colorStructures)
{
    if (hResults == nullptr)
        return;
    HRESULT hFound = nullptr;
    int index = 0;
    BOOL found = FALSE;
    // This query takes its position in bits, hence the factor 8. The index it returns is where the
    // walk over the later results begins.
    if (ResultsQueryResultByPosition(hResults, rangeStart * 8, &hFound, &index, &found) != RC_SUCCESS || !found)
        return;
    // Returns false only when a basic query fails, which makes drawStackAt give up as well. A
    // result that has nothing to draw returns true, so the others in its stack still get their
    // turn.
    auto drawOne = [&](HRESULT hResult) {
        int type = 0;
        FILEPOS start = 0, length = 0;
        if (ResultQueryType(hResult, &type) != RC_SUCCESS || ResultQueryStart(hResult, &start) != RC_SUCCESS ||
            ResultQueryLength(hResult, &length) != RC_SUCCESS)
            return false;
        const RGB_COLOR *strokeRgb = nullptr;
        const RGB_COLOR *fillRgb = nullptr;
        double inset = 0;
        if (type == RESULT_STRUCTURE_START_TYPE || type == RESULT_STRUCTURE_END_TYPE) {
            HSTRUCTURE hStructure = nullptr;
            if (ResultQueryStructure(hResult, &hStructure, nullptr) != RC_SUCCESS || !hStructure)
                return true; // the root: nothing to draw
            // The results of the colour queries are not checked: a pointer left null becomes an
            // invalid colour below, and that part is not painted.
            StructureQueryStrokeColor(hStructure, &strokeRgb);
            StructureQueryFillColor(hStructure, &fillRgb);
        } else if (type == RESULT_STRUCTURE_ELEMENT_TYPE) {
            HSTRUCTUREELEMENT hElement = nullptr;
            if (ResultQueryStructureElement(hResult, &hElement, nullptr, nullptr) != RC_SUCCESS || !hElement)
                return true;
            StructureElementQueryStrokeColor(hElement, &strokeRgb);
            StructureElementQueryFillColor(hElement, &fillRgb);
            inset = 1;
        } else {
            return true;
        }
        const QColor stroke = strokeRgb ? colorFromRgb(strokeRgb) : QColor();
        // A white fill counts as no fill, so the layers painted earlier stay visible under the
        // structure.
        const QColor fill = colorStructures && fillRgb && !isWhite(fillRgb) ? colorFromRgb(fillRgb) : QColor();
        paintPolygon(painter,
                     layout.outline(start, length, layout.hexOutlineParams(inset), rows.firstLine, rows.yOrigin,
                                    rows.firstLine, rows.lastLine),
                     stroke, fill);
        return true;
    };
    // The results that start at a position, outermost first: the position
    // index holds one result per start, so a structure that begins with its
    // first element, and every structure around the first visible byte,
    // come from the stack of that position.
    auto drawStackAt = [&](qint64 startByte, bool all) {
        const results::ResultStack stack = results::resultStackAt(hResults, startByte);
        if (!stack.ok)
            return false;
        // With `all`, results that began before startByte are drawn too; without it they are
        // skipped, as an earlier call has covered them. For a structure at 0 and an element at 20
        // with byte 16 visible first, the call for 16 draws the structure and the call for 20 only
        // the element.
        for (HRESULT h : stack.results) {
            FILEPOS s = 0;
            if (!all && (ResultQueryStart(h, &s) != RC_SUCCESS || s != startByte))
                continue;
            if (!drawOne(h))
                return false;
        }
        return true;
    };
    if (!drawStackAt(rangeStart, true))
        return;
    const qint64 rangeEnd = rangeStart + rangeLength;
    int count = 0;
    if (ResultsQueryResultCount(hResults, &count) != RC_SUCCESS)
        return;
    // Begins after the result found at rangeStart, whose stack is already drawn. Ending at the
    // first start beyond rangeEnd relies on the index order following the start positions.
    for (int i = index + 1; i < count; ++i) {
        HRESULT h = nullptr;
        if (ResultsQueryResultByIndex(hResults, i, &h) != RC_SUCCESS)
            break;
        FILEPOS startBits = 0;
        if (ResultQueryStartBits(h, &startBits) != RC_SUCCESS || startBits / 8 > rangeEnd)
            break;
        if (!drawStackAt(startBits / 8, false))
            break;
    }
}

// ---- Characters --------------------------------------------------------------------------------

GlyphCache::GlyphCache() = default;

void GlyphCache::setFont(const QFont &font)
{
    // Glyph indexes have meaning only within one font, so the blocks are dropped together with the
    // old font.
    m_rawFont = QRawFont::fromFont(font);
    for (std::unique_ptr<quint32[]> &block : m_blocks)
        block.reset();
}

quint32 GlyphCache::glyph(char16_t unit)
{
    constexpr size_t kBlockSize = size_t(1) << kBlockBits;
    // The high byte picks the block and the low byte the slot: unit 0x20AC is slot 0xAC of block
    // 0x20.
    std::unique_ptr<quint32[]> &block = m_blocks[unit >> kBlockBits];
    if (!block) {
        block = std::make_unique_for_overwrite<quint32[]>(kBlockSize);
        // The new block is uninitialised memory, so it must be filled before the slot is read
        // below.
        std::fill(block.get(), block.get() + kBlockSize, ~0u);
    }
    quint32 &slot = block[unit & (kBlockSize - 1)];
    if (slot == ~0u) {
        const QChar ch(unit);
        quint32 glyph = 0;
        int n = 1;
        // A failed lookup is stored as glyph 0, the font's missing-glyph shape, and so is not
        // tried again.
        if (!m_rawFont.isValid() || !m_rawFont.glyphIndexesForChars(&ch, 1, &glyph, &n) || n != 1)
            glyph = 0;
        slot = glyph;
    }
    return slot;
}

quint32 GlyphCache::glyph(QChar high, QChar low) const
{
    const QChar pair[2] = {high, low};
    quint32 g[2] = {0, 0};
    int count = 2;
    // Both halves go in one call, since neither is a character alone. `count` passes in the room
    // in `g` and returns the number of glyphs. The result is not cached.
    if (m_rawFont.glyphIndexesForChars(pair, 2, g, &count) && count >= 1)
        return g[0];
    return 0;
}

void CellPainter::paint(const LineCells &line, size_t from, size_t to, double baseline)
{
    // Emptying the lists with resize can keep their memory for the next call.
    m_glyphIndexes.resize(0);
    m_positions.resize(0);
    const double ci = m_layout.charIncrement;
    const std::vector<char16_t> &units = line.units;
    to = qMin(to, units.size());
    // Units and cells are counted apart because a surrogate pair is two units in one cell: with
    // `from` 10 and a pair at 10 and 11, unit 12 goes into cell 11.
    size_t cell = from;
    for (size_t k = from; k < to; ++k, ++cell) {
        const char16_t unit = units[k];
        // A space needs no glyph; the loop still advances the cell, which leaves the gap.
        if (unit == u' ')
            continue;
        quint32 glyph = 0;
        // The test against `to` keeps the read inside the range; a high surrogate at its end is
        // looked up as a single unit.
        if (QChar::isHighSurrogate(unit) && k + 1 < to && QChar::isLowSurrogate(units[k + 1])) {
            glyph = m_glyphs.glyph(QChar(unit), QChar(units[k + 1]));
            ++k;
        } else {
            glyph = m_glyphs.glyph(unit);
        }
        m_glyphIndexes.append(glyph);
        m_positions.append(QPointF(m_layout.leftIndent + double(cell) * ci, baseline));
    }
    if (m_glyphIndexes.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(m_glyphs.rawFont());
    run.setGlyphIndexes(m_glyphIndexes);
    run.setPositions(m_positions);
    // The positions already hold full coordinates, so the run is drawn from the origin.
    m_painter.drawGlyphRun(QPointF(0, 0), run);
}

// ---- Caret -------------------------------------------------------------------------------------

void CaretPainter::paint(QPainter &painter, const QRectF &caret, const QRect &clip)
{
    if (!caret.isEmpty())
        painter.fillRect(caret.intersected(QRectF(clip)), Qt::black);
}

} // namespace vx
