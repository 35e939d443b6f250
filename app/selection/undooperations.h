#pragma once
// The undo payloads of a binary document: the bytes to put back or take out
// again, and the selection state that went with an edit.  A state saved
// before an edit and the one after it point at each other (redoOperation,
// not owning); whoever registers one with the undo manager keeps both alive.
#include <QList>
#include <QString>
#include <memory>

#include <basetypes.h>
#include <bytearray.h>
#include <ownership.h>

namespace vx {

class Selection;

class UndoOperation {
public:
    enum class Selector { None, InsertArray, DeleteRange, UndoSetPosition, UndoSelection };
    virtual ~UndoOperation() = default;
    virtual Selector undoSelector() const { return Selector::None; }
    virtual QString description() const { return QStringLiteral("Unspecified undo operation"); }
    std::weak_ptr<UndoOperation> redoOperation;
    // The state saved before an edit keeps its partner alive (one way only,
    // so a pair never owns itself).
    std::shared_ptr<UndoOperation> partnerKeeper;
};

class InsertUndoOperation : public UndoOperation {
public:
    // Takes its own reference to `array` (the bytes to put back).
    InsertUndoOperation(quint64 pos, HBYTEARRAY array);
    Selector undoSelector() const override { return Selector::InsertArray; }
    QString description() const override;
    quint64 Pos;
    Ref<HBYTEARRAY> hByteArray;
};

class DeleteUndoOperation : public UndoOperation {
public:
    explicit DeleteUndoOperation(const BYTEARRAYRANGE &range) : Range(range) {}
    Selector undoSelector() const override { return Selector::DeleteRange; }
    QString description() const override;
    BYTEARRAYRANGE Range;
};

class SetCurrentPosUndoOperation : public UndoOperation {
public:
    explicit SetCurrentPosUndoOperation(quint64 position) : Position(position) {}
    Selector undoSelector() const override { return Selector::UndoSetPosition; }
    QString description() const override;
    quint64 Position;
};

class SelectionUndoOperation : public UndoOperation {
public:
    struct Range {
        qint64 start, end;
        bool operator==(const Range &) const = default;
    };
    Selector undoSelector() const override { return Selector::UndoSelection; }
    QString description() const override;
    QList<Range> selections;
    int selectionInProgress = -1; // index into selections, or -1
};

} // namespace vx
