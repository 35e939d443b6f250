#pragma once
// QString to the core's String and back.  A StringHandle owns one core
// reference and drops it when it goes; pass handle() to core calls, which
// take their own reference or copy when they keep the text.
#include <QString>

#include <basetypes.h>

namespace vx {

class StringHandle {
public:
    StringHandle() = default;
    explicit StringHandle(HSTRING adopted) : m_handle(adopted) {}
    ~StringHandle();
    StringHandle(StringHandle &&other) noexcept : m_handle(other.release()) {}
    StringHandle &operator=(StringHandle &&other) noexcept;
    StringHandle(const StringHandle &) = delete;
    StringHandle &operator=(const StringHandle &) = delete;

    HSTRING handle() const { return m_handle; }
    HSTRING release();
    explicit operator bool() const { return m_handle != nullptr; }

private:
    HSTRING m_handle = nullptr;
};

class StringBridge {
public:
    // A new String of the default factory holding the text's UTF-16 units;
    // an empty handle when the String cannot be made.
    static StringHandle stringHandle(const QString &text);
    // The String's UTF-16 units; a null QString for NULL or a core failure.
    static QString stringFromHandle(HSTRING handle);
};

} // namespace vx
