// A file named on the program's command line opens before the grammar folder
// has been read (its scan starts once the first window has painted): the
// installed grammar for it is suggested all the same, when the scan ends.
// Its own process, so that the catalogue has never read the folder before
// the launch, as at a real start.
#include "guitest.h"

#include "catalogue/grammarcatalogue.h"
#include "catalogue/grammarsuggester.h"
#include "catalogue/openedgrammarlist.h"
#include "document/referencedocument.h"
#include "lifecycle/vantorixitapplication.h"
#include "platform/paths.h"
#include "platform/prompts.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"
#include "selection/animatedsplitter.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

#include <grammar.h>

using namespace vx;
using vx::document::ReferenceDocument;

namespace {

QMessageBox *visibleSuggestion()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w);
            box && box->objectName() == QLatin1String("SuggestGrammarPanel") && box->isVisible())
            return box;
    return nullptr;
}

QString launchGrammarName(HGRAMMAR hGrammar)
{
    return hGrammar != nullptr ? catalogue::grammarName(hGrammar) : QString();
}

// The window with its question drawn over it where it stands.
QImage windowWithQuestion(QWidget *window, QWidget *question)
{
    QImage image = window->grab().toImage();
    QPainter painter(&image);
    const QPoint at = question->frameGeometry().topLeft() - window->frameGeometry().topLeft();
    const QImage box = question->grab().toImage();
    // Offscreen windows may stand on one another: the question then goes
    // into the middle of its window.
    const QPoint place = QRect(QPoint(0, 0), image.size()).contains(QRect(at, box.size()))
                             ? at
                             : QPoint((image.width() - box.width()) / 2, (image.height() - box.height()) / 3);
    painter.drawImage(place, box);
    painter.setPen(Qt::darkGray);
    painter.drawRect(QRect(place, box.size()).adjusted(0, 0, -1, -1));
    return image;
}

} // namespace

class LaunchSuggestionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fileNamedAtLaunchIsOfferedItsInstalledGrammar();
};

void LaunchSuggestionTest::fileNamedAtLaunchIsOfferedItsInstalledGrammar()
{
    test::FreshFolders folders;
    const QString grammarPath = Paths::grammarsDir() + "/png.grammar";
    QVERIFY(QDir().mkpath(Paths::grammarsDir()));
    QVERIFY(QFile::copy(test::fixturePath("grammars/png.grammar"), grammarPath));
    const QString file = folders.root() + "/png.png";
    QVERIFY(QFile::copy(test::fixturePath("samples/png.png"), file));
    catalogue::GrammarManager &catalogue = catalogue::GrammarManager::shared();
    QVERIFY(catalogue.installedGrammars().isEmpty()); // the folder has not been read in this run

    // As main() hands the command line over: absolute paths, then the launch.
    auto *app = VantorixItApplication::instance();
    app->setLaunchItems({file});
    app->finishLaunching();

    QTRY_COMPARE(window::DocumentList::shared().documents().size(), 1);
    ReferenceDocument *doc = window::DocumentList::shared().documents().first();
    QCOMPARE(doc->fileUrl().toLocalFile(), file);
    // The scan runs after the first paint; the file's window came first.
    QTRY_COMPARE_WITH_TIMEOUT(catalogue.installedGrammars().size(), 1, 15000);
    QTRY_VERIFY(!catalogue.scanRunning());

    QTRY_VERIFY_WITH_TIMEOUT(visibleSuggestion() != nullptr, 10000);
    QMessageBox *box = visibleSuggestion();
    QCOMPARE(box->accessibleName(), QStringLiteral("Apply installed grammar?"));
    QCOMPARE(box->informativeText().remove(QChar(0x200B)),
             QStringLiteral("A grammar for this file is installed (%1)").arg(grammarPath));
    QWidget *window = doc->dialogParent()->window();
    QCOMPARE(box->parentWidget(), window); // over the file's own window
    QVERIFY(QTest::qWaitForWindowExposed(box));
    test::saveScreenshot(windowWithQuestion(window, box), QStringLiteral("launch-file-asked"));

    // Apply: the grammar maps the file and its results show.
    QAbstractButton *apply = nullptr;
    for (QAbstractButton *b : box->buttons())
        if (b->text() == QLatin1String("Apply"))
            apply = b;
    QVERIFY(apply);
    apply->click();
    QTRY_COMPARE_WITH_TIMEOUT(launchGrammarName(doc->hGrammar()), QStringLiteral("PNG"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(doc->resultsVisible(), 10000);
    QVERIFY(!catalogue::GrammarSuggester::shared().suggesting());
    auto *documentWindow = qobject_cast<window::DocumentWindow *>(window);
    QVERIFY(documentWindow);
    QTRY_VERIFY(!documentWindow->mainSplitView()->isAnimating()); // the results pane has opened
    test::screenshot(window, QStringLiteral("launch-file-mapped"));
}

VX_GUI_TEST_MAIN(LaunchSuggestionTest)
#include "launchsuggestion_test.moc"
