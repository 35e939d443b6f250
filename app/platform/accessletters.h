#pragma once
// Access letters (mnemonics) of menu items: the letter after a single '&'
// in an item's text, underlined and pressed with the menu open (Alt with
// it in a menu bar).  The fixed commands carry theirs in their translated
// texts; items made from names (grammars, structures) are escaped, so that
// an '&' of a name shows as itself, and get one here, as desktop programs
// give the items of their lists.
#include <QString>

class QMenu;

namespace vx::AccessLetters {

// The text with every '&' doubled: shown as written, no access letter.
QString escaped(const QString &text);
// The text as the user sees it: the mark of its access letter gone and
// every "&&" back to "&".
QString shown(const QString &text);
// The access letter of `text` (lower case), or a null character when it
// has none.
QChar of(const QString &text);
// The number of access letters `text` marks (one is right).
int count(const QString &text);

// Gives every item of `menu` without an access letter the first letter or
// digit of its text not taken yet by another item of the menu; an item
// whose text has no such character keeps none.
void give(QMenu *menu);

} // namespace vx::AccessLetters
