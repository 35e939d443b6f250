#include "lifecycle/vantorixitapplication.h"

#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "lifecycle/vantorixitdocumentcontroller.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"
#include "window/grammardocument.h"
#include "window/grammarwindow.h"
#include "mapping/mappingsession.h"
#include "document/referencedocument.h"

#include "actions/commandmenu.h"
#include "actions/programactions.h"
#include "lifecycle/openrequests.h"
#include "lifecycle/vantorixitapplicationdelegate.h"
#include "messages/messagedialogcontroller.h"
#include "platform/accessiblewindows.h"
#include "platform/frontwindow.h"
#include "platform/prompts.h"
#include "platform/settings.h"
#include "platform/urlopener.h"

#include <QEventLoopLocker>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vx {

namespace {

// The document of a window whose close a quit may wait for: a binary file
// or a grammar.
struct ClosingDocument {
    QPointer<document::ReferenceDocument> binary;
    QPointer<window::GrammarDocument> grammar;

    static ClosingDocument of(QWidget *w)
    {
        ClosingDocument doc;
        if (auto *documentWindow = qobject_cast<window::DocumentWindow *>(w))
            doc.binary = documentWindow->document();
        else if (auto *grammarWindow = qobject_cast<window::GrammarWindow *>(w))
            doc.grammar = grammarWindow->document();
        return doc;
    }
    bool isSet() const { return binary || grammar; }
    bool isClosePending() const
    {
        return binary ? binary->isClosePending() : grammar && grammar->isClosePending();
    }
    bool isClosed() const
    {
        if (binary)
            return binary->isClosed();
        return !grammar || grammar->isClosed();
    }
    // The question (or chooser) the waiting close is answered in, while it
    // is on the screen.
    QWidget *closeQuestion() const
    {
        if (binary)
            return Prompts::dialogOf(binary->closeQuestion());
        return grammar ? Prompts::dialogOf(grammar->closeQuestion()) : nullptr;
    }
    void withdrawCloseQuestion() const
    {
        if (binary)
            binary->withdrawCloseQuestion();
        else if (grammar)
            grammar->withdrawCloseQuestion();
    }
    bool operator==(const ClosingDocument &other) const
    {
        return binary == other.binary && grammar == other.grammar;
    }
};

} // namespace

// The documents a quit waits for: each one's close either completes (its
// window went) or is cancelled, which cancels the quit.
class VantorixItApplication::QuitWait {
public:
    QList<ClosingDocument> waiting;
    QList<ClosingDocument> askedByQuit;
    QList<QMetaObject::Connection> connections;
    ~QuitWait()
    {
        for (const QMetaObject::Connection &c : std::as_const(connections))
            QObject::disconnect(c);
    }
    bool stillWaiting() const
    {
        for (const ClosingDocument &doc : waiting)
            if (!doc.isClosed())
                return true;
        return false;
    }
};

namespace {
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}
} // namespace

void VantorixItApplication::watchTerminationSignals()
{
    if (g_signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
        if (!terminate())
            return;
    });
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

VantorixItApplication::VantorixItApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setOrganizationName(QStringLiteral("VantorixIt"));
    setApplicationName(QStringLiteral("VantorixIt"));
    setApplicationDisplayName(appName());
    setApplicationVersion(appVersion());
    setDesktopFileName(QStringLiteral("VantorixIt"));
    setQuitOnLastWindowClosed(true);
    // Context menus and tool panels show on the accessibility bus as what
    // they are; installed before a screen reader first asks for the program.
    installAccessibleWindows();
    installMenuAccessibility();
    FrontWindow::keepKeyboardInFront();
    m_delegate = std::make_unique<VantorixItApplicationDelegate>();
    m_openRequests = new OpenRequests(this);
    installApplicationCommands();
    // File > New, New Binary File and Open; the start panel after the last
    // document closed.
    VantorixItDocumentController::shared().install(m_delegate.get(), [this] { return m_terminating; });
    setOpenDocumentsProvider([] {
        QList<QUrl> urls = window::DocumentList::shared().urls();
        for (window::GrammarWindow *w : window::GrammarWindow::windows())
            if (w->isVisible() && !w->document()->fileUrl().isEmpty())
                urls << w->document()->fileUrl();
        return urls;
    });
    // The grammar catalogue exists before the first document reads a
    // grammar; its scan of the installed grammars waits for the post-launch
    // set-up.  Every document gets the catalogue's services and is told
    // which grammars are being edited; each binary document's controller
    // adds the session of its mapping runs.
    installGrammarCatalogue();
    connect(m_delegate.get(), &VantorixItApplicationDelegate::postLaunchSetUp, this, [](bool showRemoteGrammars) {
        catalogue::GrammarManager &grammars = catalogue::GrammarManager::shared();
        grammars.fillInstalledGrammarMenu();
        if (showRemoteGrammars)
            grammars.fillGrammarDownloadMenu();
    });
    connect(m_delegate.get(), &VantorixItApplicationDelegate::showRemoteGrammarsChanged, this, [](bool show) {
        if (show)
            catalogue::GrammarManager::shared().fillGrammarDownloadMenu();
        else
            catalogue::GrammarManager::shared().hideGrammarDownloadMenu();
    });
}

void VantorixItApplication::installGrammarCatalogue()
{
    catalogue::installCatalogue();
    catalogue::OpenedGrammarList &opened = catalogue::GrammarManager::shared().openedGrammars();
    document::DocumentServices services = catalogue::documentServices();
    services.grammarWindowShown = &window::GrammarWindow::isShownFor;
    window::DocumentList::shared().setServices(services);
    // "Create grammar..." of a binary document's pop-up, and the windows of
    // grammars opened from the catalogue's menus and suggestions.
    window::DocumentList::installActions(opened);
    VantorixItDocumentController &controller = VantorixItDocumentController::shared();
    opened.setGrammarWindows({[&controller](HGRAMMAR hGrammar, const QString &path,
                                            bool activate) { controller.showWindowOf(hGrammar, path, activate); },
                              [&controller](HGRAMMAR hGrammar) { controller.hideWindowOf(hGrammar); }});
}

void VantorixItApplication::uninstallGrammarCatalogue()
{
    window::DocumentList::shared().setServices({});
    catalogue::uninstallCatalogue();
}

void VantorixItApplication::installApplicationCommands()
{
    const ProgramActions &actions = ProgramActions::shared();
    ProgramActions::handle(actions.terminate(), this, &VantorixItApplication::terminate);
    // Web addresses are deployment values: a command whose address is not
    // set stays disabled.
    if (!downloadPageAddress().isEmpty())
        ProgramActions::handle(actions.checkForUpdates(), this, &VantorixItApplication::openDownloadPage);
    ProgramActions::handle(actions.showHelp(), this, [] { UrlOpener::openHelp(QString()); });
    ProgramActions::handle(actions.about(), this, &VantorixItApplication::showAboutPanel);
    ProgramActions::handle(actions.performMiniaturize(), this, [] {
        if (QWidget *window = activeWindow())
            window->showMinimized();
    });
    ProgramActions::handle(actions.showMessageWindow(), this,
                               [] { MessageDialogController::globalMessageDialogController()->showWindow(); });
}

void VantorixItApplication::showAboutPanel()
{
    Alert about;
    about.icon = QMessageBox::Information;
    about.title = appName();
    about.informativeText = tr("Version %1\nA hex editor and binary-format analyser.").arg(appVersion());
    about.objectName = QStringLiteral("AboutPanel");
    Prompts::current().tell(activeWindow(), about);
}

QString VantorixItApplication::downloadPageAddress()
{
    const QString address = tr("DownloadPageURL");
    return address == QLatin1String("DownloadPageURL") ? QString() : address;
}

VantorixItApplication::~VantorixItApplication()
{
    // Open documents let go of their grammars, and the catalogue goes,
    // before the delegate tears the process-wide services down.
    for (document::ReferenceDocument *doc : window::DocumentList::shared().documents())
        doc->windowWillClose();
    qDeleteAll(window::GrammarWindow::windows());
    uninstallGrammarCatalogue();
    // The grammar windows and the opened grammars let go of their grammars'
    // wrappers with deleteLater(); no loop runs any more to delete them, and
    // each would hold its structure or element, and that its grammar, for
    // good.  They go now, while the core they let go of is still up.
    sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_delegate.reset();
}

VantorixItApplication *VantorixItApplication::instance()
{
    return qobject_cast<VantorixItApplication *>(QCoreApplication::instance());
}

QString VantorixItApplication::appName()
{
    return QStringLiteral("Vantorix It!");
}

QString VantorixItApplication::appVersion()
{
#ifdef VX_APP_VERSION
    return QStringLiteral(VX_APP_VERSION);
#else
    return QStringLiteral("0");
#endif
}

QString VantorixItApplication::welcomeDialogTitle() const
{
    return tr("Welcome to %1").arg(appName());
}

void VantorixItApplication::openDownloadPage()
{
    // A deployment value: no page until the distribution names one.
    const QString address = downloadPageAddress();
    if (!address.isEmpty())
        UrlOpener::open(QUrl(address));
}

int VantorixItApplication::run()
{
    watchTerminationSignals();
    finishLaunching();
    return exec();
}

void VantorixItApplication::finishLaunching()
{
    if (m_launched)
        return;
    m_launched = true;
    m_delegate->applicationWillFinishLaunching();
    openLaunchItems(std::exchange(m_launchItems, {}));
    m_delegate->applicationDidFinishLaunching();
}

void VantorixItApplication::openLaunchItems(const QStringList &items)
{
    if (items.isEmpty()) {
        m_delegate->applicationOpenUntitledFile();
        return;
    }
    QTimer::singleShot(0, this, [this, items] {
        // The alert of an item that does not open, or a question about an
        // item, can be the only window: its closing must not end the
        // program before the start panel shows.  The panel is chosen once
        // the items' questions were answered.
        auto keepRunning = std::make_shared<QEventLoopLocker>();
        m_openRequests->openThen(items, [this, keepRunning] { m_delegate->launchItemsOpened(); });
    });
}

void VantorixItApplication::setOpenDocumentsProvider(OpenDocumentsProvider provider)
{
    m_openDocuments = std::move(provider);
}

QList<QUrl> VantorixItApplication::openDocumentURLs() const
{
    if (m_openDocuments)
        return m_openDocuments();
    QList<QUrl> urls;
    for (QWidget *w : topLevelWidgets())
        if (w->isWindow() && !w->windowFilePath().isEmpty())
            urls << QUrl::fromLocalFile(w->windowFilePath());
    return urls;
}

bool VantorixItApplication::terminate()
{
    // A quit that waits already keeps the list it stored: the documents
    // closed since are still among those open at the quit.
    if (!m_terminating || !m_quitWait) {
        QStringList texts;
        for (const QUrl &url : openDocumentURLs())
            if (url.isValid() && url.isLocalFile())
                texts << url.toString(QUrl::FullyEncoded);
        Settings::shared().setValue(QStringLiteral("recentlyOpenedFiles"), texts);
        Settings::shared().sync();
    }
    m_terminating = true;
    return closeWindowsAndQuit();
}

namespace {

// The question a quit waits for, perhaps left behind another window (or
// under another question of its own window), comes to the front with the
// keyboard: else the quit would seem to do nothing.
void bringQuestionForward(const ClosingDocument &doc, QWidget *window)
{
    if (QWidget *question = doc.closeQuestion(); question != nullptr && question->isVisible()) {
        FrontWindow::activate(question);
    } else if (window != nullptr) {
        // No dialog of the program's own (the close waits for a write):
        // the window itself.
        FrontWindow::activate(window);
    }
}

} // namespace

bool VantorixItApplication::closeWindowsAndQuit()
{
    using document::ReferenceDocument;
    // Each window is asked on its own: closeAllWindows() would stop at the
    // first that waits for an answer, and would first close the open
    // questions themselves (as Cancel).  Questions and sheets, windows
    // with a parent, go with their window.  The quit asks about one
    // document at a time: the windows after the first that asks are left
    // for the round that starts once its document has closed, so the
    // questions never pile up over each other and a Cancel leaves the
    // documents not reached yet open and unasked.  The windows are asked
    // front to back, the one the user is in first.
    QList<QWidget *> shown;
    for (QWidget *w : topLevelWidgets())
        if (w->isWindow() && w->isVisible() && w->parentWidget() == nullptr && w->windowType() != Qt::Desktop &&
            !w->testAttribute(Qt::WA_DontShowOnScreen))
            shown << w;
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : FrontWindow::frontToBack(shown))
        windows << w;
    auto wait = std::make_unique<QuitWait>();
    if (m_quitWait)
        wait->askedByQuit = m_quitWait->askedByQuit;
    m_quitWait.reset();
    // First the closes that wait already: a question the user met before
    // the quit (a window being closed), or the one this quit asked in an
    // earlier round.  While one is open nobody else is asked, whichever
    // order the windows come in: the quit waits for it as it is, and
    // brings it to the front.
    QPointer<QWidget> waitedWindow;
    for (const QPointer<QWidget> &w : std::as_const(windows)) {
        if (!w || !w->isVisible())
            continue;
        const ClosingDocument doc = ClosingDocument::of(w.data());
        if (doc.isSet() && doc.isClosePending() && !wait->waiting.contains(doc)) {
            wait->waiting << doc;
            if (!waitedWindow)
                waitedWindow = w;
        }
    }
    bool refused = false;
    if (wait->stillWaiting()) {
        bringQuestionForward(ClosingDocument::of(waitedWindow.data()), waitedWindow.data());
    } else {
        wait->waiting.clear();
        for (const QPointer<QWidget> &w : std::as_const(windows)) {
            if (!w || !w->isVisible())
                continue;
            if (w->close())
                continue;
            const ClosingDocument doc = ClosingDocument::of(w.data());
            if (doc.isSet() && doc.isClosePending()) {
                // The first that asks: the windows after it wait for the
                // round that starts once its document has closed.
                wait->waiting << doc;
                wait->askedByQuit << doc;
                break;
            }
            refused = true; // the quit is cancelled: nothing more is closed
            break;
        }
    }
    if (refused) {
        m_quitWait = std::move(wait);
        cancelQuit();
        return false;
    }
    if (wait->stillWaiting()) {
        for (const ClosingDocument &doc : std::as_const(wait->waiting)) {
            // closed() comes while the window is still closing: the next
            // round looks once it has gone.
            const auto closed = [this] {
                QTimer::singleShot(0, this, [this] {
                    if (m_terminating && m_quitWait && !m_quitWait->stillWaiting())
                        closeWindowsAndQuit();
                });
            };
            const auto cancelled = [this] {
                if (m_terminating)
                    cancelQuit();
            };
            if (doc.binary) {
                wait->connections << connect(doc.binary, &ReferenceDocument::closed, this, closed);
                wait->connections << connect(doc.binary, &ReferenceDocument::closeCancelled, this, cancelled);
            } else if (doc.grammar) {
                wait->connections << connect(doc.grammar, &window::GrammarDocument::closed, this, closed);
                wait->connections << connect(doc.grammar, &window::GrammarDocument::closeCancelled, this, cancelled);
            }
        }
        m_quitWait = std::move(wait);
        return false;
    }
    Q_EMIT willTerminate();
    m_delegate->applicationWillTerminate();
    quit();
    return true;
}

void VantorixItApplication::cancelQuit()
{
    m_terminating = false; // a window refused: the quit is cancelled
    const std::unique_ptr<QuitWait> wait = std::move(m_quitWait);
    if (!wait)
        return;
    for (const ClosingDocument &doc : std::as_const(wait->askedByQuit))
        doc.withdrawCloseQuestion();
}

} // namespace vx
