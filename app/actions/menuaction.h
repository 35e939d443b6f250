#pragma once
// How the program makes a menu command: the menu's text in the program's
// translation context, the standard key where the desktop has one (else a
// fallback), disabled until whoever carries it out says otherwise.  The
// untranslated title stays with the action so that a later change of
// language can give it the new text (retranslateMenuActions).
#include <QKeySequence>

class QAction;
class QObject;

namespace vx {

QAction *makeMenuAction(QObject *owner, const char *objectName, const char *title,
                        QKeySequence::StandardKey key = QKeySequence::UnknownKey, const char *fallbackKey = nullptr);

// Gives the menu actions that are direct children of owner the texts of the
// translator installed now.
void retranslateMenuActions(QObject *owner);

} // namespace vx
