/*
 * Turns the button number of a close question into calls of the caller's steps. ask() marks the
 * time its prompt runs, and answered() reads that mark to choose between closing now and queuing
 * the close.
 */
#include "document/closeanswer.h"

#include <QMetaObject>
#include <QObject>

#include <utility>

namespace vx::document {

void CloseAnswer::ask(const std::function<void()> &put)
{
    const bool outer = std::exchange(m_asking, true);
    put();
    m_asking = outer;
}

void CloseAnswer::answered(int answer, QObject *context, const Steps &steps)
{
    switch (answer) {
    case Save:
        if (!steps.save()) {
            steps.keepOpen();
            return;
        }
        // If whenWriteEnds ran its argument at once, a flag set after that call would stay up for
        // good.
        m_closeAfterSave = true;
        steps.whenWriteEnds([this, steps] {
            m_closeAfterSave = false;
            if (steps.isModified())
                steps.keepOpen();
            else
                steps.closeAgain();
        });
        return;
    case DontSave: {
        auto discard = [this, closeAgain = steps.closeAgain] {
            m_discardChanges = true;
            closeAgain();
            m_discardChanges = false;
        };
        if (m_asking)
            QMetaObject::invokeMethod(context, discard, Qt::QueuedConnection);
        else
            discard();
        return;
    }
    default:
        steps.keepOpen();
        return;
    }
}

} // namespace vx::document
