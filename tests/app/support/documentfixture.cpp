/*
 * Runs documents in windows over real files by lending the shared document list a set of services
 * built around a grammar manager of the fixture's own. setUp() comes first, because written files
 * and loaded grammars need the folder and the manager it creates. Grammars are kept in m_grammars
 * and destroyed by tearDown(), while each document opened here is held through its controller in
 * m_docs. The free functions at the end look up results, by handle or in an outline's model.
 */
#include "documentfixture.h"

#include "document/referencedocument.h"
#include "grammar/structurenode.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "mapping/mappingsession.h"
#include "rc.h"
#include "results.h"
#include "results/resultsmodel.h"
#include "window/documentcontroller.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"
#include "window/grammarwindow.h"
#include "wykstring.h"

#include <QFile>
#include <QUrl>

namespace vx::test {

void DocumentFixture::setUp(document::MappingRunner *runner)
{
    m_folders = std::make_unique<FreshFolders>();
    m_dir = std::make_unique<QTemporaryDir>();
    const RC rc = GrammarManagerCreate(&m_hManager);
    QTest::qVerify(rc == RC_SUCCESS, "GrammarManagerCreate", "", __FILE__, __LINE__);
    window::DocumentList &list = window::DocumentList::shared();
    m_programServices = list.services();
    // Works on a copy, so services not replaced below keep the program's values, and
    // m_programServices stays as tearDown() needs it.
    document::DocumentServices services = m_programServices;
    services.grammarManager = m_hManager;
    // Handed over by address: grammars that readGrammarFile() adds later are listed without
    // setting the services again.
    services.openedGrammars = &m_opened;
    services.mappingRunner = runner;
    services.grammarWindowShown = &window::GrammarWindow::isShownFor;
    list.setServices(services);
}

void DocumentFixture::useOpenedGrammars(document::OpenedGrammars *list)
{
    document::DocumentServices services = window::DocumentList::shared().services();
    services.openedGrammars = list;
    window::DocumentList::shared().setServices(services);
}

void DocumentFixture::tearDown()
{
    // Documents go while their grammars and the manager still exist; the drain then finishes the
    // deletions they left for later.
    m_docs.clear();
    drainDeferredDeletes();
    for (HGRAMMAR h : m_grammars) {
        // Wrappers and the objects they wrap hold each other: part them
        // first, as the program does before it lets a grammar go.
        grammar::detachGrammarWrappers(h);
        GrammarManagerUnregisterGrammar(m_hManager, nullptr, h);
        GrammarDestroy(h);
    }
    m_grammars.clear();
    drainDeferredDeletes();
    // These are the handles just destroyed, so they must not stay listed.
    m_opened.grammars.clear();
    // Put back before the manager is destroyed, so that the shared list does not keep a pointer to
    // it.
    window::DocumentList::shared().setServices(m_programServices);
    GrammarManagerDestroy(m_hManager);
    m_hManager = nullptr;
    m_dir.reset();
    m_folders.reset();
}

QString DocumentFixture::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    QFile f(path);
    // A short write counts as a failure too.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

HGRAMMAR DocumentFixture::readGrammarFile(const QString &path)
{
    HSTRING hPath = nullptr;
    if (StringCreateFromUtf8String(&hPath, nullptr, path.toUtf8().constData()) != RC_SUCCESS)
        return nullptr;
    HGRAMMAR h = nullptr;
    const RC rc = GrammarManagerReadGrammarFile(m_hManager, nullptr, hPath, nullptr, &h);
    // Released before the result is checked, so a refused file does not leak the path string.
    StringDestroy(hPath);
    if (rc != RC_SUCCESS || h == nullptr)
        return nullptr;
    m_grammars.push_back(h);
    m_opened.grammars.push_back(h);
    return h;
}

HGRAMMAR DocumentFixture::newGrammar(const char *name)
{
    HGRAMMAR h = nullptr;
    if (GrammarCreate(&h, m_hManager) != RC_SUCCESS)
        return nullptr;
    // Kept before it is named, so tearDown() destroys it even when the name cannot be set; the
    // caller then gets it without that name.
    m_grammars.push_back(h);
    HSTRING hName = nullptr;
    if (StringCreateFromUtf8String(&hName, nullptr, name) == RC_SUCCESS) {
        GrammarSetName(h, hName);
        StringDestroy(hName);
    }
    return h;
}

document::ReferenceDocument *DocumentFixture::open(const QString &path)
{
    window::DocumentController *controller = window::DocumentController::openDocument(QUrl::fromLocalFile(path));
    if (controller == nullptr)
        return nullptr;
    // m_docs takes ownership of the controller; the caller only borrows the document.
    m_docs.emplace_back(controller);
    return controller->document();
}

window::DocumentWindow *DocumentFixture::window(const document::ReferenceDocument *doc) const
{
    for (const auto &controller : m_docs)
        if (controller->document() == doc)
            return controller->window();
    return nullptr;
}

QList<HRESULT> resultsOfElement(HRESULTS hResults, HSTRUCTUREELEMENT hElement)
{
    QList<HRESULT> found;
    // Stays 0 if the query fails without setting it, which gives an empty list.
    int count = 0;
    ResultsQueryResultCount(hResults, &count);
    for (int i = 0; i < count; ++i) {
        HRESULT h = nullptr;
        HSTRUCTUREELEMENT hOf = nullptr;
        if (ResultsQueryResultByIndex(hResults, i, &h) == RC_SUCCESS &&
            ResultQueryStructureElement(h, &hOf, nullptr, nullptr) == RC_SUCCESS && hOf == hElement)
            found << h;
    }
    return found;
}

QString resultName(HRESULT hResult)
{
    HSTRING hName = nullptr;
    const char *psz = nullptr;
    if (ResultQueryName(hResult, &hName) == RC_SUCCESS && hName != nullptr)
        StringQueryUTF8String(hName, &psz);
    return QString::fromUtf8(psz);
}

QModelIndex findResultRow(const QAbstractItemModel &model, const QString &prefix, const QModelIndex &parent)
{
    // A row is tested before its children, and those before its next sibling: with rows A (child
    // B1) and B2, the prefix "B" finds B1.
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex at = model.index(r, results::ResultsModel::NameColumn, parent);
        if (at.data().toString().startsWith(prefix))
            return at;
        // Children hang off the first column.
        const QModelIndex below = findResultRow(model, prefix, at.siblingAtColumn(0));
        if (below.isValid())
            return below;
    }
    return {};
}

} // namespace vx::test
