// The document's code page: a new one re-draws the text column of its hex
// view, becomes the user default "encoding" and, through the default, the
// code page of every other open document; typing text then writes bytes of
// the new code page.  Real files, real windows, offscreen.

#include "documentfixture.h"

#include <QSignalSpy>

#include "byteview.h"
#include "document/referencedocument.h"
#include "hexview/hexview.h"
#include "platform/settings.h"
#include "selection/selectioncontroller.h"
#include "window/documentwindow.h"

using namespace vx;
using namespace vx::document;
using namespace vx::test;

namespace {

// The characters of line 0 (what follows the hex pairs).
QString charsOfFirstLine(const HexView &view, int count)
{
    return view.lineText(0).right(count);
}

} // namespace

class CurrentEncodingTest : public QObject {
    Q_OBJECT
    DocumentFixture m_fx;
    NoMappingRunner m_runner;

private Q_SLOTS:
    void init() { m_fx.setUp(&m_runner); }
    void cleanup() { m_fx.tearDown(); }

    void textColumnFollowsTheCodePage_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("shown");
        // C4 E4 41 in each: Latin-1, Greek, Cyrillic, the PC's code page.
        QTest::newRow("latin-1") << QStringLiteral("ISO-8859-1") << QStringLiteral(u"Ää A");
        QTest::newRow("greek") << QStringLiteral("ISO-8859-7") << QStringLiteral(u"Δδ A");
        QTest::newRow("cyrillic") << QStringLiteral("ISO-8859-5") << QStringLiteral(u"Фф A");
        QTest::newRow("pc") << QStringLiteral("IBM437") << QStringLiteral(u"─Σ A");
    }
    void textColumnFollowsTheCodePage()
    {
        QFETCH(QString, encoding);
        QFETCH(QString, shown);
        const QString path = m_fx.writeFile(QStringLiteral("bytes.bin"), QByteArray("\xC4\xE4 A", 4));
        ReferenceDocument *doc = m_fx.open(path);
        QVERIFY(doc);
        HexView *view = m_fx.window(doc)->hexView();
        QCOMPARE(doc->currentEncoding(), QStringLiteral("ISO-8859-1"));
        QSignalSpy changed(doc, &ReferenceDocument::currentEncodingChanged);

        doc->setCurrentEncoding(encoding);
        QCOMPARE(doc->currentEncoding(), encoding);
        QCOMPARE(view->currentEncoding(), encoding);
        QCOMPARE(charsOfFirstLine(*view, 4), shown);
        QCOMPARE(Settings::shared().value(QStringLiteral("encoding")).toString(), encoding);
        // Only a change is told.
        QCOMPARE(changed.size(), encoding == QStringLiteral("ISO-8859-1") ? 0 : 1);
        doc->setCurrentEncoding(encoding);
        doc->setCurrentEncoding(QString());
        QCOMPARE(changed.size(), encoding == QStringLiteral("ISO-8859-1") ? 0 : 1);
        screenshot(m_fx.window(doc), QStringLiteral("text-column-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    // The default is the application's code page: one document's choice,
    // or a new default from elsewhere, reaches every open document.
    void everyDocumentFollowsTheDefault()
    {
        const QString a = m_fx.writeFile(QStringLiteral("a.bin"), QByteArray("\xE4", 1));
        const QString b = m_fx.writeFile(QStringLiteral("b.bin"), QByteArray("\xE4", 1));
        ReferenceDocument *first = m_fx.open(a);
        ReferenceDocument *second = m_fx.open(b);
        QVERIFY(first && second);
        first->setCurrentEncoding(QStringLiteral("ISO-8859-7"));
        QCOMPARE(second->currentEncoding(), QStringLiteral("ISO-8859-7"));
        QCOMPARE(charsOfFirstLine(*m_fx.window(second)->hexView(), 1), QStringLiteral(u"δ"));

        Settings::shared().setValue(QStringLiteral("encoding"), QStringLiteral("ISO-8859-5"));
        QCOMPARE(first->currentEncoding(), QStringLiteral("ISO-8859-5"));
        QCOMPARE(second->currentEncoding(), QStringLiteral("ISO-8859-5"));
        QCOMPARE(charsOfFirstLine(*m_fx.window(first)->hexView(), 1), QStringLiteral(u"ф"));
    }

    // Typed text is written in the code page the column shows.
    void typingWritesTheNewCodePage()
    {
        const QString path = m_fx.writeFile(QStringLiteral("t.bin"), QByteArray("xy", 2));
        ReferenceDocument *doc = m_fx.open(path);
        QVERIFY(doc);
        HexView *view = m_fx.window(doc)->hexView();
        doc->setCurrentEncoding(QStringLiteral("ISO-8859-7"));
        view->setEditingText(true);
        doc->selectionController()->gotoPosition(0);
        view->setFocus();
        // A key that is not on an ASCII keyboard, as an input method sends it.
        QTest::sendKeyEvent(QTest::Click, view, Qt::Key_unknown, QStringLiteral(u"δ"), Qt::NoModifier);
        HBYTEVIEW hView = nullptr;
        QCOMPARE(ByteViewCreate(&hView, doc->hByteArray()), RC_SUCCESS);
        const BYTEARRAYRANGE range{0, 1};
        const BYTE *p = nullptr;
        QCOMPARE(ByteViewAccess(hView, &range, &p), RC_SUCCESS);
        const int byte = p[0];
        ByteViewDestroy(hView);
        QCOMPARE(byte, 0xE4);
    }
};

VX_GUI_TEST_MAIN(CurrentEncodingTest)
#include "currentencoding_test.moc"
