#pragma once
// How the program makes a menu command: the menu's text in the program's
// translation context, its keys (commandKeys()), disabled until whoever
// carries it out says otherwise.  The
// untranslated title stays with the action so that a later change of
// language can give it the new text (retranslateMenuActions).
#include <QKeySequence>
#include <QList>

class QAction;
class QObject;

namespace vx {

// The keys of a command: the platform's standard keys for it, and the key a
// Linux desktop gives it (`linuxKey`) when the platform's keyboard scheme
// lacks that one (a bare X server's scheme has no Save As, for one).
QList<QKeySequence> commandKeys(QKeySequence::StandardKey key, const char *linuxKey = nullptr);

QAction *makeMenuAction(QObject *owner, const char *objectName, const char *title,
                        QKeySequence::StandardKey key = QKeySequence::UnknownKey, const char *linuxKey = nullptr);

// Gives the menu actions that are direct children of owner the texts of the
// translator installed now.
void retranslateMenuActions(QObject *owner);

} // namespace vx
