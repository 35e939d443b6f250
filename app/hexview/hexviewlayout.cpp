/*
 * Computes the pixel columns of the offset, hex and text areas and converts between points, byte
 * positions and rectangles. The widths follow from the cell width, the offset digits and the bytes
 * per line, so the methods that change these finish with updateAreas(). Metrics have to be set
 * before byteAt() is used, because it divides by lineHeight, and bytesPerLine must stay above zero
 * for the line arithmetic.
 */
#include "hexview/hexviewlayout.h"

#include <cmath>

namespace vx {

void HexViewLayout::setMetrics(double ci, double fontLineHeight, double fontAscent)
{
    charIncrement = ci;
    lineTextOffset = 2;
    lineHeight = int(2 * lineTextOffset + fontLineHeight);
    ascent = fontAscent;
    leftIndent = 4;
    updateAreas();
}

void HexViewLayout::updateAreas()
{
    const double ci = charIncrement;
    offsetAreaWidth = (offsetPrefixChars + offsetChars) * ci;
    hexAreaOffset = ci;
    // Each byte takes two digits and a gap, the last one no gap: 8 bytes need 23 cells.
    hexAreaWidth = (3 * bytesPerLine - 1) * ci;
    textAreaOffset = 2 * ci;
    textAreaWidth = viewWidth - offsetAreaWidth - hexAreaOffset - hexAreaWidth - textAreaOffset;
}

int HexViewLayout::offsetDigits(quint64 length, LineOffsetFormat format, int bytesPerLine)
{
    quint64 value = length;
    unsigned base = 16;
    switch (format) {
    case LineOffsetFormat::Hex:
        break;
    case LineOffsetFormat::Decimal:
        base = 10;
        break;
    case LineOffsetFormat::Octal:
        base = 8;
        break;
    case LineOffsetFormat::Line:
        base = 10;
        value = length / quint64(qMax(1, bytesPerLine));
        break;
    }
    // The length itself is measured, not the last offset: 256 bytes give three hex digits (100)
    // though the last byte is at FF. A value of zero counts no digits, hence the minimum of 1.
    int digits = 0;
    while (value > 0) {
        ++digits;
        value /= base;
    }
    return qMax(1, digits);
}

void HexViewLayout::updateOffsetChars(quint64 length, LineOffsetFormat format, bool prefix)
{
    offsetChars = offsetDigits(length, format, bytesPerLine);
    offsetPrefixChars = 0;
    if (prefix && format == LineOffsetFormat::Hex)
        offsetPrefixChars = 2;
    else if (prefix && format == LineOffsetFormat::Octal)
        offsetPrefixChars = 1;
    updateAreas();
}

int HexViewLayout::bytesPerLineForWidth(double width) const
{
    if (charIncrement <= 0)
        return 0;
    // A byte costs four cells, three in hex and one as text; the added cell makes up for the gap
    // the last pair lacks. With cells of 8, an indent of 4 and 8 offset digits, a width of 600
    // leaves 516, and 516 / 32 gives 16 bytes.
    const double n =
        std::floor((width - leftIndent - offsetAreaWidth - hexAreaOffset - textAreaOffset + charIncrement) /
                   (4 * charIncrement));
    if (n < 1)
        return 0;
    return n > 1 << 20 ? 1 << 20 : int(n);
}

bool HexViewLayout::applyWidth(double width)
{
    viewWidth = width;
    const int n = bytesPerLineForWidth(width);
    // When not even one byte fits, the old count stays, so bytesPerLine never becomes 0 here.
    const bool changed = n > 0 && n != bytesPerLine;
    if (changed)
        bytesPerLine = n;
    updateAreas();
    return changed;
}

qint64 HexViewLayout::lineCount(quint64 length) const
{
    const quint64 n = (length + quint64(bytesPerLine) - 1) / quint64(bytesPerLine);
    return qint64(qMax<quint64>(1, n));
}

qint64 HexViewLayout::byteAt(double x, qint64 y, bool insertMode, quint64 length) const
{
    qint64 column = 0;
    if (length > 0 && x >= offsetColumnEnd()) {
        const double ci = charIncrement;
        const double e = leftIndent + offsetAreaWidth + hexAreaOffset + hexAreaWidth;
        if (x < e + 0.5 * textAreaOffset) {
            // Insert mode shifts the point by half of a byte's three cells, so the right half of a
            // byte means the place after it. With cells of 8 and the first byte's span starting at
            // x = 72, x = 90 gives column 0, but (18 + 12) / 24 gives column 1 in insert mode.
            const double a = insertMode ? 1.5 * ci : 0;
            column = qint64(std::floor((x + a - leftIndent - offsetAreaWidth - 0.5 * hexAreaOffset) / (3 * ci)));
        } else if (x < e + textAreaOffset + textAreaWidth) {
            const double b = insertMode ? 0.5 * ci : 0;
            column = qint64(std::floor((x + b - e - textAreaOffset) / ci));
        } else {
            column = bytesPerLine - 1;
        }
        column = qBound<qint64>(0, column, qint64(bytesPerLine) - 1);
    }
    const qint64 line = y < 0 ? 0 : y / lineHeight;
    // Lines past the end are clamped below; keep the product from overflowing.
    const qint64 maxLine = qint64(length / quint64(bytesPerLine)) + 1;
    qint64 position = column + qMin(line, maxLine) * bytesPerLine;
    // Insert mode may point behind the last byte, to append. Otherwise an empty file has the limit
    // -1, which the final qMax lifts to 0.
    const qint64 limit = insertMode ? qint64(length) : qint64(length) - 1;
    if (position > limit)
        position = limit;
    return qMax<qint64>(0, position);
}

QRectF HexViewLayout::caretRect(qint64 p, bool textColumn, qint64 lineOrigin, double yOrigin) const
{
    const qint64 column = p % bytesPerLine;
    const qint64 line = p / bytesPerLine;
    const double x = textColumn ? xText() + column * charIncrement : xHex() + column * 3 * charIncrement - 1;
    const double y = yOrigin + double(line - lineOrigin) * lineHeight;
    return QRectF(x, y, 1, lineHeight);
}

QPolygonF HexViewLayout::outline(qint64 first, qint64 length, const OutlineParams &params, qint64 lineOrigin,
                                 double yOrigin, qint64 clipFirst, qint64 clipLast) const
{
    if (length <= 0)
        return {};
    const qint64 n = bytesPerLine;
    qint64 last = first + length - 1;
    // Parts of the range more than a line outside the clip are cut away:
    // the polygon's edges there are out of sight anyway.
    if (first / n < clipFirst - 1)
        first = (clipFirst - 1) * n;
    if (last / n > clipLast + 1)
        last = (clipLast + 2) * n - 1;
    if (last < first)
        return {};
    const double ci = charIncrement;
    const int g = params.group;
    const int c = params.cellsPerByte;
    auto left = [&](qint64 k) { return double((g > 0 ? k / g : 0) + k * c) * ci; };
    auto right = [&](qint64 k) { return double((g > 0 ? (k + 1) / g : 0) + (k + 1) * c) * ci; };
    const qint64 fl = first / n, fc = first % n;
    const qint64 ll = last / n, lc = last % n;
    const double h = lineHeight;
    const double i = params.inset;
    const double x0 = params.x0;
    auto lineY = [&](qint64 line) { return yOrigin + double(line - lineOrigin) * h; };
    const double xL = x0 + left(fc);
    const double xR = x0 + right(lc) - 2 * i + 1;
    const double xF = x0 + right(n - 1) - 2 * i + 1;
    const double yT = lineY(fl) + i;
    const double yT2 = lineY(ll) + i;
    const double yB = lineY(ll + 1) - i - 1;
    const double yB1 = lineY(fl + 1) - i;
    QPolygonF path;
    if (fl == ll) {
        path << QPointF(xL, yT) << QPointF(xR, yT) << QPointF(xR, yB) << QPointF(xL, yB);
        return path;
    }
    // The path runs clockwise from the top left. The step on the right is needed only when the
    // last line is not full, the one on the left only when the first byte is not in column 0:
    // bytes 3 to 12 at 8 a line take all eight points.
    path << QPointF(xL, yT) << QPointF(xF, yT);
    if (lc < n - 1)
        path << QPointF(xF, yT2) << QPointF(xR, yT2);
    path << QPointF(xR, yB) << QPointF(x0, yB);
    if (fc > 0)
        path << QPointF(x0, yB1) << QPointF(xL, yB1);
    return path;
}

} // namespace vx
