/*
 * Gives each menu accessible items of its own in place of Qt's one item per action. The factory
 * answers for any QMenu with a MenuAccessible, which makes a MenuItemAccessible for an action when
 * child() is first asked for it and registers it with QAccessible. The ids of these items are kept
 * in the menu's hash, by which they are found again and finally deleted. Items point weakly to
 * menu and action, so one that a screen reader still holds reports itself invalid once either is
 * gone. The factory has to be installed before a menu is first queried, because QAccessible keeps
 * the interface it made then.
 */
#include "actions/commandmenu.h"
#include "platform/accessiblewindows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHash>
#include <QMenuBar>
#include <QPointer>
#include <utility>

namespace vx {

namespace {

// The order matters: "Save && &Quit" becomes "Save \x01 &Quit", then "Save \x01 Quit", then "Save
// & Quit". Removing single ampersands first would lose the literal one as well.
QString withoutMnemonic(QString text)
{
    // "&&" stands for a literal ampersand.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// One action as an item of one menu.  It is no accessible object of the
// action (object() is null): the same action in another menu has its own.
class MenuItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    MenuItemAccessible(QMenu *menu, QAction *action) : m_menu(menu), m_action(action) {}

    // Turns false when the menu or the action is deleted. The methods below test it before they
    // use either pointer.
    bool isValid() const override { return m_menu && m_action; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_menu ? m_menu->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_menu.data()); }
    // The only child an item can have is the submenu its action opens.
    int childCount() const override { return isValid() && m_action->menu() != nullptr ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && childCount() == 1 ? QAccessible::queryAccessibleInterface(m_action->menu()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child != nullptr && childCount() == 1 && child == this->child(0) ? 0 : -1;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        switch (t) {
        // A text may carry its shortcut after a tab (Qt's own menus of a
        // text field): the name is what comes before it.
        case QAccessible::Name:
            // "&Copy\tCtrl+C" gives the name "Copy". If the action has no shortcut set, the part
            // after the tab, "Ctrl+C", is reported as the accelerator below.
            return withoutMnemonic(m_action->text().section(QLatin1Char('\t'), 0, 0));
        case QAccessible::Description:
            return m_action->statusTip();
        case QAccessible::Accelerator:
            if (m_action->shortcut().isEmpty())
                return m_action->text().section(QLatin1Char('\t'), 1);
            return m_action->shortcut().toString(QKeySequence::NativeText);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // actionGeometry() is relative to the menu, while accessibility clients expect screen
        // coordinates.
        const QRect area = m_menu->actionGeometry(m_action);
        return QRect(m_menu->mapToGlobal(area.topLeft()), area.size());
    }

    QAccessible::Role role() const override
    {
        return isValid() && m_action->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.disabled = !m_action->isEnabled();
        // A visible action in a closed menu still counts as invisible, since nothing of it is on
        // the screen.
        s.invisible = !m_action->isVisible() || !m_menu->isVisible();
        s.offscreen = s.invisible;
        s.focusable = m_action->isEnabled() && !m_action->isSeparator();
        // Items are not widgets and can't take the keyboard focus, so the highlighted entry is
        // reported as the focused one.
        if (m_menu->activeAction() == m_action) {
            s.focused = true;
            s.hotTracked = true;
        }
        s.checkable = m_action->isCheckable();
        s.checked = m_action->isChecked();
        s.hasPopup = m_action->menu() != nullptr;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast is needed: the action interface is the second base class and lies at another
        // address than the object's start, and the caller gets only a void pointer.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        if (!isValid() || m_action->isSeparator() || !m_action->isEnabled())
            return {};
        return {m_action->menu() != nullptr ? showMenuAction() : pressAction()};
    }
    void doAction(const QString &name) override
    {
        if (!isValid() || !m_action->isEnabled())
            return;
        // An action with a submenu is made the active one of its menu, any other is triggered; a
        // name that doesn't fit the kind of action does nothing. Nothing may be used after
        // trigger(), as a slot can delete the menu.
        if (name == showMenuAction() && m_action->menu() != nullptr)
            m_menu->setActiveAction(m_action);
        else if (name == pressAction() && m_action->menu() == nullptr)
            m_action->trigger();
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        if (!isValid() || name != pressAction() || m_action->shortcut().isEmpty())
            return {};
        return {m_action->shortcut().toString(QKeySequence::NativeText)};
    }

private:
    QPointer<QMenu> m_menu;
    QPointer<QAction> m_action;
};

class MenuAccessible : public QAccessibleWidget {
public:
    explicit MenuAccessible(QMenu *menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}
    // The items have no object() whose end would remove them from QAccessible's cache, so they
    // must be deleted here by id.
    ~MenuAccessible() override
    {
        for (QAccessible::Id id : std::as_const(m_items))
            QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override
    {
        QString s = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && s.isEmpty())
            s = withoutMnemonic(menu()->title());
        return s;
    }

    // Separators and hidden actions count too. A child's index is thus its position in actions(),
    // which child(), indexOfChild() and a submenu's parent() rely on.
    int childCount() const override { return int(menu()->actions().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QAction *> actions = menu()->actions();
        if (index < 0 || index >= actions.size())
            return nullptr;
        QAction *action = actions.at(index);
        // An action deleted and another made at its address: a new item.
        if (QAccessibleInterface *known = cachedAccessible(m_items, action))
            return known;
        auto *iface = new MenuItemAccessible(menu(), action);
        // Registering hands the item to QAccessible's cache, which owns it from then on; only its
        // id is kept here.
        m_items.insert(action, QAccessible::registerAccessibleInterface(iface));
        return iface;
    }

    // Only items already made by child() can be found. The key is compared as an address and not
    // dereferenced, so an action that has left the menu simply gives -1.
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return int(menu()->actions().indexOf(it.key()));
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        QAction *action = menu()->actionAt(menu()->mapFromGlobal(QPoint(x, y)));
        return action != nullptr ? child(int(menu()->actions().indexOf(action))) : nullptr;
    }

    // The menu's item in the menu bar (or in the menu it opens from); a
    // menu opened on its own (a context menu) is a window of the program.
    QAccessibleInterface *parent() const override
    {
        QAction *opener = menu()->menuAction();
        const QList<QObject *> holders = opener->associatedObjects();
        for (QObject *holder : holders) {
            // A menu's action can also sit in other widgets, such as a tool button or a window;
            // only a menu bar or another menu counts as the place it opens from.
            auto *widget = qobject_cast<QWidget *>(holder);
            if (widget == nullptr || widget == menu() ||
                (qobject_cast<QMenuBar *>(widget) == nullptr && qobject_cast<QMenu *>(widget) == nullptr))
                continue;
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget))
                return iface->child(int(widget->actions().indexOf(opener)));
        }
        return QAccessible::queryAccessibleInterface(qApp);
    }

private:
    QMenu *menu() const { return static_cast<QMenu *>(widget()); }
    // Mutable because child() is const but makes the items on demand.
    mutable QHash<QAction *, QAccessible::Id> m_items;
};

// Decides by the object, not by the class name, so subclasses of QMenu are covered. Null lets
// QAccessible go on to the other factories for all other objects.
QAccessibleInterface *menuFactory(const QString &, QObject *object)
{
    if (auto *menu = qobject_cast<QMenu *>(object))
        return new MenuAccessible(menu);
    return nullptr;
}

} // namespace

void installMenuAccessibility()
{
    // The initializer of a function's static variable runs once, so each CommandMenu can call this
    // without installing the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(menuFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

CommandMenu::CommandMenu(const QString &title, QWidget *parent) : QMenu(title, parent)
{
    installMenuAccessibility();
}

} // namespace vx
