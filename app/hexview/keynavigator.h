#pragma once
// Keyboard navigation of the hex editor: the caret moves and the moves that
// take the selection along, one entry point for every key and command.
#include "hexview/editorpart.h"

class QKeyEvent;

namespace vx {

class KeyNavigator : public EditorPart {
public:
    using EditorPart::EditorPart;

    // Moves the caret, or with Extend the moving edge of the selection.
    // NextPage and PreviousPage without Extend only scroll.
    void moveCursor(MoveAction move, SelectAction select);
    // The move a key stands for (the platform's standard key sequences);
    // false for any other key.
    static bool moveForKey(const QKeyEvent *event, MoveAction *move, SelectAction *select);

private:
    // The selection mode a move leaves, and a redraw when it changed something.
    void afterMove(bool changed, bool setSelectMode = true);
};

} // namespace vx
