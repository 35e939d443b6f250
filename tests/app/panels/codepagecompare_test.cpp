// The code-page comparison of a document: a row per code page with the
// bytes decoded there and the text encoded there, the linked hex and text
// fields and which one stays when the code page changes, the colours of
// the detection's confidence, double-clicking a code page to make it the
// program's (and the document's text column following), opening from the
// hex view's context menu with the selected bytes, and the window's names.
// Real files, real windows, offscreen.

#include "documentfixture.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>

#include "actions/windowactions.h"
#include "document/referencedocument.h"
#include "hexview/hexeditor.h"
#include "hexview/hexview.h"
#include "panels/codepagecompare.h"
#include "platform/settings.h"
#include "selection/selectioncontroller.h"
#include "window/documentpanels.h"
#include "window/documentwindow.h"

using namespace vx;
using namespace vx::document;
using namespace vx::panels;
using namespace vx::test;

namespace {

const QString kLatin1 = QStringLiteral("ISO-8859-1");
const QString kGreek = QStringLiteral("ISO-8859-7");
const QString kEbcdic = QStringLiteral("IBM037");

int rowOf(const CodepageCompareModel &model, const QString &encoding)
{
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.encodingAt(row) == encoding)
            return row;
    return -1;
}

} // namespace

class CodepageCompareTest : public QObject {
    Q_OBJECT
    DocumentFixture m_fx;
    NoMappingRunner m_runner;

    // Opens the bytes, selects the first `selected` of them and opens the
    // comparison from the hex view's context menu.
    CodepageCompareDialog *dialogFor(const QByteArray &bytes, int selected, ReferenceDocument **docOut = nullptr)
    {
        ReferenceDocument *doc = m_fx.open(m_fx.writeFile(QStringLiteral("text.bin"), bytes));
        if (doc == nullptr)
            return nullptr;
        if (docOut != nullptr)
            *docOut = doc;
        window::DocumentWindow *w = m_fx.window(doc);
        SelectionController *s = doc->selectionController();
        s->gotoPosition(0);
        // Overwrite mode: the caret's byte is selected.
        for (int i = 1; i < selected; ++i)
            s->move(MoveAction::NextChar, SelectAction::Extend);
        HexView *view = w->hexView();
        std::unique_ptr<QMenu> menu(view->editor()->menuForPosition(view->pointForByte(0, false).toPoint()));
        QAction *compare = menu->findChild<QAction *>(QStringLiteral("showCodepageCompareDialog"));
        if (compare == nullptr)
            return nullptr;
        compare->trigger();
        return w->panels()->codepageCompareDialog();
    }

private Q_SLOTS:
    void init() { m_fx.setUp(&m_runner); }
    void cleanup() { m_fx.tearDown(); }

    void codePagesAreListed()
    {
        CodepageCompareModel model;
        QVERIFY(model.rowCount() > 20);
        QStringList all;
        for (int row = 0; row < model.rowCount(); ++row)
            all << model.encodingAt(row);
        for (const QString &name : {kLatin1, kGreek, kEbcdic})
            QVERIFY2(rowOf(model, name) >= 0, qPrintable(name + QLatin1Char(' ') + all.join(QLatin1Char(','))));
    }

    // Every request hands over the bytes selected then: with none selected
    // (insert mode, a caret between bytes) the last request's bytes go.
    void requestWithoutSelectionClearsTheBytes()
    {
        ReferenceDocument *doc = nullptr;
        CodepageCompareDialog *dialog = dialogFor(QByteArray("Hello, world"), 5, &doc);
        QVERIFY(dialog);
        QCOMPARE(dialog->model()->hexValue(), QStringLiteral("48656C6C6F"));
        SelectionController *s = doc->selectionController();
        s->setInsertMode(true);
        s->gotoPosition(3);
        window::DocumentWindow *w = m_fx.window(doc);
        QVERIFY(w->hexView()->editor()->selectionDataWithMaxLength(128).isEmpty());
        w->panels()->actions()->showCodepageCompareDialog()->trigger();
        QCOMPARE(w->panels()->codepageCompareDialog(), dialog);
        QCOMPARE(dialog->model()->hexValue(), QString());
        QCOMPARE(dialog->model()->stringValue(), QString());
        QCOMPARE(dialog->hexField()->text(), QString());
        QCOMPARE(dialog->textField()->text(), QString());
        QCOMPARE(dialog->model()->textRepresentation(kGreek), QString());
        screenshot(dialog, QStringLiteral("no selection"));
        // A selection again: its bytes.
        s->setInsertMode(false);
        s->gotoPosition(7);
        w->panels()->actions()->showCodepageCompareDialog()->trigger();
        QCOMPARE(dialog->model()->hexValue(), QStringLiteral("77"));
    }

    // The bytes of "Hello" read as Hello where the code page agrees with
    // ASCII, as something else in EBCDIC.
    void helloInEveryCodePage()
    {
        CodepageCompareDialog *dialog = dialogFor(QByteArray("Hello, world"), 5);
        QVERIFY(dialog);
        CodepageCompareModel *model = dialog->model();
        QCOMPARE(model->currentEncoding(), kLatin1);
        QCOMPARE(model->hexValue(), QStringLiteral("48656C6C6F"));
        QCOMPARE(model->stringValue(), QStringLiteral("Hello"));
        QCOMPARE(dialog->hexField()->text(), QStringLiteral("48656C6C6F"));
        QCOMPARE(dialog->textField()->text(), QStringLiteral("Hello"));
        QCOMPARE(model->textRepresentation(kGreek), QStringLiteral("Hello"));
        QVERIFY(model->textRepresentation(kEbcdic) != QStringLiteral("Hello"));
        QCOMPARE(model->hexRepresentation(kGreek), QStringLiteral("48656C6C6F"));
        QCOMPARE(model->hexRepresentation(kEbcdic), QStringLiteral("C885939396"));
        // Each row is coloured by its confidence.
        for (const QString &name : {kLatin1, kGreek, kEbcdic}) {
            const QModelIndex index = model->index(rowOf(*model, name), CodepageCompareModel::Text);
            QCOMPARE(index.data(Qt::ForegroundRole).value<QColor>(),
                     CodepageCompareModel::confidenceColor(model->confidence(name)));
        }
        QVERIFY(dialog->isVisible());
        screenshot(dialog, QStringLiteral("hello"));
    }

    void confidenceColours_data()
    {
        QTest::addColumn<float>("confidence");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("0 red") << 0.0f << QColor::fromRgbF(1, 0, 0);
        QTest::newRow("100 green") << 100.0f << QColor::fromRgbF(0, 1, 0);
        QTest::newRow("50 half") << 50.0f << QColor::fromRgbF(0.5f, 0.5f, 0);
    }
    void confidenceColours()
    {
        QFETCH(float, confidence);
        QFETCH(QColor, colour);
        QCOMPARE(CodepageCompareModel::confidenceColor(confidence), colour);
    }

    // Typed text is encoded in every code page; one that lacks a letter
    // gives that row no hex.
    void typedTextIsEncodedEverywhere()
    {
        CodepageCompareDialog *dialog = dialogFor(QByteArray("abc"), 0);
        QVERIFY(dialog);
        QLineEdit *text = dialog->textField();
        text->setFocus();
        text->selectAll();
        // A key that is not on an ASCII keyboard, as an input method sends it.
        QTest::sendKeyEvent(QTest::Click, text, Qt::Key_unknown, QStringLiteral(u"é"), Qt::NoModifier);
        CodepageCompareModel *model = dialog->model();
        QCOMPARE(model->stringValue(), QStringLiteral(u"é"));
        QCOMPARE(model->hexValue(), QStringLiteral("E9"));
        QCOMPARE(dialog->hexField()->text(), QStringLiteral("E9"));
        QCOMPARE(model->lastChange(), int(CodepageCompareModel::TextField));
        QCOMPARE(model->hexRepresentation(kLatin1), QStringLiteral("E9"));
        QVERIFY(model->hexRepresentation(kGreek).isEmpty());
        screenshot(dialog, QStringLiteral("typed-text"));
    }

    // The field edited last stays when the code page changes.
    void codePageChangeKeepsTheLastEdit()
    {
        CodepageCompareModel model;
        model.setCurrentEncoding(kLatin1);
        model.setHexValue(QStringLiteral("E4"));
        QCOMPARE(model.stringValue(), QStringLiteral(u"ä"));
        model.setCurrentEncoding(kGreek);
        QCOMPARE(model.hexValue(), QStringLiteral("E4"));
        QCOMPARE(model.stringValue(), QStringLiteral(u"δ"));

        model.setStringValue(QStringLiteral(u"δ"));
        QCOMPARE(model.hexValue(), QStringLiteral("E4"));
        model.setCurrentEncoding(kEbcdic);
        QCOMPARE(model.stringValue(), QStringLiteral(u"δ"));
        QVERIFY(model.hexValue().isEmpty()); // EBCDIC has no δ
        model.setCurrentEncoding(kGreek);
        QCOMPARE(model.stringValue(), QStringLiteral(u"δ"));
        QCOMPARE(model.hexValue(), QStringLiteral("E4"));
    }

    void hexWithoutAsciiForm()
    {
        CodepageCompareModel model;
        model.setCurrentEncoding(kLatin1);
        model.setHexValue(QStringLiteral(u"4é"));
        QCOMPARE(model.stringValue(), QStringLiteral("<conversion error>"));
        QCOMPARE(model.textRepresentation(kGreek), QStringLiteral("<conversion error>"));
        // A last single digit is dropped.
        model.setHexValue(QStringLiteral("414"));
        QCOMPARE(model.stringValue(), QStringLiteral("A"));
    }

    // A double click makes the code page the program's: the document's
    // text column shows it; without a selected row nothing changes.
    void doubleClickChoosesTheCodePage()
    {
        ReferenceDocument *doc = nullptr;
        CodepageCompareDialog *dialog = dialogFor(QByteArray("\xE4\xE4", 2), 1, &doc);
        QVERIFY(dialog);
        dialog->encodingDoubleClicked();
        QCOMPARE(doc->currentEncoding(), kLatin1);

        QTableView *table = dialog->table();
        const int row = rowOf(*dialog->model(), kGreek);
        QVERIFY(row >= 0);
        QModelIndex index;
        for (int r = 0; r < table->model()->rowCount(); ++r)
            if (table->model()->index(r, 0).data().toString() == kGreek)
                index = table->model()->index(r, CodepageCompareModel::Text);
        QVERIFY(index.isValid());
        QCOMPARE(index.data().toString(), QStringLiteral(u"δ"));
        table->scrollTo(index);
        table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Q_EMIT table->doubleClicked(index);
        QCOMPARE(Settings::shared().value(QStringLiteral("encoding")).toString(), kGreek);
        QCOMPARE(doc->currentEncoding(), kGreek);
        QCOMPARE(m_fx.window(doc)->hexView()->currentEncoding(), kGreek);
        QVERIFY(m_fx.window(doc)->hexView()->lineText(0).endsWith(QStringLiteral(u"δδ")));
        // The dialog follows the document: the hex stays, the text changes.
        QCOMPARE(dialog->model()->currentEncoding(), kGreek);
        QCOMPARE(dialog->model()->hexValue(), QStringLiteral("E4"));
        QCOMPARE(dialog->textField()->text(), QStringLiteral(u"δ"));
        screenshot(dialog, QStringLiteral("greek-chosen"));
    }

    void namesAndClosing()
    {
        CodepageCompareDialog *dialog = dialogFor(QByteArray("Hello"), 2);
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("CodepageCompareDialog"));
        QVERIFY(dialog->windowFlags() & Qt::Tool);
        const QStringList missing = missingAccessibleNames(dialog);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
        QPointer<CodepageCompareDialog> watched(dialog);
        m_fx.m_docs.clear();
        drainDeferredDeletes();
        QVERIFY(watched.isNull());
    }
};

VX_CORE_TEST_MAIN(CodepageCompareTest)
#include "codepagecompare_test.moc"
