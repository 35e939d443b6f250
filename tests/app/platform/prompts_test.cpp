// The desktop's questions and sheets on real widgets: Escape presses the
// question's Cancel (also where two buttons besides the default could be
// meant), a screen reader hears the question's text, and a sheet opens
// centred over its window, inside the screen; a new tool panel opens beside
// its window, else where it hides the least of it.
#include "guitest.h"

#include "platform/frameplacement.h"
#include "platform/prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace vx;

namespace {

// The window a question is asked over, shown.
bool showQuestionParent(QMainWindow &window)
{
    // The helper returns the result instead of checking it, since a QVERIFY in here would only
    // leave this function. Callers have to wrap the call in QVERIFY, or a window that never
    // appeared goes unnoticed.
    window.setObjectName(QStringLiteral("questionParent"));
    window.resize(400, 300);
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

} // namespace

// Each test slot takes its rows from the slot of the same name ending in _data, so the two have to
// be renamed together. The geometry tests call static functions with plain rectangles. The others
// drive real dialogs, and where a call blocks until it is answered, a timer started beforehand
// does the answering.
class PromptsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void choosersAnswerWithoutWaiting_data();
    void choosersAnswerWithoutWaiting();
    void escapeAnswersCancel_data();
    void escapeAnswersCancel();
    void sheetPlace_data();
    void sheetPlace();
    void sheetOpensOverItsWindow_data();
    void sheetOpensOverItsWindow();
    void panelBesideItsWindow_data();
    void panelBesideItsWindow();
    void questionsFitTheirText_data();
    void questionsFitTheirText();
};

void PromptsTest::escapeAnswersCancel_data()
{
    // cancelButton is an index into buttons, with -1 where the question names none; answer is the
    // index alert() has to return after Escape.
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<int>("cancelButton");
    QTest::addColumn<int>("answer");
    // With three buttons the index settles which one Escape means: 2 is "Cancel", so "Don't Save"
    // at 1 must not be the answer.
    QTest::newRow("save question") << QStringList{"Save", "Don't Save", "Cancel"} << 2 << 2;
    // No index is given here, yet Escape still has to give 1, the "Cancel" of the two.
    QTest::newRow("two buttons") << QStringList{"Run", "Cancel"} << -1 << 1;
    QTest::newRow("two buttons, Cancel named") << QStringList{"Overwrite", "Cancel"} << 1 << 1;
    // An empty button list still gives a question that can be answered, and Escape then returns 0.
    QTest::newRow("only OK") << QStringList{} << -1 << 0;
}

void PromptsTest::escapeAnswersCancel()
{
    QFETCH(QStringList, buttons);
    QFETCH(int, cancelButton);
    QFETCH(int, answer);
    QMainWindow window;
    QVERIFY(showQuestionParent(window));
    Alert alert;
    alert.title = QStringLiteral("Do you want to save the changes made to the document \u201cx.bin\u201d?");
    alert.informativeText = QStringLiteral("Your changes will be lost if you don't save them.");
    alert.buttons = buttons;
    alert.cancelButton = cancelButton;
    alert.objectName = QStringLiteral("SaveChangesQuestion");
    bool escapeAnswered = true;
    QString objectName, accessibleName;
    // alert() below returns only once the question is answered, so the key press is queued first
    // and runs inside the question's own loop. The names are copied out here because the box is
    // only looked up while it is open.
    QTimer::singleShot(50, &window, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        objectName = box->objectName();
        accessibleName = box->accessibleName();
        QTest::keyClick(box, Qt::Key_Escape);
        // The window is the timer's context: if the test ends within the 200 ms, the window's
        // destruction cancels the timer, and the captured local is not touched afterwards.
        QTimer::singleShot(200, &window, [&escapeAnswered] {
            // Escape did nothing: leave with the first button, so the test
            // ends instead of waiting.
            if (auto *still = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                escapeAnswered = false;
                still->buttons().constFirst()->click();
            }
        });
    });
    const int pressed = DesktopPrompts().alert(&window, alert);
    QVERIFY(escapeAnswered);
    QCOMPARE(pressed, answer);
    // The object name is the tests'; a screen reader hears the question.
    QCOMPARE(objectName, QStringLiteral("SaveChangesQuestion"));
    QCOMPARE(accessibleName, alert.title);
}

// Expected points follow QRect::center(), which works with the last pixel inside. A window at 100
// and 800 wide ends at 899, its centre is 499, and half the sheet's 300 off that gives 349.
// Downwards it is 399 - 55 = 344.
void PromptsTest::sheetPlace_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QSize>("sheet");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QPoint>("topLeft");
    const QRect screen(0, 0, 1600, 1000);
    QTest::newRow("centred") << QRect(100, 100, 800, 600) << QSize(300, 110) << screen << QPoint(349, 344);
    // The window's centre is at 1799, which would put the sheet at 1649. It is pulled back to 1600
    // - 300 = 1300, where its right edge meets the screen's.
    QTest::newRow("window off the right edge") << QRect(1400, 100, 800, 600) << QSize(300, 110) << screen
                                               << QPoint(1300, 344);
    QTest::newRow("window off the top") << QRect(100, -580, 800, 600) << QSize(300, 110) << screen
                                        << QPoint(349, 0);
    // The centre at 99 would give 99 - 150 = -51, so the sheet stops at 48, where the free area
    // starts, not at 0.
    QTest::newRow("screen with a panel on the left") << QRect(0, 0, 200, 200) << QSize(300, 110)
                                                     << QRect(48, 0, 1552, 1000) << QPoint(48, 44);
    // With an empty screen rectangle nothing is clamped, and a negative place is kept: the centre
    // is -400, less 150 is -550.
    QTest::newRow("no screen known") << QRect(-500, 0, 200, 200) << QSize(300, 110) << QRect() << QPoint(-550, 44);
}

void PromptsTest::sheetPlace()
{
    QFETCH(QRect, window);
    QFETCH(QSize, sheet);
    QFETCH(QRect, screen);
    QFETCH(QPoint, topLeft);
    QCOMPARE(DesktopPrompts::sheetTopLeft(window, sheet, screen), topLeft);
}

void PromptsTest::sheetOpensOverItsWindow_data()
{
    QTest::addColumn<QPoint>("windowPlace"); // share of the screen's free area
    // Percentages: on a free area 1600 wide that starts at 0, 5 puts the window at x 80 and 30
    // puts it at 480.
    QTest::newRow("top left") << QPoint(5, 5);
    QTest::newRow("middle") << QPoint(30, 25);
}

void PromptsTest::sheetOpensOverItsWindow()
{
    QFETCH(QPoint, windowPlace);
    QMainWindow window;
    window.setObjectName(QStringLiteral("sheetParent"));
    window.resize(500, 360);
    const QRect available = window.screen()->availableGeometry();
    // The free area need not start at 0,0, so its corner is added to the share.
    window.move(available.topLeft() +
                QPoint(available.width() * windowPlace.x() / 100, available.height() * windowPlace.y() / 100));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window owns the sheet and deletes it at the latest when the test ends.
    auto *sheet = new QDialog(&window);
    sheet->setObjectName(QStringLiteral("ProgressPanel"));
    sheet->setAccessibleName(QStringLiteral("Save progress"));
    sheet->setFixedSize(300, 110);
    DesktopPrompts().openSheet(&window, sheet);
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    test::screenshot(sheet, QStringLiteral("centred-sheet"));
    // The sheet is measured without its frame and the window with it. The allowance of 4 is for
    // both directions together: 2 across and 2 down pass, 3 and 2 do not.
    const QPoint offset = sheet->geometry().center() - window.frameGeometry().center();
    QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QStringLiteral("sheet %1,%2 window %3,%4")
                                                           .arg(sheet->geometry().center().x())
                                                           .arg(sheet->geometry().center().y())
                                                           .arg(window.frameGeometry().center().x())
                                                           .arg(window.frameGeometry().center().y())));
    sheet->reject();
}

// The rows show the order of preference: right of the window, left, below, above, and last a
// corner of the screen. Beside the window the panel lines up with its top, below or above with its
// left edge, moved as far as needed to stay on the screen.
void PromptsTest::panelBesideItsWindow_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QPoint>("topLeft");
    const QRect screen(0, 0, 1600, 1000);
    // Panels of 300 x 400.
    QTest::newRow("room on the right") << QRect(100, 100, 800, 600) << screen << QPoint(900, 100);
    // Level with the window's top the panel would end at 700 + 400 = 1100, so it moves up to 1000
    // - 400 = 600.
    QTest::newRow("on the right, moved up into the screen") << QRect(100, 700, 800, 300) << screen << QPoint(900, 600);
    // The window ends at 1500, which leaves 100 on the right for a panel of 300; on the left it
    // fits at 700 - 300 = 400.
    QTest::newRow("room on the left only") << QRect(700, 100, 800, 600) << screen << QPoint(400, 100);
    QTest::newRow("room below only") << QRect(0, 0, 1600, 500) << screen << QPoint(0, 500);
    QTest::newRow("room above only") << QRect(0, 500, 1600, 500) << screen << QPoint(0, 100);
    // Both upper corners hide 200 x 300 of the window and both lower ones 200 x 350. The upper
    // ones win, and of these two equals the right one is expected.
    QTest::newRow("no room: the corner hiding least") << QRect(100, 100, 1400, 850) << screen << QPoint(1300, 0);
    // Here the window ends at 850: an upper corner hides 200 x 350 of it, a lower one only 200 x
    // 250, so the panel goes to 1000 - 400 = 600.
    QTest::newRow("no room: lower corner hiding least") << QRect(100, 50, 1400, 800) << screen
                                                        << QPoint(1300, 600);
    // Every corner hides the same 300 x 400, so this row fixes the choice among equals: upper
    // right.
    QTest::newRow("window over the whole screen") << QRect(0, 0, 1600, 1000) << screen << QPoint(1300, 0);
    // The window ends at 1348 and leaves 252 on the right, too little for 300. The upper right
    // corner then hides a strip only 48 wide.
    QTest::newRow("screen with a panel on the left") << QRect(48, 0, 1300, 1000) << QRect(48, 0, 1552, 1000)
                                                     << QPoint(1300, 0);
    QTest::newRow("no screen known") << QRect(100, 100, 800, 600) << QRect() << QPoint(900, 100);
}

void PromptsTest::panelBesideItsWindow()
{
    QFETCH(QRect, window);
    QFETCH(QRect, screen);
    QFETCH(QPoint, topLeft);
    const QSize panel(300, 400);
    const QPoint placed = FramePlacement::besideTopLeft(window, panel, screen);
    QCOMPARE(placed, topLeft);
    // Guards the table as well as the function: whatever point a row expects, the whole panel has
    // to lie on the screen. An empty rectangle could contain nothing, so the row without a screen
    // is left out.
    if (screen.isValid())
        QVERIFY(screen.contains(QRect(placed, panel)));
}

void PromptsTest::questionsFitTheirText_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("apply opened grammar")
        << "Apply opened grammar?"
        << "A grammar for /tmp/vantorix-run-4711/samples/recordings/2026/capture-of-the-long-night.bin is opened "
           "(Packet capture)";
    QTest::newRow("path with a long folder name")
        << "Apply opened grammar?"
        << "A grammar for /home/someone/a-folder-with-a-rather-long-name-for-its-many-files/x.bin is opened (X)";
    QTest::newRow("short question") << "Delete the element?" << "";
    QTest::newRow("path in the title") << "The document \u201c/srv/data/archive/2026/december/file.dat\u201d could not be saved."
                                       << "The disk is full.";
}

// A question is as wide as its text needs, within the screen, and breaks
// a path only after a "/": never inside a folder or file name.
void PromptsTest::questionsFitTheirText()
{
    QFETCH(QString, title);
    QFETCH(QString, text);
    QMainWindow window;
    QVERIFY(showQuestionParent(window));
    Alert alert;
    alert.title = title;
    alert.informativeText = text;
    alert.buttons = {QStringLiteral("Apply"), QStringLiteral("Cancel")};
    alert.objectName = QStringLiteral("Question");
    // Faults are collected rather than checked on the spot: a failing QVERIFY would leave the
    // lambda before the click at its end, and the question would stay open with alert() still
    // waiting.
    QStringList problems;
    QTimer::singleShot(50, &window, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr) {
            problems << QStringLiteral("no question");
            return;
        }
        // The screen reader hears the text as it was given.
        if (box->accessibleName() != title)
            problems << QStringLiteral("accessible name ") + box->accessibleName();
        // The width up to which a question has to grow for its text: 640 on a screen 1600 wide, as
        // 3/5 of that is 960, but 480 on one 800 wide.
        const int most = qMin(640, box->screen()->availableGeometry().width() * 3 / 5);
        // Delivers pending layout and resize events before any label is measured.
        QCoreApplication::processEvents();
        for (QLabel *label : box->findChildren<QLabel *>()) {
            // Leaves out the label holding the icon, since a pixmap that is not null has a cache
            // key other than 0, and an empty text such as that of the short question.
            if (!label->isVisible() || label->text().isEmpty() || label->pixmap().cacheKey() != 0)
                continue;
            const QString shown = label->text();
            // The pieces that may not be broken: between blanks, and up to
            // and including each "/".
            QString plain = shown;
            // U+200B is a zero-width space, which permits a line break without showing. Once these
            // are taken out, the label has to hold exactly the title or the text.
            plain.remove(QChar(0x200B));
            if (plain != title && plain != text)
                problems << QStringLiteral("text changed: ") + plain;
            const QFontMetrics metrics = label->fontMetrics();
            for (const QString &word : plain.split(u' ', Qt::SkipEmptyParts)) {
                for (const QString &piece : word.split(u'/', Qt::SkipEmptyParts)) {
                    // The "/" is measured along with its piece because the break comes after it:
                    // "/srv/data" is checked as "srv/" and "data/". A last piece is measured with
                    // a "/" too, and so needs slightly more room than it takes up.
                    const int needed = metrics.horizontalAdvance(piece + u'/');
                    if (needed > label->contentsRect().width())
                        problems << QStringLiteral("%1 (%2 px) in %3 px").arg(piece).arg(needed).arg(label->width());
                }
            }
            // As wide as the text on one line, while that is at most `most`.
            const int line = metrics.horizontalAdvance(plain);
            // A lower bound only: a line of 300 needs a label of at least 300, a line of 900 at
            // least `most`. A long folder name may push the label beyond `most`, up to the
            // screen's width checked next.
            if (label->contentsRect().width() < qMin(line, most))
                problems << QStringLiteral("%1 px for a line of %2").arg(label->contentsRect().width()).arg(line);
            if (label->width() > box->screen()->availableGeometry().width())
                problems << QStringLiteral("wider than the screen");
        }
        test::screenshot(box, QString::fromLatin1(QTest::currentDataTag()));
        // Ends the question's loop, so it has to follow the last measurement. Which button is
        // pressed does not matter, as the result of alert() is not used here.
        box->buttons().constLast()->click();
    });
    DesktopPrompts().alert(&window, alert);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

void PromptsTest::choosersAnswerWithoutWaiting_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("open") << "open";
    QTest::newRow("save") << "save";
    QTest::newRow("font") << "font";
    QTest::newRow("colour") << "colour";
}

// The file, font and colour choosers open over their window and return at
// once, with no loop of their own: the answer comes when the dialog is
// answered.  A chooser whose context goes first is withdrawn unanswered.
void PromptsTest::choosersAnswerWithoutWaiting()
{
    QFETCH(QString, kind);
    QMainWindow window;
    QVERIFY(showQuestionParent(window));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString existing = folder.filePath(QStringLiteral("existing.bin"));
    {
        // The inner block closes the file, so its bytes are written before a chooser looks into
        // the folder.
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("bytes");
    }
    FileDialogOptions options;
    options.title = QStringLiteral("Choose");
    options.directory = folder.path();

    // Counted rather than flagged, so that a second call for one question, or a call after the
    // withdrawal, shows up.
    int answers = 0;
    QString answer; // what the chooser answered, as text
    const auto ask = [&](QObject *context) {
        // This object is gone when the lambda returns, while the dialog is still up; the answer
        // has to arrive without it.
        DesktopPrompts desktop;
        if (kind == QLatin1String("open")) {
            desktop.openFilesLater(&window, options, context, [&](const QList<QUrl> &urls) {
                ++answers;
                // Any other number of files becomes a text such as "<0 files>", which fails the
                // comparison below and shows what came instead.
                answer = urls.size() == 1 ? urls.first().toLocalFile() : QStringLiteral("<%1 files>").arg(urls.size());
            });
        } else if (kind == QLatin1String("save")) {
            desktop.saveFileLater(&window, options, context, [&](const QUrl &url) {
                ++answers;
                answer = url.toLocalFile();
            });
        } else if (kind == QLatin1String("font")) {
            desktop.chooseFontLater(&window, QFont(QStringLiteral("Monospace"), 11), context,
                                    [&](bool ok, const QFont &font) {
                                        ++answers;
                                        answer = ok ? font.toString() : QString();
                                    });
        } else {
            desktop.chooseColorLater(&window, QColor(Qt::white), context, [&](bool ok, const QColor &color) {
                ++answers;
                answer = ok ? color.name() : QString();
            });
        }
    };
    // Only visible dialogs count, so one that is already closed but not yet deleted is not taken
    // for the new one.
    const auto openDialog = [&window]() -> QDialog * {
        for (QDialog *d : window.findChildren<QDialog *>())
            if (d->isVisible())
                return d;
        return nullptr;
    };

    // Held by pointer so that it can be destroyed before the window, which the withdrawal at the
    // end depends on.
    auto context = std::make_unique<QObject>();
    ask(context.get());
    // Returned with the dialog up and nothing answered yet.
    QTRY_VERIFY(openDialog() != nullptr);
    // A QPointer turns null when the dialog is deleted, which is how both endings below are
    // noticed.
    QPointer<QDialog> dialog = openDialog();
    QCOMPARE(answers, 0);
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    test::screenshot(dialog, QStringLiteral("chooser-") + kind);

    QString expected;
    if (auto *files = qobject_cast<QFileDialog *>(dialog.data())) {
        // Opening names the file written above, saving a name not yet in the folder. Only the file
        // name is typed, so the full path in the answer also shows that the chooser started in
        // options.directory.
        expected = kind == QLatin1String("open") ? existing : folder.filePath(QStringLiteral("new.bin"));
        // Typed as the user types it into the dialog's name field.
        auto *nameField = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        // The field is found by the object name it has in Qt's own file dialog; a native dialog
        // would have no such child and fail here.
        QVERIFY(nameField != nullptr);
        nameField->setText(QFileInfo(expected).fileName());
    } else if (auto *fonts = qobject_cast<QFontDialog *>(dialog.data())) {
        // Read from the dialog instead of spelled out, because the fonts installed decide what
        // "Monospace" becomes.
        expected = fonts->currentFont().toString();
    } else if (auto *colours = qobject_cast<QColorDialog *>(dialog.data())) {
        // Differs from the white passed in, so the answer "#0a141e" can only come from the
        // dialog's current colour.
        colours->setCurrentColor(QColor(10, 20, 30));
        expected = QColor(10, 20, 30).name();
    } else {
        QFAIL(dialog->metaObject()->className());
    }
    // As the dialog's own button ends it once it checked the entry.
    dialog->done(QDialog::Accepted);
    QTRY_COMPARE(answers, 1);
    QCOMPARE(answer, expected);
    QTRY_VERIFY(dialog.isNull()); // it goes once answered

    // Withdrawn: its context went before an answer.
    ask(context.get());
    QTRY_VERIFY(openDialog() != nullptr);
    dialog = openDialog();
    // Destroying the context has to take the open dialog with it. The wait that follows runs the
    // event loop, so a late answer would have the chance to raise the count above the 1 left from
    // the first round.
    context.reset();
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(answers, 1);
}

VX_GUI_TEST_MAIN(PromptsTest)
#include "prompts_test.moc"
