// The grammar pop-up's entries: "<none>", the opened grammars by name and,
// where grammar documents can be made, a separator and "Create grammar...";
// the chosen row follows the document, and choosing a row asks the document
// for that grammar.
#include "guitest.h"
#include "window/documentlist.h"

#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "platform/notificationhub.h"
#include "window/grammarchoicemodel.h"

#include <QComboBox>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <vector>

#include "grammar.h"
#include "grammarmanager.h"
#include "ownership.h"
#include "wykstring.h"

using namespace vx;
using vx::document::DocumentServices;
using vx::document::OpenedGrammars;
using vx::document::ReferenceDocument;
using vx::window::GrammarChoiceModel;
using Kind = GrammarChoiceModel::Kind;

namespace {

// The tests edit this grammar list directly. Changing the vector announces nothing by itself, so a
// test that edits it while a model is alive must emit changed() afterwards. The handles here are
// bare; the references that keep them alive sit in the test's m_grammars.
class ListedGrammars : public OpenedGrammars {
public:
    HGRAMMARMANAGER hManager = nullptr;
    std::vector<HGRAMMAR> grammars;
    bool canCreate = false;
    // Counts the requests for a new grammar document. Because createGrammarDocument returns null,
    // this count is how a test sees that a request arrived.
    int created = 0;

    int count() const override { return int(grammars.size()); }
    // The range check comes before the cast, so a negative index gives null instead of wrapping to
    // a huge size_t.
    HGRAMMAR grammarAt(int i) const override { return i >= 0 && i < count() ? grammars[size_t(i)] : nullptr; }
    bool canCreateGrammarDocuments() const override { return canCreate; }
    HGRAMMAR createGrammarDocument(const QString &, const QString &) override
    {
        ++created;
        return nullptr; // nothing made: the document keeps what it had
    }
};

// QCOMPARE returns only from this function when it fails: the failure is recorded, but the caller
// carries on.
void rename(HGRAMMAR hGrammar, const char *name)
{
    Ref<HSTRING> hName;
    QCOMPARE(StringCreateFromUtf8String(hName.out(), nullptr, name), RC_SUCCESS);
    QCOMPARE(GrammarSetName(hGrammar, hName.get()), RC_SUCCESS);
}

// Reads the display text of each row in order. A separator has no text and appears as an empty
// string, which is why expected lists contain QString().
QStringList titles(const GrammarChoiceModel &model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.index(row).data().toString();
    return list;
}

} // namespace

// Qt Test runs init() and cleanup() around every test function, and again for every data row, so
// each row gets a fresh manager and document while the object itself lives on.
class GrammarChoiceModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void entriesFollowTheOpenedGrammars_data();
    void entriesFollowTheOpenedGrammars();
    void theChosenRowFollowsTheDocument();
    void aRenamedGrammarIsRetitled();
    void aClosedGrammarIsLetGo();
    void thePopUpShowsTheModel();

private:
    HGRAMMAR newGrammar(const char *name);

    vx::test::FreshFolders m_folders;
    QTemporaryDir m_dir;
    ListedGrammars m_opened;
    std::vector<Ref<HGRAMMAR>> m_grammars;
    std::unique_ptr<ReferenceDocument> m_document;
};

// Returns a bare handle whose reference stays in m_grammars until cleanup(). The grammar is not
// listed as opened; the caller puts it into m_opened.grammars. If creation fails the result is
// null.
HGRAMMAR GrammarChoiceModelTest::newGrammar(const char *name)
{
    Ref<HGRAMMAR> h;
    if (GrammarCreate(h.out(), m_opened.hManager) != RC_SUCCESS)
        return nullptr;
    rename(h.get(), name);
    m_grammars.push_back(std::move(h));
    // The local h was moved from, so the handle has to be read back from the vector.
    return m_grammars.back().get();
}

void GrammarChoiceModelTest::init()
{
    QCOMPARE(GrammarManagerCreate(&m_opened.hManager), RC_SUCCESS);
    const QString path = m_dir.filePath(QStringLiteral("data.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\x01\x02\x03\x04", 4);
    // Closing flushes the four buffered bytes to disk before the document reads the file.
    file.close();
    // The program's services, with the test's manager and list.
    DocumentServices services = vx::window::DocumentList::shared().services();
    services.grammarManager = m_opened.hManager;
    services.openedGrammars = &m_opened;
    m_document = std::make_unique<ReferenceDocument>(services);
    QVERIFY(m_document->readFromUrl(QUrl::fromLocalFile(path)));
    m_document->setFileUrl(QUrl::fromLocalFile(path));
    m_document->startFollowingGrammars(); // as its window does once shown
}

// Tears down in dependency order: the document goes first, while the manager and list it was given
// still exist, then the grammars, and the manager last.
void GrammarChoiceModelTest::cleanup()
{
    m_document->close();
    m_document.reset();
    // Objects released with deleteLater() would otherwise wait for the event loop and could
    // outlive the manager destroyed below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_opened.grammars.clear();
    m_opened.canCreate = false;
    m_opened.created = 0;
    // Walks m_grammars rather than the opened list, so a grammar a test has already taken off the
    // list is unregistered too.
    for (Ref<HGRAMMAR> &h : m_grammars)
        GrammarManagerUnregisterGrammar(m_opened.hManager, nullptr, h.get());
    m_grammars.clear();
    GrammarManagerDestroy(m_opened.hManager);
    m_opened.hManager = nullptr;
}

void GrammarChoiceModelTest::entriesFollowTheOpenedGrammars_data()
{
    QTest::addColumn<bool>("canCreate");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("grammar documents can be made")
        << true << QStringList{"<none>", "PNG", "ZIP", QString(), "Create grammar..."};
    QTest::newRow("they cannot") << false << QStringList{"<none>", "PNG", "ZIP"};
}

void GrammarChoiceModelTest::entriesFollowTheOpenedGrammars()
{
    QFETCH(bool, canCreate);
    QFETCH(QStringList, expected);
    m_opened.canCreate = canCreate;
    GrammarChoiceModel model(m_document.get());
    QCOMPARE(titles(model), QStringList{"<none>"} + (canCreate ? QStringList{QString(), "Create grammar..."}
                                                                : QStringList{}));

    m_opened.grammars = {newGrammar("PNG"), newGrammar("ZIP")};
    Q_EMIT m_opened.changed();
    QCOMPARE(titles(model), expected);
    QCOMPARE(model.kindAt(0), Kind::None);
    QCOMPARE(model.kindAt(1), Kind::Grammar);
    if (canCreate) {
        // The combo box's menu draws the separator row as a line, not
        // choosable.
        const QModelIndex separator = model.index(3);
        QCOMPARE(model.kindAt(3), Kind::Separator);
        QCOMPARE(separator.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("separator"));
        QVERIFY(!(model.flags(separator) & Qt::ItemIsEnabled));
        QCOMPARE(model.kindAt(4), Kind::Create);
        // "Create grammar..." asks the list for a new grammar document.
        model.choose(4);
        QCOMPARE(m_opened.created, 1);
        QCOMPARE(model.chosenRow(), 0);
    }
}

void GrammarChoiceModelTest::theChosenRowFollowsTheDocument()
{
    m_opened.grammars = {newGrammar("PNG"), newGrammar("ZIP")};
    GrammarChoiceModel model(m_document.get());
    QSignalSpy chosen(&model, &GrammarChoiceModel::chosenRowChanged);
    QCOMPARE(model.chosenRow(), 0);

    model.choose(2);
    QCOMPARE(m_document->hGrammar(), m_opened.grammars[1]);
    QCOMPARE(model.chosenRow(), 2);
    QVERIFY(!chosen.isEmpty());
    // Only the last emission is checked, so extra signals along the way are allowed.
    QCOMPARE(chosen.last().at(0).toInt(), 2);

    // A switch made elsewhere (a suggestion, a script) shows too.
    m_document->useGrammar(0);
    // useGrammar() takes a list index, not a row: index 0 is PNG, shown in row 1.
    QCOMPARE(model.chosenRow(), 1);

    model.choose(0);
    QCOMPARE(m_document->hGrammar(), nullptr);
    QCOMPARE(model.chosenRow(), 0);
}

void GrammarChoiceModelTest::aRenamedGrammarIsRetitled()
{
    m_opened.grammars = {newGrammar("PNG")};
    GrammarChoiceModel model(m_document.get());
    rename(m_opened.grammars[0], "Portable Network Graphics");
    // Renaming the handle does not touch the list, so this notice is what prompts the new title.
    // It carries no sender or value to say which grammar changed.
    NotificationHub::shared().post(QString::fromLatin1(notice::GrammarNameChanged), nullptr, QVariant());
    QCOMPARE(titles(model), (QStringList{"<none>", "Portable Network Graphics"}));
}

void GrammarChoiceModelTest::aClosedGrammarIsLetGo()
{
    m_opened.grammars = {newGrammar("PNG"), newGrammar("ZIP")};
    GrammarChoiceModel model(m_document.get());
    model.choose(2);
    QCOMPARE(model.chosenRow(), 2);

    // The ZIP grammar's document closes: the document lets go of it and the
    // pop-up shows "<none>".
    m_opened.grammars.erase(m_opened.grammars.begin() + 1);
    Q_EMIT m_opened.changed();
    QCOMPARE(m_document->hGrammar(), nullptr);
    QCOMPARE(titles(model), (QStringList{"<none>", "PNG"}));
    QCOMPARE(model.chosenRow(), 0);
}

void GrammarChoiceModelTest::thePopUpShowsTheModel()
{
    m_opened.canCreate = true;
    m_opened.grammars = {newGrammar("PNG")};
    GrammarChoiceModel model(m_document.get());
    QComboBox popUp;
    popUp.setObjectName(QStringLiteral("grammarPopUpButton"));
    popUp.setAccessibleName(QStringLiteral("Grammar"));
    popUp.setModel(&model);
    // Connected before choose(1), so that the choice reaches the combo box. The link runs one way,
    // from model to combo box.
    QObject::connect(&model, &GrammarChoiceModel::chosenRowChanged, &popUp, &QComboBox::setCurrentIndex);
    model.choose(1);
    QCOMPARE(popUp.currentText(), QStringLiteral("PNG"));
    QCOMPARE(popUp.count(), 4);
    popUp.show();
    vx::test::screenshot(&popUp, QStringLiteral("chosen"));
}

VX_GUI_TEST_MAIN(GrammarChoiceModelTest)
#include "grammarchoicemodel_test.moc"
