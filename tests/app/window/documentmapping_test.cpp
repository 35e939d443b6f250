// A new user's path through the program, offscreen and end to end: open a
// PNG, choose the PNG grammar in the window's pop-up, wait for the run, and
// find the file explained: the outline's structures with the image's width
// and height, the grammar's colour over the signature bytes, and the path
// under the bytes following the caret.
#include "documentfixture.h"
#include "window/documentlist.h"
#include "sessionof.h"
#include "guitest.h"

#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "document/referencedocument.h"
#include "hexview/hexview.h"
#include "mapping/mappingsession.h"
#include "results/pathcontrol.h"
#include "results/resultsmodel.h"
#include "results/resultsoutlineview.h"
#include "selection/animatedsplitter.h"
#include "selection/selectioncontroller.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

using namespace vx;
using vx::document::ReferenceDocument;
using vx::mapping::MappingSession;
using vx::results::ResultsModel;
using vx::window::DocumentController;
using vx::window::DocumentWindow;

namespace {

QString fixture(const char *relative)
{
    return QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/") + QLatin1String(relative);
}

QString valueOf(const QAbstractItemModel &model, const QModelIndex &nameIndex)
{
    return model.index(nameIndex.row(), ResultsModel::ValueColumn, nameIndex.parent()).data().toString();
}

bool near(QRgb pixel, QColor expected, int tolerance = 10)
{
    return qAbs(qRed(pixel) - expected.red()) <= tolerance && qAbs(qGreen(pixel) - expected.green()) <= tolerance &&
           qAbs(qBlue(pixel) - expected.blue()) <= tolerance;
}

struct Mapped {
    std::unique_ptr<DocumentController> controller;
    ReferenceDocument *doc = nullptr;
    DocumentWindow *window = nullptr;
    ~Mapped()
    {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Opens the file in a window and maps it with the grammar the user picks.
bool openAndMap(Mapped &m, const QString &path, const QString &grammar = QStringLiteral("PNG"))
{
    auto document = std::make_unique<ReferenceDocument>(vx::window::DocumentList::shared().services());
    if (!document->readFromUrl(QUrl::fromLocalFile(path)))
        return false;
    document->setFileUrl(QUrl::fromLocalFile(path));
    m.controller = std::make_unique<DocumentController>(std::move(document));
    m.doc = m.controller->document();
    m.window = m.controller->window();
    m.window->resize(1100, 700);
    m.window->show();
    if (!QTest::qWaitForWindowExposed(m.window))
        return false;
    QComboBox *popUp = m.window->grammarPopUpButton();
    const int index = popUp->findText(grammar);
    if (index < 0)
        return false;
    MappingSession *session = vx::test::sessionOf(*m.doc);
    popUp->setCurrentIndex(index);
    Q_EMIT popUp->activated(index);
    return QTest::qWaitFor([&] { return session->finishedRuns() > 0 && !session->inProgress(); }, 20000) &&
           session->lastOutcome() == MappingSession::Outcome::Mapped;
}

// Whether a cell editor of the view is showing.
bool editorOpen(const QAbstractItemView &view)
{
    for (const QLineEdit *editor : view.viewport()->findChildren<QLineEdit *>())
        if (editor->isVisible())
            return true;
    return false;
}

// The program's one list of opened grammars, the catalogue's.
catalogue::OpenedGrammarList &openedGrammars()
{
    return catalogue::GrammarManager::shared().openedGrammars();
}

} // namespace

class DocumentMappingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void pngIsExplained_data();
    void pngIsExplained();
    void aDoubleClickShowsTheResultInTheHexViewAndReturnEdits();
};

void DocumentMappingTest::initTestCase()
{
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/png.grammar")) != nullptr);
    QVERIFY(openedGrammars().openGrammarFile(fixture("grammars/mapping/records.grammar")) != nullptr);
}

void DocumentMappingTest::cleanupTestCase()
{
    openedGrammars().closeAll();
}

void DocumentMappingTest::pngIsExplained_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("written image") << QString();
    QTest::newRow("sample") << fixture("samples/png.png");
}

void DocumentMappingTest::pngIsExplained()
{
    QFETCH(QString, source);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    QString path = source;
    if (path.isEmpty()) {
        QImage image(123, 45, QImage::Format_ARGB32);
        image.fill(QColor(20, 120, 200, 180));
        path = dir.filePath(QStringLiteral("written.png"));
        QVERIFY(image.save(path, "PNG"));
    }
    const QSize size = QImage(path).size();
    QVERIFY(!size.isEmpty());

    Mapped m;
    QVERIFY(openAndMap(m, path));
    DocumentWindow &w = *m.window;
    QVERIFY(m.doc->resultsVisible());
    QTRY_VERIFY(w.mainSplitView()->sizes().value(1) > 100); // the results pane opened

    // The outline: the file's structures, IHDR with the image's size.
    const QAbstractItemModel &model = *w.resultsView()->model();
    QVERIFY(model.rowCount() > 0);
    const QModelIndex ihdr = test::findResultRow(model, QStringLiteral("IHDR"));
    QVERIFY(ihdr.isValid());
    const QModelIndex width = test::findResultRow(model, QStringLiteral("Width"), ihdr.siblingAtColumn(0));
    const QModelIndex height = test::findResultRow(model, QStringLiteral("Height"), ihdr.siblingAtColumn(0));
    QVERIFY(width.isValid() && height.isValid());
    QCOMPARE(valueOf(model, width), QString::number(size.width()));
    QCOMPARE(valueOf(model, height), QString::number(size.height()));
    QVERIFY(test::findResultRow(model, QStringLiteral("IEND")).isValid());
    w.resultsView()->expandToDepth(2);

    // The signature's bytes in the grammar's fill colour (the caret stands
    // elsewhere, so no selection covers them).
    SelectionController *selections = m.doc->selectionController();
    selections->gotoPosition(20); // inside IHDR's Height
    QCoreApplication::processEvents();
    HexView *view = w.hexView();
    const QImage pixels = view->viewport()->grab().toImage();
    const QColor fill(0xFF, 0xE0, 0xB0);
    for (int byte : {1, 4, 6}) {
        const QPointF centre = view->pointForByte(byte, false);
        int filled = 0;
        for (int dx = -8; dx <= 8; ++dx) {
            for (int dy = -6; dy <= 6; ++dy) {
                const QPoint p = (centre + QPointF(dx, dy)).toPoint() * pixels.devicePixelRatio();
                if (pixels.rect().contains(p) && near(pixels.pixel(p), fill))
                    ++filled;
            }
        }
        QVERIFY2(filled > 20, qPrintable(QStringLiteral("byte %1: %2 pixels in the fill colour").arg(byte).arg(filled)));
    }

    // The path under the bytes follows the caret.
    results::PathControl *path_ = w.pathControl();
    QTRY_VERIFY(path_->pathText().contains(QStringLiteral("Height")));
    QVERIFY(path_->pathText().contains(QStringLiteral("IHDR")));
    selections->gotoPosition(3); // the signature
    QTRY_VERIFY(path_->pathText().contains(QStringLiteral("Signature")));
    QVERIFY(!path_->pathText().contains(QStringLiteral("IHDR")));
    // Clicking a cell goes to where its result starts.
    selections->gotoPosition(17);
    QTRY_VERIFY(path_->buttons().size() >= 2);
    path_->buttons().at(path_->buttons().size() - 2)->click();
    QVERIFY(selections->cursorPos() < 17);
    selections->gotoPosition(19);
    QTRY_VERIFY(!w.mainSplitView()->isAnimating());
    QTest::qWait(50);
    test::screenshot(&w, source.isEmpty() ? QStringLiteral("png-written-mapped") : QStringLiteral("png-sample-mapped"));
}

// A double-click on a row scrolls the hex view to its bytes and opens no
// editor (also with the outline not connected to the hex view, where a
// click selects nothing there); Return edits the row's value.
void DocumentMappingTest::aDoubleClickShowsTheResultInTheHexViewAndReturnEdits()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("many.rec"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2000 * 100, '\x01'));
    file.close();

    Mapped m;
    QVERIFY(openAndMap(m, path, QStringLiteral("Records")));
    results::ResultsOutlineView *outline = m.window->resultsView();
    outline->setConnectedToHexView(false);
    QTRY_VERIFY(m.window->mainSplitView()->sizes().value(1) > 100);
    const QAbstractItemModel &model = *outline->model();
    const QModelIndex top = model.index(0, 0);
    QCOMPARE(model.rowCount(top), 2000);
    const QModelIndex last = model.index(1999, 0, top);
    HexView *view = m.window->hexView();
    QCOMPARE(view->topLine(), qint64(0));

    outline->scrollTo(last);
    const QRect row = outline->visualRect(last);
    QVERIFY(row.isValid());
    QSignalSpy doubleClicked(outline, &QAbstractItemView::doubleClicked);
    // Press and release, then the second press as the double-click it is.
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(outline->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(doubleClicked.size(), 1);
    QVERIFY(!editorOpen(*outline));
    QTRY_VERIFY(view->topLine() > 0);
    // The last record's first byte is on screen.
    QVERIFY(view->viewport()->rect().contains(view->pointForByte(1999 * 100, false).toPoint()));

    // Return on a number's row edits its value.
    outline->expand(last);
    const QModelIndex kind = model.index(0, 0, last);
    QVERIFY(kind.isValid());
    outline->setCurrentIndex(kind);
    outline->setFocus();
    QTest::keyClick(outline, Qt::Key_Return);
    QVERIFY(editorOpen(*outline));
    test::screenshot(m.window, QStringLiteral("records-value-editing"));
    // Escape in the editor ends the edit (the editor has the focus only in
    // an active window, which a window manager may not give).
    for (QLineEdit *editor : outline->viewport()->findChildren<QLineEdit *>())
        if (editor->isVisible())
            QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_VERIFY(!editorOpen(*outline));
}

VX_GUI_TEST_MAIN(DocumentMappingTest)
#include "documentmapping_test.moc"
