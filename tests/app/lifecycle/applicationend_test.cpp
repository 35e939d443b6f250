// What is still there once the program's loop has ended goes with the
// program: a grammar window the quit did not close (it closes the windows on
// the screen, and a complete grammar's window is hidden once applied) and
// the opened grammars.  The grammar editor's wrappers of their structures
// and elements go too: a wrapper left over would hold its structure, the
// structure its grammar, and the grammar the manager, for good (a leak at
// every such end).  A process of its own: the check comes after the
// application object is gone.

#include "grammarwindows.h"
#include "guitest.h"

#include "grammar/structurenode.h"
#include "lifecycle/vantorixitapplication.h"
#include "window/grammarwindow.h"

#include <QPointer>

#include <cstdio>

#include <grammar.h>
#include <structure.h>

using namespace vx;

class ApplicationEndTest : public QObject {
    Q_OBJECT
public:
    QPointer<QObject> wrapper;

private Q_SLOTS:
    void aHiddenGrammarWindowIsLeftToTheEnd();
};

void ApplicationEndTest::aHiddenGrammarWindowIsLeftToTheEnd()
{
    window::GrammarWindow *window = window::GrammarWindow::open(test::fixturePath("grammars/png.grammar"), nullptr);
    QVERIFY(window != nullptr);
    QTRY_VERIFY(window->isVisible()); // shown once it has read
    HGRAMMAR hGrammar = window->hGrammar();
    QVERIFY(hGrammar != nullptr);
    HSTRUCTURE hStart = nullptr;
    QCOMPARE(GrammarQueryStartNode(hGrammar, &hStart), RC(RC_SUCCESS));
    QVERIFY(hStart != nullptr);
    grammar::StructureNode *node = grammar::StructureNode::forHandle(hStart);
    QVERIFY(node != nullptr && node->attachedToCore());
    wrapper = node;
    window->hide(); // as the window of a complete grammar goes once applied
    QVERIFY(window::GrammarWindow::windows().contains(window));
}

int main(int argc, char **argv)
{
    vx::test::prepareProcess();
    QPointer<QObject> wrapper;
    int code = 0;
    {
        vx::VantorixItApplication app(argc, argv);
        ApplicationEndTest tc;
        QTEST_SET_MAIN_SOURCE_PATH
        code = QTest::qExec(&tc, argc, argv);
        wrapper = tc.wrapper;
    }
    if (code == 0 && wrapper) {
        std::fprintf(stderr, "FAIL: the wrapper of the hidden window's start structure outlived the program's end\n");
        return 1;
    }
    return code;
}

#include "applicationend_test.moc"
