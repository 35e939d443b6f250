#pragma once
// Offers a grammar for a newly opened binary file: an opened grammar of its
// kind first, then an installed one.  With "AskBeforeApplyingGrammar" the
// user is asked (one question at a time in the whole program), else the
// grammar is applied at once.  Nothing found: the document hides its
// results.
#include <QObject>
#include <QString>
#include <QStringList>

namespace vx::document {
class ReferenceDocument;
}

namespace vx::catalogue {

class GrammarSuggester : public QObject {
    Q_OBJECT
public:
    static GrammarSuggester &shared();
    static void destroyShared();

    void suggestGrammarForDocument(document::ReferenceDocument &doc);
    // Each answers true when it found a grammar (asked or applied it).
    bool suggestOpenedGrammarForDocument(document::ReferenceDocument &doc, const QString &fileExtension);
    bool suggestInstalledGrammarForDocument(document::ReferenceDocument &doc, const QString &fileExtension);
    // Reads the installed grammar among the opened ones and maps with it.
    void openAndApplyGrammar(const QString &path, document::ReferenceDocument &doc);
    bool suggesting() const { return m_suggesting; }

private:
    // The suggestion question; true when the first button was chosen and
    // the document is still there.
    bool askToApply(document::ReferenceDocument &doc, const QString &title, const QString &text,
                    const QStringList &buttons);

    bool m_suggesting = false;
    // The document a grammar is being opened for: the opening's own notice
    // does not ask it again.
    document::ReferenceDocument *m_applyingTo = nullptr;
};

} // namespace vx::catalogue
