// The grammar information sheet "GrammarInfo" over real grammar windows and
// the real core: it opens by itself on a new grammar's window and from the
// Grammar menu, OK is offered only with a name and a start structure, the
// type fields fill one another as typed, OK writes the header and tells
// the binary documents, Cancel on a new grammar closes it, and odd input
// (huge texts, odd type fields, hostile addresses) goes in as typed.

#include "grammarwindows.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "actions/grammardocumentactions.h"
#include "platform/notificationhub.h"
#include "platform/settings.h"
#include "platform/urlopener.h"
#include "text/stringbridge.h"
#include "window/grammaractions.h"
#include "window/grammardocument.h"
#include "window/grammarinfosheet.h"
#include "window/grammarwindow.h"

#include <grammar.h>
#include <structure.h>

using namespace vx;
using vx::window::GrammarInfoSheet;
using vx::window::GrammarWindow;

namespace {

template <typename W>
W *field(QWidget *sheet, const char *name)
{
    return sheet->findChild<W *>(QString::fromLatin1(name));
}

// Types into a field as the user does (each key edits the text).
void type(QWidget *sheet, const char *name, const QString &typed)
{
    auto *edit = field<QLineEdit>(sheet, name);
    QVERIFY2(edit != nullptr, name);
    edit->setFocus();
    edit->selectAll();
    if (typed.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    // Key by key, with characters no key of the test's keyboard has.
    for (const QChar c : typed) {
        QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// A new grammar's window with its sheet, opened by itself.
GrammarWindow *newGrammarWithSheet(GrammarInfoSheet **sheet)
{
    GrammarWindow *w = GrammarWindow::showNew();
    if (!QTest::qWaitForWindowActive(w))
        return nullptr;
    if (!QTest::qWaitFor([w] { return w->commands()->hasInfoSheet() && w->commands()->infoSheet()->isVisible(); }))
        return nullptr;
    *sheet = w->commands()->infoSheet();
    return w;
}

// A new grammar's window taken as one read from a file, with its sheet
// opened from the Grammar menu.
GrammarInfoSheet *sheetFromTheMenu(GrammarWindow **window)
{
    GrammarWindow *w = GrammarWindow::showNew();
    w->document()->clearNewDocument();
    w->grammarActions()->showGrammarInfo()->trigger();
    *window = w;
    return w->commands()->infoSheet();
}

} // namespace

class GrammarInfoSheetTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void opensOnANewGrammarAndWritesItsHeader();
    void cancelOnANewGrammarClosesIt();
    void existingGrammarFromTheMenu();
    void okNeedsNameAndStartStructure_data();
    void okNeedsNameAndStartStructure();
    void typeFieldsFillOneAnother_data();
    void typeFieldsFillOneAnother();
    void unsetFieldsKeepTheirLastText();
    void ownAddressesAreOffered();
    void oddInputGoesInAsTyped();
};

void GrammarInfoSheetTest::cleanup()
{
    test::closeGrammarWindows();
}

void GrammarInfoSheetTest::opensOnANewGrammarAndWritesItsHeader()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    int nameNotices = 0;
    QObject observer;
    NotificationHub::shared().observe(QString::fromLatin1(notice::GrammarNameChanged), nullptr, &observer,
                                      [&](const Notice &) { ++nameNotices; });
    GrammarInfoSheet *sheet = nullptr;
    GrammarWindow *w = newGrammarWithSheet(&sheet);
    QVERIFY(w != nullptr);
    // Once: the window's becoming active again asks nothing more.
    QCOMPARE(prompts->sheets.count(sheet), 1);
    QCOMPARE(sheet->objectName(), QStringLiteral("GrammarInfo"));
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QVERIFY(sheet->newGrammar());
    // The new grammar's header as made.
    QCOMPARE(field<QLineEdit>(sheet, "grammarName")->text(), QStringLiteral("New grammar"));
    QCOMPARE(field<QComboBox>(sheet, "startElement")->currentText(), QStringLiteral("Unnamed"));
    QCOMPARE(field<QPlainTextEdit>(sheet, "description")->toPlainText(), QStringLiteral("Grammar for my file format"));
    QVERIFY(sheet->entriesValid());
    QVERIFY(field<QPushButton>(sheet, "okButton")->isEnabled());
    QCOMPARE(test::missingAccessibleNames(sheet).join(QLatin1Char(',')), QString());
    test::screenshot(sheet, QStringLiteral("new-grammar"));

    type(sheet, "grammarName", QStringLiteral("Chunky"));
    auto *start = field<QComboBox>(sheet, "startElement");
    start->setFocus();
    start->lineEdit()->selectAll();
    QTest::keyClicks(start->lineEdit(), QStringLiteral("File"));
    field<QPlainTextEdit>(sheet, "description")->setPlainText(QStringLiteral("Chunks of bytes"));
    type(sheet, "author", QStringLiteral("Ada"));
    auto *email = field<QComboBox>(sheet, "email");
    email->lineEdit()->setFocus();
    QTest::keyClicks(email->lineEdit(), QStringLiteral("ada@example.org"));
    field<QCheckBox>(sheet, "grammarComplete")->click();
    type(sheet, "extension", QStringLiteral("png"));
    test::screenshot(sheet, QStringLiteral("new-grammar-filled"));
    QTest::mouseClick(field<QPushButton>(sheet, "okButton"), Qt::LeftButton);
    QVERIFY(!sheet->isVisible());

    HGRAMMAR h = w->hGrammar();
    QCOMPARE(test::headerText(h, &GrammarQueryName), QStringLiteral("Chunky"));
    QCOMPARE(test::headerText(h, &GrammarQueryDescription), QStringLiteral("Chunks of bytes"));
    // The new grammar's own start structure takes the typed name.
    QCOMPARE(test::startStructureName(h), QStringLiteral("File"));
    int count = 0;
    QCOMPARE(GrammarQueryNodeCount(h, &count), RC(RC_SUCCESS));
    QCOMPARE(count, 1);
    QCOMPARE(test::headerText(h, &GrammarQueryAuthor), QStringLiteral("Ada"));
    QCOMPARE(test::headerText(h, &GrammarQueryEmail), QStringLiteral("ada@example.org"));
    QCOMPARE(test::headerText(h, &GrammarQueryUTI), QStringLiteral("public.png"));
    QCOMPARE(test::headerText(h, &GrammarQueryFileExtension), QStringLiteral("png"));
    BOOL complete = FALSE;
    QCOMPARE(GrammarQueryComplete(h, &complete), RC(RC_SUCCESS));
    QVERIFY(complete);
    QCOMPARE(nameNotices, 1);
    QVERIFY(w->document()->isModified());
    // The sheet forgets the name it showed; the next showing reads it.
    QCOMPARE(sheet->grammarName(), QString());
    w->grammarActions()->showGrammarInfo()->trigger();
    QVERIFY(sheet->isVisible());
    QVERIFY(!sheet->newGrammar());
    QCOMPARE(field<QLineEdit>(sheet, "grammarName")->text(), QStringLiteral("Chunky"));
    QCOMPARE(field<QLineEdit>(sheet, "mimeType")->text(), QStringLiteral("image/png"));
    QCOMPARE(field<QLineEdit>(sheet, "osType")->text(), QStringLiteral("PNGf"));
    // Help opens the sheet's own page of the help.
    QUrl helpPage;
    UrlOpener::Handler previous = UrlOpener::setHandler([&helpPage](const QUrl &url) {
        helpPage = url;
        return true;
    });
    QTest::mouseClick(field<QPushButton>(sheet, "helpButton"), Qt::LeftButton);
    UrlOpener::setHandler(previous);
    QCOMPARE(helpPage.fragment(), QStringLiteral("VantorixIt_GrammarInfo"));
    QVERIFY(sheet->isVisible());
    QTest::keyClick(sheet, Qt::Key_Escape);
    QVERIFY(!sheet->isVisible());
    QCOMPARE(nameNotices, 1);
    QVERIFY(GrammarWindow::windows().contains(w));
}

void GrammarInfoSheetTest::cancelOnANewGrammarClosesIt()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarInfoSheet *sheet = nullptr;
    QPointer<GrammarWindow> w = newGrammarWithSheet(&sheet);
    QVERIFY(w != nullptr);
    HGRAMMAR h = w->hGrammar();
    type(sheet, "grammarName", QStringLiteral("Not wanted"));
    QTest::mouseClick(field<QPushButton>(sheet, "cancelButton"), Qt::LeftButton);
    QTRY_VERIFY(w.isNull());
    QVERIFY(prompts->alerts.isEmpty()); // nothing to save: no question
    for (int i = 0; i < test::openedGrammars().count(); ++i)
        QVERIFY(test::openedGrammars().grammarAt(i) != h);
}

void GrammarInfoSheetTest::existingGrammarFromTheMenu()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = GrammarWindow::showNew();
    w->document()->clearNewDocument(); // stands for a grammar read from a file
    HGRAMMAR h = w->hGrammar();
    QCOMPARE(test::setHeaderText(h, &GrammarSetName, QStringLiteral("Existing")), RC(RC_SUCCESS));
    QCOMPARE(GrammarSetStartNode(h, nullptr), RC(RC_SUCCESS));
    w->grammarActions()->showGrammarInfo()->trigger();
    GrammarInfoSheet *sheet = w->commands()->infoSheet();
    QVERIFY(sheet->isVisible());
    QVERIFY(!sheet->newGrammar());
    // A start structure no structure has: kept as the name to resolve later,
    // and the structures keep theirs.
    auto *start = field<QComboBox>(sheet, "startElement");
    QCOMPARE(start->count(), 1);
    QCOMPARE(start->itemText(0), QStringLiteral("Unnamed"));
    start->setEditText(QStringLiteral("Later"));
    sheet->okPressed();
    QCOMPARE(test::headerText(h, &GrammarQueryStartNodeName), QStringLiteral("Later"));
    HSTRUCTURE first = nullptr;
    HSTRING name = nullptr;
    QCOMPARE(GrammarQueryNodeByIndex(h, 0, &first), RC(RC_SUCCESS));
    QCOMPARE(StructureQueryName(first, &name), RC(RC_SUCCESS));
    QCOMPARE(StringBridge::stringFromHandle(name), QStringLiteral("Unnamed"));
    HSTRUCTURE none = nullptr;
    QCOMPARE(GrammarQueryStartNode(h, &none), RC(RC_SUCCESS));
    QVERIFY(none == nullptr);
    // Chosen from the structures, the name makes it the start structure.
    w->grammarActions()->showGrammarInfo()->trigger();
    QCOMPARE(start->currentText(), QStringLiteral("Later"));
    start->setCurrentIndex(0);
    sheet->okPressed();
    QCOMPARE(test::startStructureName(h), QStringLiteral("Unnamed"));
    // Cancel on a grammar that was not just made changes nothing and
    // closes nothing.
    w->grammarActions()->showGrammarInfo()->trigger();
    type(sheet, "grammarName", QStringLiteral("Changed"));
    sheet->cancelPressed();
    test::drainDeferredDeletes();
    QVERIFY(GrammarWindow::windows().contains(w));
    QCOMPARE(test::headerText(h, &GrammarQueryName), QStringLiteral("Existing"));
}

void GrammarInfoSheetTest::okNeedsNameAndStartStructure_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("valid");
    QTest::newRow("both") << "G" << "S" << true;
    QTest::newRow("no name") << "" << "S" << false;
    QTest::newRow("no start structure") << "G" << "" << false;
    QTest::newRow("neither") << "" << "" << false;
    QTest::newRow("blank name") << "   " << "S" << false;
}

void GrammarInfoSheetTest::okNeedsNameAndStartStructure()
{
    QFETCH(QString, name);
    QFETCH(QString, start);
    QFETCH(bool, valid);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = nullptr;
    GrammarInfoSheet *sheet = sheetFromTheMenu(&w);
    type(sheet, "grammarName", name);
    field<QComboBox>(sheet, "startElement")->setEditText(start);
    QCOMPARE(sheet->entriesValid(), valid);
    QCOMPARE(field<QPushButton>(sheet, "okButton")->isEnabled(), valid);
    // Return presses OK only when it is offered; refused, it beeps.
    const QString before = test::headerText(w->hGrammar(), &GrammarQueryName);
    QTest::keyClick(field<QLineEdit>(sheet, "grammarName"), Qt::Key_Return);
    QCOMPARE(sheet->isVisible(), !valid);
    QCOMPARE(test::headerText(w->hGrammar(), &GrammarQueryName), valid ? name : before);
    QCOMPARE(prompts->beeps, valid ? 0 : 1);
}

void GrammarInfoSheetTest::typeFieldsFillOneAnother_data()
{
    QTest::addColumn<QString>("startUti"); // set first, filling the others
    QTest::addColumn<bool>("fill");
    QTest::addColumn<QString>("typedField");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected"); // UTI, extension, MIME type, OS type

    QTest::newRow("identifier") << "" << true << "UTI" << "public.png"
                                << QStringList{"public.png", "png", "image/png", "PNGf"};
    QTest::newRow("extension stays as typed") << "" << true << "extension" << "JPG"
                                              << QStringList{"public.jpeg", "JPG", "image/jpeg", "JPEG"};
    QTest::newRow("MIME type") << "" << true << "mimeType" << "image/gif"
                               << QStringList{"com.compuserve.gif", "gif", "image/gif", "GIFf"};
    QTest::newRow("OS type") << "" << true << "osType" << "PDF "
                             << QStringList{"com.adobe.pdf", "pdf", "application/pdf", "PDF "};
    QTest::newRow("unknown extension keeps the identifier")
        << "com.adobe.pdf" << true << "extension" << "qqzz"
        << QStringList{"com.adobe.pdf", "qqzz", "application/pdf", "PDF "};
    QTest::newRow("emptied extension keeps the identifier")
        << "public.png" << true << "extension" << ""
        << QStringList{"public.png", "", "image/png", "PNGf"};
    QTest::newRow("unknown identifier empties the tags")
        << "public.png" << true << "UTI" << "org.example.thing" << QStringList{"org.example.thing", "", "", ""};
    QTest::newRow("switched off") << "" << false << "UTI" << "public.png" << QStringList{"public.png", "", "", ""};
    QTest::newRow("switched off, extension") << "" << false << "extension" << "png" << QStringList{"", "png", "", ""};
    QTest::newRow("dotted extension with blanks") << "" << true << "extension" << " .PNG "
                                                  << QStringList{"public.png", " .PNG ", "image/png", "PNGf"};
    QTest::newRow("MIME type of no kind") << "public.png" << true << "mimeType" << "application/octet-stream"
                                          << QStringList{"public.png", "png", "application/octet-stream", "PNGf"};
    QTest::newRow("odd MIME type") << "" << true << "mimeType" << "text//;\"<x>" << QStringList{"", "", "text//;\"<x>", ""};
    // Four characters at most.
    QTest::newRow("OS type of odd characters") << "" << true << "osType" << QString::fromUtf8("\xc3\xa4\xe2\x82\xac\xc3\x9fxyz")
                                               << QStringList{"", "", "", QString::fromUtf8("\xc3\xa4\xe2\x82\xac\xc3\x9fx")};
}

void GrammarInfoSheetTest::typeFieldsFillOneAnother()
{
    QFETCH(QString, startUti);
    QFETCH(bool, fill);
    QFETCH(QString, typedField);
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = nullptr;
    GrammarInfoSheet *sheet = sheetFromTheMenu(&w);
    if (!startUti.isEmpty())
        type(sheet, "UTI", startUti);
    if (!fill)
        field<QCheckBox>(sheet, "fillTypesAutomatically")->click();
    QCOMPARE(sheet->fillTypesAutomatically(), fill);
    type(sheet, typedField.toLatin1().constData(), typed);
    QCOMPARE(sheet->editedField(), int(GrammarInfoSheet::NoField));
    const QStringList shown = {field<QLineEdit>(sheet, "UTI")->text(), field<QLineEdit>(sheet, "extension")->text(),
                               field<QLineEdit>(sheet, "mimeType")->text(), field<QLineEdit>(sheet, "osType")->text()};
    QCOMPARE(shown, expected);
    QCOMPARE((QStringList{sheet->uti(), sheet->extension(), sheet->mimeType(), sheet->osType()}), expected);
    // OK stores the identifier and the extension, without blanks; the MIME
    // and OS types are aids only.
    sheet->okPressed();
    QCOMPARE(test::headerText(w->hGrammar(), &GrammarQueryUTI), expected.at(0).trimmed());
    QCOMPARE(test::headerText(w->hGrammar(), &GrammarQueryFileExtension), expected.at(1).trimmed());
}

void GrammarInfoSheetTest::unsetFieldsKeepTheirLastText()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = nullptr;
    GrammarInfoSheet *sheet = sheetFromTheMenu(&w);
    HGRAMMAR h = w->hGrammar();
    QCOMPARE(sheet->author(), test::headerText(h, &GrammarQueryAuthor));
    sheet->cancelPressed();
    // The grammar loses its description and author elsewhere: the sheet
    // shows what it showed last time.
    const QString author = test::headerText(h, &GrammarQueryAuthor);
    QCOMPARE(test::setHeaderText(h, &GrammarSetDescription, QString()), RC(RC_SUCCESS));
    QCOMPARE(test::setHeaderText(h, &GrammarSetAuthor, QString()), RC(RC_SUCCESS));
    w->grammarActions()->showGrammarInfo()->trigger();
    QCOMPARE(field<QPlainTextEdit>(sheet, "description")->toPlainText(), QStringLiteral("Grammar for my file format"));
    QCOMPARE(field<QLineEdit>(sheet, "author")->text(), author);
    sheet->cancelPressed();
    QCOMPARE(test::headerText(h, &GrammarQueryAuthor), QString());
}

void GrammarInfoSheetTest::ownAddressesAreOffered()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    const QByteArray previous = qgetenv("EMAIL");
    qputenv("EMAIL", "me@home.example");
    Settings::shared().setValue(QStringLiteral("UserEmail"), QStringLiteral("me@work.example"));
    {
        GrammarInfoSheet sheet;
        QCOMPARE(sheet.emailValues(), (QStringList{"me@home.example", "me@work.example"}));
        auto *email = field<QComboBox>(&sheet, "email");
        QCOMPARE(email->count(), 2);
        QCOMPARE(email->itemText(1), QStringLiteral("me@work.example"));
    }
    // The same address twice is offered once; none gives no choices.
    Settings::shared().setValue(QStringLiteral("UserEmail"), QStringLiteral("ME@home.example"));
    QCOMPARE(GrammarInfoSheet().emailValues(), QStringList{"me@home.example"});
    qunsetenv("EMAIL");
    Settings::shared().remove(QStringLiteral("UserEmail"));
    QCOMPARE(GrammarInfoSheet().emailValues(), QStringList());
    if (!previous.isNull())
        qputenv("EMAIL", previous);
}

void GrammarInfoSheetTest::oddInputGoesInAsTyped()
{
    test::FreshFolders folders;
    test::PromptsScope prompts;
    GrammarWindow *w = nullptr;
    GrammarInfoSheet *sheet = sheetFromTheMenu(&w);
    HGRAMMAR h = w->hGrammar();
    // A description of 4 MiB with every kind of line break and characters
    // outside the basic plane, and an address that would add a recipient
    // if it were pasted into a mail address.
    QString huge;
    const QString line = QString::fromUtf8("Zeile \xf0\x9f\x98\x80 <&>\t\"\\\r\n");
    while (huge.size() < 4 * 1024 * 1024)
        huge += line;
    field<QPlainTextEdit>(sheet, "description")->setPlainText(huge);
    field<QComboBox>(sheet, "email")->setEditText(QStringLiteral(" author@example.org?cc=victim@example.org&bcc=x@y%0ABcc: z@w "));
    const QString hostile = field<QComboBox>(sheet, "email")->currentText();
    QVERIFY(hostile.contains(QLatin1String("?cc=")));
    sheet->okPressed();
    QVERIFY(!sheet->isVisible());
    // The text edit keeps paragraphs, not CRLF pairs.
    QCOMPARE(test::headerText(h, &GrammarQueryDescription), field<QPlainTextEdit>(sheet, "description")->toPlainText());
    QVERIFY(test::headerText(h, &GrammarQueryDescription).size() > 3 * 1024 * 1024);
    QCOMPARE(test::headerText(h, &GrammarQueryEmail), hostile.trimmed());
    // The window's description shows what the sheet wrote.
    QCOMPARE(w->descriptionView()->toPlainText(), test::headerText(h, &GrammarQueryDescription));
}

VX_GUI_TEST_MAIN(GrammarInfoSheetTest)
#include "grammarinfosheet_test.moc"
