// Fuzz target "hextext": the program's hex, binary, Base64 and number text
// helpers (app/text) with what paste and typing hand them.
//
// Input: byte 0 picks how the rest becomes a text (bits 0-1: Latin-1,
// UTF-8, UTF-16 in little-endian pairs, or the bytes as hex digits of
// themselves) and, in bits 2-7, an upper limit for the number fields; the
// rest is the text, and also the bytes of the round trips.
//
// Checked against plain restatements of the rules in the helpers' headers:
// hex digit values and hex texts; the unsigned and signed hex numbers
// (wrapping, a leading "-" negating); hex bytes (odd length, stopping at
// the first pair that is not hex); hex, binary and Base64 forms of bytes
// come back unchanged; the Base64 reader (blanks and "=" anywhere, nothing
// for a stray character or a last group of one); the number fields' typed
// text (every accepted text is a chain of accepted texts, within the
// limit) and their written numbers reading back.  The sanitizers see
// every step.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "fuzz_harness.h"
#include "text/binaryformatter.h"
#include "text/decimalnumberformatter.h"
#include "text/hexnumberformatter.h"
#include "text/hexstringformatter.h"
#include "text/hextext.h"

namespace vxfuzz {
namespace hextext_detail {

inline std::string Printable(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return Escaped(std::string_view(utf8.constData(), size_t(utf8.size())), 300);
}

inline int DigitValue(char16_t u)
{
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Every character a digit, anything else 0, "0x" skipped at the start, the
// value modulo 2^64.
inline quint64 UnsignedOf(const QString &text)
{
    qsizetype i = text.startsWith(QLatin1String("0x")) ? 2 : 0;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i].unicode());
        value = (value << 4) | quint64(d < 0 ? 0 : d);
    }
    return value;
}

// Hex pairs from the start (a lone first digit when the length is odd), up
// to the first pair that is not wholly hex.
inline QByteArray BytesOfHex(const QString &text)
{
    QByteArray out;
    qsizetype i = 0;
    if (text.size() % 2 == 1) {
        const int d = DigitValue(text[0].unicode());
        out.append(char(d < 0 ? 0 : d));
        i = 1;
    }
    for (; i + 1 < text.size(); i += 2) {
        const int hi = DigitValue(text[i].unicode());
        const int lo = DigitValue(text[i + 1].unicode());
        if (hi < 0 || lo < 0)
            break;
        out.append(char((hi << 4) | lo));
    }
    return out;
}

// The Base64 reader's rule: blanks and "=" are skipped wherever they stand;
// any other character outside the standard alphabet, or a last group of
// one character, gives nothing.
inline std::optional<QByteArray> Base64Of(const QString &text)
{
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    QByteArray kept;
    for (QChar c : text) {
        if (c.unicode() < 128 && (c == QLatin1Char('=') || QChar::isSpace(c.unicode())))
            continue;
        if (c.unicode() >= 128 || !alphabet.contains(c))
            return std::nullopt;
        kept.append(char(c.unicode()));
    }
    if (kept.size() % 4 == 1)
        return std::nullopt;
    return QByteArray::fromBase64(kept);
}

inline QString TextOf(uint8_t mode, const uint8_t *p, size_t cb)
{
    const char *psz = reinterpret_cast<const char *>(p);
    switch (mode & 3) {
    case 0:
        return QString::fromLatin1(psz, qsizetype(cb));
    case 1:
        return QString::fromUtf8(psz, qsizetype(cb));
    case 2: {
        QString text;
        for (size_t i = 0; i + 1 < cb; i += 2)
            text.append(QChar(char16_t(p[i] | (p[i + 1] << 8))));
        return text;
    }
    default:
        return QString::fromLatin1(QByteArray(psz, qsizetype(cb)).toHex());
    }
}

inline bool CheckNumbers(const QString &text)
{
    using vx::HexText;
    bool bAllHex = !text.isEmpty();
    for (QChar c : text) {
        const int expected = DigitValue(c.unicode());
        VX_FUZZ_CHECK(HexText::hexValue(c) == expected, "hexValue of U+" << std::hex << int(c.unicode()));
        bAllHex = bAllHex && expected >= 0;
    }
    VX_FUZZ_CHECK(HexText::isHexString(text) == bAllHex, "isHexString of '" << Printable(text) << "'");

    const quint64 u = HexText::unsignedLongLongFromHex(text);
    VX_FUZZ_CHECK(u == UnsignedOf(text), "unsignedLongLongFromHex('" << Printable(text) << "') gave " << u);
    const qint64 s = HexText::longLongFromHex(text);
    const quint64 expected = text.startsWith(QLatin1Char('-')) ? quint64(0) - UnsignedOf(text.mid(1)) : UnsignedOf(text);
    VX_FUZZ_CHECK(quint64(s) == expected, "longLongFromHex('" << Printable(text) << "') gave " << s);
    return true;
}

inline bool CheckBytes(const QString &text, const QByteArray &bytes)
{
    using vx::HexText;
    const QByteArray fromHex = HexText::dataFromHex(text);
    VX_FUZZ_CHECK(fromHex == BytesOfHex(text), "dataFromHex('" << Printable(text) << "')");

    const QString hex = HexText::hexFromData(bytes);
    VX_FUZZ_CHECK(hex.size() == bytes.size() * 2 && HexText::dataFromHex(hex) == bytes &&
                      hex == QString::fromLatin1(bytes.toHex().toUpper()),
                  "hex of " << bytes.size() << " bytes: '" << Printable(hex) << "'");
    VX_FUZZ_CHECK(vx::HexStringFormatter::stringForBytes(bytes.constData(), bytes.size()) == hex,
                  "the hex field's text of " << bytes.size() << " bytes");
    VX_FUZZ_CHECK(vx::HexStringFormatter::isPartialStringValid(hex), "the hex field refuses its own text");
    VX_FUZZ_CHECK(vx::HexStringFormatter::isPartialStringValid(text) == (text.isEmpty() || HexText::isHexString(text)),
                  "the hex field on '" << Printable(text) << "'");

    const QString binary = HexText::binaryFromData(bytes);
    VX_FUZZ_CHECK(binary.size() == bytes.size() * 8, "binary of " << bytes.size() << " bytes");
    VX_FUZZ_CHECK(HexText::hexFromBinary(binary) == hex, "binary of " << bytes.size() << " bytes back to hex");
    VX_FUZZ_CHECK(HexText::binaryFromHex(hex) == binary, "hex of " << bytes.size() << " bytes to binary");
    VX_FUZZ_CHECK(vx::BinaryFormatter::isPartialStringValid(binary), "the bit field refuses its own text");
    // Every character of a typed bit text is a set bit or a clear one; the
    // hex of it has one digit pair per group of eight from the right.
    const QString bits = HexText::hexFromBinary(text);
    VX_FUZZ_CHECK(bits.size() == 2 * ((text.size() + 7) / 8), "hexFromBinary of '" << Printable(text) << "'");
    const QString binaryOfHex = HexText::binaryFromHex(text);
    VX_FUZZ_CHECK(binaryOfHex.size() == 4 * text.size(), "binaryFromHex of '" << Printable(text) << "'");

    const QString base64 = HexText::base64Encoding(bytes);
    const std::optional<QByteArray> back = HexText::dataWithBase64EncodedString(base64);
    VX_FUZZ_CHECK(back.has_value() && *back == bytes, "Base64 of " << bytes.size() << " bytes: '" << Printable(base64)
                                                                   << "'");
    const std::optional<QByteArray> read = HexText::dataWithBase64EncodedString(text);
    const std::optional<QByteArray> expected = Base64Of(text);
    VX_FUZZ_CHECK(read.has_value() == expected.has_value() && (!read || *read == *expected),
                  "Base64 reading of '" << Printable(text) << "' gave "
                                        << (read ? std::to_string(read->size()) + " bytes" : std::string("nothing")));
    return true;
}

// Whether the hex number field takes the typed text: hex digits after an
// optional "0x", at most 16 of them after leading zeros, the value within
// the limit (a negative limit: none).
inline bool HexFieldTakes(const QString &text, qint64 limit)
{
    const QString digits = text.startsWith(QLatin1String("0x")) ? text.mid(2) : text;
    int significant = 0;
    for (QChar c : digits) {
        if (DigitValue(c.unicode()) < 0)
            return false;
        if (significant > 0 || c != QLatin1Char('0'))
            ++significant;
    }
    return significant <= 16 && (limit < 0 || UnsignedOf(digits) <= quint64(limit));
}

// Whether the decimal field takes the typed text: ASCII digits whose value
// is within the limit (a negative limit takes only the empty text).
inline bool DecimalFieldTakes(const QString &text, qint64 limit, quint64 *pValue)
{
    unsigned __int128 value = 0;
    for (QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
        value = value * 10 + (c.unicode() - '0');
        if (limit < 0 || value > (unsigned __int128)limit)
            return false;
    }
    *pValue = quint64(value);
    return true;
}

inline bool CheckFields(const QString &text, qint64 limit)
{
    // The number fields take a typed text exactly when their rule says so.
    vx::HexNumberFormatter hexField;
    hexField.maxValue = limit;
    const bool bHexTaken = hexField.isPartialStringValid(text);
    VX_FUZZ_CHECK(bHexTaken == HexFieldTakes(text, limit),
                  "the hex field " << (bHexTaken ? "takes" : "refuses") << " '" << Printable(text)
                                   << "' with the limit " << limit);
    const QString digits = text.startsWith(QLatin1String("0x")) ? text.mid(2) : text;
    QString error;
    const std::optional<quint64> value = vx::HexNumberFormatter::objectValueForString(text, &error);
    VX_FUZZ_CHECK(value.has_value() == error.isEmpty(), "a hex value and an error for '" << Printable(text) << "'");
    if (bHexTaken && !digits.isEmpty())
        VX_FUZZ_CHECK(value.has_value() && *value == UnsignedOf(digits),
                      "the hex field's value of '" << Printable(text) << "'");
    if (value.has_value()) {
        // What the field writes for a number reads back as that number.
        for (bool b0x : {true, false}) {
            hexField.display0x = b0x;
            const QString written = hexField.stringForObjectValue(QVariant::fromValue<qulonglong>(*value));
            const std::optional<quint64> again = vx::HexNumberFormatter::objectValueForString(written);
            VX_FUZZ_CHECK(again.has_value() && *again == *value,
                          "the hex field wrote " << *value << " as '" << Printable(written) << "'");
        }
    }

    vx::DecimalNumberFormatter decimalField;
    decimalField.maxValue = limit;
    quint64 expected = 0;
    const bool bDecimalTaken = decimalField.isPartialStringValid(text);
    VX_FUZZ_CHECK(bDecimalTaken == DecimalFieldTakes(text, limit, &expected),
                  "the decimal field " << (bDecimalTaken ? "takes" : "refuses") << " '" << Printable(text)
                                       << "' with the limit " << limit);
    const qint64 v = vx::DecimalNumberFormatter::objectValueForString(text);
    if (bDecimalTaken && !text.isEmpty())
        VX_FUZZ_CHECK(v >= 0 && quint64(v) == expected, "the decimal field read '" << Printable(text) << "' as " << v);
    VX_FUZZ_CHECK(vx::DecimalNumberFormatter::objectValueForString(
                      vx::DecimalNumberFormatter::stringForObjectValue(QVariant::fromValue<qlonglong>(v))) == v,
                  "the decimal field does not read back " << v);
    return true;
}

} // namespace hextext_detail

inline bool CheckHexText(const uint8_t *pData, size_t cb)
{
    using namespace hextext_detail;
    if (cb == 0)
        return true;
    const uint8_t mode = pData[0];
    const uint8_t *p = pData + 1;
    const size_t cbRest = cb - 1;
    // A null text is refused with an exception by contract (the program
    // never hands one): the text is at least empty.
    QString text = TextOf(mode, p, cbRest);
    if (text.isNull())
        text = QString(QLatin1String(""));
    const QByteArray bytes(reinterpret_cast<const char *>(p), qsizetype(cbRest));
    // Limits from none through small ones to the largest.
    const int choice = mode >> 2;
    const qint64 limit = choice == 0    ? -1
                         : choice == 63 ? std::numeric_limits<qint64>::max()
                         : choice >= 48 ? (qint64(1) << (choice - 1)) - 1
                                        : qint64(choice) * 37;
    return CheckNumbers(text) && CheckBytes(text, bytes) && CheckFields(text, limit);
}

} // namespace vxfuzz
