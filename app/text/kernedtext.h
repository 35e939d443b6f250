#pragma once
// A text with extra space after some characters, which separates digit
// groups in read-only displays ({text, indices}; each listed character is
// followed by kKern points).
#include <QList>
#include <QString>

class QPainter;
class QRectF;
class QFont;

namespace vx {

struct KernedText {
    static constexpr qreal kKern = 3.0;
    QString text;
    QList<int> kernIndices; // ascending

    bool operator==(const KernedText &) const = default;

    // Kerning after every pair counted from the end (1, 3, 5 ... for an even
    // length, 0, 2, 4 ... for an odd one).
    static KernedText pairsFromEnd(const QString &text);
    // Kerning on 1, 3, 5 ... once for each whole pair.
    static KernedText pairsFromStart(const QString &text);
    // Kerning after every group of eight from the end (texts of 8 or more).
    static KernedText octetsFromEnd(const QString &text);

    // Width with the given font, and drawing on one line at `rect`.
    qreal width(const QFont &font) const;
    void draw(QPainter *painter, const QRectF &rect, int alignment) const;
};

} // namespace vx

#include <QMetaType>
Q_DECLARE_METATYPE(vx::KernedText)
