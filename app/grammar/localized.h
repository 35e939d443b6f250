// User-visible texts of the grammar editor: looked up in the "Localizable"
// table with the English text as key (the key itself when untranslated).
#pragma once

#include <QString>

namespace vx::grammar {

QString localized(const char *key);

} // namespace vx::grammar
