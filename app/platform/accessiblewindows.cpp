#include "platform/accessiblewindows.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QWidget>

namespace vx {

namespace {

// The application with the popups that name it as their parent.
class ApplicationAccessible : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(popups().size()); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0)
            return nullptr;
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const QList<QAccessibleInterface *> shown = popups();
        return index - windows < shown.size() ? shown.at(index - windows) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const int index = QAccessibleApplication::indexOfChild(child);
        if (index >= 0)
            return index;
        const int popup = int(popups().indexOf(child));
        return popup >= 0 ? QAccessibleApplication::childCount() + popup : -1;
    }

private:
    QList<QAccessibleInterface *> popups() const
    {
        QList<QAccessibleInterface *> shown;
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            if (w->windowType() != Qt::Popup || !w->isVisible())
                continue;
            // A popup of a control (a combo box's list, a submenu) is that
            // control's child on the bus.
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
            if (iface == nullptr)
                continue;
            const QAccessibleInterface *parent = iface->parent();
            if (parent != nullptr && parent->object() == qApp)
                shown << iface;
        }
        return shown;
    }
};

// A window made of a plain widget (a tool panel) is a window on the bus, a
// tip window (the histogram's pointer panel) a tip.  Classes of Qt's own
// with an interface of their own (dialogs, main windows, menus) are found
// by their name before QWidget's.
QAccessibleInterface *windowFactory(const QString &className, QObject *object)
{
    if (object == qApp && qApp != nullptr)
        return new ApplicationAccessible;
    if (className != QLatin1String("QWidget"))
        return nullptr;
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget == nullptr || !widget->isWindow())
        return nullptr;
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Tool:
        return new QAccessibleWidget(widget, QAccessible::Window);
    case Qt::ToolTip:
        return new QAccessibleWidget(widget, QAccessible::ToolTip);
    default:
        return nullptr;
    }
}

} // namespace

void installAccessibleWindows()
{
    static const bool installed = [] {
        QAccessible::installFactory(windowFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QString titleAsShown(const QWidget *window)
{
    // As Qt draws a title: each "[*]" is the mark (or nothing), "[*][*]"
    // an escaped "[*]".
    static const QString placeholder = QStringLiteral("[*]");
    const QString title = window->windowTitle();
    const QString mark = window->isWindowModified() ? QStringLiteral("*") : QString();
    QString shown;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = title.indexOf(placeholder, from);
        if (at < 0)
            break;
        shown += QStringView(title).mid(from, at - from);
        if (QStringView(title).mid(at + placeholder.size()).startsWith(placeholder)) {
            shown += placeholder;
            from = at + 2 * placeholder.size();
        } else {
            shown += mark;
            from = at + placeholder.size();
        }
    }
    shown += QStringView(title).mid(from);
    return shown;
}

} // namespace vx
