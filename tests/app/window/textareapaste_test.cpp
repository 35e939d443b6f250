// Pastes into the program's multi-line text fields through real X input
// (xdotool) on a real X server: the inspector panes of a grammar window
// over a grammar with every element kind, the grammar's description and
// the grammar information sheet.  A middle click pastes the X selection
// and Ctrl+V the clipboard; when no program holds them there is nothing to
// paste and the field stays as it was, and when another program or this
// one holds text, the middle click puts it where it was clicked and it
// reaches the grammar when the field is left.  Offscreen there is neither
// selection nor X input: the test skips and runs under
// `scripts/test --xvfb`.

#include "grammarwindows.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTextBlock>

#include "actions/grammardocumentactions.h"
#include "grammar/grammaroutlinemodel.h"
#include "grammar/grammaroutlineview.h"
#include "grammar/inspectorpanes.h"
#include "grammar/structurenode.h"
#include "window/descriptioncontainer.h"
#include "window/documentlist.h"
#include "window/grammaractions.h"
#include "window/grammarinfosheet.h"

#include <grammar.h>
#include <structure.h>

#include <functional>
#include <memory>
#include <vector>

using namespace vx;
using vx::window::GrammarWindow;

namespace {

QString fixture()
{
    return test::fixturePath("grammars/synthetic/all-kinds.grammar");
}

GrammarWindow *openAndWait(const QString &path)
{
    window::DocumentList::shared().open({QUrl::fromLocalFile(path)});
    GrammarWindow *w = GrammarWindow::windows().value(0);
    // The file is read on the document's queue; the window shows then.
    if (w == nullptr || !QTest::qWaitFor([w] { return w->isVisible(); }, 5000) || !QTest::qWaitForWindowExposed(w))
        return nullptr;
    // Room for the longest pane; no window manager places it.
    w->setGeometry(20, 40, 1100, 900);
    w->raise();
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w))
        return nullptr;
    return w;
}

// Counts the presses of the middle button and of Ctrl+V that reach a
// field, so that a step waits until the program has taken the X input.
class InputCounter : public QObject {
public:
    int middleReleases = 0;
    int pasteKeys = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton)
            ++middleReleases;
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_V && (key->modifiers() & Qt::ControlModifier))
                ++pasteKeys;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The multi-line fields of `root` that take typed text, shown now.
QList<QPlainTextEdit *> editableTextAreas(QWidget *root)
{
    QList<QPlainTextEdit *> found;
    for (QPlainTextEdit *edit : root->findChildren<QPlainTextEdit *>()) {
        if (edit->isVisible() && edit->isEnabled() && !edit->isReadOnly())
            found << edit;
    }
    return found;
}

QString coreStructureDescription(grammar::GrammarNode *node)
{
    auto *structure = qobject_cast<grammar::StructureNode *>(node);
    HSTRING h = nullptr;
    if (structure == nullptr || StructureQueryDescription(structure->structureHandle(), &h) != RC_SUCCESS)
        return QString();
    return StringBridge::stringFromHandle(h);
}

QString coreGrammarDescription(HGRAMMAR grammar)
{
    HSTRING h = nullptr;
    if (grammar == nullptr || GrammarQueryDescription(grammar, &h) != RC_SUCCESS)
        return QString();
    return StringBridge::stringFromHandle(h);
}

} // namespace

class TextAreaPasteTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void pastingNothingLeavesEveryTextAreaAsItWas();
    void middleClickPastesAnotherProgramsSelection();
    void middleClickPastesThisProgramsSelection();

private:
    // Runs xdotool with `args` and waits until it has ended.
    bool xdotool(const QStringList &args);
    // A middle click (button 2 of X) at `point` of the field's text area;
    // true once the field has taken it.
    bool middleClick(QPlainTextEdit *edit, QPoint point);
    bool middleClick(QPlainTextEdit *edit) { return middleClick(edit, edit->viewport()->rect().center()); }
    // Ctrl+V from the keyboard into the field (which gets the focus first).
    bool pasteKey(QPlainTextEdit *edit);
    // Leaves no owner of the X selection or clipboard: a paste finds nothing.
    bool emptyClipboard(QClipboard::Mode mode);
    // Another X client (xclip) holds `text` as the X selection.
    bool anotherProgramSelects(const QString &text);
    // Middle click and Ctrl+V with nothing to paste into every field of
    // `root`; each field keeps its text.  `where` names the place.
    void pasteNothingInto(QWidget *root, const QString &where, QStringList *reached);

    InputCounter m_counter;
    std::vector<std::unique_ptr<QProcess>> m_servers;
};

void TextAreaPasteTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (scripts/test --xvfb)");
    for (const char *tool : {"xdotool", "xclip"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps)").arg(QLatin1String(tool))));
    }
    QVERIFY(QGuiApplication::clipboard()->supportsSelection());
}

void TextAreaPasteTest::cleanup()
{
    for (auto &p : m_servers) {
        p->kill();
        p->waitForFinished(2000);
    }
    m_servers.clear();
    test::closeGrammarWindows();
}

bool TextAreaPasteTest::xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForStarted(5000))
        return false;
    return QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000) && p.exitCode() == 0;
}

bool TextAreaPasteTest::middleClick(QPlainTextEdit *edit, QPoint point)
{
    edit->viewport()->installEventFilter(&m_counter);
    const int before = m_counter.middleReleases;
    const QPoint at = edit->viewport()->mapToGlobal(point);
    const bool sent = xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                               QStringLiteral("click"), QStringLiteral("2")});
    const bool taken = sent && QTest::qWaitFor([&] { return m_counter.middleReleases > before; }, 5000);
    edit->viewport()->removeEventFilter(&m_counter);
    return taken;
}

bool TextAreaPasteTest::pasteKey(QPlainTextEdit *edit)
{
    edit->window()->activateWindow();
    edit->setFocus(Qt::OtherFocusReason);
    if (!QTest::qWaitFor([edit] { return edit->hasFocus(); }, 5000))
        return false;
    edit->installEventFilter(&m_counter);
    const int before = m_counter.pasteKeys;
    const bool sent = xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
    const bool taken = sent && QTest::qWaitFor([&] { return m_counter.pasteKeys > before; }, 5000);
    edit->removeEventFilter(&m_counter);
    return taken;
}

bool TextAreaPasteTest::emptyClipboard(QClipboard::Mode mode)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear(mode);
    // What a paste is handed: data that offers no form at all.
    return QTest::qWaitFor([&] {
        const QMimeData *data = clipboard->mimeData(mode);
        return data != nullptr && data->formats().isEmpty();
    }, 5000);
}

bool TextAreaPasteTest::anotherProgramSelects(const QString &text)
{
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral("xclip"), {QStringLiteral("-i"), QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                       QStringLiteral("primary")});
    if (!p->waitForStarted(3000))
        return false;
    p->write(text.toUtf8());
    p->closeWriteChannel();
    m_servers.push_back(std::move(p));
    QClipboard *clipboard = QGuiApplication::clipboard();
    return QTest::qWaitFor([&] {
        const QMimeData *data = clipboard->mimeData(QClipboard::Selection);
        return !clipboard->ownsSelection() && data != nullptr && data->text() == text;
    }, 10000);
}

void TextAreaPasteTest::pasteNothingInto(QWidget *root, const QString &where, QStringList *reached)
{
    for (QPlainTextEdit *edit : editableTextAreas(root)) {
        const QString name = where + QLatin1Char('/') + edit->objectName();
        if (reached->contains(name))
            continue;
        reached->append(name);
        // A pane's long form scrolls: the field is brought into sight.
        if (auto *scroll = root->window()->findChild<QScrollArea *>(QStringLiteral("inspectorScrollArea"));
            scroll != nullptr && scroll->isAncestorOf(edit))
            scroll->ensureWidgetVisible(edit);
        QPointer<QPlainTextEdit> alive(edit);
        const QString before = edit->toPlainText();
        QVERIFY(emptyClipboard(QClipboard::Selection));
        QVERIFY2(middleClick(edit), qPrintable(name));
        QTest::qWait(20);
        QVERIFY2(!alive.isNull(), qPrintable(name));
        QCOMPARE(edit->toPlainText(), before);
        QVERIFY(emptyClipboard(QClipboard::Clipboard));
        QVERIFY2(pasteKey(edit), qPrintable(name));
        QTest::qWait(20);
        QVERIFY2(!alive.isNull(), qPrintable(name));
        QCOMPARE(edit->toPlainText(), before);
    }
}

void TextAreaPasteTest::pastingNothingLeavesEveryTextAreaAsItWas()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = openAndWait(fixture());
    QVERIFY(w != nullptr);
    grammar::GrammarOutlineModel *model = w->outlineModel();
    w->outline()->expandAll();
    QStringList reached;
    // Every node's pane, as the user selects it in the outline.
    std::function<void(const QModelIndex &)> visit = [&](const QModelIndex &parent) {
        for (int row = 0; row < model->rowCount(parent) && !QTest::currentTestFailed(); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            w->outline()->setCurrentIndex(index);
            grammar::InspectorPane *pane = w->inspectorPanes()->currentPane();
            QVERIFY(pane != nullptr);
            pasteNothingInto(pane, pane->objectName(), &reached);
            visit(index);
        }
    };
    visit(QModelIndex());
    if (QTest::currentTestFailed())
        return;
    // The grammar's own description, switched in for the inspector.
    w->descriptionContainer()->switchPages(0);
    QTRY_VERIFY(w->descriptionView()->isVisible());
    pasteNothingInto(w->descriptionContainer(), QStringLiteral("grammar"), &reached);
    if (QTest::currentTestFailed())
        return;
    // The information sheet over the window.
    w->grammarActions()->showGrammarInfo()->trigger();
    window::GrammarInfoSheet *sheet = w->commands()->infoSheet();
    QVERIFY(sheet != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    sheet->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(sheet));
    pasteNothingInto(sheet, QStringLiteral("sheet"), &reached);
    if (QTest::currentTestFailed())
        return;
    // The fields of every kind were reached: the panes' descriptions, a
    // script's text, the grammar's description and the sheet's.
    for (const char *expected : {"structurePane/description", "numberPane/description", "scriptPane/script",
                                 "scriptPane/description", "customPane/description", "grammar/descriptionView",
                                 "sheet/description"})
        QVERIFY2(reached.contains(QLatin1String(expected)), qPrintable(reached.join(QLatin1String(", "))));
    QCOMPARE(w->document()->isModified(), false);
    test::screenshot(sheet, QStringLiteral("info-sheet-after-empty-pastes"));
    sheet->reject();
}

void TextAreaPasteTest::middleClickPastesAnotherProgramsSelection()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = openAndWait(fixture());
    QVERIFY(w != nullptr);
    w->outline()->setCurrentIndex(w->outlineModel()->indexAt({0}));
    grammar::GrammarNode *node = w->inspectorPanes()->node();
    QVERIFY(qobject_cast<grammar::StructureNode *>(node) != nullptr);
    auto *field = w->inspectorPanes()->currentPane()->findChild<QPlainTextEdit *>(QStringLiteral("description"));
    QVERIFY(field != nullptr);
    w->findChild<QScrollArea *>(QStringLiteral("inspectorScrollArea"))->ensureWidgetVisible(field);
    const QString before = field->toPlainText();
    QCOMPARE(before, QStringLiteral("Header, typed fields, references and nested parts."));
    const QString pasted = QStringLiteral(" Pasted from another program,\nover two lines.");
    QVERIFY(anotherProgramSelects(pasted));
    // Below the last line: the text goes at its end.
    const QRect last = field->cursorRect(QTextCursor(field->document()->lastBlock()));
    QVERIFY(middleClick(field, QPoint(field->viewport()->width() - 8, last.bottom() + 12)));
    QTRY_COMPARE(field->toPlainText(), before + pasted);
    QVERIFY(field->hasFocus());
    // Leaving the field writes it to the grammar.
    QLineEdit *name = w->inspectorPanes()->currentPane()->findChild<QLineEdit *>(QStringLiteral("name"));
    QVERIFY(name != nullptr);
    name->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(node->get(vx::grammar::Prop::Description).toString(), before + pasted);
    QCOMPARE(coreStructureDescription(node), before + pasted);
    QVERIFY(w->document()->isModified());
    test::screenshot(w, QStringLiteral("structure-description-pasted"));
}

void TextAreaPasteTest::middleClickPastesThisProgramsSelection()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = openAndWait(fixture());
    QVERIFY(w != nullptr);
    w->outline()->setCurrentIndex(w->outlineModel()->indexAt({0}));
    // A word of the structure's name selected with a double click: this
    // program holds the selection.
    QLineEdit *name = w->inspectorPanes()->currentPane()->findChild<QLineEdit *>(QStringLiteral("name"));
    QVERIFY(name != nullptr);
    QCOMPARE(name->text(), QStringLiteral("Container"));
    const QPoint inName = name->mapToGlobal(QPoint(16, name->height() / 2));
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(inName.x()), QString::number(inName.y()),
                     QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                     QStringLiteral("80"), QStringLiteral("1")}));
    QClipboard *clipboard = QGuiApplication::clipboard();
    QTRY_VERIFY(clipboard->ownsSelection());
    QCOMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("Container"));
    // Into the grammar's description, switched in for the inspector.
    w->descriptionContainer()->switchPages(0);
    QPlainTextEdit *description = w->descriptionView();
    QTRY_VERIFY(description->isVisible());
    const QString before = coreGrammarDescription(w->hGrammar());
    QCOMPARE(description->toPlainText(), before);
    QVERIFY(!before.isEmpty());
    // At the very start of the text.
    const QRect first = description->cursorRect(QTextCursor(description->document()->firstBlock()));
    QVERIFY(middleClick(description, QPoint(first.left() + 1, first.center().y())));
    QTRY_COMPARE(description->toPlainText(), QStringLiteral("Container") + before);
    // Leaving the field writes it to the grammar.
    w->outline()->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(coreGrammarDescription(w->hGrammar()), QStringLiteral("Container") + before);
    QVERIFY(w->document()->isModified());
    test::screenshot(w, QStringLiteral("grammar-description-pasted"));
}

VX_GUI_TEST_MAIN(TextAreaPasteTest)
#include "textareapaste_test.moc"
