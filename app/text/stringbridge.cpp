/*
 * Copies text between QString and the core's String as UTF-16 units, without recoding. Core
 * failures are traced and not thrown, so callers learn of them only from an empty holder or a null
 * text.
 */
#include "text/stringbridge.h"

#include <trace.h>
#include <wykstring.h>

namespace vx {

Ref<HSTRING> StringBridge::stringHandle(const QString &text)
{
    Ref<HSTRING> owned;
    RC rc = StringCreate(owned.out(), nullptr);
    if (rc != 0) {
        TRACE_RC(rc);
        return {};
    }
    rc = StringSetUnicodeStringWithLength(owned.get(), reinterpret_cast<const uint16_t *>(text.utf16()),
                                          int(text.size()));
    if (rc != 0)
        TRACE_RC(rc); // the handle is handed out without text
    return owned;
}

QString StringBridge::stringFromHandle(HSTRING handle)
{
    if (!handle)
        return {};
    const uint16_t *units = nullptr;
    int count = 0;
    const RC rc = StringQueryUnicodeString(handle, &units, &count);
    if (rc != 0) {
        TRACE_RC(rc);
        return {};
    }
    // Empty but not null, which keeps an empty String distinct from a failure.
    if (count == 0)
        return QString(QLatin1String(""));
    // This constructor copies the units, so the result may outlive the handle.
    return QString(reinterpret_cast<const QChar *>(units), count);
}

} // namespace vx
