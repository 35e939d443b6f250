// The answer to a document's close question ("Save", "Don't Save",
// "Cancel"), taken alike by every kind of document.
//
// Save starts the document's save and closes once that write has ended
// with nothing left unsaved; a save that did not start, failed, was stopped
// or left changes made meanwhile keeps the document open.  Don't Save closes
// at once without asking again (from the event loop when the answer came
// while the question was being put: the window is still in the close that
// asked, which would refuse a second one).  Cancel keeps it open.
#pragma once

#include <functional>

class QObject;

namespace vx::document {

class CloseAnswer {
public:
    // The answers, as the question's buttons are ordered.
    enum Answer { Save = 0, DontSave = 1, Cancel = 2 };

    // What the document does on the answer's behalf.
    struct Steps {
        // Starts Save (asking where for an untitled document); false when it
        // did not start.
        std::function<bool()> save;
        // Runs its argument once the write that save() started has ended.
        std::function<void(std::function<void()>)> whenWriteEnds;
        std::function<bool()> isModified;
        // Closes again, through the window when there is one.
        std::function<void()> closeAgain;
        // The close is called off.
        std::function<void()> keepOpen;
    };

    // Puts the question: `put` asks, and its answer may come before it
    // returns (prompts that answer at once).
    void ask(const std::function<void()> &put);
    // Takes the answer; `context` is the document (a deferred close of
    // Don't Save goes with it).
    void answered(int answer, QObject *context, const Steps &steps);

    // A close waits for the save that Save started.
    bool waitsForSave() const { return m_closeAfterSave; }
    // Don't Save was answered: the close now under way asks nothing.
    bool discardsChanges() const { return m_discardChanges; }

private:
    bool m_closeAfterSave = false;
    bool m_discardChanges = false;
    bool m_asking = false;
};

} // namespace vx::document
