// The document window from the keyboard, with real key events on real
// windows: one Quit for two windows, Save As on its standard keys, Escape
// in the save question, every pane reached with F6 and Tab, the focus back
// in the bytes after a go-to, the focus ring of the hex view, and the Edit
// menu's Insert Mode and Show Selection.  Focus needs an active window: the
// tests run offscreen and again on X11 (scripts/test --xvfb).
#include "guitest.h"
#include "programservices.h"

#include "actions/programactions.h"
#include "actions/mainmenu.h"
#include "actions/windowactions.h"
#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "documentfixture.h"
#include "mapping/mappingsession.h"
#include "results/resultsoutlineview.h"
#include "selection/focusframescrollarea.h"
#include "selection/gotopositioncontroller.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "selection/selectionstableview.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"
#include "window/documentpanels.h"
#include "find/searchpanel.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace vx;
using namespace vx::document;
using vx::window::DocumentController;
using vx::window::DocumentWindow;

namespace {

// A file's document and its window, shown and active.
struct OpenWindow {
    ReferenceDocument *doc = nullptr;
    DocumentWindow *window = nullptr;
};

// Edits the first byte so that the document has unsaved changes.
void modify(const OpenWindow &open)
{
    open.window->hexView()->setFocus();
    QTest::keyClicks(open.window->hexView(), QStringLiteral("41"));
}

QWidget *focused()
{
    return QApplication::focusWidget();
}

} // namespace

class DocumentWindowKeyboardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init() { m_fixture.setUp(); }
    void cleanup() { m_fixture.tearDown(); }
    void quitIsOneCommandForAllWindows();
    void saveAsHasItsStandardKeys();
    void escapeCancelsTheSaveQuestion();
    void everyPaneIsReachedByKeyboard();
    void goToGivesTheFocusBack_data();
    void goToGivesTheFocusBack();
    void goToSheetFocusesTheHexView_data();
    void goToSheetFocusesTheHexView();
    void hexViewShowsAFocusRing();
    void editMenuInsertModeAndShowSelection();
    void escapeLeavesEveryToolPanel();

private:
    OpenWindow openFile(const QString &name, const QByteArray &bytes);
    test::DocumentFixture m_fixture;
};

OpenWindow DocumentWindowKeyboardTest::openFile(const QString &name, const QByteArray &bytes)
{
    OpenWindow opened;
    opened.doc = m_fixture.open(m_fixture.writeFile(name, bytes));
    opened.window = opened.doc != nullptr ? m_fixture.window(opened.doc) : nullptr;
    if (opened.window != nullptr)
        test::giveKeyboard(opened.window);
    return opened;
}

void DocumentWindowKeyboardTest::initTestCase()
{
    vx::test::dropGrammarSuggestions();
}

void DocumentWindowKeyboardTest::quitIsOneCommandForAllWindows()
{
    test::PromptsScope prompts;
    const OpenWindow first = openFile(QStringLiteral("first.bin"), QByteArray(64, 'a'));
    const OpenWindow second = openFile(QStringLiteral("second.bin"), QByteArray(64, 'b'));
    QVERIFY(first.window && second.window);
    // Both windows hold changes; the quit asks about one at a time, and
    // the first question is answered with Cancel, so the quit stops there
    // (the other is never asked) and the test program lives on.
    modify(first);
    modify(second);
    QVERIFY(first.doc->isModified() && second.doc->isModified());
    QVERIFY(test::giveKeyboard(second.window));
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Ambiguous shortcut")));
    QSignalSpy quits(ProgramActions::shared().terminate(), &QAction::triggered);
    prompts->alertAnswers = {2, 0};
    prompts->holdAnswers = true;
    QTest::keyClick(second.window->hexView(), Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(quits.size(), 1);
    QCOMPARE(prompts->alerts.size(), 1);
    QCOMPARE(prompts->alerts.first().objectName, QStringLiteral("SaveChangesQuestion"));
    QVERIFY(prompts->answerPending());
    QVERIFY(!prompts->answerPending()); // no other question: nothing is saved
    QCOMPARE(prompts->alerts.size(), 1);
    QVERIFY(!VantorixItApplication::instance()->terminating());
    QVERIFY(first.window->isVisible() && second.window->isVisible());
    QVERIFY(first.doc->isModified() && second.doc->isModified());
}

void DocumentWindowKeyboardTest::saveAsHasItsStandardKeys()
{
    test::PromptsScope prompts;
    const OpenWindow open = openFile(QStringLiteral("bytes.bin"), QByteArray(64, 'x'));
    QVERIFY(open.window != nullptr);
    QAction *saveAs = open.window->fileActions()->saveAs();
    QVERIFY(saveAs->shortcuts().contains(QKeySequence(QStringLiteral("Ctrl+Shift+S"))));
    open.window->hexView()->setFocus();
    QTest::keyClick(open.window->hexView(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    // The save dialog was asked for (and answered with no file).
    QCOMPARE(prompts->saveQuestions.size(), 1);
    QCOMPARE(prompts->saveQuestions.first().title, QStringLiteral("Save As"));
    QCOMPARE(prompts->saveQuestions.first().suggestedName, QStringLiteral("bytes.bin"));
}

void DocumentWindowKeyboardTest::escapeCancelsTheSaveQuestion()
{
    const OpenWindow open = openFile(QStringLiteral("bytes.bin"), QByteArray(64, 'x'));
    const QString path = open.doc->fileUrl().toLocalFile();
    QVERIFY(open.window != nullptr);
    modify(open);
    QVERIFY(open.doc->isModified());
    // The desktop's own question, answered from the keyboard; it opens
    // over the window and the close returns meanwhile.
    QVERIFY(!open.window->close());
    QPointer<QMessageBox> box = open.window->findChild<QMessageBox *>(QStringLiteral("SaveChangesQuestion"));
    QVERIFY(box != nullptr);
    QTRY_VERIFY(QApplication::activeModalWidget() == box.data());
    // A screen reader hears the question itself.
    QCOMPARE(box->accessibleName(), QStringLiteral("Do you want to save the changes made to the document \u201cbytes.bin\u201d?"));
    test::screenshot(box, QStringLiteral("save-question"));
    QSignalSpy cancelled(open.doc, &ReferenceDocument::closeCancelled);
    QTest::keyClick(box, Qt::Key_Escape);
    QCOMPARE(cancelled.size(), 1);
    QTRY_VERIFY(box.isNull());
    QVERIFY(open.window->isVisible());
    QVERIFY(open.doc->isModified());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray(64, 'x')); // nothing saved
}

void DocumentWindowKeyboardTest::everyPaneIsReachedByKeyboard()
{
    test::PromptsScope prompts;
    const OpenWindow open = openFile(QStringLiteral("bytes.bin"), QByteArray(256, 'x'));
    QVERIFY(open.window != nullptr);
    DocumentWindow &w = *open.window;
    // The results pane shows, the message pane stays collapsed.
    open.doc->setResultsVisible(true);
    QTRY_VERIFY(w.resultsView()->width() > 50);
    QTRY_VERIFY(w.selectionsTableView()->height() > 10);
    w.hexView()->setFocus();
    QTRY_COMPARE(focused(), static_cast<QWidget *>(w.hexView()));

    // F6 from pane to pane, in order, round to the hex view; Shift+F6 back.
    const QList<QWidget *> order = {w.selectionsTableView(), w.resultsView(), w.goToPositionField(),
                                    w.grammarPopUpButton(), w.hexView()};
    for (QWidget *expected : order) {
        QTest::keyClick(focused(), Qt::Key_F6);
        QCOMPARE(focused(), expected);
    }
    for (qsizetype i = order.size() - 2; i >= 0; --i) {
        QTest::keyClick(focused(), Qt::Key_F6, Qt::ShiftModifier);
        QCOMPARE(focused(), order.at(i));
    }
    test::screenshot(&w, QStringLiteral("focus-in-selections-table"));

    // Tab from the field goes on through the panes; in the hex view Tab
    // switches the column and keeps the focus.
    w.goToPositionField()->setFocus();
    QTRY_COMPARE(focused(), static_cast<QWidget *>(w.goToPositionField()));
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget *>(w.grammarPopUpButton()));
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget *>(w.hexView()));
    const bool textColumn = w.hexView()->editor()->editingText();
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget *>(w.hexView()));
    QCOMPARE(w.hexView()->editor()->editingText(), !textColumn);
    w.selectionsTableView()->setFocus();
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), static_cast<QWidget *>(w.resultsView()));
    QTest::keyClick(focused(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused(), static_cast<QWidget *>(w.selectionsTableView()));

    // A collapsed pane is passed over: without results F6 goes from the
    // selections table to the Position field.
    open.doc->setResultsVisible(false);
    QTRY_COMPARE(w.resultsView()->width(), 0);
    w.selectionsTableView()->setFocus();
    QTest::keyClick(focused(), Qt::Key_F6);
    QCOMPARE(focused(), static_cast<QWidget *>(w.goToPositionField()));
    w.selectionsTableView()->setFocus();
    QTest::keyClick(focused(), Qt::Key_Tab);
    QVERIFY2(focused() != w.resultsView(), "Tab went into the collapsed outline");
}

void DocumentWindowKeyboardTest::goToGivesTheFocusBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("caret");
    QTest::addColumn<bool>("inHexView");
    QTest::newRow("position") << "16" << qint64(16) << true;
    QTest::newRow("relative") << "+8" << qint64(108) << true;
    QTest::newRow("beyond the end") << "99999" << qint64(255) << true;
    QTest::newRow("faulty expression stays") << "12+" << qint64(100) << false;
}

void DocumentWindowKeyboardTest::goToGivesTheFocusBack()
{
    QFETCH(QString, text);
    QFETCH(qint64, caret);
    QFETCH(bool, inHexView);
    test::PromptsScope prompts;
    const OpenWindow open = openFile(QStringLiteral("bytes.bin"), QByteArray(256, 'x'));
    QVERIFY(open.window != nullptr);
    open.doc->selectionController()->gotoPosition(100);
    QLineEdit *field = open.window->goToPositionField();
    field->setFocus();
    QTRY_COMPARE(focused(), static_cast<QWidget *>(field));
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(open.doc->selectionController()->cursorPos(), caret);
    QCOMPARE(focused(), inHexView ? static_cast<QWidget *>(open.window->hexView()) : static_cast<QWidget *>(field));
    if (inHexView) {
        // Typing goes into the bytes, not into the field.
        const QString before = field->text();
        QTest::keyClicks(focused(), QStringLiteral("4"));
        QCOMPARE(field->text(), before);
        QVERIFY(open.doc->isModified());
    }
}

void DocumentWindowKeyboardTest::goToSheetFocusesTheHexView_data()
{
    QTest::addColumn<QString>("before"); // the control that had the focus
    QTest::addColumn<bool>("go");        // Return, else Escape
    QTest::newRow("from the grammar pop-up") << "grammar" << true;
    QTest::newRow("from the go-to field") << "field" << true;
    QTest::newRow("from the hex view") << "hex" << true;
    QTest::newRow("cancelled: the focus stays") << "grammar" << false;
}

// Ctrl+L, a position, Return: the caret is there and the next keys go to
// the hex view, whichever control had the focus before.
void DocumentWindowKeyboardTest::goToSheetFocusesTheHexView()
{
    QFETCH(QString, before);
    QFETCH(bool, go);
    test::PromptsScope prompts;
    const OpenWindow open = openFile(QStringLiteral("bytes.bin"), QByteArray(256, 'x'));
    QVERIFY(open.window != nullptr);
    DocumentWindow &w = *open.window;
    QWidget *had = before == QLatin1String("grammar") ? static_cast<QWidget *>(w.grammarPopUpButton())
                   : before == QLatin1String("field") ? static_cast<QWidget *>(w.goToPositionField())
                                                     : static_cast<QWidget *>(w.hexView());
    had->setFocus();
    QTRY_COMPARE(focused(), had);
    QTest::keyClick(had, Qt::Key_L, Qt::ControlModifier);
    GotoPositionController *sheet = w.gotoPositionController();
    QVERIFY(sheet != nullptr);
    QTRY_VERIFY(sheet->isVisible());
    // The sheet starts in the field of the view's offset format.
    QLineEdit *first = sheet->startEditingHex() ? sheet->hexTextField() : sheet->decimalTextField();
    QTRY_COMPARE(focused(), static_cast<QWidget *>(first));
    QTest::keyClicks(focused(), sheet->startEditingHex() ? QStringLiteral("10") : QStringLiteral("16"));
    QTest::keyClick(focused(), go ? Qt::Key_Return : Qt::Key_Escape);
    QTRY_VERIFY(!sheet->isVisible());
    QCOMPARE(open.doc->selectionController()->cursorPos(), go ? qint64(16) : qint64(0));
    // The window's focus goes there, and the keys go there once the window
    // is active again.
    QWidget *expected = go ? static_cast<QWidget *>(w.hexView()) : had;
    QCOMPARE(w.focusWidget(), expected);
    QVERIFY(test::giveKeyboard(open.window));
    QTRY_COMPARE(focused(), expected);
    QTest::qWait(50);
    QCOMPARE(focused(), expected);
}

void DocumentWindowKeyboardTest::hexViewShowsAFocusRing()
{
    test::PromptsScope prompts;
    const OpenWindow open = openFile(QStringLiteral("bytes.bin"), QByteArray(256, 'x'));
    QVERIFY(open.window != nullptr);
    DocumentWindow &w = *open.window;
    FocusFrameScrollArea *frame = w.hexViewFrame();
    QVERIFY(frame != nullptr && frame->isAncestorOf(w.hexView()));
    w.hexView()->setFocus();
    QTRY_VERIFY(frame->shouldDrawFocusRing());
    const QImage withRing = test::screenshot(&w, QStringLiteral("hex-view-focus-ring"));
    const QColor ring = w.palette().color(QPalette::Highlight);
    const QPoint left = frame->mapTo(&w, QPoint(1, frame->height() / 2));
    const QPoint top = frame->mapTo(&w, QPoint(frame->width() / 2, 1));
    QCOMPARE(withRing.pixelColor(left), ring);
    QCOMPARE(withRing.pixelColor(top), ring);

    // Focus elsewhere in the window: no ring.
    w.goToPositionField()->setFocus();
    QTRY_VERIFY(!frame->shouldDrawFocusRing());
    const QImage withoutRing = test::screenshot(&w, QStringLiteral("hex-view-without-focus"));
    QVERIFY(withoutRing.pixelColor(left) != ring);

    // Back in the view, then another window becomes the active one.
    w.hexView()->setFocus();
    QTRY_VERIFY(frame->shouldDrawFocusRing());
    QWidget other;
    other.setObjectName(QStringLiteral("otherWindow"));
    other.setAccessibleName(QStringLiteral("Other window"));
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QApplication::setActiveWindow(&other);
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_VERIFY(!frame->shouldDrawFocusRing());
    QVERIFY(test::giveKeyboard(open.window));
    QTRY_VERIFY(frame->shouldDrawFocusRing());
}

void DocumentWindowKeyboardTest::editMenuInsertModeAndShowSelection()
{
    test::PromptsScope prompts;
    {
        // An empty file is typed into: the mode stays insert and cannot be
        // switched.
        const OpenWindow empty = openFile(QStringLiteral("empty.bin"), {});
        QVERIFY(empty.window != nullptr);
        QAction *insert = empty.window->editActions()->toggleInsertMode();
        QVERIFY(!insert->isEnabled());
        QVERIFY(insert->isChecked());
        QVERIFY(!empty.window->editActions()->showSelection()->isEnabled());
    }
    const OpenWindow open = openFile(QStringLiteral("bytes.bin"), QByteArray(64 * 1024, 'x'));
    QVERIFY(open.window != nullptr);
    DocumentWindow &w = *open.window;
    HexView *view = w.hexView();
    QAction *insert = w.editActions()->toggleInsertMode();
    QAction *show = w.editActions()->showSelection();
    QCOMPARE(test::shownText(insert->text()), QStringLiteral("Insert Mode"));
    QCOMPARE(insert->objectName(), QStringLiteral("toggleInsertMode"));
    QCOMPARE(test::shownText(show->text()), QStringLiteral("Show Selection"));
    QCOMPARE(show->objectName(), QStringLiteral("showSelection"));
    QVERIFY(insert->isCheckable());
    // Both are items of the Edit menu.
    QMenu *edit = w.menuBar()->findChild<QMenu *>(QStringLiteral("editMenu"));
    QVERIFY(edit != nullptr);
    QVERIFY(edit->actions().contains(insert));
    QVERIFY(edit->actions().contains(show));

    // A file with bytes opens in overwrite mode with its first byte selected.
    QVERIFY(insert->isEnabled());
    QVERIFY(!insert->isChecked());
    QVERIFY(!view->selectionController()->insertMode());
    QVERIFY(show->isEnabled());
    insert->trigger();
    QVERIFY(view->selectionController()->insertMode());
    QVERIFY(insert->isChecked());
    // In insert mode with only a caret there is no selection to show.
    QVERIFY(!show->isEnabled());
    // The Insert key in the view switches back; the item follows.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Insert);
    QVERIFY(!view->selectionController()->insertMode());
    QVERIFY(!insert->isChecked());

    // Show Selection brings a selection far down back into view.
    SelectionController *selections = open.doc->selectionController();
    selections->removeAllSelections();
    Selection *far = selections->newSelection();
    far->setStartAndEnd(60000, 60015, false);
    selections->addSelection(far);
    QVERIFY(show->isEnabled());
    view->scrollToBeginningOfDocument();
    QCOMPARE(view->topLine(), qint64(0));
    show->trigger();
    const qint64 line = 60000 / view->bytesPerLine();
    QVERIFY(view->topLine() <= line);
    QVERIFY(view->topLine() + view->viewport()->height() / view->layout().lineHeight >= line);

    // What the menu looks like.
    edit->popup(w.mapToGlobal(QPoint(40, 40)));
    QTRY_VERIFY(edit->isVisible());
    test::screenshot(edit, QStringLiteral("edit-menu"));
    edit->hide();
}

// A tool panel has no menu: Escape closes it and the keyboard is back in
// the document's window, where the panel's command opens it again.
void DocumentWindowKeyboardTest::escapeLeavesEveryToolPanel()
{
    test::PromptsScope prompts;
    const OpenWindow open = openFile(QStringLiteral("bytes.bin"), QByteArray(256, 'x'));
    QVERIFY(open.window != nullptr);
    window::DocumentPanels *panels = open.window->panels();
    const struct {
        QAction *command;
        const char *objectName;
    } cases[] = {
        {open.window->navigationActions()->find(), "SearchPanel"},
        {panels->actions()->showDataPanel(), "DataPanel"},
        {panels->actions()->showHistogram(), "Histogram"},
        {panels->actions()->showCodepageCompareDialog(), "CodepageCompareDialog"},
    };
    for (const auto &c : cases) {
        c.command->trigger();
        auto *panel = open.window->findChild<QWidget *>(QString::fromLatin1(c.objectName));
        QVERIFY2(panel != nullptr && panel->isVisible(), c.objectName);
        QVERIFY2(test::giveKeyboard(panel), c.objectName);
        QWidget *inside = QApplication::focusWidget();
        QVERIFY2(inside != nullptr && inside->window() == panel, c.objectName);
        test::screenshot(panel, QStringLiteral("%1-open").arg(QLatin1String(c.objectName)));
        QTest::keyClick(inside, Qt::Key_Escape);
        QVERIFY2(!panel->isVisible(), c.objectName);
        QTRY_VERIFY2(QApplication::activeWindow() == open.window, c.objectName);
        c.command->trigger();
        QVERIFY2(panel->isVisible() && test::giveKeyboard(panel), c.objectName);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY2(!panel->isVisible(), c.objectName);
    }
}

VX_GUI_TEST_MAIN(DocumentWindowKeyboardTest)
#include "documentwindowkeyboard_test.moc"
