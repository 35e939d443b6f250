#pragma once
// Documents opened in windows as the program opens them, over real files,
// with a grammar manager of their own and the list of opened grammars the
// test gives them.  Shared by the document and mapping tests.
#include "guitest.h"

#include "document/documentservices.h"
#include "window/documentcontroller.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace vx::test {

// The grammars a test lists as opened, in its order.
class ListedGrammars : public document::OpenedGrammars {
public:
    std::vector<HGRAMMAR> grammars;
    int count() const override { return int(grammars.size()); }
    HGRAMMAR grammarAt(int i) const override { return i >= 0 && i < count() ? grammars[size_t(i)] : nullptr; }
};

// A runner that maps nothing, for documents that are never mapped.
class NoMappingRunner : public document::MappingRunner {
public:
    void run(document::ReferenceDocument &, HGRAMMAR, document::ProgressSheet) override {}
};

// setUp() before each test function, tearDown() after.
class DocumentFixture {
public:
    // Runs are mapped by `runner`, or by each document's own session.  The
    // program's services are the fixture's until tearDown().
    void setUp(document::MappingRunner *runner = nullptr);
    void tearDown();
    // Documents opened from now on list their grammars in `list`.
    static void useOpenedGrammars(document::OpenedGrammars *list);

    // The file in the test's folder; empty when it could not be written.
    QString writeFile(const QString &name, const QByteArray &bytes);
    // A grammar file read through the manager and listed as opened;
    // nullptr when refused.
    HGRAMMAR readGrammarFile(const QString &path);
    // An empty grammar of that name, not listed.
    HGRAMMAR newGrammar(const char *name);
    // The file opened as the program opens it (nullptr when refused, after
    // the alert); the window and the document live until tearDown() or
    // until the test drops them from m_docs.
    document::ReferenceDocument *open(const QString &path);
    window::DocumentWindow *window(const document::ReferenceDocument *doc) const;

    std::unique_ptr<FreshFolders> m_folders; // settings never touch the user's own
    std::unique_ptr<QTemporaryDir> m_dir;
    HGRAMMARMANAGER m_hManager = nullptr;
    ListedGrammars m_opened;
    document::DocumentServices m_programServices; // as they were before setUp()
    std::vector<HGRAMMAR> m_grammars;
    std::vector<std::unique_ptr<window::DocumentController>> m_docs;
};

// The results that hand out the element, in position order, and the name a
// result shows (as the outline asks for them).
QList<HRESULT> resultsOfElement(HRESULTS hResults, HSTRUCTUREELEMENT hElement);
QString resultName(HRESULT hResult);
// A depth-first search of a results outline's model for the first row
// whose name starts with `prefix`, below `parent`: its index in the name
// column, or an invalid one.
QModelIndex findResultRow(const QAbstractItemModel &model, const QString &prefix, const QModelIndex &parent = {});

} // namespace vx::test
