// Windows whose dialog runs a loop of its own (a modal question, a file
// chooser) are not deleted from inside that loop: the delete waits until
// the loop has returned, however it was asked for, and then happens.
#include "guitest.h"

#include "platform/nestedloops.h"
#include "platform/prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

using namespace vx;

namespace {
enum class Going { DeleteLater, CloseDeletes, CloseWindowLater };
}
Q_DECLARE_METATYPE(Going)

class NestedLoopsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windowWaitsForTheQuestionOverIt_data();
    void windowWaitsForTheQuestionOverIt();
    void deleteOutsideLoopsIsNotHeld();
};

void NestedLoopsTest::windowWaitsForTheQuestionOverIt_data()
{
    QTest::addColumn<Going>("going");
    QTest::addColumn<int>("answer");
    // Hidden with its window, the question returns unanswered; otherwise it
    // is answered with its first button.
    QTest::newRow("deleteLater") << Going::DeleteLater << 0;
    QTest::newRow("closed, deleted on close") << Going::CloseDeletes << 0;
    QTest::newRow("closeWindowLater") << Going::CloseWindowLater << -1;
}

void NestedLoopsTest::windowWaitsForTheQuestionOverIt()
{
    QFETCH(Going, going);
    QFETCH(int, answer);
    auto *window = new QMainWindow;
    window->setObjectName(QStringLiteral("loopOwner"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(400, 300);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QPointer<QMainWindow> guard(window);

    Alert alert;
    alert.title = QStringLiteral("A question over the window");
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    alert.objectName = QStringLiteral("NestedQuestion");

    bool askedInsideALoop = false, keptWhileAsking = false, keptAfterAsking = false;
    int pressed = -2;
    // As in the program, the question comes from an event of the main loop.
    QEventLoop mainLoop;
    QTimer::singleShot(0, &mainLoop, [&] {
        QTimer::singleShot(50, &mainLoop, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            askedInsideALoop = nestedloops::inNestedLoop();
            test::screenshot(box, QStringLiteral("question over a window asked to go"));
            switch (going) {
            case Going::DeleteLater:
                window->deleteLater();
                break;
            case Going::CloseDeletes:
                window->close();
                break;
            case Going::CloseWindowLater:
                nestedloops::closeWindowLater(window);
                break;
            }
            // Even sent at once, the delete waits for the question's loop.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            keptWhileAsking = guard && nestedloops::heldCount() > 0;
            if (going != Going::CloseWindowLater && guard)
                box->buttons().constFirst()->click();
        });
        pressed = DesktopPrompts().alert(window, alert);
        // The caller may still use its window when the question returns.
        keptAfterAsking = guard && guard->objectName() == QLatin1String("loopOwner");
        auto *poll = new QTimer(&mainLoop);
        connect(poll, &QTimer::timeout, &mainLoop, [&] {
            if (!guard)
                mainLoop.quit();
        });
        poll->start(10);
    });
    QTimer::singleShot(10000, &mainLoop, &QEventLoop::quit);
    mainLoop.exec();

    QVERIFY(askedInsideALoop);
    QVERIFY(keptWhileAsking);
    QVERIFY(keptAfterAsking);
    QCOMPARE(pressed, answer);
    // Back in the main loop the window went, and nothing waits any more.
    QVERIFY(guard.isNull());
    QCOMPARE(nestedloops::heldCount(), 0);
}

void NestedLoopsTest::deleteOutsideLoopsIsNotHeld()
{
    auto *window = new QMainWindow;
    nestedloops::holdDeletesOf(window);
    const QPointer<QMainWindow> guard(window);
    QEventLoop mainLoop;
    QTimer::singleShot(0, &mainLoop, [&] {
        QVERIFY(!nestedloops::inNestedLoop());
        window->deleteLater();
    });
    QTimer::singleShot(20, &mainLoop, &QEventLoop::quit);
    mainLoop.exec();
    QVERIFY(guard.isNull());
    QCOMPARE(nestedloops::heldCount(), 0);
}

VX_GUI_TEST_MAIN(NestedLoopsTest)
#include "nestedloops_test.moc"
