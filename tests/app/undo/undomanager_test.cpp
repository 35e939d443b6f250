/*
 * Tests the undo manager on a small byte document whose insert() and remove() each register the
 * other as their inverse. Undo and redo therefore run through the same two methods, and every step
 * undone records the one that redoes it. The tests follow the names shown for the steps, nested,
 * empty and open groups, the clean point, and switched-off or blocked managers. The last part of
 * the way is the user's: bound actions, then the Edit menu of a real window driven by its
 * shortcuts.
 */
#include "guitest.h"

#include "actions/mainmenu.h"
#include "actions/windowactions.h"
#include "undo/undomanager.h"

#include <QMainWindow>

#include <QAction>
#include <QSignalSpy>

using namespace vx;

// A tiny document: a byte string whose edits register their inverses the
// way the binary document does (insert <-> delete, each naming itself).
struct Doc {
    // The registered steps keep the address of this Doc, so it must not be copied or moved while
    // they may still run.
    UndoManager undo;
    QByteArray bytes;

    void insert(int pos, const QByteArray &b)
    {
        bytes.insert(pos, b);
        undo.registerUndo([this, pos, n = int(b.size())] { remove(pos, n); });
        // The name tells what the inverse will do, not what was just done: an insert names itself
        // "delete". typeText() covers these names with one of its own.
        undo.setActionName(b.size() == 1 ? QStringLiteral("delete byte at position %1").arg(pos)
                                         : QStringLiteral("delete %1 bytes at position %2").arg(b.size()).arg(pos));
    }
    void remove(int pos, int n)
    {
        // The bytes have to be copied before they are removed, because the inverse needs them to
        // put back.
        const QByteArray gone = bytes.mid(pos, n);
        bytes.remove(pos, n);
        undo.registerUndo([this, pos, gone] { insert(pos, gone); });
        undo.setActionName(n == 1 ? QStringLiteral("insert byte at position %1").arg(pos)
                                  : QStringLiteral("insert %1 bytes at position %2").arg(n).arg(pos));
    }
    // One user edit: a group named after its kind.
    void typeText(int pos, const QByteArray &b)
    {
        undo.beginUndoGrouping();
        for (int i = 0; i < b.size(); ++i)
            insert(pos + i, b.mid(i, 1));
        // Set after the inserts and before the group closes: each insert has named the group too,
        // and the last name wins.
        undo.setActionName(QStringLiteral("insert text at position %1").arg(pos));
        undo.endUndoGrouping();
    }
};

class UndoManagerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void undoAndRedoNamesAreKeptApart();
    void deleteThenUndoNamesRedoAfterThePosition();
    void nestedGroupsFormOneStep();
    void newEditClearsRedoAndCleanPoint();
    void refusesUndoWhileAGroupIsOpen();
    void menuTitlesFollowTheManager();
    void disabledRegistrationIsDropped();
    void blockedManagerKeepsItsSteps();
    void editMenuOfAWindowFollowsItsManager();
};

void UndoManagerTest::undoAndRedoNamesAreKeptApart()
{
    Doc d;
    d.bytes = QByteArray(20, 'x');
    d.typeText(16, "abc");
    QCOMPARE(d.undo.undoActionName(), QStringLiteral("insert text at position 16"));
    QSignalSpy didUndo(&d.undo, &UndoManager::didUndo);
    QVERIFY(d.undo.undo());
    QCOMPARE(didUndo.count(), 1);
    QCOMPARE(d.bytes, QByteArray(20, 'x'));
    // The inverses named themselves while undoing: the last name wins.
    QCOMPARE(d.undo.redoActionName(), QStringLiteral("insert byte at position 16"));
    QVERIFY(!d.undo.canUndo());
    QSignalSpy didRedo(&d.undo, &UndoManager::didRedo);
    QVERIFY(d.undo.redo());
    QCOMPARE(didRedo.count(), 1);
    QCOMPARE(d.bytes.mid(16, 3), QByteArray("abc"));
    QVERIFY(d.undo.canUndo());
    QVERIFY(!d.undo.canRedo());
    // Undoing once more proves that the redo registered a complete step again.
    QVERIFY(d.undo.undo());
    QCOMPARE(d.bytes, QByteArray(20, 'x'));
}

void UndoManagerTest::deleteThenUndoNamesRedoAfterThePosition()
{
    Doc d;
    d.bytes = "0123456789";
    d.undo.beginUndoGrouping();
    d.remove(5, 1);
    d.undo.setActionName(QStringLiteral("delete at position 5 with length 1"));
    d.undo.endUndoGrouping();
    QVERIFY(d.undo.undo());
    QCOMPARE(d.bytes, QByteArray("0123456789"));
    // Undoing the removal ran insert(), which named its own inverse; the name given to the group
    // above is not carried over to the redo.
    QCOMPARE(d.undo.redoActionName(), QStringLiteral("delete byte at position 5"));
    QVERIFY(d.undo.redo());
    QCOMPARE(d.bytes, QByteArray("012346789"));
    QCOMPARE(d.undo.undoActionName(), QStringLiteral("insert byte at position 5"));
}

void UndoManagerTest::nestedGroupsFormOneStep()
{
    Doc d;
    d.undo.beginUndoGrouping();
    d.insert(0, "a");
    d.undo.beginUndoGrouping();
    QCOMPARE(d.undo.groupingLevel(), 2);
    d.insert(1, "b");
    d.undo.endUndoGrouping();
    // The inner group is closed by now, so this names the outer one, which holds both inserts.
    d.undo.setActionName(QStringLiteral("outer"));
    d.undo.endUndoGrouping();
    QCOMPARE(d.undo.groupingLevel(), 0);
    QCOMPARE(d.undo.undoActionName(), QStringLiteral("outer"));
    QVERIFY(d.undo.undo());
    QCOMPARE(d.bytes, QByteArray());
    QVERIFY(!d.undo.canUndo());
    // An empty group leaves no step behind.
    d.undo.beginUndoGrouping();
    d.undo.endUndoGrouping();
    QVERIFY(!d.undo.canUndo());
    // The empty group must not cost the redo step left by the undo above either.
    QVERIFY(d.undo.canRedo());
}

void UndoManagerTest::newEditClearsRedoAndCleanPoint()
{
    Doc d;
    QVERIFY(d.undo.isClean());
    QSignalSpy clean(&d.undo, &UndoManager::cleanChanged);
    d.typeText(0, "a");
    QVERIFY(!d.undo.isClean());
    // The clean point now lies one step deep, with "a" typed; the empty document from the start no
    // longer counts as clean.
    d.undo.markClean();
    QVERIFY(d.undo.isClean());
    d.typeText(1, "b");
    QVERIFY(!d.undo.isClean());
    QVERIFY(d.undo.undo());
    QVERIFY(d.undo.isClean());
    // This goes one step below the clean point. It can still be reached from here by the redo that
    // follows.
    QVERIFY(d.undo.undo());
    QVERIFY(!d.undo.isClean());
    QVERIFY(d.undo.redo());
    QVERIFY(d.undo.isClean());
    QVERIFY(d.undo.undo());
    // A new edit below the clean point cuts it off: it can't come back.
    d.typeText(0, "z");
    QVERIFY(!d.undo.canRedo());
    QVERIFY(!d.undo.isClean());
    QVERIFY(d.undo.undo());
    // Back at the depth from before "z", but the clean state lay on the redo branch that typing
    // "z" threw away.
    QVERIFY(!d.undo.isClean());
    // isClean() changes seven times above; the lower bound leaves open how many signals report it.
    QVERIFY(clean.count() >= 4);
}

void UndoManagerTest::refusesUndoWhileAGroupIsOpen()
{
    Doc d;
    d.typeText(0, "a");
    d.undo.beginUndoGrouping();
    // The step for "a" exists, but it is out of reach until the open group is closed.
    QVERIFY(!d.undo.canUndo());
    QVERIFY(!d.undo.undo());
    d.undo.endUndoGrouping();
    QVERIFY(d.undo.undo());
    // Closing with no group open is refused, not fatal.
    d.undo.endUndoGrouping();
    QCOMPARE(d.undo.groupingLevel(), 0);
}

void UndoManagerTest::menuTitlesFollowTheManager()
{
    Doc d;
    d.bytes = "abc";
    QAction undoAction, redoAction;
    d.undo.bindActions(&undoAction, &redoAction);
    QCOMPARE(test::shownText(undoAction.text()), QStringLiteral("Undo"));
    QVERIFY(!undoAction.isEnabled());
    d.typeText(3, "xy");
    QCOMPARE(test::shownText(undoAction.text()), QStringLiteral("Undo insert text at position 3"));
    QVERIFY(undoAction.isEnabled());
    // Nothing here calls undo() itself: the bound action has to do it, and both titles and enabled
    // states have to follow.
    undoAction.trigger();
    QCOMPARE(test::shownText(redoAction.text()), QStringLiteral("Redo insert byte at position 3"));
    QVERIFY(redoAction.isEnabled());
    QVERIFY(!undoAction.isEnabled());
    redoAction.trigger();
    QCOMPARE(d.bytes, QByteArray("abcxy"));
}

void UndoManagerTest::disabledRegistrationIsDropped()
{
    Doc d;
    d.undo.disableUndoRegistration();
    // The bytes still change; only the inverses are dropped, so the group that typeText() closes
    // is empty and leaves no step.
    d.typeText(0, "a");
    d.undo.enableUndoRegistration();
    QVERIFY(!d.undo.canUndo());
    QVERIFY(d.undo.isUndoRegistrationEnabled());
}

// Blocked (its document's file is being written): neither undo nor redo
// runs and both commands are disabled; unblocked, the steps are all there.
void UndoManagerTest::blockedManagerKeepsItsSteps()
{
    Doc d;
    QAction undoAction, redoAction;
    d.undo.bindActions(&undoAction, &redoAction);
    d.typeText(0, "ab");
    d.typeText(2, "c");
    // Leaves one step on each side, so both actions are enabled before the block and the change
    // can be seen on both.
    QVERIFY(d.undo.undo());
    QVERIFY(undoAction.isEnabled() && redoAction.isEnabled());
    d.undo.setBlocked(true);
    QVERIFY(!undoAction.isEnabled());
    QVERIFY(!redoAction.isEnabled());
    QVERIFY(!d.undo.undo());
    QVERIFY(!d.undo.redo());
    QCOMPARE(d.bytes, QByteArray("ab"));
    d.undo.setBlocked(false);
    QVERIFY(undoAction.isEnabled() && redoAction.isEnabled());
    QVERIFY(d.undo.redo());
    QCOMPARE(d.bytes, QByteArray("abc"));
    // The left undo runs first and takes away "c", the right one "ab"; the block has cost neither
    // step.
    QVERIFY(d.undo.undo() && d.undo.undo());
    QCOMPARE(d.bytes, QByteArray());
}

void UndoManagerTest::editMenuOfAWindowFollowsItsManager()
{
    Doc d;
    QMainWindow window;
    WindowActions own;
    // Filled in before install() is handed the actions, so that the menu finds the manager of this
    // document.
    own.undoManager = &d.undo;
    MainMenu *menu = MainMenu::install(&window, own);
    window.show();
    window.activateWindow();
    // Shortcuts are matched against the active window, so the key sequences below would have no
    // effect before this.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QAction *undo = menu->edit()->undo();
    QCOMPARE(undo->shortcut(), QKeySequence(QKeySequence::Undo));
    d.typeText(0, "ab");
    QCOMPARE(test::shownText(undo->text()), QStringLiteral("Undo insert text at position 0"));
    // Sent to the window and not to the action, so the shortcut itself is tested as well as the
    // command behind it.
    QTest::keySequence(&window, QKeySequence::Undo);
    QCOMPARE(d.bytes, QByteArray());
    QTest::keySequence(&window, QKeySequence::Redo);
    QCOMPARE(d.bytes, QByteArray("ab"));
    QCOMPARE(test::missingAccessibleNames(&window), QStringList());
}

VX_GUI_TEST_MAIN(UndoManagerTest)
#include "undomanager_test.moc"
