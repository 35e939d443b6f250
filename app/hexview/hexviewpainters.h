#pragma once
// The painters of the hex view, one per layer and column: the backgrounds,
// the selections' outlines, the outlines of the mapping results, and the
// characters of the offset, hex and text columns.  The view builds one
// paint's state (PaintRows, the bytes read, the colours) and hands it to
// them in drawing order; none of them keeps anything between paints but
// the glyph cache.
#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QRawFont>
#include <QRect>
#include <QRectF>

#include <array>
#include <memory>
#include <vector>

#include "basetypes.h"
#include "hexview/hexviewlayout.h"
#include "selection/selection.h"

class QFont;
class QPainter;

namespace vx {

// The lines one paint covers.
struct PaintRows {
    QRect rect;             // the part of the viewport to paint
    qint64 firstLine = 0;   // first line drawn
    qint64 lastLine = -1;   // last line drawn
    double yOrigin = 0;     // viewport y of the first line's top
    qint64 lines() const { return lastLine - firstLine + 1; }
};

// The view's colours (settings).
struct HexViewColors {
    QColor mainSelectionFill, mainSelectionStroke;
    QColor secondarySelectionFill, secondarySelectionStroke;
    QColor line, background, text, lineOffset;
    QColor markedTextFill;
    QColor unreadableFill; // under bytes that can no longer be read
};

// One line as the view writes it: the offset, a space, three cells a byte,
// a space, then the characters; `hexStart` and `textStart` are where the
// hex and the text column begin.  One UTF-16 unit a cell, but a surrogate
// pair shares one.
struct LineCells {
    std::vector<char16_t> units;
    size_t hexStart = 0;
    size_t textStart = 0;
};

// Fills (when `fill` is valid) and strokes (when `stroke` is) one outline.
void paintPolygon(QPainter &painter, const QPolygonF &polygon, const QColor &stroke, const QColor &fill);

// The offset column's and the data area's backgrounds, and the shading:
// stripes over every second group of `bytesPerColumn` bytes, or (without
// groups) over every odd line.
class BackgroundPainter {
public:
    static void paint(QPainter &painter, const HexViewLayout &layout, const PaintRows &rows,
                      const HexViewColors &colors, int bytesPerColumn, double viewWidth);
};

// The selections' outlines in both columns: the active column's in the
// main colours, the other's in the secondary ones; a pending hex digit or
// an input method's composition in the marked colour.  Fills go under the
// results' outlines and strokes over them, from one set of polygons.
class SelectionPainter {
public:
    struct Style {
        QColor hexFill, textFill, hexStroke, textStroke, hexStrokeFill, textStrokeFill;
    };
    static Style styleFor(const HexViewColors &colors, bool editingText, bool editingByte, bool markedText);

    // The visible ones of `selections` (merged ranges) within the bytes
    // [rangeStart, rangeEnd].
    SelectionPainter(const HexViewLayout &layout, const PaintRows &rows, const QList<ByteRange> &selections,
                     qint64 rangeStart, qint64 rangeEnd);
    void paintFills(QPainter &painter, const Style &style) const;
    void paintStrokes(QPainter &painter, const Style &style) const;

private:
    struct Shape {
        QPolygonF hex, text;
    };
    std::vector<Shape> m_shapes;
};

// The outlines of the structures and elements of a mapping run that lie
// over the bytes from `rangeStart` on (with the structures' fill colours
// when `colorStructures`).
class ResultsPainter {
public:
    static void paint(QPainter &painter, const HexViewLayout &layout, const PaintRows &rows, HRESULTS hResults,
                      qint64 rangeStart, qint64 rangeLength, bool colorStructures);
};

// The glyphs of the view's font for UTF-16 units, each looked up once.
class GlyphCache {
public:
    GlyphCache();
    // A new font: every glyph is looked up again.
    void setFont(const QFont &font);
    const QRawFont &rawFont() const { return m_rawFont; }
    quint32 glyph(char16_t unit);
    quint32 glyph(QChar high, QChar low) const; // a surrogate pair

private:
    // Per UTF-16 unit, ~0u until looked up, in blocks of 256 units made when
    // one of their units is first looked up: a view shows the characters of
    // a few blocks, and a table of every unit filled at once cost each new
    // window a quarter of a megabyte of fresh memory.
    static constexpr int kBlockBits = 8;
    QRawFont m_rawFont;
    std::array<std::unique_ptr<quint32[]>, (0x10000 >> kBlockBits)> m_blocks;
};

// Characters on the view's grid of cells, one glyph run per call.
class CellPainter {
public:
    CellPainter(QPainter &painter, GlyphCache &glyphs, const HexViewLayout &layout)
        : m_painter(painter), m_glyphs(glyphs), m_layout(layout)
    {
    }
    // The units [from, to) of the line, from cell `from` on, on `baseline`.
    void paint(const LineCells &line, size_t from, size_t to, double baseline);

private:
    QPainter &m_painter;
    GlyphCache &m_glyphs;
    const HexViewLayout &m_layout;
    QList<quint32> m_glyphIndexes;
    QList<QPointF> m_positions;
};

// The line offsets.
class OffsetColumnPainter {
public:
    static void paint(CellPainter &cells, const LineCells &line, double baseline)
    {
        cells.paint(line, 0, line.hexStart, baseline);
    }
};

// The bytes as hex pairs.
class HexColumnPainter {
public:
    static void paint(CellPainter &cells, const LineCells &line, double baseline)
    {
        cells.paint(line, line.hexStart, line.textStart, baseline);
    }
};

// The bytes as characters of the code page.
class TextColumnPainter {
public:
    static void paint(CellPainter &cells, const LineCells &line, double baseline)
    {
        cells.paint(line, line.textStart, line.units.size(), baseline);
    }
};

// The caret: its rectangle (viewport coordinates; empty while hidden)
// filled black within the part being painted.
class CaretPainter {
public:
    static void paint(QPainter &painter, const QRectF &caret, const QRect &clip);
};

} // namespace vx
