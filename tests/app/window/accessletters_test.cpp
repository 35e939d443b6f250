// Access letters of the menus, as a keyboard user meets them: every item of
// every menu (the menu bars of each kind of window with their submenus, the
// context menus, the menus made from names) marks exactly one letter with
// '&', and no two items of one menu mark the same letter.  A name with an
// '&' shows it as written.  Real windows over real files, mapped.
#include "openwindow.h"
#include "grammarfiles.h"
#include "programdocuments.h"

#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "grammar/grammararray.h"
#include "grammar/grammaroutlinemodel.h"
#include "grammar/grammaroutlineview.h"
#include "hexview/hexeditor.h"
#include "hexview/hexview.h"
#include "lifecycle/startpanels.h"
#include "lifecycle/vantorixitapplicationdelegate.h"
#include "mapping/mappingsession.h"
#include "messages/messagedialogcontroller.h"
#include "messages/messagetableview.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "results/resultsoutlineview.h"
#include "selection/selectionstableview.h"
#include "sessionof.h"
#include "window/documentlist.h"
#include "window/grammarwindow.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QHash>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTimer>

#include <memory>

using namespace vx;
using namespace vx::test;
using vx::window::DocumentList;
using vx::window::GrammarWindow;

namespace {

// Structures whose names start alike, one with an '&' of its own.
const char kGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Letters" start="id:1" fileextension="ltr">
        <structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
            <structref name="Record" id="101" structure="id:2" repeatmax="unlimited"/>
        </structure>
        <structure name="Record" id="2" length="16" encoding="ISO-8859-1">
            <number name="Kind" id="201" type="integer" length="4"/>
            <binary name="Fill" id="202" length="4" unused="yes"/>
        </structure>
        <structure name="R&amp;D block" id="3" length="4"/>
        <structure name="Rest" id="4" length="4"/>
    </grammar>
</zelm>
)";

// The marks of `text` as Qt reads them: a single '&' marks the character
// after it, "&&" is an '&' shown.
QList<QChar> marks(const QString &text)
{
    QList<QChar> out;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        if (text.at(i + 1) != QLatin1Char('&'))
            out << text.at(i + 1).toLower();
        ++i;
    }
    return out;
}

// Walks `menu` and its submenus: each shown item not a separator has one
// access letter, unique in its menu, and Qt takes it as the item's
// mnemonic.  Faults go to `faults` as "path: what", the items walked to
// `walked`.
void walk(QWidget *menu, const QList<QAction *> &actions, const QString &path, QStringList *faults,
          QStringList *walked)
{
    QHash<QChar, QString> letters;
    for (QAction *action : actions) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        const QString text = action->text();
        const QString item = path + QStringLiteral(" > ") + QString(text).replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QLatin1Char('\x01'), QLatin1Char('&'));
        *walked << item;
        const QList<QChar> found = marks(text);
        if (found.size() != 1) {
            *faults << QStringLiteral("%1: %2 access letters in \"%3\"").arg(item).arg(found.size()).arg(text);
        } else if (!found.first().isLetterOrNumber()) {
            *faults << QStringLiteral("%1: '%2' is no letter").arg(item, found.first());
        } else if (letters.contains(found.first())) {
            *faults << QStringLiteral("%1: '%2' also marks %3").arg(item, found.first(), letters.value(found.first()));
        } else {
            letters.insert(found.first(), item);
            if (QKeySequence::mnemonic(text) != QKeySequence(Qt::ALT | QKeySequence(found.first().toUpper())[0].key()))
                *faults << QStringLiteral("%1: Qt reads the mnemonic %2").arg(item, QKeySequence::mnemonic(text).toString());
        }
        if (QMenu *sub = action->menu()) {
            // Menus that fill themselves as they open do it now.
            Q_EMIT sub->aboutToShow();
            walk(sub, sub->actions(), item, faults, walked);
        }
    }
    Q_UNUSED(menu);
}

void walkMenu(QMenu *menu, const QString &path, QStringList *faults, QStringList *walked)
{
    QVERIFY2(menu != nullptr, qPrintable(path));
    Q_EMIT menu->aboutToShow();
    walk(menu, menu->actions(), path, faults, walked);
}

void walkMenuBar(QMainWindow *window, const QString &path, QStringList *faults, QStringList *walked)
{
    QMenuBar *bar = window->menuBar();
    QVERIFY2(bar != nullptr && !bar->actions().isEmpty(), qPrintable(path));
    walk(bar, bar->actions(), path, faults, walked);
}

bool walkedItem(const QStringList &walked, const QString &end)
{
    return std::any_of(walked.begin(), walked.end(), [&](const QString &item) { return item.endsWith(end); });
}

} // namespace

class AccessLettersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void everyMenuItemHasOneAccessLetterOfItsOwn();
    void aMenuShowsItsAccessLetters();
};

void AccessLettersTest::init()
{
    Settings::shared().setValue(QStringLiteral("ParseAutomatically"), true);
    Settings::shared().setValue(QStringLiteral("SuggestGrammars"), false);
}

void AccessLettersTest::cleanup()
{
    closeEverything();
    openedGrammars().closeAll();
    drainDeferredDeletes();
}

void AccessLettersTest::everyMenuItemHasOneAccessLetterOfItsOwn()
{
    Scene scene;
    QStringList faults, walked;
    const QString grammarPath = writeFile(scene.dir, QStringLiteral("letters.grammar"), QByteArray(kGrammar));
    QByteArray bytes;
    for (int r = 0; r < 4; ++r) {
        QByteArray record(16, '\0');
        record[0] = char(r);
        bytes += record;
    }
    const QString dataPath = writeFile(scene.dir, QStringLiteral("data.ltr"), bytes);
    // Installed grammars of the File menu, two alike and one with an '&'.
    QVERIFY(QDir().mkpath(Paths::grammarsDir()));
    for (const char *name : {"Alpha", "Also", "B&W"}) {
        QByteArray text = QByteArray(kGrammar);
        text.replace("name=\"Letters\"", "name=\"" + QByteArray(name).replace("&", "&amp;") + "\"");
        QVERIFY(!writeFileAt(Paths::grammarsDir() + QLatin1Char('/') + QString::fromLatin1(name).remove(u'&') +
                                 QStringLiteral(".grammar"),
                             text)
                     .isEmpty());
    }
    scanInstalledGrammars();

    // The grammar's window and its outline's menu.
    DocumentList::shared().open({QUrl::fromLocalFile(grammarPath)});
    QVERIFY(QTest::qWaitFor([] { return !GrammarWindow::windows().isEmpty() && GrammarWindow::windows().first()->isVisible(); }, 10000));
    GrammarWindow *grammarWindow = GrammarWindow::windows().first();
    walkMenuBar(grammarWindow, QStringLiteral("grammar window"), &faults, &walked);
    grammar::GrammarOutlineView *outline = grammarWindow->outline();
    outline->setCurrentIndex(grammarWindow->outlineModel()->index(0, 0));
    std::unique_ptr<QMenu> outlineMenu(outline->defaultMenuForIndex(outline->currentIndex()));
    walkMenu(outlineMenu.get(), QStringLiteral("grammar outline"), &faults, &walked);

    // The file's window, mapped, and the menus of its panes.
    const QList<document::ReferenceDocument *> docs = DocumentList::shared().open({QUrl::fromLocalFile(dataPath)});
    QCOMPARE(docs.size(), 1);
    document::ReferenceDocument *doc = docs.first();
    window::DocumentWindow *w = DocumentList::shared().controllers().first()->window();
    w->resize(1000, 600);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    mapping::MappingSession *session = sessionOf(*doc);
    const int before = session->finishedRuns();
    doc->useGrammar(0);
    QVERIFY(QTest::qWaitFor([&] { return session->finishedRuns() > before && !session->inProgress(); }, 20000));
    QVERIFY(session->hResults() != nullptr);
    walkMenuBar(w, QStringLiteral("file window"), &faults, &walked);
    HexView *view = w->hexView();
    HexEditor *editor = view->editor();
    std::unique_ptr<QMenu> outside(editor->menuForPosition(view->pointForByte(2, false).toPoint()));
    walkMenu(outside.get(), QStringLiteral("hex view"), &faults, &walked);
    // Over the unused bytes, selected: Insert with its structures.
    QWidget *viewport = view->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, view->pointForByte(4, false).toPoint());
    QMouseEvent move(QEvent::MouseMove, view->pointForByte(6, false), viewport->mapToGlobal(view->pointForByte(6, false)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, view->pointForByte(6, false).toPoint());
    std::unique_ptr<QMenu> inside(editor->menuForPosition(view->pointForByte(5, false).toPoint()));
    walkMenu(inside.get(), QStringLiteral("hex view, selected"), &faults, &walked);
    std::unique_ptr<QMenu> offsets(editor->menuForPosition(QPoint(2, view->pointForByte(0, false).toPoint().y())));
    walkMenu(offsets.get(), QStringLiteral("hex view, offsets"), &faults, &walked);
    std::unique_ptr<QMenu> results(w->resultsView()->menuForEvent());
    walkMenu(results.get(), QStringLiteral("results"), &faults, &walked);
    std::unique_ptr<QMenu> selections(w->selectionsTableView()->menuForColumn(1, w));
    walkMenu(selections.get(), QStringLiteral("selections"), &faults, &walked);
    QVERIFY(w->messageDialogController() != nullptr);
    MessageTableView *messages = w->messageDialogController()->tableView();
    QVERIFY(messages != nullptr);
    std::unique_ptr<QMenu> messagesMenu(messages->menuForEvent(w));
    walkMenu(messagesMenu.get(), QStringLiteral("messages"), &faults, &walked);

    // The windows with the program's menu bar only.
    MessageDialogController *log = MessageDialogController::globalMessageDialogController();
    QVERIFY(log != nullptr);
    log->showWindow();
    auto *logWindow = qobject_cast<QMainWindow *>(log->window());
    QVERIFY(logWindow != nullptr);
    walkMenuBar(logWindow, QStringLiteral("message window"), &faults, &walked);
    QPointer<StartPanelWindow> panel(StartPanelWindow::make(StartPanelKind::FirstStart));
    QVERIFY(panel != nullptr);
    walkMenuBar(panel, QStringLiteral("start panel"), &faults, &walked);
    delete panel.data();

    // The walk met the menus made from names, and their items show the
    // names as written.
    for (const char *end : {"file window > File > Open Installed Grammar > B&W",
                            "file window > File > Open Installed Grammar > Also",
                            "grammar outline > Append > Offset > R&D block",
                            "hex view, selected > Insert > Offset > R&D block",
                            "file window > Edit > Undo", "file window > File > Export Results > As XML...",
                            "hex view, offsets > Hex", "selections > All columns > Octal"})
        QVERIFY2(walkedItem(walked, QString::fromUtf8(end)), end);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

// The File menu open, as a keyboard user opens it: its items show their
// access letters (underlined on X11, where the screenshot is taken).
void AccessLettersTest::aMenuShowsItsAccessLetters()
{
    Scene scene;
    OpenWindow open(writeFile(scene.dir, QStringLiteral("menu.bin"), QByteArray(64, 'M')));
    QVERIFY(open.window != nullptr);
    open.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(open.window));
    QMenu *file = open.window->findChild<QMenu *>(QStringLiteral("fileMenu"));
    QVERIFY(file != nullptr);
    // The accessible names stay the items' texts as shown.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(file);
    QStringList names;
    for (int i = 0; iface != nullptr && i < iface->childCount(); ++i)
        if (iface->child(i)->role() != QAccessible::Separator)
            names << iface->child(i)->text(QAccessible::Name);
    QVERIFY2(names.contains(QStringLiteral("Save As...")) && names.contains(QStringLiteral("Open...")),
             qPrintable(names.join(QLatin1Char('|'))));
    bool shot = false;
    QTimer::singleShot(100, open.window, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            screenshot(menu, QStringLiteral("file-menu-open"));
            shot = true;
            menu->close();
        }
    });
    QTest::keyClick(open.window, Qt::Key_F, Qt::AltModifier);
    QVERIFY(QTest::qWaitFor([&] { return shot; }, 3000));
    QVERIFY2(shot, "Alt+F opened no menu");
}

VX_GUI_TEST_MAIN(AccessLettersTest)
#include "accessletters_test.moc"
