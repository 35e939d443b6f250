#pragma once
// The hex view's accessible interface: its visible lines as text, the caret
// and the selection, for screen readers and outside test drivers.
#include <QAccessibleWidget>

namespace vx {

class HexView;

class HexViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit HexViewAccessible(HexView *view);
    // Installs the factory that gives every hex view this interface (once).
    static void install();

    void *interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    // Where byte `position` starts in the visible text (-1 when it is not
    // shown); in the hex pairs, or in the characters for `textColumn`.
    static int indexOfByte(const HexView *view, const QString &text, qint64 position, bool textColumn);

private:
    HexView *view() const;
};

} // namespace vx
