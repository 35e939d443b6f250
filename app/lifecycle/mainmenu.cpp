/*
 * Builds a window's menu bar from static command tables and ties each entry to a handler found by
 * name. install() fills the menus, hands Undo and Redo to the undo manager or disables them, sets
 * the enabled state of the rest, and finally runs the registered decorators. The object name is
 * the link between the parts: fill() sets it, triggering passes it to ApplicationActions, and
 * refreshEnabled() and action() search by it. Later changes to the handlers reach existing windows
 * through handlersChanged.
 */
#include "lifecycle/mainmenu.h"

#include "lifecycle/applicationactions.h"
#include "preferences/scriptmenu.h"
#include "undo/undomanager.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenuBar>

#include <map>

namespace vx {

namespace {
struct Command {
    const char *name;  // objectName and handler name
    const char *title; // "" = separator
    QKeySequence::StandardKey key;
    // Used only when the standard key gives no binding on this platform: Preferences falls back to
    // Ctrl+, while Go to Position, which has no standard key, gets Ctrl+L.
    const char *extraKey = nullptr;
};

// An empty name is a separator.
const Command kFile[] = {
    {"newDocument", QT_TRANSLATE_NOOP("VantorixIt", "New"), QKeySequence::New},
    {"openDocument", QT_TRANSLATE_NOOP("VantorixIt", "Open..."), QKeySequence::Open},
    {"", "", QKeySequence::UnknownKey},
    {"performClose", QT_TRANSLATE_NOOP("VantorixIt", "Close"), QKeySequence::Close},
    {"saveDocument", QT_TRANSLATE_NOOP("VantorixIt", "Save"), QKeySequence::Save},
    {"saveDocumentAs", QT_TRANSLATE_NOOP("VantorixIt", "Save As..."), QKeySequence::SaveAs},
    {"revertDocumentToSaved", QT_TRANSLATE_NOOP("VantorixIt", "Revert to Saved"), QKeySequence::UnknownKey},
    {"", "", QKeySequence::UnknownKey},
    {"runPageLayout", QT_TRANSLATE_NOOP("VantorixIt", "Page Setup..."), QKeySequence::UnknownKey},
    {"printDocument", QT_TRANSLATE_NOOP("VantorixIt", "Print..."), QKeySequence::Print},
    {"", "", QKeySequence::UnknownKey},
    {"terminate", QT_TRANSLATE_NOOP("VantorixIt", "Quit Vantorix It!"), QKeySequence::Quit},
};
// install() looks up "undo" and "redo" by these names and uses the results without a null check,
// so both entries must stay here under the same names.
const Command kEdit[] = {
    {"undo", QT_TRANSLATE_NOOP("VantorixIt", "Undo"), QKeySequence::Undo},
    {"redo", QT_TRANSLATE_NOOP("VantorixIt", "Redo"), QKeySequence::Redo},
    {"", "", QKeySequence::UnknownKey},
    {"cut", QT_TRANSLATE_NOOP("VantorixIt", "Cut"), QKeySequence::Cut},
    {"copy", QT_TRANSLATE_NOOP("VantorixIt", "Copy"), QKeySequence::Copy},
    {"paste", QT_TRANSLATE_NOOP("VantorixIt", "Paste"), QKeySequence::Paste},
    {"delete", QT_TRANSLATE_NOOP("VantorixIt", "Delete"), QKeySequence::Delete},
    {"selectAll", QT_TRANSLATE_NOOP("VantorixIt", "Select All"), QKeySequence::SelectAll},
    {"", "", QKeySequence::UnknownKey},
    {"performFindPanelAction", QT_TRANSLATE_NOOP("VantorixIt", "Find..."), QKeySequence::Find},
    {"gotoPosition", QT_TRANSLATE_NOOP("VantorixIt", "Go to Position..."), QKeySequence::UnknownKey, "Ctrl+L"},
    {"", "", QKeySequence::UnknownKey},
    {"showPreferences", QT_TRANSLATE_NOOP("VantorixIt", "Preferences..."), QKeySequence::Preferences, "Ctrl+,"},
    {"showCreateVantorixLink", QT_TRANSLATE_NOOP("VantorixIt", "Install Command Line Link..."), QKeySequence::UnknownKey},
};
const Command kWindow[] = {
    {"performMiniaturize", QT_TRANSLATE_NOOP("VantorixIt", "Minimize"), QKeySequence::UnknownKey, "Ctrl+M"},
    {"showMessageWindow", QT_TRANSLATE_NOOP("VantorixIt", "Message Window"), QKeySequence::UnknownKey},
};
// The Scripts menu's fixed items; it lists no scripts of its own.
const Command kScripts[] = {
    {"openScriptsFolder", QT_TRANSLATE_NOOP("VantorixIt", "Open Scripts Folder"), QKeySequence::UnknownKey},
    {"openScriptPageURL", QT_TRANSLATE_NOOP("VantorixIt", "Scripts on the Web"), QKeySequence::UnknownKey},
};
const Command kHelp[] = {
    {"showHelp", QT_TRANSLATE_NOOP("VantorixIt", "Vantorix It! Help"), QKeySequence::HelpContents},
    {"", "", QKeySequence::UnknownKey},
    {"openWebSite", QT_TRANSLATE_NOOP("VantorixIt", "Vantorix It! Web Site"), QKeySequence::UnknownKey},
    {"openGrammarPage", QT_TRANSLATE_NOOP("VantorixIt", "Grammars on the Web"), QKeySequence::UnknownKey},
    {"openFeedbackEMail", QT_TRANSLATE_NOOP("VantorixIt", "Send Feedback..."), QKeySequence::UnknownKey},
    {"openIssueReportURL", QT_TRANSLATE_NOOP("VantorixIt", "Report an Issue"), QKeySequence::UnknownKey},
    {"checkForUpdates", QT_TRANSLATE_NOOP("VantorixIt", "Check for new version"), QKeySequence::UnknownKey},
    {"", "", QKeySequence::UnknownKey},
    {"orderFrontStandardAboutPanel", QT_TRANSLATE_NOOP("VantorixIt", "About Vantorix It!"), QKeySequence::UnknownKey},
};

// Appends the commands in table order; N is deduced from the array, so a table can grow without a
// count to maintain.
template <size_t N>
void fill(QMenu *menu, QMainWindow *window, const Command (&commands)[N])
{
    for (const Command &c : commands) {
        if (!*c.name) {
            menu->addSeparator();
            continue;
        }
        // QT_TRANSLATE_NOOP only marks the titles for extraction; the lookup happens here, and its
        // context must match the one in the tables.
        auto *a = menu->addAction(QCoreApplication::translate("VantorixIt", c.title));
        a->setObjectName(QString::fromLatin1(c.name));
        QList<QKeySequence> keys;
        if (c.key != QKeySequence::UnknownKey)
            keys = QKeySequence::keyBindings(c.key);
        if (keys.isEmpty() && c.extraKey)
            keys << QKeySequence(QString::fromLatin1(c.extraKey));
        // A standard key can have several bindings, and all of them are set.
        a->setShortcuts(keys);
        // Quit works from whatever window is shown, also from a dialog-like
        // window that has no menu bar of its own.
        if (qstrcmp(c.name, "terminate") == 0)
            a->setShortcutContext(Qt::ApplicationShortcut);
        // Attached to the window as well as the menu, so the shortcut does not depend on the menu
        // alone.
        window->addAction(a);
        const QString name = a->objectName();
        if (name == QLatin1String("undo") || name == QLatin1String("redo"))
            continue; // driven by the window's undo manager
        // The handler is looked up at each trigger, so one registered or replaced later works
        // without reconnecting. With the window as context, the connection ends with the window
        // and the captured pointer is not used after it.
        QObject::connect(a, &QAction::triggered, window,
                         [window, name] { ApplicationActions::shared().trigger(name, window); });
    }
}

// A function-local static exists from its first use, so decorators can be registered even during
// static initialization. The map is sorted, so decorators run in the order of their names, not of
// registration.
std::map<QString, MainMenu::Decorator> &decorators()
{
    static std::map<QString, MainMenu::Decorator> all;
    return all;
}

// Covers every named action below the window, not just those from the tables. One that a window
// connects itself needs the vxOwnHandler property, or it is disabled whenever no handler has its
// name.
void refreshEnabled(QMainWindow *window)
{
    for (QAction *a : window->findChildren<QAction *>()) {
        const QString name = a->objectName();
        // Separators have no name and are skipped; Undo and Redo get their state from install() or
        // the undo manager.
        if (name.isEmpty() || a->property("vxOwnHandler").toBool() || name == QLatin1String("undo") ||
            name == QLatin1String("redo"))
            continue;
        a->setEnabled(ApplicationActions::shared().hasHandler(name));
    }
}
} // namespace

QMenuBar *MainMenu::install(QMainWindow *window, UndoManager *undoManager)
{
    auto *bar = new QMenuBar(window);
    bar->setObjectName(QStringLiteral("mainMenu"));
    bar->setAccessibleName(QCoreApplication::translate("VantorixIt", "Main menu"));
    auto add = [&](const char *objectName, const char *title) {
        QMenu *m = bar->addMenu(QCoreApplication::translate("VantorixIt", title));
        m->setObjectName(QString::fromLatin1(objectName));
        // The accessible name leaves out the mnemonic mark: "&File" becomes "File".
        m->setAccessibleName(m->title().remove(QLatin1Char('&')));
        return m;
    };
    // The order of these calls is the order of the menus in the bar.
    fill(add("fileMenu", QT_TRANSLATE_NOOP("VantorixIt", "&File")), window, kFile);
    fill(add("editMenu", QT_TRANSLATE_NOOP("VantorixIt", "&Edit")), window, kEdit);
    fill(add("windowMenu", QT_TRANSLATE_NOOP("VantorixIt", "&Window")), window, kWindow);
    // As on other Linux programs, the Scripts menu stands right before Help.
    auto *scripts = new ScriptMenu(QCoreApplication::translate("VantorixIt", "&Scripts"), bar);
    scripts->setAccessibleName(scripts->title().remove(QLatin1Char('&')));
    bar->addMenu(scripts);
    fill(scripts, window, kScripts);
    fill(add("helpMenu", QT_TRANSLATE_NOOP("VantorixIt", "&Help")), window, kHelp);
    window->setMenuBar(bar);

    // The lookup works only after kEdit has been filled in and the bar belongs to the window.
    QAction *undo = action(window, QStringLiteral("undo"));
    QAction *redo = action(window, QStringLiteral("redo"));
    if (undoManager) {
        undoManager->bindActions(undo, redo);
    } else {
        undo->setEnabled(false);
        redo->setEnabled(false);
    }
    refreshEnabled(window);
    // The window as context ends this connection when the window is destroyed.
    QObject::connect(&ApplicationActions::shared(), &ApplicationActions::handlersChanged, window,
                     [window] { refreshEnabled(window); });
    // Run last, when the bar is in place and action() finds the standard commands. Actions added
    // here missed the refresh above and are first checked at the next handlersChanged.
    for (const auto &[name, decorate] : decorators())
        decorate(window);
    return bar;
}

void MainMenu::setWindowDecorator(const QString &name, Decorator decorator)
{
    // A second decorator under the same name replaces the first, so its items are not added twice.
    if (decorator)
        decorators()[name] = std::move(decorator);
    else
        decorators().erase(name);
}

QAction *MainMenu::action(QMainWindow *window, const QString &name)
{
    // Searches the whole object tree below the window, menus included; null when no action has the
    // name.
    return window->findChild<QAction *>(name);
}

} // namespace vx
