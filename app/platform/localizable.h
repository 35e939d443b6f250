#pragma once
// User-visible texts: the English text is the key of the "Localizable"
// table, and the key itself is the fall-back.
#include <QCoreApplication>

namespace vx {

inline QString L(const char *key)
{
    return QCoreApplication::translate("Localizable", key);
}

} // namespace vx
