// Small conversions between core Strings and Qt text used by the grammar
// wrappers.
#pragma once

#include <QString>

#include "basetypes.h"

namespace vx::grammar {

// The text of a core String (empty for NULL or a failed query).
QString qStringFromHandle(HSTRING hString);

// A new core String of the default factory holding the text; the caller
// releases it.  NULL (and a traced failure) when it cannot be made.
HSTRING newStringHandle(const QString &text);

// Owns one String reference for the length of a scope.
class StringRef {
public:
    explicit StringRef(HSTRING h) : m_h(h) {}
    ~StringRef();
    StringRef(const StringRef &) = delete;
    StringRef &operator=(const StringRef &) = delete;
    HSTRING get() const { return m_h; }

private:
    HSTRING m_h;
};

// The user-visible text for a key of the "Localizable" table (the key itself
// when there is no translation).
QString localized(const char *key);

} // namespace vx::grammar
