#include "lifecycle/vantorixitapplicationdelegate.h"

#include "lifecycle/startpanels.h"
#include "lifecycle/startuplog.h"
#include "lifecycle/vantorixitapplication.h"
#include "platform/notificationhub.h"
#include "platform/paths.h"
#include "platform/recentdocuments.h"
#include "platform/settings.h"
#include "platform/systemlog.h"
#include "text/valuetransformers.h"
#include "window/grammardocument.h"
#include "window/grammarwindow.h"

#include <QApplication>
#include <QEventLoopLocker>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stringfactory.h>
#include <trace.h>
#include <xmlwriter.h>

namespace vx {

namespace {
// The trace callback: every trace line also goes to the system log.
RC logTraceMessage(void *, const char *format, va_list args)
{
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    SystemLog::write(QString::fromUtf8(buffer));
    return 0;
}

const QString kTraceLevel = QStringLiteral("TraceLevel");
const QString kShowRemote = QStringLiteral("ShowRemoteGrammars");

// The latest the post-launch set-up waits for a first paint: a launch that
// shows nothing still gets its set-up.
constexpr int kPostLaunchLatestMs = 1000;

// Runs a function once from the event loop, after the first paint of any
// widget has ended, or after kPostLaunchLatestMs when nothing was painted.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QObject *parent, std::function<void()> run) : QObject(parent), m_run(std::move(run))
    {
        qApp->installEventFilter(this);
        QTimer::singleShot(kPostLaunchLatestMs, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && !m_queued) {
            m_queued = true;
            QMetaObject::invokeMethod(this, [this] { fire(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void fire()
    {
        if (!m_run)
            return;
        qApp->removeEventFilter(this);
        const std::function<void()> run = std::exchange(m_run, {});
        deleteLater();
        run();
    }

    std::function<void()> m_run;
    bool m_queued = false;
};
} // namespace

void VantorixItApplicationDelegate::setupDefaults()
{
    // The defaults resource is read by the settings object when it is made.
    Settings::shared();
    StartupLog::note(QStringLiteral("defaults"));
}

VantorixItApplicationDelegate::VantorixItApplicationDelegate()
{
    // Once per process, as the first use of the class.
    static bool classInitialised = false;
    if (!classInitialised) {
        classInitialised = true;
        setupDefaults();
    }
    installScriptLanguagesOnDemand();

    // Changes only: the stored level applies from its first change.
    m_traceObservation = Settings::shared().onChange(kTraceLevel, this, [this] { traceLevelChanged(); });
    m_remoteObservation = Settings::shared().onChange(kShowRemote, this, [this] {
        Q_EMIT showRemoteGrammarsChanged(Settings::shared().boolValue(kShowRemote, true));
    });
    m_closePanelObservation = NotificationHub::shared().observe(QString::fromLatin1(notice::CloseStartupPanel), nullptr,
                                                                this, [this](const Notice &) { closeStartupPanel(); });
    const RC rc = XMLParserInit();
    if (rc != 0)
        TRACE_RC(rc);
    else
        m_xmlUp = true;
    StartupLog::note(QStringLiteral("xml"));
}

VantorixItApplicationDelegate::~VantorixItApplicationDelegate()
{
    // The start panels are top-level windows the delegate made; nothing else
    // deletes them when the program ends with one still shown.
    for (QPointer<QWidget> *p : {&m_firstStart, &m_startPanel, &m_simpleStartPanel})
        delete p->data();
    applicationWillTerminate();
    tearDownScriptLanguages();
    if (m_stringFactoryModule) {
        if (StringFactoryTerminate(m_stringFactoryModule) != 0)
            TRACE_DESTROY_ERROR("string layer", "StringFactoryTerminate");
        m_stringFactoryModule = nullptr;
        StartupLog::note(QStringLiteral("~strings"));
    }
    if (m_xmlUp) {
        if (XMLParserTerminate() != 0)
            TRACE_DESTROY_ERROR("XML library", "XMLParserTerminate");
        m_xmlUp = false;
        StartupLog::note(QStringLiteral("~xml"));
    }
    if (m_traceStarted) {
        TraceTerminate(nullptr);
        m_traceStarted = false;
        StartupLog::note(QStringLiteral("~trace"));
    }
}

void VantorixItApplicationDelegate::startTrace()
{
    const QString path = Paths::tracePath();
    Paths::ensureDir(QFileInfo(path).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    // The trace file is deleted and made again at each start.  A symbolic
    // link in its place is refused (following it would let another user
    // point the trace at any file of ours); the trace then writes to the
    // system log only.
    struct stat st;
    if (::lstat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        m_traceFileRefused = true;
        SystemLog::write(QStringLiteral("Trace file '%1' is not a plain file; tracing to the system log only").arg(path));
    }
    TRACE_PARAMS params{};
    params.pszPath = m_traceFileRefused ? nullptr : native.constData();
    params.level = TRACE_FATAL;
    params.pfCallback = logTraceMessage;
    params.pUserData = nullptr;
    const RC rc = TraceInit(nullptr, &params);
    if (rc != 0) {
        TRACE_RC(rc);
        return;
    }
    m_traceStarted = true;
    if (m_traceFileRefused)
        return;
    // The trace has deleted the old file and opens it with the first line;
    // making it now, private and without following a link, keeps the mode
    // 0600 and shuts out a link planted in between.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (::lstat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        m_traceFileRefused = true;
        SystemLog::write(QStringLiteral("Trace file '%1' is not a plain file; tracing to the system log only").arg(path));
        TraceTerminate(nullptr);
        params.pszPath = nullptr;
        m_traceStarted = TraceInit(nullptr, &params) == 0;
    }
}

void VantorixItApplicationDelegate::applicationWillFinishLaunching()
{
    startTrace();
    StartupLog::note(QStringLiteral("trace"));
    if (!m_traceStarted)
        return; // without a trace the string layer stays unset
    const QByteArray folder = Paths::resourceDir().toUtf8();
    const RC rc = StringFactoryInit(&m_stringFactoryModule, folder.constData());
    if (rc != 0) {
        TRACE_RC(rc);
        m_stringFactoryModule = nullptr;
    } else {
        StartupLog::note(QStringLiteral("strings"));
    }
}

bool VantorixItApplicationDelegate::openedPreviously() const
{
    return Settings::shared().boolValue(QStringLiteral("OpenedDocumentPreviously"), false);
}

int VantorixItApplicationDelegate::recentDocumentCount() const
{
    return int(RecentDocuments::shared().urls().size());
}

int VantorixItApplicationDelegate::maximumRecentDocumentCount() const
{
    return RecentDocuments::shared().maximumCount();
}

bool VantorixItApplicationDelegate::applicationOpenUntitledFile()
{
    const StartPanelKind kind =
        chooseStartPanel(openedPreviously(), Settings::shared().boolValue(QStringLiteral("ShowStartupPanel"), true),
                         recentDocumentCount(), maximumRecentDocumentCount());
    StartupLog::note(QStringLiteral("panel:") + startPanelName(kind));
    showPanel(kind);
    return true;
}

void VantorixItApplicationDelegate::launchItemsOpened()
{
    // Grammar files are still being read: their windows show once they
    // have, so the choice waits for the reads.
    if (!programWindowShowing()) {
        bool waiting = false;
        // No window shows meanwhile: the program runs on until the choice.
        auto keepRunning = std::make_shared<QEventLoopLocker>();
        for (window::GrammarWindow *w : window::GrammarWindow::windows()) {
            if (w->isVisible() || !w->document()->isBusy())
                continue;
            waiting = true;
            connect(
                w->document(), &window::GrammarDocument::readFinished, this,
                [this, keepRunning] { QTimer::singleShot(0, this, [this, keepRunning] { launchItemsOpened(); }); },
                Qt::SingleShotConnection);
        }
        if (waiting)
            return;
    }
    const StartPanelKind kind = chooseStartPanelAfterLaunchItems(programWindowShowing());
    StartupLog::note(QStringLiteral("panel:") + startPanelName(kind));
    showPanel(kind);
}

bool VantorixItApplicationDelegate::programWindowShowing()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *w) {
        // The windows Qt counts before it quits on the last one closed.
        return w->isWindow() && w->isVisible() && w->parentWidget() == nullptr &&
               w->testAttribute(Qt::WA_QuitOnClose) && w->windowType() != Qt::ToolTip &&
               w->windowType() != Qt::Popup;
    });
}

void VantorixItApplicationDelegate::showStartPanel()
{
    if (!Settings::shared().boolValue(QStringLiteral("ShowStartupPanel"), true))
        return;
    showPanel(recentDocumentCount() > 0 && maximumRecentDocumentCount() > 0 ? StartPanelKind::StartPanel
                                                                           : StartPanelKind::SimpleStartPanel);
}

QWidget *VantorixItApplicationDelegate::panel(StartPanelKind kind) const
{
    switch (kind) {
    case StartPanelKind::FirstStart:
        return m_firstStart;
    case StartPanelKind::StartPanel:
        return m_startPanel;
    case StartPanelKind::SimpleStartPanel:
        return m_simpleStartPanel;
    case StartPanelKind::None:
        break;
    }
    return nullptr;
}

QWidget *VantorixItApplicationDelegate::showPanel(StartPanelKind kind)
{
    QPointer<QWidget> *slot = nullptr;
    switch (kind) {
    case StartPanelKind::FirstStart:
        slot = &m_firstStart;
        break;
    case StartPanelKind::StartPanel:
        slot = &m_startPanel;
        break;
    case StartPanelKind::SimpleStartPanel:
        slot = &m_simpleStartPanel;
        break;
    case StartPanelKind::None:
        return nullptr;
    }
    if (!*slot)
        *slot = m_panelFactory ? m_panelFactory(kind) : StartPanelWindow::make(kind);
    if (*slot) {
        (*slot)->show();
        (*slot)->raise();
        (*slot)->activateWindow();
    }
    return *slot;
}

void VantorixItApplicationDelegate::closeStartupPanel()
{
    for (QPointer<QWidget> *p : {&m_firstStart, &m_startPanel, &m_simpleStartPanel})
        if (*p)
            (*p)->close();
}

void VantorixItApplicationDelegate::setPanelFactory(PanelFactory factory)
{
    m_panelFactory = std::move(factory);
}

void VantorixItApplicationDelegate::applicationDidFinishLaunching()
{
    // No crash-report submitter: the post-launch set-up runs once, after
    // the launch has finished and the first window has been painted, so
    // that the scan of the installed grammars it starts on a worker does
    // not compete with the first window.
    if (m_postLaunchScheduled)
        return;
    m_postLaunchScheduled = true;
    new AfterFirstPaint(this, [this] { showMainApplicationWindow(); });
}

void VantorixItApplicationDelegate::showMainApplicationWindow()
{
    if (m_postLaunchDone)
        return;
    m_postLaunchDone = true;
    registerValueTransformer(QStringLiteral("ZorvelTransformer"), std::make_shared<HexValueTransformer>());
    StartupLog::note(QStringLiteral("postlaunch"));
    Q_EMIT postLaunchSetUp(Settings::shared().boolValue(kShowRemote, true));
}

int VantorixItApplicationDelegate::clampTraceLevel(int level)
{
    if (level < 0)
        return -1;
    return level > 3 ? 3 : level;
}

void VantorixItApplicationDelegate::traceLevelChanged()
{
    const int level = clampTraceLevel(Settings::shared().intValue(kTraceLevel, 0));
    TraceSetLevel(nullptr, level);
}

void VantorixItApplicationDelegate::applicationWillTerminate()
{
    disconnect(m_traceObservation);
    disconnect(m_remoteObservation);
    disconnect(m_closePanelObservation);
}

} // namespace vx
