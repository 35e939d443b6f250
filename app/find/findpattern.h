// The find panel's search pattern in its four linked forms: hex digits (the
// form the search bytes are made from), binary digits, one number of a
// chosen width, signedness and byte order, and text in a code page.  An
// edit of one form rewrites the others at once.  `changing` names the form
// being written now, so that the rewrite of the others does not echo back;
// `lastChange` the form the user edited last, which a change of the width,
// the signedness, the byte order or the code page keeps as the source.
//
// The number is held as a 64-bit integer of either signedness (kept in a
// wider type so that both ranges fit), so every 8-byte pattern survives the
// way from hex to number and back.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

#include "text/codepages.h"

namespace vx::find {

// The form being changed or changed last.
enum class Form { None = 0, Binary = 1, Hex = 2, Number = 3, Text = 4 };

// What a search looks for: the pattern's bytes previewed as text or as hex,
// the bits set in the pattern, or runs of printable characters.
enum class FindType { Text = 0, Hex = 1, Mask = 2, Strings = 3 };

// The number's width: 1, 2, 4 or 8 bytes.
enum NumberLength { OneByte = 0, TwoBytes = 1, FourBytes = 2, EightBytes = 3 };

using Number = __int128; // a signed or unsigned 64-bit value

class FindPattern : public QObject {
    Q_OBJECT

public:
    explicit FindPattern(QObject *parent = nullptr);

    // ---- The forms --------------------------------------------------------------
    QString hexValue() const { return m_hex; }
    QString binaryValue() const { return m_binary; }
    QString stringValue() const { return m_string; }
    std::optional<Number> numberValue() const { return m_number; }
    // The number in decimal ("" for none).
    QString numberText() const;
    QString currentEncoding() const { return m_encoding; }
    int numberLength() const { return m_numberLength; }
    bool numberSigned() const { return m_numberSigned; }
    bool numberLittleEndian() const { return m_numberLittleEndian; }
    // The byte order matters only for numbers wider than a byte.
    bool endianEnabled() const { return m_numberLength != OneByte; }
    // The number form holds patterns of up to 8 bytes; a longer one leaves
    // it empty (and the panel disables it).
    bool numberEnabled() const { return m_hex.size() <= 2 * kMaxNumberBytes; }
    static constexpr int kMaxNumberBytes = 8;
    Form changing() const { return m_changing; }
    Form lastChange() const { return m_lastChange; }
    // The bytes searched for (types other than strings).
    QByteArray patternBytes() const;
    // The text's bytes in the code page as hex; empty when it cannot be
    // written there.
    QString hexOfText(const QString &text) const;
    // The bytes as text in the code page; empty when some of them do not
    // decode there.
    QString textOfBytes(const QByteArray &bytes) const;
    // The code-page object of the text form and the previews.
    const StringFactory &stringFactory() const { return m_factory; }

    // ---- What the user types ---------------------------------------------------------
    // False (and nothing changes) for text that is not of the form: a
    // character other than a hex or binary digit, a number that is not one
    // or lies outside the 64-bit range of its signedness.  Text the code
    // page cannot write is kept, with no bytes (false as well).
    bool setHexValue(const QString &hex);
    bool setBinaryValue(const QString &binary);
    bool setNumberText(const QString &text);
    bool setNumberValue(std::optional<Number> value);
    bool setStringValue(const QString &text);
    void setCurrentEncoding(const QString &encoding);
    void setNumberLength(int length);
    void setNumberSigned(bool isSigned);
    void setNumberLittleEndian(bool littleEndian);
    // What a strings search needs to know of the search kind: a code-page
    // change then only searches again.
    void setFindType(FindType type) { m_findType = type; }

    // ---- The number form (pure) ------------------------------------------------------------
    // The low 1, 2, 4 or 8 bytes of `value` as hex pairs in that byte order.
    static QString hexFromNumber(qint64 value, int length, bool littleEndian);
    // The last 2, 4, 8 or 16 digits of `hex` (missing ones count as 0) read
    // as a number of that width, signedness and byte order.
    static Number numberFromHex(const QString &hex, int length, bool isSigned, bool littleEndian);
    // Decimal text of a number; the parse gives nothing for text that is no
    // integer or lies outside -2^63 .. 2^64 - 1.
    static QString numberToText(Number value);
    static std::optional<Number> numberFromText(const QString &text, bool *ok);

Q_SIGNALS:
    // Some form or option changed: the fields show the new values.
    void changed();
    // The bytes or the options searched for changed: a new search starts.
    void searchNeeded();

private:
    // The hex was written by m_changing: the other forms follow it.
    void hexWritten();
    void hexFromNumberForm();
    // The number the hex digits read as under the number options; none for
    // no digits or more than the number form holds.
    std::optional<Number> numberOfHex() const;
    void numberOptionChanged();
    // Widens the number for the hex digits typed (never narrows).
    void widenForHexDigits();
    // The sign and width the number needs (never narrower); true when one
    // of them changed.
    bool fitNumber();

    StringFactory m_factory;
    QString m_hex;
    QString m_binary;
    QString m_string;
    std::optional<Number> m_number;
    QString m_encoding;
    int m_numberLength = OneByte;
    bool m_numberSigned = false;
    bool m_numberLittleEndian = false;
    FindType m_findType = FindType::Hex;
    Form m_changing = Form::None;
    Form m_lastChange = Form::None;
};

} // namespace vx::find
