#include "actions/menuaction.h"

#include <QAction>
#include <QByteArray>
#include <QCoreApplication>

namespace vx {

namespace {
constexpr const char *kTitleProperty = "vxSourceTitle";
} // namespace

QAction *makeMenuAction(QObject *owner, const char *objectName, const char *title, QKeySequence::StandardKey key,
                        const char *fallbackKey)
{
    auto *action = new QAction(QCoreApplication::translate("VantorixIt", title), owner);
    action->setObjectName(QString::fromLatin1(objectName));
    action->setProperty(kTitleProperty, QByteArray(title));
    QList<QKeySequence> keys;
    if (key != QKeySequence::UnknownKey)
        keys = QKeySequence::keyBindings(key);
    if (keys.isEmpty() && fallbackKey != nullptr)
        keys << QKeySequence(QString::fromLatin1(fallbackKey));
    action->setShortcuts(keys);
    action->setEnabled(false);
    return action;
}

void retranslateMenuActions(QObject *owner)
{
    for (QAction *action : owner->findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly)) {
        const QByteArray title = action->property(kTitleProperty).toByteArray();
        if (!title.isEmpty())
            action->setText(QCoreApplication::translate("VantorixIt", title.constData()));
    }
}

} // namespace vx
