/*
 * Creates the commands that the whole program shares, one QAction each, as children of a single
 * object that shared() builds on first use. Every command starts disabled, and enableWhileAlive()
 * switches one on for as long as the object that handles it exists. A filter on the application
 * object turns a language change into retranslate(), which looks the texts up again from the
 * source title stored with each action. The object also keeps weak pointers to the windows' File
 * menus and signals when one is added, so that other code can extend all of them.
 */
#include "actions/applicationactions.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>

namespace vx {

namespace {

// The untranslated title, for a later change of language.
constexpr const char *kTitleProperty = "vxSourceTitle";

// The fallback key counts only when the platform has no binding for the standard key. Minimize
// passes UnknownKey, so its list is empty and it gets Ctrl+M; Preferences gets "Ctrl+," only where
// the keyboard scheme has no key of its own for it.
QAction *makeAction(QObject *owner, const char *objectName, const char *title,
                    QKeySequence::StandardKey key = QKeySequence::UnknownKey, const char *fallbackKey = nullptr)
{
    auto *action = new QAction(QCoreApplication::translate("VantorixIt", title), owner);
    action->setObjectName(QString::fromLatin1(objectName));
    // retranslate() needs the source text, as the text shown is already translated and is no key
    // for a second lookup.
    action->setProperty(kTitleProperty, QByteArray(title));
    QList<QKeySequence> keys;
    if (key != QKeySequence::UnknownKey)
        keys = QKeySequence::keyBindings(key);
    if (keys.isEmpty() && fallbackKey != nullptr)
        keys << QKeySequence(QString::fromLatin1(fallbackKey));
    action->setShortcuts(keys);
    action->setEnabled(false); // until a part of the program handles it
    return action;
}

} // namespace

// The application object must exist before the first call, as it becomes the parent here and the
// constructor installs the event filter on it. When the application deletes its children the
// QPointer turns null, so a later call builds a new object instead of returning a dangling one.
ApplicationActions &ApplicationActions::shared()
{
    // A child of the application: the actions go with it.
    static QPointer<ApplicationActions> instance;
    if (instance.isNull()) {
        instance = new ApplicationActions;
        instance->setParent(QCoreApplication::instance());
    }
    return *instance;
}

ApplicationActions::ApplicationActions()
    : m_newDocument(makeAction(this, "newDocument", QT_TRANSLATE_NOOP("VantorixIt", "New"), QKeySequence::New)),
      m_openDocument(makeAction(this, "openDocument", QT_TRANSLATE_NOOP("VantorixIt", "Open..."), QKeySequence::Open)),
      m_terminate(makeAction(this, "terminate", QT_TRANSLATE_NOOP("VantorixIt", "Quit Vantorix It!"), QKeySequence::Quit)),
      m_showPreferences(makeAction(this, "showPreferences", QT_TRANSLATE_NOOP("VantorixIt", "Preferences..."),
                                   QKeySequence::Preferences, "Ctrl+,")),
      m_showCreateVantorixLink(
          makeAction(this, "showCreateVantorixLink", QT_TRANSLATE_NOOP("VantorixIt", "Install Command Line Link..."))),
      m_performMiniaturize(makeAction(this, "performMiniaturize", QT_TRANSLATE_NOOP("VantorixIt", "Minimize"),
                                      QKeySequence::UnknownKey, "Ctrl+M")),
      m_showMessageWindow(makeAction(this, "showMessageWindow", QT_TRANSLATE_NOOP("VantorixIt", "Message Window"))),
      m_openScriptsFolder(makeAction(this, "openScriptsFolder", QT_TRANSLATE_NOOP("VantorixIt", "Open Scripts Folder"))),
      m_openScriptPageURL(makeAction(this, "openScriptPageURL", QT_TRANSLATE_NOOP("VantorixIt", "Scripts on the Web"))),
      m_showHelp(makeAction(this, "showHelp", QT_TRANSLATE_NOOP("VantorixIt", "Vantorix It! Help"),
                            QKeySequence::HelpContents)),
      m_openWebSite(makeAction(this, "openWebSite", QT_TRANSLATE_NOOP("VantorixIt", "Vantorix It! Web Site"))),
      m_openGrammarPage(makeAction(this, "openGrammarPage", QT_TRANSLATE_NOOP("VantorixIt", "Grammars on the Web"))),
      m_openFeedbackEMail(makeAction(this, "openFeedbackEMail", QT_TRANSLATE_NOOP("VantorixIt", "Send Feedback..."))),
      m_openIssueReportURL(makeAction(this, "openIssueReportURL", QT_TRANSLATE_NOOP("VantorixIt", "Report an Issue"))),
      m_checkForUpdates(makeAction(this, "checkForUpdates", QT_TRANSLATE_NOOP("VantorixIt", "Check for new version"))),
      m_about(makeAction(this, "orderFrontStandardAboutPanel", QT_TRANSLATE_NOOP("VantorixIt", "About Vantorix It!")))
{
    // Quit works from whatever window is shown, also from a dialog-like
    // window that has no menu bar of its own.
    m_terminate->setShortcutContext(Qt::ApplicationShortcut);
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool ApplicationActions::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application sees the events of other objects too, and a language change also
    // reaches the widgets. Testing the watched object keeps this to one retranslation per change.
    // The event is then passed on, not consumed.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange)
        retranslate();
    return QObject::eventFilter(watched, event);
}

void ApplicationActions::retranslate()
{
    // Only actions owned by this object are reached. One made by makeHelpAction() for another
    // owner carries the same title property, but its owner has to renew the text.
    for (QAction *action : findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly)) {
        const QByteArray title = action->property(kTitleProperty).toByteArray();
        if (!title.isEmpty())
            action->setText(QCoreApplication::translate("VantorixIt", title.constData()));
    }
}

QAction *ApplicationActions::makeHelpAction(QObject *owner)
{
    QAction *action = makeAction(owner, "showHelp", QT_TRANSLATE_NOOP("VantorixIt", "Vantorix It! Help"),
                                 QKeySequence::HelpContents);
    action->setEnabled(true);
    return action;
}

// Receivers are not counted: the end of any one of them disables the action, even if another was
// passed for it as well. The action is the context of the connection, so an action deleted first
// takes the connection with it.
void ApplicationActions::enableWhileAlive(QAction *action, const QObject *receiver)
{
    action->setEnabled(true);
    QObject::connect(receiver, &QObject::destroyed, action, [action] {
        if (!QCoreApplication::closingDown())
            action->setEnabled(false);
    });
}

QList<QMenu *> ApplicationActions::fileMenus() const
{
    QList<QMenu *> menus;
    for (const QPointer<QMenu> &menu : m_fileMenus)
        if (menu)
            menus << menu.data();
    return menus;
}

void ApplicationActions::addFileMenu(QMenu *fileMenu)
{
    // Drops the entries whose menus were deleted, so the list doesn't grow with each window opened
    // and closed. The new menu is in the list before the signal goes out, so a slot that calls
    // fileMenus() finds it.
    m_fileMenus.removeAll(nullptr);
    m_fileMenus << fileMenu;
    Q_EMIT fileMenuAdded(fileMenu);
}

} // namespace vx
