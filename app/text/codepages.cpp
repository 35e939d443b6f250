/*
 * Converts between bytes, text and hex digits in a named encoding by way of the core's string
 * factory, and answers questions about encodings. Calls that take a name follow one path: the name
 * is checked to be ASCII, handed to the core, and a failing return code is traced and turned into
 * an empty, false or fallback answer. The constructor creates the factory handle the const methods
 * share; standardName() is static and passes a null one. bytesPerCharForEncoding() has the core
 * resolve the name and then asks ICU.
 */
#include "text/codepages.h"

#include "text/hextext.h"

#include <mem.h>
#include <rc.h>
#include <stringfactory.h>
#include <trace.h>

#include <unicode/ucnv.h>

#include <memory>

namespace vx {

namespace {
// Encoding names go to the core as ASCII; anything else is refused as an
// invalid parameter.
bool asciiName(const QString &name, QByteArray *out)
{
    // A zero character is refused as well, because the name travels as a C string and would end
    // there. An empty name passes, so canonicalName() and standardName() test for it first.
    for (QChar c : name)
        if (c.unicode() > 127 || c.unicode() == 0) {
            TRACE_RC(8);
            return false;
        }
    *out = name.toLatin1();
    return true;
}

// A read-only view of the caller's bytes; never cleared.
BYTEBUFFER wrap(const char *bytes, qsizetype length)
{
    // The const is cast away only to fit the structure. The view owns nothing and holds only as
    // long as the caller's bytes do.
    BYTEBUFFER b;
    ByteBufferInit(&b);
    b.pEntries = reinterpret_cast<BYTE *>(const_cast<char *>(bytes));
    b.cUsedEntries = UINT64(length);
    b.cAllocatedEntries = UINT64(length);
    return b;
}
} // namespace

StringFactory::StringFactory()
{
    const RC rc = StringFactoryCreate(m_factory.out(), nullptr, 0);
    // A failure shows only in the trace and in the emptied handle; the object itself still exists.
    if (rc != 0) {
        TRACE_RC(rc);
        m_factory.reset();
    }
}

int StringFactory::countOfCodepages() const
{
    int count = 0;
    const RC rc = StringFactoryQueryAvailableCodepageCount(m_factory.get(), &count);
    if (rc != 0) {
        TRACE_RC(rc);
        return 0;
    }
    return count;
}

QString StringFactory::codepageAt(int index) const
{
    ENCODING e = nullptr;
    const RC rc = StringFactoryQueryAvailableCodepageByIndex(m_factory.get(), &e, index);
    // Success without a name counts as a failure too and is traced as 8.
    if (rc != 0 || !e) {
        TRACE_RC(rc ? rc : 8);
        return {};
    }
    // Copies the characters, so the result does not depend on how long the core keeps its string.
    return QString::fromLatin1(e);
}

QString StringFactory::canonicalName(const QString &encoding) const
{
    QByteArray name;
    if (encoding.isEmpty() || !asciiName(encoding, &name))
        return {};
    ENCODING e = nullptr;
    const RC rc = StringFactoryQueryUniversalEncodingString(m_factory.get(), &e, name.constData());
    if (rc != 0 || !e) {
        TRACE_RC(rc ? rc : 8);
        return {};
    }
    return QString::fromLatin1(e);
}

QString StringFactory::standardName(const QString &encoding)
{
    QByteArray name;
    // Unlike canonicalName(), which answers failure with an empty string, this gives the default
    // encoding for an empty name and returns a name it cannot resolve unchanged.
    if (encoding.isEmpty())
        return defaultEncoding();
    if (!asciiName(encoding, &name))
        return encoding;
    ENCODING e = nullptr;
    const RC rc = StringFactoryQueryUniversalEncodingString(nullptr, &e, name.constData());
    if (rc != 0 || !e) {
        TRACE_RC(rc ? rc : 8);
        return encoding;
    }
    return QString::fromLatin1(e);
}

bool StringFactory::setPrintableChars(std::array<bool, 256> &table, const QString &encoding) const
{
    QByteArray name;
    if (!asciiName(encoding, &name))
        return false;
    // The core works on BOOL, whose size need not be that of bool, so the table is copied across
    // and back instead of being cast. The old flags go in as the starting values.
    BOOL flags[256];
    for (int i = 0; i < 256; ++i)
        flags[i] = table[size_t(i)];
    const RC rc = StringFactoryQueryPrintableChars(m_factory.get(), name.constData(), flags);
    // Copied back before the return code is looked at, so the table can differ even when the
    // answer is false.
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = flags[i] != 0;
    if (rc != 0) {
        TRACE_RC(rc);
        return false;
    }
    return true;
}

QString StringFactory::stringFromBytes(const char *bytes, qsizetype length, const QString &encoding,
                                       char16_t replacement) const
{
    // This also keeps a negative length from becoming a huge unsigned count in wrap().
    if (length <= 0)
        return {};
    QByteArray name;
    if (!asciiName(encoding, &name))
        return {};
    const BYTEBUFFER input = wrap(bytes, length);
    OwnedBuffer<UNICODEBUFFER> output;
    const RC rc =
        StringFactoryConvertCharBufferToUnicodeBuffer(m_factory.get(), name.constData(), &input, replacement, output.get());
    if (rc != 0) {
        TRACE_RC(rc);
        return {};
    }
    // The QString takes its own copy of the UTF-16 units before output goes out of scope.
    return QString(reinterpret_cast<const QChar *>(output->pEntries), output->cUsedEntries);
}

QString StringFactory::columnText(const QByteArray &bytes, bool textColumn, const QString &encoding,
                                  char16_t replacement) const
{
    if (bytes.isEmpty())
        return {};
    if (!textColumn)
        return HexText::hexFromData(bytes);
    return stringFromBytes(bytes.constData(), bytes.size(), encoding, replacement);
}

QString StringFactory::stringFromHex(const QString &hex, const QString &encoding) const
{
    for (QChar c : hex)
        if (c.unicode() > 127)
            return QStringLiteral("<conversion error>");
    if (hex.size() < 2)
        return {};
    // The pairs counted from the start; a last single digit is dropped.
    QByteArray bytes;
    // "4A6" gives the one byte 4 * 16 + 10 = 74, and the 6 is left over. A negative digit value
    // counts as 0, so it does not spoil the rest of the pair.
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2)
        bytes.append(char(qMax(0, HexText::hexValue(hex[i])) * 16 + qMax(0, HexText::hexValue(hex[i + 1]))));
    return stringFromBytes(bytes.constData(), bytes.size(), encoding);
}

QByteArray StringFactory::dataFromString(const QString &text, const QString &encoding) const
{
    QByteArray name;
    if (!asciiName(encoding, &name))
        return {};
    // A null array means failure and an empty one means converted text of no bytes;
    // hexFromString() tells them apart with isNull().
    if (text.isEmpty())
        return QByteArray(""); // empty, not null
    UNICODEBUFFER input;
    UnicodeBufferInit(&input);
    // Borrows the string's own storage, so text must stay unchanged until the conversion is done.
    // The sizes count UTF-16 units: a character outside the basic plane counts as two.
    input.pEntries = const_cast<uint16_t *>(reinterpret_cast<const uint16_t *>(text.utf16()));
    input.cUsedEntries = int32_t(text.size());
    input.cAllocatedEntries = int32_t(text.size());
    OwnedBuffer<BYTEBUFFER> output;
    const RC rc = StringFactoryConvertUnicodeToChars(m_factory.get(), name.constData(), &input, '?', output.get());
    if (rc != 0) {
        TRACE_RC(rc);
        return {};
    }
    QByteArray out(reinterpret_cast<const char *>(output->pEntries), qsizetype(output->cUsedEntries));
    // An array built from a null pointer is itself null and would look like a failure, so a
    // successful conversion without bytes is made empty here.
    if (out.isNull())
        out = QByteArray("");
    return out;
}

QString StringFactory::hexFromString(const QString &text, const QString &encoding) const
{
    if (text.isEmpty())
        return {};
    const QByteArray bytes = dataFromString(text, encoding);
    if (bytes.isNull())
        return {};
    return HexText::hexFromData(bytes);
}

bool StringFactory::canRepresent(const QString &text, const QString &encoding) const
{
    QByteArray name;
    if (!asciiName(encoding, &name))
        return false;
    BOOL can = FALSE;
    const RC rc = StringFactoryQueryEncodingCanRepresentUnicodeString(
        m_factory.get(), name.constData(), reinterpret_cast<const uint16_t *>(text.utf16()), int(text.size()), &can);
    if (rc != 0) {
        TRACE_RC(rc);
        return false;
    }
    return can != 0;
}

int StringFactory::bytesPerCharForEncoding(const QString &encoding) const
{
    QByteArray name;
    // Failures answer 1, the same as a single-byte encoding, so the result is never 0.
    if (!asciiName(encoding, &name))
        return 1;
    // The factory's canonical name is the one its converters open by (a
    // table of our own, such as AtariST, is found under it).
    ENCODING canonical = nullptr;
    RC rc = StringFactoryQueryUniversalEncodingString(m_factory.get(), &canonical, name.constData());
    if (rc != 0 || canonical == nullptr) {
        TRACE_RC(rc ? rc : 8);
        return 1;
    }
    UErrorCode error = U_ZERO_ERROR;
    // The pointer closes the converter on every way out, and does nothing if the open gave null.
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(canonical, &error), &ucnv_close);
    if (U_FAILURE(error) || !converter) {
        TRACE_HIGH("Error opening converter '%s': %s", canonical, u_errorName(error));
        return 1;
    }
    // The smallest size of a character, not the largest: 1 for UTF-8, although its characters can
    // take up to four bytes, and 2 for UTF-16.
    return qMax(1, int(ucnv_getMinCharSize(converter.get())));
}

} // namespace vx
