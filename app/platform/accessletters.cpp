/*
 * Works on the '&' marks in menu texts. Reading a letter and counting letters share one scan for
 * marks, while give() uses the same reading to learn which letters a menu already has before it
 * marks the items without one.
 */
#include "platform/accessletters.h"

#include <QAction>
#include <QMenu>
#include <QSet>

namespace vx::AccessLetters {

QString escaped(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

namespace {
// The index of the character each single '&' of `text` marks.
QList<qsizetype> markedIndexes(const QString &text)
{
    // For "A&&B&C" the pair at 1 and 2 is stepped over and only index 5, the C, is returned. An
    // '&' that ends the text marks nothing.
    QList<qsizetype> marked;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        if (text.at(i + 1) != QLatin1Char('&'))
            marked << i + 1;
        ++i; // "&&" is one shown '&'; a mark's letter is no mark itself
    }
    return marked;
}
} // namespace

QString shown(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The character after an '&' is copied unexamined, so "&&" leaves one '&'; a lone '&' at
        // the end is dropped.
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        else if (text.at(i) == QLatin1Char('&'))
            continue;
        out += text.at(i);
    }
    return out;
}

QChar of(const QString &text)
{
    const QList<qsizetype> marked = markedIndexes(text);
    return marked.isEmpty() ? QChar() : text.at(marked.first()).toLower();
}

int count(const QString &text)
{
    return int(markedIndexes(text).size());
}

void give(QMenu *menu)
{
    if (menu == nullptr)
        return;
    const QList<QAction *> actions = menu->actions();
    // Letters of the whole menu are gathered first, so an early item cannot take one that a later
    // item already carries.
    QSet<QChar> taken;
    for (const QAction *action : actions) {
        if (const QChar letter = of(action->text()); !letter.isNull())
            taken << letter;
    }
    for (QAction *action : actions) {
        const QString text = action->text();
        if (action->isSeparator() || !of(text).isNull())
            continue;
        // The characters as shown: an "&&" is one '&', never a letter.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('&')) {
                ++i;
                continue;
            }
            const QChar letter = text.at(i).toLower();
            if (!letter.isLetterOrNumber() || taken.contains(letter))
                continue;
            taken << letter;
            // With 'c' taken, "Copy" becomes "C&opy".
            action->setText(text.left(i) + QLatin1Char('&') + text.mid(i));
            break;
        }
    }
}

} // namespace vx::AccessLetters
