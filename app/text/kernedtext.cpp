/*
 * Marks the characters after which a digit group ends, then measures and draws the text with a gap
 * of kKern behind each of them. The text itself gets no separators; the gaps exist only as letter
 * spacing in the layout.
 */
#include "text/kernedtext.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace vx {

KernedText KernedText::pairsFromEnd(const QString &text)
{
    KernedText k{text, {}};
    // The start is chosen so that the last character is always marked: "ABC" gives 0 and 2 and
    // shows as A BC.
    for (int i = text.size() % 2 == 0 ? 1 : 0; i < text.size(); i += 2)
        k.kernIndices << i;
    return k;
}

KernedText KernedText::pairsFromStart(const QString &text)
{
    KernedText k{text, {}};
    for (int i = 1; i < text.size(); i += 2)
        k.kernIndices << i;
    return k;
}

KernedText KernedText::octetsFromEnd(const QString &text)
{
    KernedText k{text, {}};
    const int n = int(text.size());
    if (n < 8)
        return k;
    // Marks the last character and each eighth one before it: 12 characters give 3 and 11, a group
    // of four and then one of eight.
    for (int p = 0; p < n; ++p)
        if (p % 8 == (n - 1) % 8)
            k.kernIndices << p;
    return k;
}

namespace {
QList<QTextLayout::FormatRange> ranges(const KernedText &k, const QFont &font)
{
    QList<QTextLayout::FormatRange> out;
    for (int i : k.kernIndices) {
        QTextLayout::FormatRange r;
        // A range of one character widens only the space after that character.
        r.start = i;
        r.length = 1;
        QFont f = font;
        f.setLetterSpacing(QFont::AbsoluteSpacing, KernedText::kKern);
        r.format.setFont(f);
        out << r;
    }
    return out;
}
} // namespace

qreal KernedText::width(const QFont &font) const
{
    // A mark on the last character counts too, so the width then includes a gap at the end.
    return QFontMetricsF(font).horizontalAdvance(text) + kKern * kernIndices.size();
}

void KernedText::draw(QPainter *painter, const QRectF &rect, int alignment) const
{
    QTextLayout layout(text, painter->font());
    layout.setFormats(ranges(*this, painter->font()));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Far wider than the digit groups need, so that the text is not wrapped; alignment uses the
    // natural width instead.
    line.setLineWidth(1e6);
    layout.endLayout();
    const qreal w = line.naturalTextWidth();
    qreal x = rect.left();
    if (alignment & Qt::AlignRight)
        x = rect.right() - w;
    else if (alignment & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - w) / 2;
    // The line is centred vertically whatever the alignment says.
    const qreal y = rect.top() + (rect.height() - line.height()) / 2;
    layout.draw(painter, QPointF(x, y));
}

} // namespace vx
