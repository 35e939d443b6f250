/*
 * Builds menu actions with a translated text and a list of keys, and renews their texts after a
 * language change from the source title each action carries.
 */
#include "actions/menuaction.h"

#include <QAction>
#include <QByteArray>
#include <QCoreApplication>

namespace vx {

namespace {
constexpr const char *kTitleProperty = "vxSourceTitle";
} // namespace

// Unlike a mere fallback, linuxKey is added even if the platform has keys, but not twice: {Ctrl+S}
// with "Ctrl+S" stays one key. It goes last, so the platform's first key remains the one the menu
// shows.
QList<QKeySequence> commandKeys(QKeySequence::StandardKey key, const char *linuxKey)
{
    QList<QKeySequence> keys;
    if (key != QKeySequence::UnknownKey)
        keys = QKeySequence::keyBindings(key);
    if (linuxKey != nullptr) {
        const QKeySequence linux(QString::fromLatin1(linuxKey));
        if (!keys.contains(linux))
            keys << linux;
    }
    return keys;
}

QAction *makeMenuAction(QObject *owner, const char *objectName, const char *title, QKeySequence::StandardKey key,
                        const char *linuxKey)
{
    auto *action = new QAction(QCoreApplication::translate("VantorixIt", title), owner);
    action->setObjectName(QString::fromLatin1(objectName));
    action->setProperty(kTitleProperty, QByteArray(title));
    action->setShortcuts(commandKeys(key, linuxKey));
    action->setEnabled(false);
    return action;
}

void retranslateMenuActions(QObject *owner)
{
    for (QAction *action : owner->findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly)) {
        const QByteArray title = action->property(kTitleProperty).toByteArray();
        // Actions made in other ways have no stored title and keep their text.
        if (!title.isEmpty())
            action->setText(QCoreApplication::translate("VantorixIt", title.constData()));
    }
}

} // namespace vx
