#include "text/stringbridge.h"

#include <trace.h>
#include <wykstring.h>

namespace vx {

StringHandle::~StringHandle()
{
    if (m_handle && StringDestroy(m_handle) != 0)
        TRACE_DESTROY_ERROR("String", "StringDestroy");
}

StringHandle &StringHandle::operator=(StringHandle &&other) noexcept
{
    if (this != &other) {
        StringHandle old(release());
        m_handle = other.release();
    }
    return *this;
}

HSTRING StringHandle::release()
{
    HSTRING h = m_handle;
    m_handle = nullptr;
    return h;
}

StringHandle StringBridge::stringHandle(const QString &text)
{
    HSTRING h = nullptr;
    RC rc = StringCreate(&h, nullptr);
    if (rc != 0) {
        TRACE_RC(rc);
        return {};
    }
    StringHandle owned(h);
    rc = StringSetUnicodeStringWithLength(h, reinterpret_cast<const uint16_t *>(text.utf16()), int(text.size()));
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
    if (count == 0)
        return QString(QLatin1String(""));
    return QString(reinterpret_cast<const QChar *>(units), count);
}

} // namespace vx
