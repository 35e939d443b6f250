#pragma once
// The arithmetic of the hex view's columns, kept apart from the widget so
// that drawing, hit testing, printing and the tests share one definition.
// Horizontal quantities are in device-independent pixels; vertical ones in
// 64-bit document coordinates (line n starts at n x lineHeight), because a
// multi-gigabyte file is far taller than any widget or scroll bar can be.
#include <QPolygonF>
#include <QRectF>
#include <QtGlobal>

#include <optional>

namespace vx {

// How the offset column writes a line's position; the numbers are the
// stored setting "LineOffsetFormat".
enum class LineOffsetFormat { Hex = 0, Decimal = 1, Octal = 2, Line = 3 };

// The format a stored number stands for (none for a number out of range).
inline std::optional<LineOffsetFormat> offsetFormatFromInt(int stored)
{
    if (stored < int(LineOffsetFormat::Hex) || stored > int(LineOffsetFormat::Line))
        return std::nullopt;
    return LineOffsetFormat(stored);
}

struct HexViewLayout {
    // metrics of the font
    double charIncrement = 0; // width of one character cell (ci)
    int lineHeight = 0;
    int lineTextOffset = 2;
    double ascent = 0;
    // columns
    int bytesPerLine = 8;
    int offsetChars = 1;
    int offsetPrefixChars = 0;
    double leftIndent = 0; // 0 until the first layout
    double offsetAreaWidth = 0;
    double hexAreaOffset = 0;
    double hexAreaWidth = 0;
    double textAreaOffset = 0;
    double textAreaWidth = 0;
    double viewWidth = 0;

    bool hasMetrics() const { return charIncrement > 0 && lineHeight > 0; }
    void setMetrics(double ci, double fontLineHeight, double fontAscent);
    // Recomputes the widths that depend on the digits and bytes per line.
    void updateAreas();
    // The offset digits for a file of `length` bytes.
    void updateOffsetChars(quint64 length, LineOffsetFormat format, bool prefix);
    static int offsetDigits(quint64 length, LineOffsetFormat format, int bytesPerLine);

    // Bytes per line that fit `width`; 0 when not even one fits.
    int bytesPerLineForWidth(double width) const;
    // Takes the new width; true when the bytes per line changed.
    bool applyWidth(double width);

    double xHex() const { return leftIndent + offsetAreaWidth + hexAreaOffset; }
    double xText() const { return xHex() + hexAreaWidth + textAreaOffset; }
    double offsetColumnEnd() const { return leftIndent + offsetAreaWidth + 0.5 * hexAreaOffset; }
    // x of the middle of the gap between the hex and the text column
    double columnDivider() const { return xHex() + hexAreaWidth + 0.5 * textAreaOffset; }
    qint64 lineCount(quint64 length) const;
    qint64 documentHeight(quint64 length) const { return lineCount(length) * lineHeight; }

    // The byte under a point (x in view pixels, y in document pixels).
    qint64 byteAt(double x, qint64 y, bool insertMode, quint64 length) const;
    // Whether x lies in the text half of the data area.
    bool xIsText(double x) const { return x >= columnDivider(); }

    // The caret rectangle of position p, y relative to `lineOrigin`'s top.
    QRectF caretRect(qint64 p, bool textColumn, qint64 lineOrigin, double yOrigin) const;

    // Outline of the bytes [first, first + length) for cells of `cellsPerByte`
    // + 1 characters, `group` bytes to a separating cell (0: none), an inset
    // and the column's left edge.  Lines are placed relative to `lineOrigin`
    // (whose top is at `yOrigin`); the range is first clipped to one line
    // above `clipFirst` and one line below `clipLast`, so that the polygon
    // stays within the raster's reach whatever the range's size.
    struct OutlineParams {
        int group;
        int cellsPerByte;
        double inset;
        double x0;
    };
    QPolygonF outline(qint64 first, qint64 length, const OutlineParams &params, qint64 lineOrigin, double yOrigin,
                      qint64 clipFirst, qint64 clipLast) const;
    OutlineParams hexOutlineParams(double inset) const { return {1, 2, inset, xHex() + inset - 0.5 * charIncrement}; }
    OutlineParams textOutlineParams() const { return {0, 1, 0, xText()}; }
};

} // namespace vx
