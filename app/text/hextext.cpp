/*
 * Converts bytes and numbers to hex, binary and Base64 text and back. Hex reading rests on
 * hexValue(), whose -1 for a foreign character is handled differently by each caller:
 * isHexString() refuses the text, the number and binary forms count it as 0, and dataFromHex()
 * stops at such a pair. The functions taking a QByteArray hand its bytes to the pointer forms, so
 * both give the same text.
 */
#include "text/hextext.h"

#include <array>
#include <stdexcept>

namespace vx {

namespace {
const char kDigits[] = "0123456789ABCDEF";
}

int HexText::hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

EncodingClass HexText::encodingClass(const QString &encoding)
{
    // The comparison is case-sensitive: "utf-8" falls through to Bytes.
    if (encoding == QLatin1String("UTF-8"))
        return EncodingClass::Utf8;
    if (encoding.startsWith(QLatin1String("UTF-16")) || encoding.startsWith(QLatin1String("UTF-32")))
        return EncodingClass::Wide;
    return EncodingClass::Bytes;
}

bool HexText::isHexString(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (hexValue(c) < 0)
            return false;
    return true;
}

quint64 HexText::unsignedLongLongFromHex(const QString &text)
{
    qsizetype i = text.startsWith(QLatin1String("0x")) ? 2 : 0;
    quint64 value = 0;
    // Each digit shifts the earlier ones up by four bits: "0x1F" starts at index 2 and gives 1,
    // then 1 * 16 + 15 = 31.
    for (; i < text.size(); ++i)
        value = value * 16 + quint64(qMax(0, hexValue(text[i])));
    return value;
}

qint64 HexText::longLongFromHex(const QString &text)
{
    // Negated in unsigned arithmetic, which wraps: "-8000000000000000" is
    // the lowest value, where negating the signed number would overflow.
    if (text.startsWith(QLatin1Char('-')))
        return qint64(quint64(0) - unsignedLongLongFromHex(text.mid(1)));
    return qint64(unsignedLongLongFromHex(text));
}

QByteArray HexText::dataFromHex(const QString &text)
{
    QByteArray out;
    qsizetype i = 0;
    // An odd length is read as if a 0 stood in front: "ABC" gives the bytes 0A and BC. A first
    // character that is not hex gives a zero byte here and does not end the reading.
    if (text.size() % 2 == 1) {
        out.append(char(qMax(0, hexValue(text[0]))));
        i = 1;
    }
    for (; i + 1 < text.size(); i += 2) {
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        out.append(char(hi * 16 + lo));
    }
    return out;
}

QString HexText::hexFromBytes(const char *bytes, qsizetype length)
{
    // The text starts uninitialized, so the loop must write exactly two characters for each byte.
    QString out(length * 2, Qt::Uninitialized);
    QChar *p = out.data();
    for (qsizetype i = 0; i < length; ++i) {
        // A plain char may be signed; without the cast, bytes from 0x80 up would give a negative
        // index into kDigits.
        const auto b = uchar(bytes[i]);
        *p++ = QLatin1Char(kDigits[b >> 4]);
        *p++ = QLatin1Char(kDigits[b & 15]);
    }
    return out;
}

QString HexText::hexFromData(const QByteArray &data)
{
    return hexFromBytes(data.constData(), data.size());
}

QString HexText::binaryFromBytes(const char *bytes, qsizetype length)
{
    QString out(length * 8, Qt::Uninitialized);
    QChar *p = out.data();
    // The highest bit comes first: the byte 0x05 gives "00000101".
    for (qsizetype i = 0; i < length; ++i)
        for (int bit = 7; bit >= 0; --bit)
            *p++ = QLatin1Char((uchar(bytes[i]) >> bit) & 1 ? '1' : '0');
    return out;
}

QString HexText::binaryFromData(const QByteArray &data)
{
    return binaryFromBytes(data.constData(), data.size());
}

QString HexText::binaryFromHex(const QString &hex)
{
    QString out;
    out.reserve(hex.size() * 4);
    for (QChar c : hex) {
        // A character that is not hex still yields "0000", so the result is four times as long as
        // the input.
        const int v = qMax(0, hexValue(c));
        for (int bit = 3; bit >= 0; --bit)
            out += QLatin1Char((v >> bit) & 1 ? '1' : '0');
    }
    return out;
}

QString HexText::hexFromBinary(const QString &binary)
{
    QByteArray bytes;
    qsizetype end = binary.size();
    while (end > 0) {
        // The leftmost group may be shorter than eight. "101000001" gives 41 from its last eight
        // digits and 01 from the one left over, together "0141".
        const qsizetype start = qMax<qsizetype>(0, end - 8);
        int value = 0;
        for (qsizetype i = start; i < end; ++i)
            value = value * 2 + (binary[i] == QLatin1Char('1') ? 1 : 0);
        bytes.prepend(char(value));
        end = start;
    }
    return hexFromData(bytes);
}

QString HexText::base64Encoding(const QByteArray &data)
{
    // Empty data gives an empty text, never a null one, which the reader
    // below refuses.
    QString text = QString::fromLatin1(data.toBase64());
    if (text.isNull())
        text = QString(QLatin1String(""));
    return text;
}

std::optional<QByteArray> HexText::dataWithBase64EncodedString(const QString &text)
{
    if (text.isNull())
        throw std::invalid_argument("No string specified for Base64 encoding");
    // Built once, on the first call; -1 marks characters outside the alphabet. Its 128 entries are
    // enough because higher codes are refused before the lookup.
    static const std::array<int, 128> table = [] {
        std::array<int, 128> t{};
        t.fill(-1);
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[size_t(alphabet[i])] = i;
        return t;
    }();
    QByteArray out;
    quint32 accumulator = 0;
    int count = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 127)
            return std::nullopt; // no ASCII form
        if (u == '=' || QChar::isSpace(u))
            continue;
        const int v = table[u];
        if (v < 0)
            return std::nullopt;
        // Four characters of six bits fill three bytes, the highest first: "TWFu" has the values
        // 19, 22, 5 and 46 and gives "Man".
        accumulator = (accumulator << 6) | quint32(v);
        if (++count == 4) {
            out.append(char(accumulator >> 16)).append(char(accumulator >> 8)).append(char(accumulator));
            accumulator = 0;
            count = 0;
        }
    }
    // A single left-over character holds six bits, too few for a byte.
    if (count == 1)
        return std::nullopt;
    // Two characters hold 12 bits and three hold 18, so the lowest 4 or 2 bits belong to no byte
    // and are shifted out: "TWE" gives 4D 61.
    if (count == 2)
        out.append(char(accumulator >> 4));
    else if (count == 3)
        out.append(char(accumulator >> 10)).append(char(accumulator >> 2));
    return out;
}

} // namespace vx
