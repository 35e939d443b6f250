/*
 * Builds the menu bar of one main window from action groups. The constructor takes the groups the
 * window brings, makes substitutes for the file, edit and navigation groups it lacks, and fills
 * the menus from left to right. Menus for the optional groups appear only if the window has the
 * group. Last it binds Undo and Redo to the window's undo manager and registers the File menu with
 * the program's actions.
 */
#include "actions/mainmenu.h"

#include "actions/commandmenu.h"
#include "actions/grammardocumentactions.h"
#include "actions/programactions.h"
#include "actions/windowactions.h"
#include "actions/scriptmenu.h"
#include "undo/undomanager.h"

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenuBar>

namespace vx {

namespace {

// The actions, in menu order; a null entry is a separator.  Each is also
// added to the window, so its shortcut works there while the menus are
// closed.
void fill(QMenu *menu, QMainWindow *window, std::initializer_list<QAction *> actions)
{
    for (QAction *action : actions) {
        if (action == nullptr) {
            menu->addSeparator();
            continue;
        }
        // Neither the menu nor the window takes ownership, so one action can stand in the menus of
        // many windows and outlive each of them.
        menu->addAction(action);
        window->addAction(action);
    }
}

} // namespace

MainMenu *MainMenu::install(QMainWindow *window, const WindowActions &own)
{
    return new MainMenu(window, own);
}

MainMenu *MainMenu::of(QMainWindow *window)
{
    // Looks at direct children only, so the menu of a main window nested inside this one isn't
    // returned by mistake.
    return window != nullptr ? window->findChild<MainMenu *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

MainMenu::MainMenu(QMainWindow *window, const WindowActions &own) : QObject(window)
{
    // Substitutes belong to this object; groups the window passes stay with their owner, which
    // must keep them as long as the accessors here are used. All three must be set before the
    // menus are filled from them.
    m_file = own.file != nullptr ? own.file : new FileActions(this);
    m_edit = own.edit != nullptr ? own.edit : new EditActions(this);
    m_navigation = own.navigation != nullptr ? own.navigation : new NavigationActions(this);
    const ProgramActions &app = ProgramActions::shared();

    m_bar = new QMenuBar(window);
    m_bar->setObjectName(QStringLiteral("mainMenu"));
    m_bar->setAccessibleName(tr("Main menu"));
    // Appends a menu to the bar, so the order of the calls is the order on the screen. The titles
    // are only marked for translation where they are passed and are translated here. The
    // accessible name drops the mnemonic: "&File" is read as "File".
    auto add = [&](const char *objectName, const char *title) {
        QMenu *m = new CommandMenu(QCoreApplication::translate("VantorixIt", title), m_bar);
        m_bar->addMenu(m);
        m->setObjectName(QString::fromLatin1(objectName));
        m->setAccessibleName(m->title().remove(QLatin1Char('&')));
        return m;
    };

    m_fileMenu = add("fileMenu", QT_TRANSLATE_NOOP("VantorixIt", "&File"));
    fill(m_fileMenu, window,
         {app.newDocument(), app.newReferenceFile(), app.openDocument(), nullptr, m_file->close(), m_file->save(), m_file->saveAs(),
          m_file->revert(), nullptr});
    // File > Export Results, before the printing commands.
    if (GrammarActions *grammar = own.grammar) {
        // The list before this ended with a separator and this block adds one after itself. The
        // menu thus reads Revert, separator, Export Results, separator, Page Setup, or just
        // Revert, separator, Page Setup without the group.
        auto *exportMenu = new QMenu(tr("&Export Results"), m_fileMenu);
        exportMenu->setObjectName(QStringLiteral("exportResultsMenu"));
        exportMenu->setAccessibleName(exportMenu->title().remove(QLatin1Char('&')));
        fill(exportMenu, window, {grammar->exportResultsToText(), grammar->exportResultsToXML()});
        m_fileMenu->addMenu(exportMenu);
        m_fileMenu->addSeparator();
    }
    fill(m_fileMenu, window, {m_file->pageSetup(), m_file->print(), nullptr, app.terminate()});

    QMenu *edit = m_editMenu = add("editMenu", QT_TRANSLATE_NOOP("VantorixIt", "&Edit"));
    fill(edit, window,
         {m_edit->undo(), m_edit->redo(), nullptr, m_edit->cut(), m_edit->copy(), m_edit->paste(), m_edit->del(),
          m_edit->selectAll(), nullptr, m_edit->toggleInsertMode(), m_edit->showSelection(), nullptr,
          m_navigation->find(), m_navigation->findNext(), m_navigation->findPrevious(),
          m_navigation->findUsingSelection(), m_navigation->gotoPosition(), nullptr, app.showPreferences(),
          app.showCreateVantorixLink()});
    // Structure and Grammar, where present, come between Edit and Window because they are added
    // here.
    if (GrammarEditActions *structure = own.grammarEdit) {
        fill(add("structureMenu", QT_TRANSLATE_NOOP("VantorixIt", "S&tructure")), window,
             {structure->addStructure(), structure->removeStructure(), nullptr, structure->addStructureElement(),
              structure->removeStructureElement()});
    }
    // The group's help is left out of this menu; the window passes it in own.help for the Help
    // menu.
    if (GrammarDocumentActions *grammar = own.grammarDocument) {
        fill(add("grammarMenu", QT_TRANSLATE_NOOP("VantorixIt", "&Grammar")), window,
             {grammar->showGrammarInfo(), nullptr, grammar->addMask(), grammar->editMask(), grammar->removeMask(),
              nullptr, grammar->addFixedValue(), grammar->removeFixedValue(), nullptr,
              grammar->selectReferencedGrammar(), nullptr, grammar->switchDescription(), grammar->showMessages(),
              nullptr, grammar->emailGrammarAuthor(), grammar->publish()});
    }
    QMenu *windowMenu = add("windowMenu", QT_TRANSLATE_NOOP("VantorixIt", "&Window"));
    fill(windowMenu, window, {app.performMiniaturize(), app.showMessageWindow(), nullptr});
    // The panels bring their own closing separator. Without them the pane commands follow the
    // separator added above, and no two separators meet.
    if (PanelActions *panels = own.panels)
        fill(windowMenu, window,
             {panels->showDataPanel(), panels->showHistogram(), panels->showCodepageCompareDialog(), nullptr});
    fill(windowMenu, window, {m_navigation->nextPane(), m_navigation->previousPane()});
    // As on other Linux programs, the Scripts menu stands right before Help.
    auto *scripts = new ScriptMenu(QCoreApplication::translate("VantorixIt", "&Scripts"), m_bar);
    scripts->setAccessibleName(scripts->title().remove(QLatin1Char('&')));
    m_bar->addMenu(scripts);
    fill(scripts, window, {app.openScriptsFolder(), app.openScriptPageURL()});
    // Only one help action goes in, the window's or the program's, so the two don't compete for
    // the same key in this window.
    fill(add("helpMenu", QT_TRANSLATE_NOOP("VantorixIt", "&Help")), window,
         {own.help != nullptr ? own.help : app.showHelp(), nullptr, app.openWebSite(), app.openGrammarPage(),
          app.openFeedbackEMail(), app.openIssueReportURL(), app.checkForUpdates(), nullptr, app.about()});
    window->setMenuBar(m_bar);

    if (own.undoManager != nullptr) {
        own.undoManager->bindActions(m_edit->undo(), m_edit->redo());
    } else {
        // An edit group passed by the window may arrive with these enabled, so they are switched
        // off explicitly when nothing can carry them out.
        m_edit->undo()->setEnabled(false);
        m_edit->redo()->setEnabled(false);
    }
    // Comes last, so that the File menu is complete when it is made known.
    ProgramActions::shared().addFileMenu(m_fileMenu);
}

} // namespace vx
