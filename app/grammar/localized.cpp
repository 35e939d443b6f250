/*
 * Asks Qt's installed translators for the text on each call.
 */
#include "localized.h"

#include <QCoreApplication>

namespace vx::grammar {

QString localized(const char *key)
{
    return QCoreApplication::translate("Localizable", key);
}

} // namespace vx::grammar
