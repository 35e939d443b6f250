#include "find/findpattern.h"

#include "text/hextext.h"

#include <limits>

namespace vx::find {

namespace {

constexpr Number kSignedLowest = Number(std::numeric_limits<qint64>::min());
constexpr Number kSignedHighest = Number(std::numeric_limits<qint64>::max());
constexpr Number kUnsignedHighest = Number(std::numeric_limits<quint64>::max());

int byteCount(int length)
{
    return 1 << qBound(0, length, 3);
}

bool isBinary(const QString &text)
{
    for (QChar c : text)
        if (c != u'0' && c != u'1')
            return false;
    return true;
}

bool isHex(const QString &text)
{
    for (QChar c : text)
        if (HexText::hexValue(c) < 0)
            return false;
    return true;
}

// A guard that names the form being changed and gives the previous one back.
class Changing {
public:
    Changing(Form &slot, Form now) : m_slot(slot), m_before(slot) { m_slot = now; }
    ~Changing() { m_slot = m_before; }
    Changing(const Changing &) = delete;
    Changing &operator=(const Changing &) = delete;

private:
    Form &m_slot;
    Form m_before;
};

} // namespace

FindPattern::FindPattern(QObject *parent) : QObject(parent) {}

QString FindPattern::numberText() const
{
    return m_number ? numberToText(*m_number) : QString();
}

QByteArray FindPattern::patternBytes() const
{
    return HexText::dataFromHex(m_hex);
}

// ---- The number form ------------------------------------------------------------------------

QString FindPattern::hexFromNumber(qint64 value, int length, bool littleEndian)
{
    const int count = byteCount(length);
    const quint64 bits = quint64(value);
    QByteArray bytes(count, '\0');
    for (int i = 0; i < count; ++i) {
        const char byte = char((bits >> (8 * i)) & 0xFF);
        bytes[littleEndian ? i : count - 1 - i] = byte;
    }
    return HexText::hexFromData(bytes);
}

Number FindPattern::numberFromHex(const QString &hex, int length, bool isSigned, bool littleEndian)
{
    const int count = byteCount(length);
    const int digits = 2 * count;
    // Missing leading digits count as 0.
    QString last = hex.right(digits);
    last.prepend(QString(digits - last.size(), u'0'));
    quint64 bits = 0;
    for (int i = 0; i < count; ++i) {
        const int at = littleEndian ? count - 1 - i : i; // most significant first
        const int high = qMax(0, HexText::hexValue(last.at(2 * at)));
        const int low = qMax(0, HexText::hexValue(last.at(2 * at + 1)));
        bits = (bits << 8) | quint64(high * 16 + low);
    }
    if (!isSigned)
        return Number(bits);
    const int shift = 64 - 8 * count;
    return Number(qint64(bits << shift) >> shift);
}

QString FindPattern::numberToText(Number value)
{
    const bool negative = value < 0;
    unsigned __int128 magnitude = negative ? (unsigned __int128)(-value) : (unsigned __int128)value;
    QString digits;
    do {
        digits.prepend(QChar(u'0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        digits.prepend(u'-');
    return digits;
}

std::optional<Number> FindPattern::numberFromText(const QString &text, bool *ok)
{
    *ok = true;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    int i = 0;
    bool negative = false;
    if (trimmed.at(0) == u'-' || trimmed.at(0) == u'+') {
        negative = trimmed.at(0) == u'-';
        i = 1;
    }
    if (i == trimmed.size()) {
        *ok = false;
        return std::nullopt;
    }
    Number value = 0;
    for (; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        if (c < u'0' || c > u'9') {
            *ok = false;
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - u'0');
        if (value > kUnsignedHighest + 1) // past every range: stop before the type does
            break;
    }
    if (negative)
        value = -value;
    if (value < kSignedLowest || value > kUnsignedHighest) {
        *ok = false;
        return std::nullopt;
    }
    return value;
}

// ---- Edits ------------------------------------------------------------------------------------

bool FindPattern::setHexValue(const QString &hex)
{
    if (!isHex(hex))
        return false;
    if (m_changing != Form::None || hex.toUpper() == m_hex)
        return true;
    // The digits being typed are the newest input: they stay the source
    // when the width grows for them, also right after a number was typed.
    Changing guard(m_changing, Form::Hex);
    m_lastChange = Form::Hex;
    m_hex = hex.toUpper();
    widenForHexDigits();
    hexWritten();
    Q_EMIT changed();
    Q_EMIT searchNeeded();
    return true;
}

bool FindPattern::setBinaryValue(const QString &binary)
{
    if (!isBinary(binary))
        return false;
    if (m_changing != Form::None || binary == m_binary)
        return true;
    {
        Changing guard(m_changing, Form::Binary);
        m_binary = binary;
        m_hex = HexText::hexFromBinary(binary);
        hexWritten();
        m_lastChange = Form::Binary;
    }
    Q_EMIT changed();
    Q_EMIT searchNeeded();
    return true;
}

bool FindPattern::setNumberText(const QString &text)
{
    bool ok = false;
    const std::optional<Number> value = numberFromText(text, &ok);
    if (!ok)
        return false;
    return setNumberValue(value);
}

bool FindPattern::setNumberValue(std::optional<Number> value)
{
    if (value && (*value < kSignedLowest || *value > kUnsignedHighest))
        return false;
    if (m_changing != Form::None)
        return true;
    {
        Changing guard(m_changing, Form::Number);
        // A signed number above the signed range does not fit 64 bits.
        if (value && *value > kSignedHighest && m_numberSigned)
            return false;
        m_number = value;
        if (m_number) {
            // The sign switch first, then the width; each step may call for
            // the next, and neither ever narrows.
            while (fitNumber()) {
            }
        }
        hexFromNumberForm();
        m_lastChange = Form::Number;
    }
    Q_EMIT changed();
    Q_EMIT searchNeeded();
    return true;
}

bool FindPattern::setStringValue(const QString &text)
{
    if (m_changing != Form::None)
        return true;
    // Text the code page cannot write stays, and leaves no bytes to search.
    const QString hex = hexOfText(text);
    {
        Changing guard(m_changing, Form::Text);
        m_string = text;
        m_hex = hex;
        hexWritten();
        m_lastChange = Form::Text;
    }
    Q_EMIT changed();
    Q_EMIT searchNeeded();
    return text.isEmpty() || !hex.isEmpty();
}

void FindPattern::setCurrentEncoding(const QString &encoding)
{
    if (encoding == m_encoding)
        return;
    m_encoding = encoding;
    if (m_findType == FindType::Strings) {
        Q_EMIT changed();
        Q_EMIT searchNeeded();
        return;
    }
    if (m_lastChange == Form::Text) {
        // The text typed stays and is written in the new code page; text
        // it cannot write leaves no bytes to search.
        Changing guard(m_changing, Form::Text);
        m_hex = hexOfText(m_string);
        hexWritten();
    } else {
        // The bytes stay and read as other text.
        Changing guard(m_changing, Form::Hex);
        m_string = textOfBytes(patternBytes());
    }
    Q_EMIT changed();
    if (m_lastChange == Form::Text)
        Q_EMIT searchNeeded();
}

void FindPattern::setNumberLength(int length)
{
    length = qBound(0, length, 3);
    if (length == m_numberLength)
        return;
    m_numberLength = length;
    numberOptionChanged();
}

void FindPattern::setNumberSigned(bool isSigned)
{
    if (isSigned == m_numberSigned)
        return;
    m_numberSigned = isSigned;
    numberOptionChanged();
}

void FindPattern::setNumberLittleEndian(bool littleEndian)
{
    if (littleEndian == m_numberLittleEndian)
        return;
    m_numberLittleEndian = littleEndian;
    numberOptionChanged();
}

// ---- Linking ------------------------------------------------------------------------------------

QString FindPattern::hexOfText(const QString &text) const
{
    // The converter would write a substitute for a character it lacks, so
    // each character is asked about first.
    if (text.isEmpty())
        return {};
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype units = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        if (!m_factory.canRepresent(text.mid(i, units), m_encoding))
            return {};
        i += units;
    }
    return m_factory.hexFromString(text, m_encoding);
}

QString FindPattern::textOfBytes(const QByteArray &bytes) const
{
    if (bytes.isEmpty())
        return {};
    const QString text = m_factory.stringFromBytes(bytes.constData(), bytes.size(), m_encoding);
    // The converter writes U+FFFD for bytes that are no character of the
    // code page; a U+FFFD the bytes really hold writes back to them.
    if (text.contains(QChar::ReplacementCharacter) && m_factory.dataFromString(text, m_encoding) != bytes)
        return {};
    return text;
}

std::optional<Number> FindPattern::numberOfHex() const
{
    if (m_hex.isEmpty() || !numberEnabled())
        return std::nullopt;
    return numberFromHex(m_hex, m_numberLength, m_numberSigned, m_numberLittleEndian);
}

void FindPattern::hexWritten()
{
    if (m_changing != Form::Binary)
        m_binary = HexText::binaryFromHex(m_hex);
    // The text of the bytes searched (an odd first digit is a byte alone).
    if (m_changing != Form::Text)
        m_string = textOfBytes(patternBytes());
    if (m_changing != Form::Number)
        m_number = numberOfHex();
}

void FindPattern::hexFromNumberForm()
{
    m_hex = m_number ? hexFromNumber(qint64(quint64(*m_number)), m_numberLength, m_numberLittleEndian) : QString();
    hexWritten();
}

void FindPattern::numberOptionChanged()
{
    const bool fromNumber = m_changing == Form::Number || m_lastChange == Form::Number;
    if (m_changing == Form::None || m_changing == Form::Number) {
        if (fromNumber) {
            Changing guard(m_changing, Form::Number);
            hexFromNumberForm();
        } else {
            Changing guard(m_changing, Form::Hex);
            m_number = numberOfHex();
        }
    } else if (m_changing == Form::Hex) {
        // Widening for typed digits: the digits stay, the number is read
        // from them (hexWritten does it once the width is final).
    }
    if (m_changing == Form::None) {
        Q_EMIT changed();
        if (fromNumber)
            Q_EMIT searchNeeded();
    }
}

void FindPattern::widenForHexDigits()
{
    const qsizetype digits = m_hex.size();
    if (digits > 8 && m_numberLength <= FourBytes)
        setNumberLength(EightBytes);
    else if (digits > 4 && m_numberLength <= TwoBytes)
        setNumberLength(FourBytes);
    else if (digits > 2 && m_numberLength == OneByte)
        setNumberLength(TwoBytes);
}

bool FindPattern::fitNumber()
{
    const Number v = *m_number;
    if (!m_numberSigned) {
        if (v < 0) {
            m_numberSigned = true;
            return true;
        }
        if (v > 0xFFFFFFFFLL && m_numberLength <= FourBytes)
            m_numberLength = EightBytes;
        else if (v > 0xFFFF && m_numberLength <= TwoBytes)
            m_numberLength = FourBytes;
        else if (v > 0xFF && m_numberLength == OneByte)
            m_numberLength = TwoBytes;
        else
            return false;
        return true;
    }
    // Signed: a value below or above the width's range widens it.
    if ((v < -2147483648LL || v > 2147483647LL) && m_numberLength <= FourBytes)
        m_numberLength = EightBytes;
    else if ((v < -32768 || v > 32767) && m_numberLength <= TwoBytes)
        m_numberLength = FourBytes;
    else if ((v < -128 || v > 127) && m_numberLength == OneByte)
        m_numberLength = TwoBytes;
    else
        return false;
    return true;
}

} // namespace vx::find
