#include "catalogue/grammarsuggester.h"

#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "platform/prompts.h"
#include "platform/settings.h"
#include "platform/typetable.h"
#include "catalogue/resourceinstaller.h"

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

GrammarSuggester *g_sharedSuggester = nullptr;

bool setting(const char *key, bool fallback)
{
    return Settings::shared().boolValue(QString::fromLatin1(key), fallback);
}

// The document's type identifier when it names a kind of file (never
// "public.data", every file's type); empty otherwise.
QString typeOf(const document::ReferenceDocument &doc)
{
    const QString type = doc.fileType();
    return TypeTable::namesAKind(type) ? type : QString();
}

} // namespace

GrammarSuggester &GrammarSuggester::shared()
{
    if (g_sharedSuggester == nullptr)
        g_sharedSuggester = new GrammarSuggester;
    return *g_sharedSuggester;
}

void GrammarSuggester::destroyShared()
{
    delete std::exchange(g_sharedSuggester, nullptr);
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
        const QString extension = doc.fileExtension();
        if (suggestOpenedGrammarForDocument(doc, extension) || suggestInstalledGrammarForDocument(doc, extension) ||
            (setting("ShowRemoteGrammars", true) && suggestRemoteGrammarForDocument(doc, extension)))
            return;
        // The installed list is empty until the grammar folder has been read
        // once: the answer "nothing installed" is not final yet.
        if (!GrammarManager::shared().installedListRead())
            awaitInstalledList(doc);
    }
    doc.setResultsVisible(false);
}

void GrammarSuggester::awaitInstalledList(document::ReferenceDocument &doc)
{
    m_awaitingInstalledList.removeIf([&doc](const auto &d) { return d.isNull() || d == &doc; });
    m_awaitingInstalledList.append(&doc);
    if (!m_installedListWatch)
        m_installedListWatch = connect(&GrammarManager::shared(), &GrammarManager::scanFinished, this,
                                       &GrammarSuggester::suggestToDocumentsAwaitingInstalledList);
}

void GrammarSuggester::suggestToDocumentsAwaitingInstalledList()
{
    disconnect(std::exchange(m_installedListWatch, {}));
    const QList<QPointer<document::ReferenceDocument>> waiting = std::exchange(m_awaitingInstalledList, {});
    for (const QPointer<document::ReferenceDocument> &doc : waiting) {
        // Gone, closed, or given a grammar meanwhile (by the user, or by an
        // opened grammar's offer): nothing to suggest any more.  A question
        // already up for another file keeps the rest unasked, as for files
        // opened while it is up.
        if (doc.isNull() || doc->isClosed() || doc->hGrammar() != nullptr || m_applyingTo.contains(doc))
            continue;
        if (setting("SuggestGrammars", true))
            suggestInstalledGrammarForDocument(*doc, doc->fileExtension());
    }
}

bool GrammarSuggester::suggestOpenedGrammarForDocument(document::ReferenceDocument &doc, const QString &fileExtension)
{
    if (suggesting() || m_applyingTo.contains(&doc))
        return false;
    const QString uti = typeOf(doc);
    HGRAMMAR hGrammar = openedGrammarForUTI(doc.services().grammars(), uti, fileExtension);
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
               {tr("OK"), tr("No")}, [&doc, hold, uti, fileExtension] {
                   if (openedGrammarForUTI(doc.services().grammars(), uti, fileExtension) ==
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
    const QString path = GrammarManager::shared().installedGrammarForUTI(typeOf(doc), fileExtension);
    if (path.isEmpty())
        return false;
    // The user agreed to download it for this document: no second question.
    if (takeAwaitedInstall(doc, path) || !setting("AskBeforeApplyingGrammar", true)) {
        openAndApplyGrammar(path, doc);
        return true;
    }
    askToApply(doc, tr("Apply installed grammar?"), tr("A grammar for this file is installed (%1)").arg(path),
               {tr("Apply"), tr("Cancel")}, [this, &doc, path] { openAndApplyGrammar(path, doc); });
    return true;
}

bool GrammarSuggester::suggestRemoteGrammarForDocument(document::ReferenceDocument &doc, const QString &fileExtension)
{
    if (suggesting())
        return false;
    const QUrl url = GrammarManager::shared().remoteGrammarForUTI(typeOf(doc), fileExtension);
    if (url.isEmpty())
        return false;
    // Always asked, whatever "AskBeforeApplyingGrammar" says: the grammar
    // comes from elsewhere and may hold scripts.
    askToApply(doc, tr("Download grammar?"),
               tr("A grammar for this file is available online (%1)").arg(url.toDisplayString()),
               {tr("OK"), tr("No")}, [this, &doc, url] { installAndApplyGrammar(url, doc); });
    return true;
}

void GrammarSuggester::installAndApplyGrammar(const QUrl &url, document::ReferenceDocument &doc)
{
    m_awaitingInstall.append({url, &doc});
    GrammarManager::shared().installGrammar(url);
}

bool GrammarSuggester::takeAwaitedInstall(document::ReferenceDocument &doc, const QString &installedPath)
{
    m_awaitingInstall.removeIf([](const auto &entry) { return entry.second.isNull(); });
    for (qsizetype i = 0; i < m_awaitingInstall.size(); ++i) {
        const auto &[url, awaiting] = m_awaitingInstall.at(i);
        if (awaiting == &doc && ResourceInstaller::destinationName(url) == QFileInfo(installedPath).fileName()) {
            m_awaitingInstall.removeAt(i);
            return true;
        }
    }
    return false;
}

void GrammarSuggester::openAndApplyGrammar(const QString &path, document::ReferenceDocument &doc)
{
    m_applyingTo.append(&doc);
    QPointer<document::ReferenceDocument> target(&doc);
    QPointer<GrammarSuggester> self(this);
    // The run shows its progress sheet at once only if the user asked in
    // the file's window itself; after an answer to a question about the
    // file it shows only when the run lasts, so a short run leaves the focus
    // in the file's window.
    const QWidget *window = doc.dialogParent();
    const document::ProgressSheet sheet = window != nullptr && window->isActiveWindow()
                                              ? document::ProgressSheet::IfWindowIsActive
                                              : document::ProgressSheet::AfterDelay;
    openGrammarReportingFailure(doc.services().grammars(), path, doc.dialogParent(), &doc,
                                [self, target, sheet](HGRAMMAR hGrammar) {
                                    if (!self)
                                        return;
                                    self->m_applyingTo.removeIf(
                                        [&target](const auto &d) { return d.isNull() || d == target; });
                                    // A file closed while its grammar read
                                    // takes it no more, nor shows its window.
                                    if (hGrammar != nullptr && target && !target->isClosed())
                                        self->applyOpenedGrammar(hGrammar, *target, sheet);
                                });
}

void GrammarSuggester::applyOpenedGrammar(HGRAMMAR hGrammar, document::ReferenceDocument &doc,
                                          document::ProgressSheet sheet)
{
    doc.switchToGrammar(hGrammar, true, sheet);
    // The grammar's window shows, unless a complete grammar is to stay out
    // of sight (a window the user had open goes off the screen then).
    document::OpenedGrammars &opened = doc.services().grammars();
    BOOL complete = FALSE;
    if (setting("HideCompleteGrammars", false)) {
        if (const RC rc = GrammarQueryComplete(hGrammar, &complete); rc != RC_SUCCESS) {
            TRACE_RC(rc);
            opened.showWindowOf(hGrammar, false);
            return;
        }
    }
    if (complete)
        opened.hideWindowOf(hGrammar);
    else
        opened.showWindowOf(hGrammar, false);
    // The user answered in the file's window and goes on there.
    if (QWidget *window = doc.dialogParent()) {
        window->raise();
        window->activateWindow();
    }
}

} // namespace vx::catalogue
