// Grammar references of a mapping run: the run maps with copies of its own
// of every open grammar its references reach (the document's own grammar
// too, when it refers to itself), so the window's thread edits those
// grammars while the run maps; once the run has ended its results show the
// open grammars' own structures, elements and masks while they have not
// changed in a way that needs a new mapping.  A reference never finds a
// grammar of the registry: a grammar closed before the run was queued is
// missing, a file that is no open grammar is read by the run alone.  The
// tests run under ThreadSanitizer (label "threaded"), which reports any
// read of an open grammar on the worker while the window's thread changes
// it.
#include "documentfixture.h"
#include "sessionof.h"

#include "catalogue/openedgrammarlist.h"
#include "document/referencedocument.h"
#include "mapping/mappingsession.h"
#include "messages/messagelist.h"

#include <sys/stat.h>
#include "platform/serialtaskqueue.h"
#include "platform/settings.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"
#include "elementnumber.h"
#include "gio_int.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "results.h"
#include "structure.h"
#include "structureelement.h"
#include "wykstring.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

using namespace vx;
using namespace vx::test;
using vx::document::ReferenceDocument;
using vx::mapping::MappingSession;
using Outcome = MappingSession::Outcome;

namespace {

QByteArray zelm(const QByteArray &grammar)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"1.0\">\n" + grammar + "\n</zelm>\n";
}

// Records of a one-byte number with a mask, to the end of the file: the
// work of a run that maps a few hundred KiB.
QByteArray innerGrammar(const QByteArray &uti)
{
    return zelm("<grammar name=\"Inner\" start=\"id:1\" uti=\"" + uti +
                "\">\n<structure name=\"Body\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
                "<structure name=\"Record\" id=\"2\" repeatmin=\"0\" repeatmax=\"unlimited\">\n"
                "<number name=\"Value\" id=\"3\" type=\"integer\" length=\"1\"><mask name=\"Low\" value=\"0x0F\"/>"
                "</number>\n</structure>\n</structure>\n</grammar>");
}

// A head byte with a mask, then the rest through a reference.
QByteArray outerGrammar(const QByteArray &reference)
{
    return zelm("<grammar name=\"Outer\" start=\"id:1\" uti=\"public.outer\">\n"
                "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
                "<number name=\"Head\" id=\"2\" type=\"integer\" length=\"1\"><mask name=\"High\" value=\"0xF0\"/>"
                "</number>\n<grammarref name=\"Rest\" id=\"3\" repeatmin=\"0\" " +
                reference + "/>\n</structure>\n</grammar>");
}

// 4,096 records, then itself again by file name, until the references nest
// too deep.
QByteArray selfGrammar(const QString &path)
{
    return zelm("<grammar name=\"Self\" start=\"id:1\">\n"
                "<structure name=\"Top\" id=\"1\" encoding=\"UTF-8\" endian=\"little\" signed=\"no\">\n"
                "<structure name=\"Record\" id=\"2\" repeatmin=\"0\" repeatmax=\"4096\">\n"
                "<number name=\"Value\" id=\"3\" type=\"integer\" length=\"1\"/>\n</structure>\n"
                "<grammarref name=\"Again\" id=\"4\" repeatmin=\"0\" filename=\"" +
                path.toUtf8() + "\"/>\n</structure>\n</grammar>");
}

HSTRUCTUREELEMENT elementAt(HSTRUCTURE hStructure, int index)
{
    HSTRUCTUREELEMENT h = nullptr;
    StructureQueryElementByIndex(hStructure, index, &h);
    return h;
}

HSTRUCTURE startOf(HGRAMMAR hGrammar)
{
    HSTRUCTURE h = nullptr;
    GrammarQueryStartNode(hGrammar, &h);
    return h;
}

// The number element of the records: Body > Record > Value.
HSTRUCTUREELEMENT recordValueOf(HGRAMMAR hGrammar)
{
    HSTRUCTURE hRecord = nullptr;
    StructureElementStructureQueryStructure(elementAt(startOf(hGrammar), 0), &hRecord);
    return elementAt(hRecord, 0);
}

HMASK maskOf(HSTRUCTUREELEMENT hElement)
{
    HMASK h = nullptr;
    StructureElementNumberQueryMaskByIndex(hElement, 0, &h);
    return h;
}

void setName(HSTRUCTUREELEMENT hElement, const char *name)
{
    HSTRING h = nullptr;
    QCOMPARE(StringCreateFromUtf8String(&h, nullptr, name), RC_SUCCESS);
    QCOMPARE(StructureElementSetName(hElement, h), RC_SUCCESS);
    StringDestroy(h);
}

void setGrammarDescription(HGRAMMAR hGrammar, const QByteArray &text)
{
    HSTRING h = nullptr;
    QCOMPARE(StringCreateFromUtf8String(&h, nullptr, text.constData()), RC_SUCCESS);
    QCOMPARE(GrammarSetDescription(hGrammar, h), RC_SUCCESS);
    StringDestroy(h);
}

int typeOf(HRESULT h)
{
    int type = RESULT_NONE_TYPE;
    ResultQueryType(h, &type);
    return type;
}

// The masks the mask results (children of element results) hand out, each
// once.
QSet<HMASK> masksOf(HRESULTS hResults)
{
    QSet<HMASK> masks;
    int count = 0;
    ResultsQueryResultCount(hResults, &count);
    for (int i = 0; i < count; ++i) {
        HRESULT h = nullptr;
        int children = 0;
        if (ResultsQueryResultByIndex(hResults, i, &h) != RC_SUCCESS ||
            ResultQueryChildCount(h, &children) != RC_SUCCESS)
            continue;
        for (int c = 0; c < children; ++c) {
            HRESULT hChild = nullptr;
            HMASK hMask = nullptr;
            if (ResultQueryChildByIndex(h, c, &hChild) == RC_SUCCESS && typeOf(hChild) == RESULT_MASK_TYPE &&
                ResultQueryMask(hChild, &hMask) == RC_SUCCESS)
                masks.insert(hMask);
        }
    }
    return masks;
}

QStringList messagesOf(MappingSession &session)
{
    QStringList texts;
    MessageList *messages = session.document() ? session.document()->messageList() : nullptr;
    for (qsizetype i = 0; messages != nullptr && i < messages->countOfMessages(); ++i)
        texts << messages->messageAt(i).message;
    return texts;
}

QByteArray fileBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 0x31);
    return bytes;
}

} // namespace

class GrammarReferencesTest : public QObject, public DocumentFixture {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        setUp();
        // The program's list of open grammars, which tells a copy whether
        // its original changed.
        m_list = std::make_unique<catalogue::OpenedGrammarList>(m_hManager, nullptr);
        useOpenedGrammars(m_list.get());
        Settings::shared().setValue(QStringLiteral("ParseAutomatically"), true);
    }
    void cleanup()
    {
        GioFaultSetFailAfter(GIO_SLOT_ALL, -1, 0);
        m_docs.clear();
        drainDeferredDeletes();
        m_list.reset();
        drainDeferredDeletes();
        tearDown();
    }
    void editsWhileRunsMapWithReferencedGrammars_data();
    void editsWhileRunsMapWithReferencedGrammars();
    void referencesFindOnlyTheRunsOwnGrammars_data();
    void referencesFindOnlyTheRunsOwnGrammars();
    void aDeletedElementIsNoLongerShown_data();
    void aDeletedElementIsNoLongerShown();

private:
    HGRAMMAR openGrammar(const QString &name, const QByteArray &text)
    {
        const QString path = writeFile(name, text);
        return path.isEmpty() ? nullptr : m_list->openGrammarFile(path);
    }
    std::unique_ptr<catalogue::OpenedGrammarList> m_list;
};

void GrammarReferencesTest::editsWhileRunsMapWithReferencedGrammars_data()
{
    QTest::addColumn<bool>("selfReference");
    QTest::newRow("another open grammar by type") << false;
    QTest::newRow("the document's grammar by its file") << true;
}

// The window's thread renames, re-describes and re-sizes the referenced
// grammar's records while runs map through them; each run maps to its end.
void GrammarReferencesTest::editsWhileRunsMapWithReferencedGrammars()
{
    QFETCH(bool, selfReference);
    HGRAMMAR hDocGrammar = nullptr;
    HGRAMMAR hEdited = nullptr;
    if (selfReference) {
        const QString path = m_dir->filePath(QStringLiteral("self.grammar"));
        hDocGrammar = openGrammar(QStringLiteral("self.grammar"), selfGrammar(path));
        hEdited = hDocGrammar;
    } else {
        hEdited = openGrammar(QStringLiteral("inner.grammar"), innerGrammar("public.inner"));
        hDocGrammar = openGrammar(QStringLiteral("outer.grammar"), outerGrammar("uti=\"public.inner\""));
    }
    QVERIFY(hDocGrammar != nullptr && hEdited != nullptr);
    ReferenceDocument *doc = open(writeFile(QStringLiteral("records.bin"), fileBytes(256 * 1024)));
    QVERIFY(doc != nullptr);
    MappingSession &session = *vx::test::sessionOf(*doc);
    doc->switchToGrammar(hDocGrammar, true);
    QVERIFY(session.inProgress());

    const HSTRUCTUREELEMENT hValue = recordValueOf(hEdited);
    QVERIFY(hValue != nullptr);
    for (int round = 0; round < 12; ++round) {
        // Edits of another grammar start no run: the test starts one.
        if (!session.inProgress())
            session.start(hDocGrammar);
        QVERIFY(session.inProgress());
        setName(hValue, QByteArray("Value ").append(QByteArray::number(round)).constData());
        QCOMPARE(StructureElementSetLength(hValue, round % 2 == 0 ? 2 : 1, nullptr, LENGTH_UNIT_BYTES), RC_SUCCESS);
        setGrammarDescription(hEdited, "round " + QByteArray::number(round));
        QCoreApplication::processEvents();
    }
    // The last run maps with the last edits.
    session.start(hDocGrammar);
    QTRY_VERIFY_WITH_TIMEOUT(!session.inProgress(), 600000);
    QCOMPARE(session.lastOutcome(), Outcome::Mapped);
    QTRY_COMPARE_WITH_TIMEOUT(doc->mappingQueue().pendingCount(), 0, 300000);

    // The results show the edited grammar's own element and mask.
    const QList<HRESULT> values = resultsOfElement(session.hResults(), hValue);
    QVERIFY(values.size() > 4096);
    QCOMPARE(resultName(values.first()), QStringLiteral("Value 11"));
    const QSet<HMASK> masks = masksOf(session.hResults());
    if (selfReference) {
        QVERIFY(masks.isEmpty());
    } else {
        QCOMPARE(masks, (QSet<HMASK>{maskOf(elementAt(startOf(hDocGrammar), 0)), maskOf(hValue)}));
    }
    // A new name needs a new mapping too (expressions may name the
    // element): the results show what they mapped with until a run maps
    // with it.  Only the document's own grammar maps again by itself, and
    // its run hands the old results (and `values`) on to be released.
    setName(hValue, "Renamed");
    QCOMPARE(session.inProgress(), selfReference);
    if (!selfReference) {
        QCOMPARE(resultName(values.first()), QStringLiteral("Value 11"));
        session.start(hDocGrammar);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!session.inProgress(), 600000);
    QCOMPARE(session.lastOutcome(), Outcome::Mapped);
    QTRY_COMPARE_WITH_TIMEOUT(doc->mappingQueue().pendingCount(), 0, 300000);
    const QList<HRESULT> renamed = resultsOfElement(session.hResults(), hValue);
    QVERIFY(renamed.size() > 4096);
    QCOMPARE(resultName(renamed.first()), QStringLiteral("Renamed"));
    QVERIFY(!m_docs.empty() && m_docs.back()->window() != nullptr);
    test::screenshot(m_docs.back()->window(), selfReference ? QStringLiteral("self-reference-mapped")
                                                            : QStringLiteral("referenced-grammar-mapped"));

    // A change that needs a new mapping: the results show what they mapped
    // with, no longer the edited grammar's objects.
    Settings::shared().setValue(QStringLiteral("ParseAutomatically"), false);
    QCOMPARE(StructureElementSetLength(hValue, 2, nullptr, LENGTH_UNIT_BYTES), RC_SUCCESS);
    QVERIFY(!session.inProgress());
    QVERIFY(resultsOfElement(session.hResults(), hValue).isEmpty());
    QCOMPARE(resultName(renamed.first()), QStringLiteral("Renamed"));
    QVERIFY(!masksOf(session.hResults()).contains(maskOf(hValue)));
}

void GrammarReferencesTest::referencesFindOnlyTheRunsOwnGrammars_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reference");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("innerMapped");
    QTest::addColumn<QString>("message");
    const QString none =
        QStringLiteral("No grammar found with file name '' / for UTI 'public.inner' / for file extension ''");
    QTest::newRow("closed before the run is queued")
        << "closedBefore" << QByteArray("uti=\"public.inner\"") << int(Outcome::Mapped) << false << none;
    QTest::newRow("closed while the run is queued")
        << "closedWhileQueued" << QByteArray("uti=\"public.inner\"") << int(Outcome::Mapped) << true << QString();
    QTest::newRow("a file no window holds") << "fileOnly" << QByteArray() << int(Outcome::Mapped) << true << QString();
    QTest::newRow("two grammars referring to each other")
        << "cycle" << QByteArray("uti=\"public.inner\"") << -1 << true
        << QStringLiteral("grammars nested more than 32 deep");
    QTest::newRow("a referenced grammar whose file form fails to write")
        << "unwritable" << QByteArray("uti=\"public.inner\"") << int(Outcome::CoreError) << false << QString();
    // A FIFO where the referenced file should be: refused at once (the run
    // waited in open() for ever), with a message naming it.
    QTest::newRow("a reference naming a FIFO")
        << "fifo" << QByteArray() << int(Outcome::CoreError) << false
        << QStringLiteral("Grammar reference of element 'Rest' not mapped - grammar file '%1' could not be read (not a "
                          "regular file)");
}

void GrammarReferencesTest::referencesFindOnlyTheRunsOwnGrammars()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reference);
    QFETCH(int, outcome);
    QFETCH(bool, innerMapped);
    QFETCH(QString, message);

    QByteArray inner = innerGrammar("public.inner");
    // Two records, then back to the document's grammar by its type.
    if (kind == QLatin1String("cycle"))
        inner.replace("repeatmax=\"unlimited\"", "repeatmax=\"2\"")
            .replace("</number>\n</structure>", "</number>\n</structure>\n"
                                                "<grammarref name=\"Back\" repeatmin=\"0\" uti=\"public.outer\"/>");
    const QString innerPath = writeFile(QStringLiteral("inner.grammar"), inner);
    if (kind == QLatin1String("fileOnly"))
        reference = "filename=\"" + innerPath.toUtf8() + "\"";
    if (kind == QLatin1String("fifo")) {
        const QString fifo = QFileInfo(innerPath).absolutePath() + QStringLiteral("/pipe.grammar");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        reference = "filename=\"" + fifo.toUtf8() + "\"";
        message = message.arg(fifo);
    }
    // The document's grammar is opened first, the referenced one after it.
    HGRAMMAR hDocGrammar = openGrammar(QStringLiteral("outer.grammar"), outerGrammar(reference));
    HGRAMMAR hInner = kind == QLatin1String("fileOnly") || kind == QLatin1String("fifo") ? nullptr : m_list->openGrammarFile(innerPath);
    QVERIFY(hDocGrammar != nullptr);
    if (kind == QLatin1String("closedBefore"))
        m_list->removeGrammar(hInner);
    int registered = 0;
    QCOMPARE(GrammarManagerQueryGrammarCount(m_hManager, &registered), RC_SUCCESS);

    ReferenceDocument *doc = open(writeFile(QStringLiteral("records.bin"), fileBytes(4096)));
    QVERIFY(doc != nullptr);
    MappingSession &session = *vx::test::sessionOf(*doc);
    // The second file form the run writes (the referenced grammar's) cannot
    // be made.
    if (kind == QLatin1String("unwritable"))
        GioFaultSetFailAfter(GIO_SLOT_CREATE, 1, 0);
    doc->switchToGrammar(hDocGrammar, true);
    GioFaultSetFailAfter(GIO_SLOT_ALL, -1, 0);
    if (kind == QLatin1String("closedWhileQueued"))
        m_list->removeGrammar(hInner);
    QTRY_VERIFY_WITH_TIMEOUT(!session.inProgress(), 60000);
    if (outcome >= 0)
        QCOMPARE(int(session.lastOutcome()), outcome);
    else
        QVERIFY(session.lastOutcome() != Outcome::CoreError && session.lastOutcome() != Outcome::Cancelled);
    if (!message.isEmpty()) {
        const QStringList texts = messagesOf(session);
        QVERIFY2(std::any_of(texts.cbegin(), texts.cend(), [&](const QString &t) { return t.contains(message); }),
                 qPrintable(texts.join(QLatin1Char('\n'))));
    }
    if (kind == QLatin1String("fifo")) {
        QVERIFY(!m_docs.empty() && m_docs.back()->window() != nullptr);
        test::screenshot(m_docs.back()->window(), QStringLiteral("reference-fifo"));
    }
    if (session.lastOutcome() == Outcome::Mapped) {
        // The records of the referenced grammar were mapped, by name.
        int records = 0;
        int count = 0;
        ResultsQueryResultCount(session.hResults(), &count);
        for (int i = 0; i < count; ++i) {
            HRESULT h = nullptr;
            if (ResultsQueryResultByIndex(session.hResults(), i, &h) == RC_SUCCESS &&
                typeOf(h) == RESULT_STRUCTURE_ELEMENT_TYPE && resultName(h) == QLatin1String("Value"))
                ++records;
        }
        QCOMPARE(records > 0, innerMapped);
        QVERIFY(!m_docs.empty() && m_docs.back()->window() != nullptr);
        test::screenshot(m_docs.back()->window(), QStringLiteral("reference-") + kind);
    }
    // The run read nothing into the registry.
    int after = -1;
    QCOMPARE(GrammarManagerQueryGrammarCount(m_hManager, &after), RC_SUCCESS);
    QCOMPARE(after, kind == QLatin1String("closedWhileQueued") ? registered - 1 : registered);
    QTRY_COMPARE_WITH_TIMEOUT(doc->mappingQueue().pendingCount(), 0, 300000);
}

void GrammarReferencesTest::aDeletedElementIsNoLongerShown_data()
{
    QTest::addColumn<bool>("automatically");
    QTest::newRow("the deletion starts the next run") << true;
    QTest::newRow("the user starts the next run") << false;
}

// An edit that deletes an element the results stood for: until the next
// run replaces them, the results show the copy's element the run mapped
// with, never the deleted one (the outline reads them as the next run
// starts).
void GrammarReferencesTest::aDeletedElementIsNoLongerShown()
{
    QFETCH(bool, automatically);
    QByteArray text = innerGrammar("public.inner");
    text.replace("</number>\n</structure>",
                 "</number>\n<number name=\"Next\" id=\"4\" type=\"integer\" length=\"1\"/>\n</structure>");
    HGRAMMAR hGrammar = openGrammar(QStringLiteral("records.grammar"), text);
    QVERIFY(hGrammar != nullptr);
    ReferenceDocument *doc = open(writeFile(QStringLiteral("records.bin"), fileBytes(64 * 1024)));
    QVERIFY(doc != nullptr);
    MappingSession &session = *vx::test::sessionOf(*doc);
    doc->switchToGrammar(hGrammar, true);
    QTRY_VERIFY_WITH_TIMEOUT(!session.inProgress(), 60000);
    QCOMPARE(session.lastOutcome(), Outcome::Mapped);
    QTRY_COMPARE_WITH_TIMEOUT(doc->mappingQueue().pendingCount(), 0, 300000);

    // Looked up once, so the original is known to the results.
    const HSTRUCTUREELEMENT hValue = recordValueOf(hGrammar);
    const QList<HRESULT> values = resultsOfElement(session.hResults(), hValue);
    QVERIFY(values.size() > 1000);
    HSTRUCTURE hRecord = nullptr;
    QCOMPARE(StructureElementQueryEnclosingStructure(hValue, &hRecord), RC_SUCCESS);

    // What the results hand out when the next run starts.
    QList<HRESULT> shownAtStart;
    HGRAMMAR hShownGrammar = nullptr;
    QString nameAtStart;
    bool started = false;
    connect(&session, &MappingSession::runStarting, this, [&] {
        started = true;
        shownAtStart = resultsOfElement(session.hResults(), hValue);
        HSTRUCTUREELEMENT hShown = nullptr;
        if (ResultQueryStructureElement(values.first(), &hShown, nullptr, nullptr) == RC_SUCCESS && hShown)
            StructureElementQueryGrammar(hShown, &hShownGrammar);
        nameAtStart = resultName(values.first());
    });
    Settings::shared().setValue(QStringLiteral("ParseAutomatically"), automatically);
    BOOL found = FALSE;
    QCOMPARE(StructureDeleteElement(hRecord, hValue, &found), RC_SUCCESS);
    QVERIFY(found);
    QCOMPARE(session.inProgress(), automatically);
    if (!automatically) {
        QVERIFY(resultsOfElement(session.hResults(), hValue).isEmpty());
        doc->parse();
    }
    QVERIFY(started);
    QVERIFY(shownAtStart.isEmpty());
    QVERIFY(hShownGrammar != nullptr && hShownGrammar != hGrammar);
    QCOMPARE(nameAtStart, QStringLiteral("Value"));

    QTRY_VERIFY_WITH_TIMEOUT(!session.inProgress(), 60000);
    QCOMPARE(session.lastOutcome(), Outcome::Mapped);
    QTRY_COMPARE_WITH_TIMEOUT(doc->mappingQueue().pendingCount(), 0, 300000);
}

VX_GUI_TEST_MAIN(GrammarReferencesTest)
#include "grammarreferences_test.moc"
