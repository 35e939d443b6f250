/*
 * Turns core strings into Qt text and back through UTF-8, and releases a held String reference at
 * the end of its scope; a failed core call is traced.
 */
#include "coretext.h"

#include <QCoreApplication>

#include "rc.h"
#include "trace.h"
#include "wykstring.h"

namespace vx::grammar {

QString qStringFromHandle(HSTRING hString)
{
    if (hString == nullptr)
        return QString();
    const char *psz = nullptr;
    RC rc = StringQueryUTF8String(hString, &psz);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return psz != nullptr ? QString::fromUtf8(psz) : QString();
}

HSTRING newStringHandle(const QString &text)
{
    HSTRING h = nullptr;
    // The array is named so that constData() stays valid through the core call, which gets no
    // length and so depends on the closing NUL.
    const QByteArray utf8 = text.toUtf8();
    RC rc = StringCreateFromUtf8String(&h, nullptr, utf8.constData());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    return h;
}

StringRef::~StringRef()
{
    if (m_h != nullptr && StringDestroy(m_h) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "StringRef");
}

QString localized(const char *key)
{
    return QCoreApplication::translate("Localizable", key);
}

} // namespace vx::grammar
