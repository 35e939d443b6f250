// Opening the help: a browser that takes the page is all; without one the
// user is told where the page is, so it can be opened by hand.
#include "guitest.h"

#include "platform/paths.h"
#include "platform/urlopener.h"

#include <QFileInfo>

using namespace vx;

class UrlOpenerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void helpOpensOrSaysWhereItIs_data();
    void helpOpensOrSaysWhereItIs();
};

void UrlOpenerTest::helpOpensOrSaysWhereItIs_data()
{
    QTest::addColumn<bool>("browserTakesIt");
    QTest::newRow("a browser") << true;
    QTest::newRow("no browser") << false;
}

void UrlOpenerTest::helpOpensOrSaysWhereItIs()
{
    QFETCH(bool, browserTakesIt);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QList<QUrl> offered;
    // Stands in for the browser: it records the address and gives the row's answer, which
    // openHelp() must pass on as its own result.
    const UrlOpener::Handler previous = UrlOpener::setHandler([&](const QUrl &url) {
        offered << url;
        return browserTakesIt;
    });
    const bool opened = UrlOpener::openHelp(QStringLiteral("VantorixIt_GotoPosition"));
    // Put back before the first check, since a failing check leaves the function and the handler
    // refers to its locals.
    UrlOpener::setHandler(previous);

    const QString page = Paths::helpDir() + QStringLiteral("/index.html");
    QVERIFY2(QFileInfo::exists(page), qPrintable(page));
    QCOMPARE(offered.size(), 1);
    // toLocalFile() leaves out the fragment, so the page and the anchor are compared separately.
    QCOMPARE(offered[0].toLocalFile(), page);
    QCOMPARE(offered[0].fragment(), QStringLiteral("VantorixIt_GotoPosition"));
    QCOMPARE(opened, browserTakesIt);
    if (browserTakesIt) {
        QVERIFY(prompts->alerts.isEmpty());
        return;
    }
    // The message may appear only once the event loop runs, so it is awaited. Its text must
    // contain the full path of the page, or the user could not find it.
    QTRY_COMPARE(prompts->alerts.size(), 1);
    const Alert &told = prompts->alerts.first();
    QCOMPARE(told.objectName, QStringLiteral("HelpUnavailable"));
    QCOMPARE(told.title, QStringLiteral("The help cannot be opened"));
    QVERIFY2(told.informativeText.contains(page), qPrintable(told.informativeText));
}

VX_GUI_TEST_MAIN(UrlOpenerTest)
#include "urlopener_test.moc"
