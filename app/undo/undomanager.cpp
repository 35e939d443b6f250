/*
 * Keeps undo and redo steps, each a list of inverse actions with a name, and tracks how far the
 * document is from its clean point. A registered action joins the innermost open group or becomes
 * a step of its own; finishStep() files finished steps. While run() carries out a step, whatever
 * its actions register is gathered in m_runStep and becomes the step for the opposite direction.
 * The change count rises with each new step and redo and falls with each undo, and zero means
 * clean only while m_cleanReachable holds.
 */
#include "undo/undomanager.h"

#include "platform/accessletters.h"
#include "platform/systemlog.h"

#include <QAction>

namespace vx {

UndoManager::UndoManager(QObject *parent) : QObject(parent) {}
UndoManager::~UndoManager() = default;

void UndoManager::beginUndoGrouping()
{
    m_open.push_back(Step{});
}

void UndoManager::endUndoGrouping()
{
    if (m_open.empty()) {
        SystemLog::write(QStringLiteral("endUndoGrouping without an open group"));
        return;
    }
    Step step = std::move(m_open.back());
    m_open.pop_back();
    if (!m_open.empty()) {
        // A nested group melts into its parent; its name wins when set.
        Step &parent = m_open.back();
        // Appended in order after the parent's own actions, so that the backward run in run()
        // still takes the latest first.
        for (Action &a : step.actions)
            parent.actions.push_back(std::move(a));
        if (!step.name.isEmpty())
            parent.name = step.name;
        return;
    }
    if (!step.actions.empty())
        finishStep(std::move(step));
    // Sent for an empty group too: canUndo() and canRedo() are false while a group is open and may
    // be true again now.
    Q_EMIT didCloseUndoGroup();
}

int UndoManager::groupingLevel() const
{
    return int(m_open.size());
}

std::vector<UndoManager::Step> &UndoManager::targetList()
{
    return m_mode == Mode::Undoing ? m_redo : m_undo;
}

void UndoManager::finishStep(Step &&step)
{
    if (m_mode != Mode::Normal && m_runStep) {
        // Inside undo or redo every registration belongs to the one step
        // that undo() or redo() builds.
        for (Action &a : step.actions)
            m_runStep->actions.push_back(std::move(a));
        if (!step.name.isEmpty())
            m_runStep->name = step.name;
        return;
    }
    m_undo.push_back(std::move(step));
    // A new edit leaves the state the redo steps start from, so they are dropped. After
    // markClean(), one undo gives -1 and a new edit brings the count back to 0 in a different
    // state; m_cleanReachable keeps that 0 from passing as clean.
    if (!m_redo.empty()) {
        m_redo.clear();
        // The clean point lay among the redo steps: gone for good.
        if (m_changeCount < 0)
            m_cleanReachable = false;
    }
    setChangeCount(m_changeCount + 1, m_cleanReachable);
    Q_EMIT changed();
}

void UndoManager::registerUndo(Action action)
{
    // An empty action is dropped here because run() calls each one without a test.
    if (m_disabled > 0 || !action)
        return;
    if (!m_open.empty()) {
        m_open.back().actions.push_back(std::move(action));
        return;
    }
    Step step;
    step.actions.push_back(std::move(action));
    finishStep(std::move(step));
}

void UndoManager::setActionName(const QString &name)
{
    if (m_disabled > 0)
        return;
    // The name goes to the innermost open group first, then to the step being built by undo or
    // redo, and otherwise to the latest undo step. With none of these it is dropped.
    if (!m_open.empty()) {
        m_open.back().name = name;
        return;
    }
    if (m_mode != Mode::Normal && m_runStep) {
        m_runStep->name = name;
        return;
    }
    if (!m_undo.empty()) {
        m_undo.back().name = name;
        Q_EMIT changed();
    }
}

// Calls are counted, so pairs may nest: registration resumes only when each disable has been
// matched by an enable.
void UndoManager::disableUndoRegistration() { ++m_disabled; }

void UndoManager::enableUndoRegistration()
{
    // A surplus enable is ignored, which keeps the count from going below zero.
    if (m_disabled > 0)
        --m_disabled;
}

bool UndoManager::isUndoRegistrationEnabled() const { return m_disabled == 0; }
void UndoManager::setBlocked(bool blocked)
{
    if (m_blocked == blocked)
        return;
    // Blocking holds back undo and redo only; new actions are still registered.
    m_blocked = blocked;
    Q_EMIT changed();
}

// The same conditions as in run(), so that an enabled menu item matches what undo() will accept.
bool UndoManager::canUndo() const { return !m_blocked && !m_undo.empty() && m_open.empty() && m_mode == Mode::Normal; }
bool UndoManager::canRedo() const { return !m_blocked && !m_redo.empty() && m_open.empty() && m_mode == Mode::Normal; }

bool UndoManager::run(std::vector<Step> &from, Mode mode)
{
    // The mode test turns away an action that calls undo() or redo() while a step is running.
    if (m_blocked || from.empty() || !m_open.empty() || m_mode != Mode::Normal)
        return false;
    // Moved out of the list first, so that the running actions do not depend on what happens to
    // the list meanwhile.
    Step step = std::move(from.back());
    from.pop_back();
    m_mode = mode;
    // Must exist before the first action runs, since finishStep() files registrations here. It
    // starts with the old name, so that undo and redo show the same one unless an action sets
    // another.
    m_runStep = std::make_unique<Step>();
    m_runStep->name = step.name;
    // The inverses of one step run last registered first.
    for (auto it = step.actions.rbegin(); it != step.actions.rend(); ++it)
        (*it)();
    // A group left open by an action is closed here, so that it cannot
    // swallow the user's next edits.
    while (!m_open.empty())
        endUndoGrouping();
    // The mode stays set until the groups above are closed; otherwise their actions would count as
    // a new edit and clear the redo list.
    std::unique_ptr<Step> made = std::move(m_runStep);
    m_mode = Mode::Normal;
    // A step whose actions registered nothing leaves no counterpart, so it cannot be run the other
    // way.
    if (!made->actions.empty())
        (mode == Mode::Undoing ? m_redo : m_undo).push_back(std::move(*made));
    return true;
}

bool UndoManager::undo()
{
    if (!run(m_undo, Mode::Undoing))
        return false;
    // From a clean document, one edit gives 1 and undoing it gives 0, which is clean again. The
    // signals follow once the lists and the count are settled.
    setChangeCount(m_changeCount - 1, m_cleanReachable);
    Q_EMIT didUndo();
    Q_EMIT changed();
    return true;
}

bool UndoManager::redo()
{
    if (!run(m_redo, Mode::Redoing))
        return false;
    setChangeCount(m_changeCount + 1, m_cleanReachable);
    Q_EMIT didRedo();
    Q_EMIT changed();
    return true;
}

QString UndoManager::undoActionName() const { return m_undo.empty() ? QString() : m_undo.back().name; }
QString UndoManager::redoActionName() const { return m_redo.empty() ? QString() : m_redo.back().name; }

QString UndoManager::undoMenuItemTitle() const
{
    const QString name = undoActionName();
    // The name shows as written: an '&' in it marks no access letter.
    return name.isEmpty() ? tr("&Undo") : tr("&Undo %1").arg(AccessLetters::escaped(name));
}

QString UndoManager::redoMenuItemTitle() const
{
    const QString name = redoActionName();
    return name.isEmpty() ? tr("&Redo") : tr("&Redo %1").arg(AccessLetters::escaped(name));
}

void UndoManager::removeAllActions()
{
    m_undo.clear();
    m_redo.clear();
    m_open.clear();
    m_cleanReachable = m_changeCount == 0;
    Q_EMIT changed();
}

void UndoManager::markClean()
{
    // Counting starts anew from the present state; undoing past it makes the count negative.
    setChangeCount(0, true);
}

bool UndoManager::isClean() const
{
    return m_cleanReachable && m_changeCount == 0;
}

void UndoManager::setChangeCount(int count, bool reachable)
{
    const bool before = isClean();
    m_changeCount = count;
    m_cleanReachable = reachable;
    // Sent only when the clean state flips: going from 1 to 2 is silent, from 0 to 1 is not.
    if (before != isClean())
        Q_EMIT cleanChanged(isClean());
}

void UndoManager::bindActions(QAction *undoAction, QAction *redoAction)
{
    // Text and enabled state are both computed afresh from the manager, so one function serves
    // every signal.
    auto refresh = [this, undoAction, redoAction] {
        if (undoAction) {
            undoAction->setText(undoMenuItemTitle());
            undoAction->setEnabled(canUndo());
        }
        if (redoAction) {
            redoAction->setText(redoMenuItemTitle());
            redoAction->setEnabled(canRedo());
        }
    };
    if (undoAction)
        connect(undoAction, &QAction::triggered, this, [this] { undo(); });
    if (redoAction)
        connect(redoAction, &QAction::triggered, this, [this] { redo(); });
    connect(this, &UndoManager::changed, undoAction ? static_cast<QObject *>(undoAction) : this, refresh);
    connect(this, &UndoManager::didCloseUndoGroup, undoAction ? static_cast<QObject *>(undoAction) : this, refresh);
    // Sets the actions up at once, before any signal has been sent.
    refresh();
}

} // namespace vx
