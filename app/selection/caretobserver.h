#pragma once
// What the selection model tells the view that draws caret and selections
// (the hex view).
#include <QtGlobal>

namespace vx {

class Selection;

class CaretObserver {
public:
    virtual ~CaretObserver() = default;
    virtual void updateForPosition(qint64 position) = 0;
    virtual void caretPosChanged(qint64 position) = 0;
    virtual void ensurePosVisible(qint64 position) = 0;
    virtual bool selectionByteValid(qint64 position) = 0;
    virtual void updateContentOfSelection(Selection *selection) = 0;
    virtual void hideCaret() = 0;
    virtual void showCaret() = 0;
};

} // namespace vx
