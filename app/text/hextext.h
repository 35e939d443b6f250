#pragma once
// Hex, binary and Base64 text forms of bytes and numbers, used by every
// field and table of the editor.  Hex digits are written upper case.
#include <QByteArray>
#include <QString>
#include <optional>

#include <stringfactory.h>

namespace vx {

// How a code page lays its characters out in bytes, as far as cutting a
// line of bytes into text needs it (the core's encoding types).
enum class EncodingClass {
    Bytes = ENCODING_TYPE_BYTES, // a character is whole in every byte it starts
    Utf8 = ENCODING_TYPE_UTF8,   // a character may start before the line and end after it
    Wide = ENCODING_TYPE_DBCS,   // two (or four) bytes a unit, from even offsets
};

class HexText {
public:
    // The digit value of a character, -1 for anything not a hex digit
    // (characters above 255 included).
    static int hexValue(QChar c);

    // Utf8 for exactly "UTF-8", Wide for names starting "UTF-16" or
    // "UTF-32", Bytes otherwise.
    static EncodingClass encodingClass(const QString &encoding);

    static bool isHexString(const QString &text);    // non-empty, hex digits only
    // A leading "0x" (lower-case x) is skipped; wraps on overflow.  A
    // character that is not a hex digit counts as 0.
    static quint64 unsignedLongLongFromHex(const QString &text);
    // A leading "-" negates, wrapping like the unsigned form ("-1" is -1,
    // "-8000000000000000" the lowest value, "FFFFFFFFFFFFFFFF" is -1).
    static qint64 longLongFromHex(const QString &text);

    // Odd length: the first character alone is the first byte; then pairs,
    // stopping at the first pair that is not wholly hex.
    static QByteArray dataFromHex(const QString &text);
    static QString hexFromData(const QByteArray &data);
    static QString hexFromBytes(const char *bytes, qsizetype length);
    static QString binaryFromData(const QByteArray &data);
    static QString binaryFromBytes(const char *bytes, qsizetype length);
    static QString binaryFromHex(const QString &hex);
    // Groups of eight from the right; "1" is a set bit, anything else clear.
    static QString hexFromBinary(const QString &binary);

    static QString base64Encoding(const QByteArray &data); // empty data: empty, not null
    // Standard alphabet; whitespace and "=" are skipped wherever they
    // stand; any other character outside the alphabet, or a last group of
    // one character, gives nothing.  A null text throws
    // std::invalid_argument("No string specified for Base64 encoding").
    static std::optional<QByteArray> dataWithBase64EncodedString(const QString &text);
};

} // namespace vx
