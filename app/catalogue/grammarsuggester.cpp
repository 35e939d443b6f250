#include "catalogue/grammarsuggester.h"

#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "platform/prompts.h"
#include "platform/settings.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QPointer>

#include <memory>

#include <grammar.h>
#include <ownership.h>
#include <rc.h>
#include <trace.h>

namespace vx::catalogue {

namespace {

GrammarSuggester *g_shared = nullptr;

bool setting(const char *key, bool fallback)
{
    return Settings::shared().boolValue(QString::fromLatin1(key), fallback);
}

QString extensionOf(const document::ReferenceDocument &doc)
{
    return QFileInfo(doc.fileUrl().toLocalFile()).suffix();
}

} // namespace

GrammarSuggester &GrammarSuggester::shared()
{
    if (g_shared == nullptr)
        g_shared = new GrammarSuggester;
    return *g_shared;
}

void GrammarSuggester::destroyShared()
{
    delete std::exchange(g_shared, nullptr);
}

GrammarSuggester::~GrammarSuggester()
{
    delete m_question.data(); // its answer would reach a suggester that is gone
}

void GrammarSuggester::askToApply(document::ReferenceDocument &doc, const QString &title, const QString &text,
                                  const QStringList &buttons, std::function<void()> apply)
{
    Alert alert;
    alert.icon = QMessageBox::Information;
    alert.title = title;
    alert.informativeText = text;
    alert.buttons = buttons;
    alert.objectName = QStringLiteral("SuggestGrammarPanel");
    auto *question = new QObject(&doc);
    m_question = question;
    Prompts::current().ask(doc.dialogParent(), alert, question,
                           [this, question, apply = std::move(apply)](int answer) {
                               m_question = nullptr;
                               question->deleteLater();
                               if (answer == 0)
                                   apply();
                           });
}

void GrammarSuggester::suggestGrammarForDocument(document::ReferenceDocument &doc)
{
    if (suggesting())
        return;
    if (setting("SuggestGrammars", true)) {
        const QString extension = extensionOf(doc);
        // Remote grammars would come third; no list of them is deployed.
        if (suggestOpenedGrammarForDocument(doc, extension) || suggestInstalledGrammarForDocument(doc, extension))
            return;
    }
    doc.setResultsVisible(false);
}

bool GrammarSuggester::suggestOpenedGrammarForDocument(document::ReferenceDocument &doc, const QString &fileExtension)
{
    if (suggesting() || &doc == m_applyingTo)
        return false;
    // Every binary document has the type "public.data", so only the
    // extension tells which grammar is meant for it.
    HGRAMMAR hGrammar = openedGrammarForUTI(document::DocumentServices::openedGrammars(), QString(), fileExtension);
    if (hGrammar == nullptr || hGrammar == doc.hGrammar())
        return false;
    if (!setting("AskBeforeApplyingGrammar", true)) {
        doc.switchToGrammar(hGrammar, true);
        return true;
    }
    // One reference held while the question is up: the grammar may be let go
    // by its list meanwhile.
    auto hold = std::make_shared<Ref<HGRAMMAR>>();
    if (const RC rc = hold->Share(hGrammar); rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return true;
    }
    const QString path = doc.fileUrl().isLocalFile() ? doc.fileUrl().toLocalFile() : tr("this file");
    QString name = grammarName(hGrammar);
    if (name.isEmpty())
        name = tr("unnamed");
    // The grammar may have gone while the question was up.
    askToApply(doc, tr("Apply opened grammar?"), tr("A grammar for %1 is opened (%2)").arg(path, name),
               {tr("OK"), tr("No")}, [&doc, hold, fileExtension] {
                   if (openedGrammarForUTI(document::DocumentServices::openedGrammars(), QString(), fileExtension) ==
                       hold->get())
                       doc.switchToGrammar(hold->get(), true);
               });
    return true;
}

bool GrammarSuggester::suggestInstalledGrammarForDocument(document::ReferenceDocument &doc,
                                                          const QString &fileExtension)
{
    if (suggesting())
        return false;
    const QString path = GrammarManager::shared().installedGrammarForUTI(QString(), fileExtension);
    if (path.isEmpty())
        return false;
    if (!setting("AskBeforeApplyingGrammar", true)) {
        openAndApplyGrammar(path, doc);
        return true;
    }
    askToApply(doc, tr("Apply installed grammar?"), tr("A grammar for this file is installed (%1)").arg(path),
               {tr("Apply"), tr("Cancel")}, [this, &doc, path] { openAndApplyGrammar(path, doc); });
    return true;
}

void GrammarSuggester::openAndApplyGrammar(const QString &path, document::ReferenceDocument &doc)
{
    m_applyingTo = &doc;
    HGRAMMAR hGrammar = openGrammarReportingFailure(path, doc.dialogParent());
    m_applyingTo = nullptr;
    if (hGrammar == nullptr)
        return;
    doc.switchToGrammar(hGrammar, true);
    if (QWidget *window = doc.dialogParent()) {
        window->raise();
        window->activateWindow();
    }
}

} // namespace vx::catalogue
