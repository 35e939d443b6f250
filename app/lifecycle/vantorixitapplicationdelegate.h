#pragma once
// Start-up and tear-down of the process-wide services, the start-panel
// choice and the application-level commands.
#include "lifecycle/scriptlanguages.h"
#include "lifecycle/startpanel.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

struct _StringFactoryModule;

namespace vx {

class VantorixItApplicationDelegate : public QObject {
    Q_OBJECT
public:
    VantorixItApplicationDelegate();
    ~VantorixItApplicationDelegate() override;

    // Registers the defaults fall-backs (first use of the class).
    static void setupDefaults();

    void applicationWillFinishLaunching();
    // No document at launch: shows the chosen start panel; makes no
    // untitled document.
    bool applicationOpenUntitledFile();
    // The launch items were handled: the simple start panel when none of
    // them left a window showing (the program ends with its last window).
    void launchItemsOpened();
    // Whether a window that keeps the program running shows (a document,
    // a panel; not an alert over one, a tool tip or a menu).
    static bool programWindowShowing();
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    // The post-launch set-up; runs once, from a zero timer after launching.
    void showMainApplicationWindow();

    bool openedPreviously() const;
    int recentDocumentCount() const;
    int maximumRecentDocumentCount() const;
    // The start panel after the last document closed (with "ShowStartupPanel").
    void showStartPanel();
    QWidget *showPanel(StartPanelKind kind);
    void closeStartupPanel();
    QWidget *panel(StartPanelKind kind) const;

    // Clamps "TraceLevel" (below 0: off, above 3: 3) and applies it.
    static int clampTraceLevel(int level);
    void traceLevelChanged();

    // Makes the panels (the start panels by default; tests install their
    // own).
    using PanelFactory = std::function<QWidget *(StartPanelKind)>;
    void setPanelFactory(PanelFactory factory);

Q_SIGNALS:
    // For the grammar catalogue: the post-launch set-up (fill the installed
    // grammars menu; with remote grammars on, the download menu).
    void postLaunchSetUp(bool showRemoteGrammars);
    void showRemoteGrammarsChanged(bool show);

private:
    void startTrace();

    bool m_xmlUp = false;
    bool m_traceStarted = false;
    bool m_traceFileRefused = false;
    _StringFactoryModule *m_stringFactoryModule = nullptr;
    bool m_postLaunchScheduled = false;
    bool m_postLaunchDone = false;
    PanelFactory m_panelFactory;
    QPointer<QWidget> m_firstStart, m_startPanel, m_simpleStartPanel;
    QMetaObject::Connection m_traceObservation, m_remoteObservation, m_closePanelObservation;
};

} // namespace vx
