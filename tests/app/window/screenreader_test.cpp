// What a screen reader meets through the program's accessible interfaces
// (what the accessibility bus carries): context menus shown with the Menu
// key are windows of the program with their items; labels that show a
// value read that value; a window's name carries its unsaved-changes mark;
// the tool panels are windows named by their titles.  Real windows over
// real files.
#include "openwindow.h"

#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "find/findpattern.h"
#include "find/findsearch.h"
#include "find/searchpanel.h"
#include "grammar/grammaroutlinemodel.h"
#include "grammar/grammaroutlineview.h"
#include "hexview/hexview.h"
#include "mapping/progresspanel.h"
#include "panels/codepagecompare.h"
#include "panels/datapanel.h"
#include "panels/histogramgraph.h"
#include "panels/histogramwindow.h"
#include "window/documentlist.h"
#include "window/documentpanels.h"
#include "actions/windowactions.h"
#include "window/grammardocument.h"
#include "window/grammarwindow.h"
#include "window/printcontroller.h"
#include "window/printpreview.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include <functional>

using namespace vx;
using namespace vx::test;
using vx::window::GrammarWindow;

namespace {

QString outlineGrammar()
{
    return QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/grammars/outline/outline.grammar");
}

// Opens the grammar through File > Open's path and waits for its window.
GrammarWindow *openGrammarWindow(const QString &path)
{
    window::DocumentList::shared().open({QUrl::fromLocalFile(path)});
    GrammarWindow *w = GrammarWindow::windows().value(0);
    if (w != nullptr && !QTest::qWaitFor([w] { return w->isVisible(); }, 5000))
        return nullptr;
    return w;
}

void closeGrammarWindows()
{
    for (GrammarWindow *w : GrammarWindow::windows()) {
        w->document()->withdrawCloseQuestion();
        delete w;
    }
    catalogue::GrammarManager::shared().openedGrammars().closeAll();
    drainDeferredDeletes();
}

// What the application's accessible interface tells of the popup shown.
struct ShownMenu {
    bool seen = false;         // a popup menu was shown
    int place = -1;            // its place among the application's children
    bool childThere = false;   // the application's child at that place is the menu
    bool parentIsApp = false;  // the menu names the application as its parent
    QAccessible::Role role = QAccessible::NoRole;
    QStringList items;         // its items' names
};

ShownMenu readShownMenu(const QString &state)
{
    ShownMenu shown;
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (menu == nullptr)
        return shown;
    shown.seen = true;
    screenshot(menu, state);
    QAccessibleInterface *app = QAccessible::queryAccessibleInterface(qApp);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(menu);
    shown.place = app->indexOfChild(iface);
    shown.childThere = shown.place >= 0 && app->child(shown.place) == iface;
    shown.parentIsApp = iface->parent() == app;
    shown.role = iface->role();
    for (int i = 0; i < iface->childCount(); ++i)
        if (iface->child(i)->role() != QAccessible::Separator)
            shown.items << iface->child(i)->text(QAccessible::Name);
    return shown;
}

// Sends the Menu key's context-menu event to `target` at `pos` and reads
// the menu it shows (an exec()'d menu is read and closed from within its
// own loop).
ShownMenu menuKeyOn(QWidget *target, const QPoint &pos, const QString &state)
{
    ShownMenu shown;
    bool read = false;
    QTimer::singleShot(50, target, [&] {
        shown = readShownMenu(state);
        read = true;
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Keyboard, pos, target->mapToGlobal(pos));
    QApplication::sendEvent(target, &event);
    QTest::qWaitFor([&] { return read; }, 5000);
    return shown;
}

// The pointer moving over a widget without a button held.
void movePointer(QWidget *w, const QPoint &pos)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), w->mapToGlobal(QPointF(pos)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

QLabel *shownLabel(const QString &objectName)
{
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget *w : widgets)
        if (w->objectName() == objectName && w->isVisible())
            if (auto *label = qobject_cast<QLabel *>(w))
                return label;
    return nullptr;
}

} // namespace

class ScreenReaderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void menusShownWithTheMenuKeyAreOnTheBus_data();
    void menusShownWithTheMenuKeyAreOnTheBus();
    void labelsThatShowAValueReadThatValue_data();
    void labelsThatShowAValueReadThatValue();
    void windowNamesCarryTheUnsavedMark_data();
    void windowNamesCarryTheUnsavedMark();
    void toolPanelsAreWindowsNamedByTheirTitles_data();
    void toolPanelsAreWindowsNamedByTheirTitles();
};

void ScreenReaderTest::cleanup()
{
    closeGrammarWindows();
}

void ScreenReaderTest::menusShownWithTheMenuKeyAreOnTheBus_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("item"); // an item the menu lists
    QTest::newRow("hex view") << QStringLiteral("hex view") << QStringLiteral("Compare code pages...");
    QTest::newRow("grammar outline") << QStringLiteral("grammar outline") << QStringLiteral("Append");
    QTest::newRow("go-to field") << QStringLiteral("go-to field") << QStringLiteral("Select All");
}

// A context menu is a window of the program on the bus while it shows: the
// application lists it, it names the application as its parent, and it
// lists its items by name.
void ScreenReaderTest::menusShownWithTheMenuKeyAreOnTheBus()
{
    QFETCH(QString, where);
    QFETCH(QString, item);
    Scene scene;
    ShownMenu shown;
    const QString state = QStringLiteral("menu-of-the-") + QString(where).replace(u' ', u'-');
    if (where == QLatin1String("grammar outline")) {
        GrammarWindow *w = openGrammarWindow(outlineGrammar());
        QVERIFY(w != nullptr);
        grammar::GrammarOutlineView *outline = w->outline();
        outline->setFocus();
        outline->setCurrentIndex(w->outlineModel()->index(0, 0));
        shown = menuKeyOn(outline->viewport(), outline->visualRect(outline->currentIndex()).center(), state);
    } else {
        const QString path = writeFile(scene.dir, QStringLiteral("bytes.bin"), QByteArray(256, 'A'));
        OpenWindow open(path);
        QVERIFY(open.window != nullptr);
        QWidget *target = where == QLatin1String("hex view") ? static_cast<QWidget *>(open.window->hexView())
                                                              : open.window->goToPositionField();
        target->setFocus();
        shown = menuKeyOn(target, target->rect().center(), state);
    }
    QVERIFY2(shown.seen, "no menu showed");
    QCOMPARE(shown.role, QAccessible::PopupMenu);
    QVERIFY2(shown.place >= 0, "the application does not list the menu among its windows");
    QVERIFY(shown.childThere);
    QVERIFY(shown.parentIsApp);
    QVERIFY2(shown.items.contains(item), qPrintable(shown.items.join(u'|')));
    QVERIFY2(!shown.items.contains(QString()), qPrintable(shown.items.join(u'|')));
}

void ScreenReaderTest::labelsThatShowAValueReadThatValue_data()
{
    QTest::addColumn<QString>("label"); // its object name
    QTest::addColumn<QByteArray>("bytes"); // the document's
    QTest::newRow("find panel's count") << QStringLiteral("resultCount") << QByteArray(512, 'A');
    QTest::newRow("find panel's status") << QStringLiteral("findStatus") << QByteArray();
    QTest::newRow("histogram's byte and share") << QStringLiteral("histogramDetailText") << QByteArray(512, 'A');
    QTest::newRow("histogram's count") << QStringLiteral("histogramDetailCount") << QByteArray(512, 'A');
    QTest::newRow("current code page") << QStringLiteral("codepageCurrentEncoding") << QByteArray(512, 'A');
    QTest::newRow("preview's page count") << QStringLiteral("printPreviewPageCount") << QByteArray(512, 'A');
    QTest::newRow("progress text") << QStringLiteral("progressText") << QByteArray(512, 'A');
}

// A label that shows a value is read with it: its accessible name holds
// the label's text (a name of its own would be read in its place).
void ScreenReaderTest::labelsThatShowAValueReadThatValue()
{
    QFETCH(QString, label);
    QFETCH(QByteArray, bytes);
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("bytes.bin"), bytes));
    QVERIFY(open.window != nullptr);
    window::DocumentWindow *w = open.window;
    std::unique_ptr<mapping::ProgressPanel> progress;
    QWidget *shot = nullptr;
    if (label == QLatin1String("resultCount") || label == QLatin1String("findStatus")) {
        w->find();
        find::SearchPanel *panel = w->searchPanel();
        QVERIFY(panel != nullptr);
        QVERIFY(panel->pattern()->setHexValue(QStringLiteral("41")));
        QVERIFY(QTest::qWaitFor([panel] { return !panel->search()->searching(); }, 20000));
        shot = panel;
    } else if (label.startsWith(QLatin1String("histogramDetail"))) {
        w->panels()->showHistogram();
        panels::HistogramWindow *h = w->panels()->histogram();
        QVERIFY(h != nullptr && QTest::qWaitForWindowExposed(h));
        panels::HistogramGraph *g = h->graph();
        movePointer(g, QPoint(g->width() / 2, g->height() / 2));
        QVERIFY(QTest::qWaitFor([g] { return g->floatingPanel() && g->floatingPanel()->isVisible(); }));
        shot = g->floatingPanel();
    } else if (label == QLatin1String("codepageCurrentEncoding")) {
        w->panels()->showCodepageCompareDialog();
        shot = w->panels()->codepageCompareDialog();
    } else if (label == QLatin1String("printPreviewPageCount")) {
        w->printController()->showPreview();
        shot = w->printController()->preview();
    } else if (label == QLatin1String("progressText")) {
        progress = std::make_unique<mapping::ProgressPanel>(w);
        progress->setProgressText(QStringLiteral("Mapping 12 of 40 records"));
        progress->show();
        shot = progress.get();
    }
    QVERIFY(shot != nullptr);
    QLabel *shown = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (shown = shownLabel(label)) != nullptr && !shown->text().isEmpty(); }, 5000));
    screenshot(shot, QStringLiteral("value-") + label);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(shown);
    QVERIFY(iface != nullptr);
    const QString read = iface->text(QAccessible::Name);
    QVERIFY2(read.contains(shown->text()),
             qPrintable(QStringLiteral("shows \"%1\", read as \"%2\"").arg(shown->text(), read)));
    // What the label is stays told, as its description.
    QVERIFY(!iface->text(QAccessible::Description).isEmpty());
    if (QWidget *preview = w->printController()->preview())
        preview->close();
}

void ScreenReaderTest::windowNamesCarryTheUnsavedMark_data()
{
    QTest::addColumn<bool>("grammarWindow");
    QTest::newRow("document window") << false;
    QTest::newRow("grammar window") << true;
}

// The title bar shows the unsaved-changes mark: so does the window's name.
void ScreenReaderTest::windowNamesCarryTheUnsavedMark()
{
    QFETCH(bool, grammarWindow);
    Scene scene;
    std::unique_ptr<OpenWindow> open;
    QWidget *w = nullptr;
    QString name;
    std::function<void()> change;
    if (grammarWindow) {
        GrammarWindow *gw = openGrammarWindow(outlineGrammar());
        QVERIFY(gw != nullptr);
        w = gw;
        name = QStringLiteral("outline.grammar");
        change = [gw] { gw->structureActions()->addStructure()->trigger(); };
    } else {
        open = std::make_unique<OpenWindow>(writeFile(scene.dir, QStringLiteral("bytes.bin"), QByteArray(64, 'A')));
        QVERIFY(open->window != nullptr);
        w = open->window;
        name = QStringLiteral("bytes.bin");
        HexView *view = open->window->hexView();
        change = [view] {
            view->setFocus();
            QTest::keyClicks(view, QStringLiteral("42"));
        };
    }
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    QCOMPARE(iface->text(QAccessible::Name), name);
    change();
    QTRY_VERIFY(w->isWindowModified());
    screenshot(w, grammarWindow ? QStringLiteral("grammar-window-modified") : QStringLiteral("document-window-modified"));
    QCOMPARE(iface->text(QAccessible::Name), name + QLatin1Char('*'));
    QCOMPARE(w->accessibleName(), name + QLatin1Char('*'));
    w->setWindowModified(false);
    QCOMPARE(iface->text(QAccessible::Name), name);
}

void ScreenReaderTest::toolPanelsAreWindowsNamedByTheirTitles_data()
{
    QTest::addColumn<QString>("panel");
    QTest::newRow("find") << QStringLiteral("Find");
    QTest::newRow("data") << QStringLiteral("Data Panel");
    QTest::newRow("histogram") << QStringLiteral("Histogram");
    QTest::newRow("code pages") << QStringLiteral("Compare Code Pages");
}

// A tool panel is a window on the bus with its title, not a part of one.
void ScreenReaderTest::toolPanelsAreWindowsNamedByTheirTitles()
{
    QFETCH(QString, panel);
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("bytes.bin"), QByteArray(64, 'A')));
    QVERIFY(open.window != nullptr);
    window::DocumentWindow *w = open.window;
    QWidget *shown = nullptr;
    if (panel == QLatin1String("Find")) {
        w->find();
        shown = w->searchPanel();
    } else if (panel == QLatin1String("Data Panel")) {
        w->panels()->showDataPanel();
        shown = w->panels()->dataPanel();
    } else if (panel == QLatin1String("Histogram")) {
        w->panels()->showHistogram();
        shown = w->panels()->histogram();
    } else {
        w->panels()->showCodepageCompareDialog();
        shown = w->panels()->codepageCompareDialog();
    }
    QVERIFY(shown != nullptr && QTest::qWaitForWindowExposed(shown));
    screenshot(shown, QStringLiteral("panel-") + QString(panel).replace(u' ', u'-'));
    QCOMPARE(shown->windowTitle(), panel);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(shown);
    QCOMPARE(iface->role(), QAccessible::Window);
    QCOMPARE(iface->text(QAccessible::Name), panel);
    QAccessibleInterface *app = QAccessible::queryAccessibleInterface(qApp);
    QVERIFY(app->indexOfChild(iface) >= 0);
}

VX_GUI_TEST_MAIN(ScreenReaderTest)
#include "screenreader_test.moc"
