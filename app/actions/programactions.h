#pragma once
// The commands of the whole program (New, Open, Quit, Preferences, the
// Window, Scripts and Help items): one QAction each, put into the menu bar of
// every main window, so one shortcut serves all windows.  An action stays
// disabled until the part of the program that carries it out connects it
// (handle()); the command then runs for the active window.
#include <QObject>
#include <QPointer>

#include <QAction>
#include <QList>

class QMenu;

namespace vx {

class ProgramActions : public QObject {
    Q_OBJECT
public:
    // The program's actions (made on first use, owned by the application).
    static ProgramActions &shared();

    // File
    QAction *newDocument() const { return m_newDocument; }
    QAction *newReferenceFile() const { return m_newReferenceFile; }
    QAction *openDocument() const { return m_openDocument; }
    QAction *terminate() const { return m_terminate; }
    // Edit
    QAction *showPreferences() const { return m_showPreferences; }
    QAction *showCreateVantorixLink() const { return m_showCreateVantorixLink; }
    // Window
    QAction *performMiniaturize() const { return m_performMiniaturize; }
    QAction *showMessageWindow() const { return m_showMessageWindow; }
    // Scripts
    QAction *openScriptsFolder() const { return m_openScriptsFolder; }
    QAction *openScriptPageURL() const { return m_openScriptPageURL; }
    // Help
    QAction *showHelp() const { return m_showHelp; }
    QAction *openWebSite() const { return m_openWebSite; }
    QAction *openGrammarPage() const { return m_openGrammarPage; }
    QAction *openFeedbackEMail() const { return m_openFeedbackEMail; }
    QAction *openIssueReportURL() const { return m_openIssueReportURL; }
    QAction *checkForUpdates() const { return m_checkForUpdates; }
    QAction *about() const { return m_about; }

    // A window's own help item, made as the program's (the window opens
    // the page for its state).
    static QAction *makeHelpAction(QObject *owner);

    // Carries `action` out with `slot` of `receiver` from now on: the action
    // is enabled until the receiver goes.
    template <typename Receiver, typename Slot>
    static void handle(QAction *action, const Receiver *receiver, Slot slot)
    {
        QObject::connect(action, &QAction::triggered, receiver, slot);
        enableWhileAlive(action, receiver);
    }

    // The File menus of the menu bars made so far (for parts of the program
    // that add their own items to every File menu, e.g. the grammar
    // catalogue's submenus after Open).
    QList<QMenu *> fileMenus() const;
    void addFileMenu(QMenu *fileMenu);

Q_SIGNALS:
    void fileMenuAdded(QMenu *fileMenu);

protected:
    // A translator installed later gives the actions its texts.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ProgramActions();
    static void enableWhileAlive(QAction *action, const QObject *receiver);
    void retranslate();

    QAction *m_newDocument;
    QAction *m_newReferenceFile;
    QAction *m_openDocument;
    QAction *m_terminate;
    QAction *m_showPreferences;
    QAction *m_showCreateVantorixLink;
    QAction *m_performMiniaturize;
    QAction *m_showMessageWindow;
    QAction *m_openScriptsFolder;
    QAction *m_openScriptPageURL;
    QAction *m_showHelp;
    QAction *m_openWebSite;
    QAction *m_openGrammarPage;
    QAction *m_openFeedbackEMail;
    QAction *m_openIssueReportURL;
    QAction *m_checkForUpdates;
    QAction *m_about;
    QList<QPointer<QMenu>> m_fileMenus;
};

} // namespace vx
