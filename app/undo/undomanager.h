#pragma once
// The undo manager of a document.  Groups are opened and closed explicitly
// (never by event) and may nest; a closed top-level group is one undo step.
// Inverses registered while undoing form the redo step, and those registered
// while redoing form the undo step again.  Undo and redo steps carry their
// own names: the name set last while a step is built wins, and a step made by
// undoing starts with the name of the step it undid.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QAction;

namespace vx {

class UndoManager : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    explicit UndoManager(QObject *parent = nullptr);
    ~UndoManager() override;

    void beginUndoGrouping();
    // Closing the outermost group makes it a step (an empty group is
    // dropped).  Closing with no group open is refused with a log line.
    void endUndoGrouping();
    int groupingLevel() const;

    // Adds an inverse to the open group; with no group open the action is
    // a step of its own.  Outside undo and redo this clears the redo list.
    void registerUndo(Action action);
    // Names the step being built (or, with no group open, the last step of
    // the list being built: the redo list while undoing).
    void setActionName(const QString &name);

    // While disabled, registrations are dropped (nesting counts).
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const;

    // While blocked (the document's file is being written) undo and redo
    // are refused and their commands disabled; the lists stay.
    void setBlocked(bool blocked);
    bool isBlocked() const { return m_blocked; }

    bool canUndo() const;
    bool canRedo() const;
    // Both refuse while blocked, while a group is open or an undo or redo
    // runs.
    bool undo();
    bool redo();

    QString undoActionName() const;
    QString redoActionName() const;
    // "&Undo", or "&Undo <name>" (and the same for Redo): the text of the
    // menu item, with its access letter and any "&" of the name doubled.
    QString undoMenuItemTitle() const;
    QString redoMenuItemTitle() const;

    void removeAllActions();

    // The clean point: the state last saved.  isClean() holds when as many
    // steps were undone as redone since; a clean point that was undone and
    // then cut off by a new step can no longer be reached.
    void markClean();
    bool isClean() const;

    // Keeps the text and enabled state of Edit > Undo and Redo in step and
    // wires them to undo() and redo().
    void bindActions(QAction *undoAction, QAction *redoAction);

Q_SIGNALS:
    void didUndo();
    void didRedo();
    void didCloseUndoGroup();
    void changed();                  // any change of the two lists or names
    void cleanChanged(bool clean);

private:
    struct Step {
        std::vector<Action> actions;
        QString name;
    };
    enum class Mode { Normal, Undoing, Redoing };

    std::vector<Step> &targetList();
    void finishStep(Step &&step);
    void setChangeCount(int count, bool reachable);
    bool run(std::vector<Step> &from, Mode mode);

    std::vector<Step> m_undo;
    std::vector<Step> m_redo;
    std::vector<Step> m_open;        // nesting stack of open groups
    Mode m_mode = Mode::Normal;
    std::unique_ptr<Step> m_runStep; // the step being built by undo or redo
    int m_disabled = 0;
    int m_changeCount = 0;           // steps done minus steps undone since the clean point
    bool m_cleanReachable = true;
    bool m_blocked = false;
};

} // namespace vx
