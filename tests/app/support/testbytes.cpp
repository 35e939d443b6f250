/*
 * Makes the byte sequences tests compare, copies a core array out through a temporary view, and
 * renders bytes as failure text.
 */
#include "testbytes.h"

#include "bytearray.h"
#include "byteview.h"
#include "mem.h"
#include "rc.h"

#include <QByteArray>

namespace vx::test {

char *toString(const Bytes &bytes)
{
    const QByteArray raw(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    // Long contents are cut: the start tells enough.
    QByteArray text = raw.left(64).toHex(' ').toUpper();
    // 64 bytes print whole; 65 print the first 64, then "... (65 bytes)".
    if (raw.size() > 64)
        text += " ... (" + QByteArray::number(raw.size()) + " bytes)";
    // Qt Test frees this with delete[], which matches qstrdup.
    return qstrdup(text.constData());
}

Bytes counting(int n)
{
    Bytes b(static_cast<size_t>(n));
    // Values wrap at 256: counting(258) ends in 255, 0, 1.
    for (int i = 0; i < n; ++i)
        b[size_t(i)] = static_cast<unsigned char>(i);
    return b;
}

Bytes ascii(const char *text)
{
    return Bytes(text, text + qstrlen(text));
}

Bytes arrayBytes(HBYTEARRAY hArray)
{
    UINT64 n = 0;
    // A failed call here or below gives the same empty result as an empty array.
    if (ByteArrayQueryLength(hArray, &n) != RC_SUCCESS || n == 0)
        return {};
    HBYTEVIEW hView = nullptr;
    if (ByteViewCreate(&hView, hArray) != RC_SUCCESS)
        return {};
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    BYTEARRAYRANGE all{0, n};
    Bytes out;
    if (ByteViewRead(hView, &all, &buffer) == RC_SUCCESS)
        out.assign(buffer.pEntries, buffer.pEntries + buffer.cUsedEntries);
    // Also reached when the read failed; `out` holds its own copy by now.
    Free(buffer.pEntries);
    ByteViewDestroy(hView);
    return out;
}

} // namespace vx::test
