/*
 * Builds one set of actions for the whole program and keeps their texts and enabled state current.
 * shared() makes the set on first use; handle() in the header then connects a receiver and passes
 * the action to enableWhileAlive(), which ties the enabled state to that receiver's life. An event
 * filter on the application leads a language change to retranslate(). File menus are kept in a
 * list and also announced by a signal, so a part that starts late reads the list for earlier menus
 * and listens for later ones.
 */
#include "actions/programactions.h"

#include "actions/menuaction.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>

namespace vx {

ProgramActions &ProgramActions::shared()
{
    // A child of the application: the actions go with it.
    static QPointer<ProgramActions> instance;
    // The QPointer turns null when the application deletes the object, so a later call builds a
    // new set instead of returning a dangling reference.
    if (instance.isNull()) {
        instance = new ProgramActions;
        instance->setParent(QCoreApplication::instance());
    }
    return *instance;
}

ProgramActions::ProgramActions()
    : m_newDocument(makeMenuAction(this, "newDocument", QT_TRANSLATE_NOOP("VantorixIt", "&New"), QKeySequence::New)),
      m_newReferenceFile(makeMenuAction(this, "newReferenceFile", QT_TRANSLATE_NOOP("VantorixIt", "New &Binary File"))),
      m_openDocument(makeMenuAction(this, "openDocument", QT_TRANSLATE_NOOP("VantorixIt", "&Open..."), QKeySequence::Open)),
      m_terminate(makeMenuAction(this, "terminate", QT_TRANSLATE_NOOP("VantorixIt", "&Quit Vantorix It!"), QKeySequence::Quit,
                                 "Ctrl+Q")),
      m_showPreferences(makeMenuAction(this, "showPreferences", QT_TRANSLATE_NOOP("VantorixIt", "Pr&eferences..."),
                                   QKeySequence::Preferences, "Ctrl+,")),
      m_showCreateVantorixLink(
          makeMenuAction(this, "showCreateVantorixLink", QT_TRANSLATE_NOOP("VantorixIt", "Install Command &Line Link..."))),
      m_performMiniaturize(makeMenuAction(this, "performMiniaturize", QT_TRANSLATE_NOOP("VantorixIt", "&Minimize"),
                                      QKeySequence::UnknownKey, "Ctrl+M")),
      m_showMessageWindow(makeMenuAction(this, "showMessageWindow", QT_TRANSLATE_NOOP("VantorixIt", "Message &Window"))),
      m_openScriptsFolder(makeMenuAction(this, "openScriptsFolder", QT_TRANSLATE_NOOP("VantorixIt", "&Open Scripts Folder"))),
      m_openScriptPageURL(makeMenuAction(this, "openScriptPageURL", QT_TRANSLATE_NOOP("VantorixIt", "Scripts on the &Web"))),
      m_showHelp(makeMenuAction(this, "showHelp", QT_TRANSLATE_NOOP("VantorixIt", "Vantorix It! &Help"),
                            QKeySequence::HelpContents)),
      m_openWebSite(makeMenuAction(this, "openWebSite", QT_TRANSLATE_NOOP("VantorixIt", "Vantorix It! &Web Site"))),
      m_openGrammarPage(makeMenuAction(this, "openGrammarPage", QT_TRANSLATE_NOOP("VantorixIt", "&Grammars on the Web"))),
      m_openFeedbackEMail(makeMenuAction(this, "openFeedbackEMail", QT_TRANSLATE_NOOP("VantorixIt", "Send &Feedback..."))),
      m_openIssueReportURL(makeMenuAction(this, "openIssueReportURL", QT_TRANSLATE_NOOP("VantorixIt", "&Report an Issue"))),
      m_checkForUpdates(makeMenuAction(this, "checkForUpdates", QT_TRANSLATE_NOOP("VantorixIt", "Check for &new version"))),
      m_about(makeMenuAction(this, "orderFrontStandardAboutPanel", QT_TRANSLATE_NOOP("VantorixIt", "&About Vantorix It!")))
{
    // Quit works from whatever window is shown, also from a dialog-like
    // window that has no menu bar of its own.
    m_terminate->setShortcutContext(Qt::ApplicationShortcut);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool ProgramActions::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object also sees events meant for other objects, and widgets get
    // a LanguageChange of their own. The test on `watched` keeps this to one retranslation per
    // change.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange)
        retranslate();
    return QObject::eventFilter(watched, event);
}

void ProgramActions::retranslate()
{
    retranslateMenuActions(this);
}

QAction *ProgramActions::makeHelpAction(QObject *owner)
{
    QAction *action = makeMenuAction(owner, "showHelp", QT_TRANSLATE_NOOP("VantorixIt", "Vantorix It! &Help"),
                                 QKeySequence::HelpContents);
    // This action does not go through handle(), so it is enabled here; the caller connects it.
    action->setEnabled(true);
    return action;
}

void ProgramActions::enableWhileAlive(QAction *action, const QObject *receiver)
{
    action->setEnabled(true);
    // With the action as context, the connection ends if the action is deleted first. The end of
    // any one receiver disables the action, even while another is still connected, so give each
    // action a single receiver.
    QObject::connect(receiver, &QObject::destroyed, action, [action] {
        if (!QCoreApplication::closingDown())
            action->setEnabled(false);
    });
}

QList<QMenu *> ProgramActions::fileMenus() const
{
    QList<QMenu *> menus;
    // A menu deleted with its window leaves a null entry, which is passed over here and dropped by
    // the next addFileMenu().
    for (const QPointer<QMenu> &menu : m_fileMenus)
        if (menu)
            menus << menu.data();
    return menus;
}

void ProgramActions::addFileMenu(QMenu *fileMenu)
{
    m_fileMenus.removeAll(nullptr);
    m_fileMenus << fileMenu;
    // Emitted after the menu is listed, so a slot that calls fileMenus() already finds it.
    Q_EMIT fileMenuAdded(fileMenu);
}

} // namespace vx
