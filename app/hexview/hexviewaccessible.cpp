/*
 * Presents the hex view to assistive tools as one block of editable text: the lines the viewport
 * shows now, joined by line breaks. Text offsets count from the start of that visible text, so the
 * same byte has another offset after scrolling, and the methods fetch the text again instead of
 * keeping a copy. Byte positions become offsets by finding the line and adding the column on the
 * layout's grid of cells, while screen points and rectangles use the same grid in pixels. The
 * information flows one way: requests to move the caret, change the selection or scroll are
 * ignored.
 */
#include "hexview/hexviewaccessible.h"

#include "hexview/hexview.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"

namespace vx {

namespace {

QAccessibleInterface *hexViewFactory(const QString &, QObject *object)
{
    if (auto *view = qobject_cast<HexView *>(object))
        return new HexViewAccessible(view);
    // A null result lets Qt try its other factories for objects that are not hex views.
    return nullptr;
}

} // namespace

HexViewAccessible::HexViewAccessible(HexView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

void HexViewAccessible::install()
{
    // The flag keeps repeated calls from registering the factory again.
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(hexViewFactory);
        installed = true;
    }
}

HexView *HexViewAccessible::view() const
{
    return static_cast<HexView *>(widget());
}

void *HexViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast to the exact interface must come before the conversion to void *, because a base
    // class subobject can lie at another address than the object itself.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString HexViewAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return view()->visibleText();
    return QAccessibleWidget::text(t);
}

int HexViewAccessible::indexOfByte(const HexView *view, const QString &text, qint64 position, bool textColumn)
{
    const HexViewLayout &lay = view->layout();
    if (position < 0 || lay.lineHeight <= 0)
        return -1;
    const qint64 line = position / lay.bytesPerLine - view->topLine();
    const int column = int(position % lay.bytesPerLine);
    if (line < 0)
        return -1;
    int index = 0;
    for (qint64 i = 0; i < line; ++i) {
        const int nl = int(text.indexOf(u'\n', index));
        if (nl < 0)
            return position == qint64(view->length()) ? int(text.size()) : -1;
        index = nl + 1;
    }
    const int hexStart = lay.offsetPrefixChars + lay.offsetChars + 1;
    const int offsetInLine = textColumn ? hexStart + 3 * lay.bytesPerLine + 1 + column : hexStart + 3 * column;
    const int lineEnd = int(text.indexOf(u'\n', index));
    const int end = lineEnd < 0 ? int(text.size()) : lineEnd;
    // The limit keeps a position on a short line from running into the next one.
    return qMin(index + offsetInLine, end);
}

void HexViewAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    SelectionController *sc = view()->selectionController();
    if (!sc || selectionIndex != 0 || !sc->firstSelection())
        return;
    const QString t = view()->visibleText();
    const Selection *s = sc->firstSelection();
    const int a = indexOfByte(view(), t, s->firstByte(), view()->editor()->editingText());
    // The end offset is exclusive, so it lies one past the last byte's character or two past the
    // start of its hex pair. If either end is outside the visible text, the range stays 0, 0.
    const int b = indexOfByte(view(), t, s->lastByte(), view()->editor()->editingText());
    if (a < 0 || b < 0)
        return;
    *startOffset = a;
    *endOffset = view()->editor()->editingText() ? b + 1 : b + 2;
}

int HexViewAccessible::selectionCount() const
{
    SelectionController *sc = view()->selectionController();
    // Several selections count as one, and only the first is described.
    return sc && sc->totalLength() > 0 ? 1 : 0;
}

void HexViewAccessible::addSelection(int, int) {}
void HexViewAccessible::removeSelection(int) {}
void HexViewAccessible::setSelection(int, int, int) {}

int HexViewAccessible::cursorPosition() const
{
    SelectionController *sc = view()->selectionController();
    if (!sc)
        return 0;
    // A caret outside the visible text is reported as 0.
    return qMax(0, indexOfByte(view(), view()->visibleText(), sc->cursorPos(), view()->editor()->editingText()));
}

void HexViewAccessible::setCursorPosition(int) {}

QString HexViewAccessible::text(int startOffset, int endOffset) const
{
    const QString t = view()->visibleText();
    // The start is limited first because it is the lower bound for the end. A negative end means
    // the end of the text.
    startOffset = qBound(0, startOffset, int(t.size()));
    endOffset = endOffset < 0 ? int(t.size()) : qBound(startOffset, endOffset, int(t.size()));
    return t.mid(startOffset, endOffset - startOffset);
}

int HexViewAccessible::characterCount() const
{
    return int(view()->visibleText().size());
}

QRect HexViewAccessible::characterRect(int offset) const
{
    const QString t = view()->visibleText();
    if (offset < 0 || offset > t.size())
        return {};
    const int line = int(t.left(offset).count(u'\n'));
    const int lineStart = int(t.lastIndexOf(u'\n', offset - 1)) + 1;
    const HexViewLayout &lay = view()->layout();
    const double x = lay.leftIndent + (offset - lineStart) * lay.charIncrement;
    const double y = line * lay.lineHeight - view()->pixelOffset();
    const QPoint origin = view()->viewport()->mapToGlobal(QPoint(0, 0));
    return QRect(origin + QPoint(int(x), int(y)), QSize(int(lay.charIncrement), lay.lineHeight));
}

int HexViewAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint local = view()->viewport()->mapFromGlobal(point);
    const HexViewLayout &lay = view()->layout();
    if (lay.lineHeight <= 0)
        return -1;
    const QString t = view()->visibleText();
    const int line = (local.y() + view()->pixelOffset()) / lay.lineHeight;
    int index = 0;
    for (int i = 0; i < line; ++i) {
        const int nl = int(t.indexOf(u'\n', index));
        if (nl < 0)
            return -1;
        index = nl + 1;
    }
    const int column = int((local.x() - lay.leftIndent) / lay.charIncrement);
    const int lineEnd = int(t.indexOf(u'\n', index));
    const int end = lineEnd < 0 ? int(t.size()) : lineEnd;
    // A point right of the line's last character hits nothing, not the line break.
    return column < 0 || index + column >= end ? -1 : index + column;
}

void HexViewAccessible::scrollToSubstring(int, int) {}

// Reports no attributes, over an empty range at the offset.
QString HexViewAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = offset;
    return {};
}

} // namespace vx
