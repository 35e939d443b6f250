// The enabling rules of a grammar window's Grammar menu as a table: each row
// is a state of the window (what the inspector shows and selects, the
// author's address, the submission address, a write running) and the
// commands it allows.  Also: the menu lists every command once, each with
// an object name and a text, and update() applies the rules.

#include "guitest.h"

#include "actions/grammardocumentactions.h"
#include "actions/mainmenu.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

using namespace vx;

Q_DECLARE_METATYPE(vx::GrammarDocumentState)
Q_DECLARE_METATYPE(vx::GrammarDocumentEnabled)

namespace {

// The state a row names: "document", "writing", "mail", "publish",
// "number", "mask", "values", "value", "reference".
GrammarDocumentState stateOf(const QStringList &flags)
{
    GrammarDocumentState s;
    s.hasDocument = flags.contains(QLatin1String("document"));
    s.writing = flags.contains(QLatin1String("writing"));
    s.emailAuthorEnabled = flags.contains(QLatin1String("mail"));
    s.publishAddressSet = flags.contains(QLatin1String("publish"));
    s.numberElementShown = flags.contains(QLatin1String("number"));
    s.maskSelected = flags.contains(QLatin1String("mask"));
    s.fixedValuesShown = flags.contains(QLatin1String("values"));
    s.fixedValueSelected = flags.contains(QLatin1String("value"));
    s.grammarReferenceShown = flags.contains(QLatin1String("reference"));
    return s;
}

// The commands a row allows, by object name.
QStringList enabledNames(const GrammarDocumentEnabled &on)
{
    QStringList names;
    const QList<QPair<bool, const char *>> all = {
        {on.showGrammarInfo, "showGrammarInfo"},
        {on.addMask, "addMask"},
        {on.editMask, "editMask"},
        {on.removeMask, "removeMask"},
        {on.addFixedValue, "addFixedValue"},
        {on.removeFixedValue, "removeFixedValue"},
        {on.selectReferencedGrammar, "selectReferencedGrammar"},
        {on.switchDescription, "switchDescription"},
        {on.showMessages, "showMessages"},
        {on.emailGrammarAuthor, "emailGrammarAuthor"},
        {on.publish, "publish"},
        {on.showHelp, "showHelp"},
    };
    for (const auto &[enabled, name] : all) {
        if (enabled)
            names << QString::fromLatin1(name);
    }
    return names;
}

} // namespace

class GrammarDocumentActionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rules_data();
    void rules();
    void updateAppliesTheRules_data() { rules_data(); }
    void updateAppliesTheRules();
    void grammarMenuListsEveryCommand();
};

void GrammarDocumentActionsTest::rules_data()
{
    QTest::addColumn<QStringList>("state");
    QTest::addColumn<QStringList>("enabled");
    const QStringList always = {"switchDescription", "showMessages", "showHelp"};
    const QStringList idle = QStringList{"showGrammarInfo"} + always;
    QTest::newRow("no document") << QStringList{"mail", "publish", "number", "mask", "values", "value", "reference"}
                                 << QStringList{};
    QTest::newRow("nothing shown") << QStringList{"document"} << idle;
    QTest::newRow("structure shown") << QStringList{"document"} << idle;
    QTest::newRow("number, nothing selected")
        << QStringList{"document", "number", "values"}
        << QStringList{"showGrammarInfo", "addMask", "addFixedValue"} + always;
    QTest::newRow("number, mask selected")
        << QStringList{"document", "number", "mask", "values"}
        << QStringList{"showGrammarInfo", "addMask", "editMask", "removeMask", "addFixedValue"} + always;
    QTest::newRow("number, fixed value selected")
        << QStringList{"document", "number", "values", "value"}
        << QStringList{"showGrammarInfo", "addMask", "addFixedValue", "removeFixedValue"} + always;
    QTest::newRow("string or binary, value selected")
        << QStringList{"document", "values", "value"}
        << QStringList{"showGrammarInfo", "addFixedValue", "removeFixedValue"} + always;
    // A selection left behind in a table that no longer shows counts for
    // nothing.
    QTest::newRow("mask selection without number") << QStringList{"document", "mask", "value"} << idle;
    QTest::newRow("grammar reference") << QStringList{"document", "reference"}
                                       << QStringList{"showGrammarInfo", "selectReferencedGrammar"} + always;
    QTest::newRow("author to mail") << QStringList{"document", "mail"}
                                    << QStringList{"showGrammarInfo", "switchDescription", "showMessages",
                                                   "emailGrammarAuthor", "showHelp"};
    // Submitting needs its address, a deployment value.
    QTest::newRow("submission address") << QStringList{"document", "publish"}
                                        << QStringList{"showGrammarInfo", "switchDescription", "showMessages",
                                                       "publish", "showHelp"};
    // While the file queue reads or writes, nothing writes the grammar;
    // looking, mail and help stay.
    QTest::newRow("writing") << QStringList{"document", "writing", "mail", "publish", "number", "mask", "values",
                                            "value", "reference"}
                             << QStringList{"switchDescription", "showMessages", "emailGrammarAuthor", "showHelp"};
}

void GrammarDocumentActionsTest::rules()
{
    QFETCH(QStringList, state);
    QFETCH(QStringList, enabled);
    QCOMPARE(enabledNames(GrammarDocumentActions::enabledFor(stateOf(state))), enabled);
}

void GrammarDocumentActionsTest::updateAppliesTheRules()
{
    QFETCH(QStringList, state);
    QFETCH(QStringList, enabled);
    GrammarDocumentActions actions;
    // Every action starts disabled, whatever the row.
    for (QAction *action : actions.all())
        QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
    actions.update(stateOf(state));
    QStringList on;
    for (QAction *action : actions.all()) {
        if (action->isEnabled())
            on << action->objectName();
    }
    QCOMPARE(on, enabled);
}

void GrammarDocumentActionsTest::grammarMenuListsEveryCommand()
{
    QMainWindow window;
    window.setObjectName(QStringLiteral("GrammarDocument"));
    window.setAccessibleName(QStringLiteral("Untitled"));
    auto *actions = new GrammarDocumentActions(&window);
    WindowActions own;
    own.grammarDocument = actions;
    own.help = actions->showHelp();
    MainMenu::install(&window, own);
    auto *menu = window.findChild<QMenu *>(QStringLiteral("grammarMenu"));
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->accessibleName(), QStringLiteral("Grammar"));
    QList<QAction *> listed;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            listed << action;
    }
    // Every command but the help, which stands in the Help menu.
    QList<QAction *> expected = actions->all();
    expected.removeAll(actions->showHelp());
    QCOMPARE(listed, expected);
    auto *help = window.findChild<QMenu *>(QStringLiteral("helpMenu"));
    QVERIFY(help != nullptr && help->actions().contains(actions->showHelp()));
    QCOMPARE(actions->showHelp()->shortcut(), QKeySequence(QKeySequence::HelpContents));
    // Each is reachable by its keys in the window, and named for screen
    // readers and for code.
    for (QAction *action : actions->all())
        QVERIFY2(window.actions().contains(action), qPrintable(action->objectName()));
    QCOMPARE(test::missingAccessibleNames(&window).join(QLatin1Char(',')), QString());
    QSet<QKeySequence> keys;
    for (QAction *action : window.actions()) {
        for (const QKeySequence &key : action->shortcuts()) {
            QVERIFY2(!keys.contains(key), qPrintable(key.toString()));
            keys.insert(key);
        }
    }
    // No document: nothing offered.
    for (QAction *action : actions->all())
        QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
}

VX_GUI_TEST_MAIN(GrammarDocumentActionsTest)
#include "grammardocumentactions_test.moc"
