// A run that fails while its grammar is being edited, in the program's own
// application object with real files: with the grammar's window on the
// screen the document keeps the grammar (the pop-up, the outline with what
// was mapped up to the failure, the selection) and the next edit maps
// again; with no window the failure drops the grammar as before.
#include "guitest.h"
#include "sessionof.h"
#include "openwindow.h"
#include "documentfixture.h"
#include "programdocuments.h"

#include <QComboBox>
#include <QFile>

#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "document/referencedocument.h"
#include "grammar/structureelementnode.h"
#include "grammar/structurenode.h"
#include "lifecycle/vantorixitapplication.h"
#include "lifecycle/vantorixitapplicationdelegate.h"
#include "mapping/mappingsession.h"
#include "messages/messagelist.h"
#include "messages/messagetablemodel.h"
#include "platform/settings.h"
#include "selection/selectioncontroller.h"
#include "window/documentcontroller.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"
#include "window/grammardocument.h"
#include "window/grammarwindow.h"

#include <grammar.h>
#include <results.h>
#include <structure.h>

using namespace vx;
using vx::mapping::MappingSession;
using vx::window::GrammarWindow;
using Outcome = MappingSession::Outcome;

namespace {

using vx::test::writeFileAt;

using test::hasMessage;

// A size byte, a two-byte head, a body of Size - 8 bytes and the rest.
const QByteArray kSized = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Sized" start="id:1" fileextension="szd">
        <structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
            <number name="Size" id="2" type="integer" length="1"/>
            <binary name="Head" id="3" length="2"/>
            <binary name="Body" id="4" length="Size - 8"/>
            <binary name="Rest" id="5"/>
        </structure>
    </grammar>
</zelm>
)";

} // namespace

class EditedGrammarTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void aFailedRunKeepsAGrammarBeingEdited_data();
    void aFailedRunKeepsAGrammarBeingEdited();

private:
    bool waitForRun(int runsBefore);

    std::unique_ptr<test::ProgramScope> m_program;
    MappingSession *m_session = nullptr;
};

void EditedGrammarTest::init()
{
    m_program = std::make_unique<test::ProgramScope>();
    Settings::shared().setValue(QStringLiteral("ParseAutomatically"), true);
    Settings::shared().setValue(QStringLiteral("SuggestGrammars"), false);
}

void EditedGrammarTest::cleanup()
{
    m_session = nullptr;
    m_program.reset();
}

bool EditedGrammarTest::waitForRun(int runsBefore)
{
    return QTest::qWaitFor([&] { return m_session->finishedRuns() > runsBefore && !m_session->inProgress(); },
                           20000);
}

void EditedGrammarTest::aFailedRunKeepsAGrammarBeingEdited_data()
{
    QTest::addColumn<bool>("windowShown");
    QTest::newRow("grammar window open") << true;
    QTest::newRow("grammar window hidden") << false;
}

void EditedGrammarTest::aFailedRunKeepsAGrammarBeingEdited()
{
    QFETCH(bool, windowShown);
    const QString grammarPath = writeFileAt(m_program->root() + QStringLiteral("/sized.grammar"), kSized);
    QByteArray bytes(32, '\x55');
    bytes[0] = 16; // a body of 8 bytes
    const QString file = writeFileAt(m_program->root() + QStringLiteral("/data.szd"), bytes);
    QVERIFY(!grammarPath.isEmpty() && !file.isEmpty());
    const test::GrammarAndDocument opened = test::openGrammarAndDocument(grammarPath, file);
    QVERIFY(opened.window != nullptr);
    GrammarWindow *grammarWindow = opened.grammarWindow;
    document::ReferenceDocument *doc = opened.doc;
    window::DocumentWindow *w = opened.window;
    m_session = vx::test::sessionOf(*doc);
    int before = m_session->finishedRuns();
    doc->useGrammar(0);
    QVERIFY(waitForRun(before));
    QCOMPARE(m_session->lastOutcome(), Outcome::Mapped);
    HGRAMMAR hGrammar = grammarWindow->hGrammar();
    QCOMPARE(doc->hGrammar(), hGrammar);
    if (!windowShown) {
        grammarWindow->hide();
        QVERIFY(!grammarWindow->isVisible());
    }

    HSTRUCTURE hTop = nullptr;
    QCOMPARE(GrammarQueryStartNode(hGrammar, &hTop), RC_SUCCESS);
    QPointer<grammar::StructureNode> top = grammar::StructureNode::forHandle(hTop);
    QVERIFY(top);
    auto *size = qobject_cast<grammar::StructureElementNode *>(top->objectInChildrenAtIndex(0));
    auto *body = qobject_cast<grammar::StructureElementNode *>(top->objectInChildrenAtIndex(2));
    QVERIFY(size != nullptr && body != nullptr);
    QCOMPARE(body->name(), QStringLiteral("Body"));

    // Bytes 3 to 6 selected; an edit that makes the body's size negative.
    SelectionController *selection = doc->selectionController();
    selection->mouseDownAtPosition(3, false);
    selection->mouseDraggedToPosition(6);
    const QList<ByteRange> chosen = selection->ranges();
    QVERIFY(!chosen.isEmpty());
    before = m_session->finishedRuns();
    body->set(vx::grammar::Prop::Length, QStringLiteral("Size - 100"));
    QVERIFY(waitForRun(before));
    QCOMPARE(m_session->lastOutcome(), Outcome::Failed);
    // The message says why, in the element's own unit.
    QVERIFY(hasMessage(doc->messageList(),
                       QStringLiteral("Negative binary size value '-84' is invalid - element 'Body'")));
    if (!windowShown) {
        // No one edits the grammar: the failure lets go of it.
        QCOMPARE(doc->hGrammar(), HGRAMMAR(nullptr));
        QCOMPARE(w->grammarPopUpButton()->currentIndex(), 0);
        QVERIFY(m_session->hResults() == nullptr);
        return;
    }
    QCOMPARE(doc->hGrammar(), hGrammar);
    QCOMPARE(w->grammarPopUpButton()->currentText(), QStringLiteral("Sized"));
    // The outline shows what the run left (here none: the one structure
    // failed as a whole), and stays out.
    QVERIFY(m_session->hResults() != nullptr);
    QVERIFY(doc->resultsVisible());
    QCOMPARE(selection->ranges(), chosen);
    // The message window lists why.
    MessageList *messages = doc->messageList();
    QTRY_VERIFY(messages->model() != nullptr && messages->model()->rowCount() > 0);
    QTest::qWait(50);
    test::screenshot(w, QStringLiteral("failed-run-keeps-the-grammar"));

    // The next edit maps again.
    before = m_session->finishedRuns();
    body->set(vx::grammar::Prop::Length, QStringLiteral("Size - 8"));
    QVERIFY(waitForRun(before));
    QCOMPARE(m_session->lastOutcome(), Outcome::Mapped);
    QCOMPARE(doc->hGrammar(), hGrammar);
    QCOMPARE(int(test::resultsOfElement(m_session->hResults(), body->elementHandle()).size()), 1);
    test::screenshot(w, QStringLiteral("mapped-again-after-the-edit"));
}

VX_GUI_TEST_MAIN(EditedGrammarTest)
#include "editedgrammar_test.moc"
