/*
 * Turns the File commands and the document list's signals into windows, settings and start-panel
 * changes. Once install() has run, the commands create or open documents through the list or the
 * grammar window, and the list's added and removed signals come back here to update the grammar
 * count, the recent documents and the last folder. That folder then feeds the next open dialog.
 */
#include "lifecycle/vantorixitdocumentcontroller.h"

#include <QPointer>

#include "actions/programactions.h"
#include "lifecycle/vantorixitapplicationdelegate.h"
#include "platform/notificationhub.h"
#include "platform/prompts.h"
#include "platform/recentdocuments.h"
#include "platform/settings.h"
#include "window/documentlist.h"
#include "window/grammardocument.h"
#include "window/grammarwindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

namespace vx {

VantorixItDocumentController &VantorixItDocumentController::shared()
{
    static VantorixItDocumentController controller;
    return controller;
}

void VantorixItDocumentController::install(VantorixItApplicationDelegate *delegate, std::function<bool()> terminating)
{
    // These two are replaced on every call, while the connections below are made once; connecting
    // again would run documentAdded() twice per document and count each grammar double.
    m_delegate = delegate;
    m_terminating = std::move(terminating);
    if (m_installed)
        return;
    m_installed = true;
    const ProgramActions &actions = ProgramActions::shared();
    ProgramActions::handle(actions.newDocument(), this, &VantorixItDocumentController::newGrammar);
    // The active window is looked up when the command fires, not when it is installed.
    ProgramActions::handle(actions.newReferenceFile(), this, [this] { newReferenceFile(QApplication::activeWindow()); });
    ProgramActions::handle(actions.openDocument(), this, [this] { openDocument(QApplication::activeWindow()); });
    window::DocumentList &list = window::DocumentList::shared();
    connect(&list, &window::DocumentList::documentAdded, this, &VantorixItDocumentController::documentAdded);
    connect(&list, &window::DocumentList::documentRemoved, this, &VantorixItDocumentController::documentRemoved);
}

void VantorixItDocumentController::newGrammar()
{
    window::GrammarWindow *window = window::GrammarWindow::showNew();
    // Posted after the new window is made, so the panel does not go first and leave the program
    // without a window, which would end it.
    NotificationHub::shared().post(QString::fromLatin1(notice::CloseStartupPanel), window);
}

bool VantorixItDocumentController::newReferenceFile(QWidget *parent)
{
    return window::DocumentList::shared().openUntitled(parent) != nullptr;
}

void VantorixItDocumentController::openDocument(QWidget *parent)
{
    Settings &settings = Settings::shared();
    const QString key = QString::fromLatin1(kShowHiddenFiles);
    FileDialogOptions options;
    options.title = tr("Open");
    options.multiple = true;
    options.nameFilters = {tr("All files (*)"), tr("Grammars (*.grammar)")};
    options.showHidden = settings.boolValue(key, false);
    // Runs after this function may have returned, so it holds its own copy of the key and fetches
    // the settings afresh.
    options.showHiddenChanged = [key](bool show) { Settings::shared().setValue(key, show); };
    options.directory = openFolder();
    // The files open once chosen; the window's thread goes on meanwhile.
    QPointer<QWidget> alertsOver(parent);
    Prompts::current().openFilesLater(parent, options, this, [alertsOver](const QList<QUrl> &urls) {
        if (!urls.isEmpty())
            window::DocumentList::shared().open(urls, alertsOver);
    });
}

QString VantorixItDocumentController::openFolder() const
{
    // A folder gone since is no place to start.
    if (!m_lastFolder.isEmpty() && QFileInfo(m_lastFolder).isDir())
        return m_lastFolder;
    return QDir::homePath();
}

void VantorixItDocumentController::showWindowOf(HGRAMMAR hGrammar, const QString &path, bool activate)
{
    window::GrammarWindow *window = window::GrammarWindow::showFor(hGrammar, path, activate);
    NotificationHub::shared().post(QString::fromLatin1(notice::CloseStartupPanel), window);
}

void VantorixItDocumentController::hideWindowOf(HGRAMMAR hGrammar)
{
    for (window::GrammarWindow *window : window::GrammarWindow::windows()) {
        if (window->hGrammar() == hGrammar)
            window->hide();
    }
}

void VantorixItDocumentController::documentAdded(QObject *document, const QUrl &url)
{
    Settings::shared().setValue(QStringLiteral("OpenedDocumentPreviously"), true);
    // An untitled or remote document leaves the last folder as it was; /data/a/x.bin sets it to
    // /data/a.
    if (url.isLocalFile()) {
        RecentDocuments::shared().note(url);
        m_lastFolder = QFileInfo(url.toLocalFile()).absolutePath();
    }
    if (qobject_cast<window::GrammarDocument *>(document) != nullptr)
        Q_EMIT openedGrammarsChanged(++m_openedGrammars);
}

void VantorixItDocumentController::documentRemoved(QObject *document)
{
    // The cast needs the document still intact, not already in its QObject destructor. The count
    // is unsigned, so decrementing at 0 would wrap to a huge number.
    if (qobject_cast<window::GrammarDocument *>(document) != nullptr && m_openedGrammars > 0)
        Q_EMIT openedGrammarsChanged(--m_openedGrammars);
    NotificationHub::shared().post(QString::fromLatin1(notice::GrammarClosed), this, QVariantMap());
    // An empty std::function throws when called, hence the test first; without a callback the
    // program counts as not quitting.
    const bool quitting = m_terminating && m_terminating();
    if (window::DocumentList::shared().documentCount() == 0 && !quitting && m_delegate != nullptr)
        m_delegate->showStartPanel();
}

} // namespace vx
