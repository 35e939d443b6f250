// The find pattern's four linked forms: what each typed form makes of the
// others, the width and sign rules, the option changes and the code-page
// switch, over the real code-page converters.
#include "guitest.h"

#include "find/findpattern.h"
#include "find/findresultsmodel.h"

#include <QSignalSpy>

using namespace vx;
using namespace vx::find;

namespace {

// Latin-1 gives every character up to U+00FF one byte of the same value, so the expected hex can
// be read straight off the text. The euro sign has no place in it, which the tests of unwritable
// text rely on.
const QString kLatin1 = QStringLiteral("ISO-8859-1");

// A pattern with the number options given.
std::unique_ptr<FindPattern> patternWith(int length, bool isSigned, bool little)
{
    // The options go in while all four forms are still empty, so there is nothing for them to
    // rewrite, and a spy attached after this call counts only what the test itself does. `length`
    // is a power of two, not a count of bytes: 0 is 1 byte, 1 is 2, 2 is 4 and 3 is 8.
    auto pattern = std::make_unique<FindPattern>();
    pattern->setCurrentEncoding(kLatin1);
    pattern->setNumberLength(length);
    pattern->setNumberSigned(isSigned);
    pattern->setNumberLittleEndian(little);
    return pattern;
}

} // namespace

// QTest runs each private slot as a test and fills its table from the slot of the same name ending
// in _data. There is no init or cleanup and no member: every test builds its own pattern, so rows
// can run alone or in another order.
class FindPatternTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void typedHex_data();
    void typedHex();
    void typedNumber_data();
    void typedNumber();
    void refusedNumbers_data();
    void refusedNumbers();
    void everyEightBytePatternRoundTrips_data();
    void everyEightBytePatternRoundTrips();
    void optionChangeKeepsTheFormEditedLast_data();
    void optionChangeKeepsTheFormEditedLast();
    void hexTypedRightAfterANumberWins();
    void binaryAndHexFollowEachOther();
    void codePageChange_data();
    void codePageChange();
    void textTheCodePageCannotWrite();
    void refusedDigitsChangeNothing();
    void emptyFormsSearchNothing();
    void previews_data();
    void previews();
    void numberFormHoldsEightBytesAtMost_data();
    void numberFormHoldsEightBytesAtMost();
    void textFormShowsTheBytesSearched_data();
    void textFormShowsTheBytesSearched();
};

// Both lengths are the width codes 0 to 3 that patternWith takes. The binary column has four
// digits for each hex digit, in the order typed, whatever the byte order is.
void FindPatternTest::typedHex_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("little");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<int>("expectedLength");
    QTest::addColumn<QString>("expectedNumber");
    QTest::addColumn<QString>("expectedBinary");
    // Four digits are two bytes, so the width code goes from 0 to 1, and 12 34 reads as 0x1234 =
    // 4660.
    QTest::newRow("1234 at 1 byte, big endian") << 0 << false << "1234" << 1 << "4660" << "0001001000110100";
    // The bytes are the same as in the row above, but the low one comes first: 12 34 reads as
    // 0x3412 = 13330. Only the number depends on the byte order; the binary digits do not.
    QTest::newRow("1234 at 1 byte, little endian") << 0 << true << "1234" << 1 << "13330" << "0001001000110100";
    QTest::newRow("two digits stay at 1 byte") << 0 << false << "AB" << 0 << "171" << "10101011";
    // Five digits make three bytes, 01 23 45. There is no width of 3 bytes, so the next one up is
    // taken, 4 bytes (code 2), and the value is 0x12345 = 74565. The binary form has 20 digits and
    // is not filled up to 24.
    QTest::newRow("five digits give 4 bytes") << 0 << false << "12345" << 2 << "74565" << "00010010001101000101";
    QTest::newRow("nine digits give 8 bytes") << 1 << false << "123456789" << 3 << "4886718345"
                                              << "000100100011010001010110011110001001";
    // The value 18 would fit in one byte, but the width stays at 8: typing can widen the number
    // and leaves a wider choice alone. The missing high bytes count as zero.
    QTest::newRow("the width never shrinks") << 3 << false << "12" << 3 << "18" << "00010010";
    QTest::newRow("lower case is taken as upper") << 0 << false << "ff" << 0 << "255" << "11111111";
    // The bytes are 0A BC, not AB 0C: with an odd count the first digit is the low half of a byte
    // of its own. As a 2-byte number that is 0x0ABC = 2748.
    QTest::newRow("odd digits: the first alone") << 1 << false << "ABC" << 1 << "2748" << "101010111100";
}

void FindPatternTest::typedHex()
{
    QFETCH(int, length);
    QFETCH(bool, little);
    QFETCH(QString, hex);
    QFETCH(int, expectedLength);
    QFETCH(QString, expectedNumber);
    QFETCH(QString, expectedBinary);
    auto pattern = patternWith(length, false, little);
    // The spy is attached after the options are set, so the single signal counted at the end can
    // come only from the typed hex.
    QSignalSpy searches(pattern.get(), &FindPattern::searchNeeded);
    QVERIFY(pattern->setHexValue(hex));
    QCOMPARE(pattern->hexValue(), hex.toUpper());
    QCOMPARE(pattern->numberLength(), expectedLength);
    QCOMPARE(pattern->numberText(), expectedNumber);
    QCOMPARE(pattern->binaryValue(), expectedBinary);
    QCOMPARE(pattern->lastChange(), Form::Hex);
    // Once the setter has returned, no form may still be marked as changing. One searchNeeded in
    // all shows that filling in the other three forms does not ask for further searches.
    QCOMPARE(pattern->changing(), Form::None);
    QCOMPARE(searches.count(), 1);
}

// The rows sit on the edges of the ranges, where width and sign change. The expected hex is the
// number in two's complement at the width it ends up with, in the row's byte order.
void FindPatternTest::typedNumber_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<bool>("little");
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("expectedLength");
    QTest::addColumn<bool>("expectedSigned");
    QTest::addColumn<QString>("expectedHex");
    QTest::newRow("256 unsigned at 1 byte, big endian") << 0 << false << false << "256" << 1 << false << "0100";
    QTest::newRow("256 unsigned at 1 byte, little endian") << 0 << false << true << "256" << 1 << false << "0001";
    // A minus sign turns the signed option on instead of being refused. After that -1 fits in one
    // byte, so the width stays and the byte is FF.
    QTest::newRow("-1 unsigned turns signed") << 0 << false << false << "-1" << 0 << true << "FF";
    QTest::newRow("-128 signed stays at 1 byte") << 0 << true << false << "-128" << 0 << true << "80";
    // One below the lowest value of a signed byte, so two bytes are needed: 65536 - 129 = 65407 =
    // 0xFF7F.
    QTest::newRow("-129 signed gives 2 bytes") << 0 << true << false << "-129" << 1 << true << "FF7F";
    QTest::newRow("-32769 signed gives 4 bytes") << 0 << true << false << "-32769" << 2 << true << "FFFF7FFF";
    QTest::newRow("-2147483649 signed gives 8 bytes")
        << 0 << true << false << "-2147483649" << 3 << true << "FFFFFFFF7FFFFFFF";
    // 70000 is 0x11170, which takes three bytes. The next width there is has four, so the result
    // is 00 01 11 70.
    QTest::newRow("70000 unsigned gives 4 bytes") << 0 << false << false << "70000" << 2 << false << "00011170";
    QTest::newRow("5000000000 unsigned gives 8 bytes")
        << 1 << false << false << "5000000000" << 3 << false << "000000012A05F200";
    // Two rules apply in turn: the minus makes the number signed, and -200 then lies below -128,
    // so the width grows to 2 bytes. 65536 - 200 = 65336 = 0xFF38.
    QTest::newRow("-200 unsigned: signed, then 2 bytes") << 0 << false << false << "-200" << 1 << true << "FF38";
    QTest::newRow("300 signed gives 2 bytes") << 0 << true << false << "300" << 1 << true << "012C";
    QTest::newRow("the highest unsigned") << 0 << false << false << "18446744073709551615" << 3 << false
                                          << "FFFFFFFFFFFFFFFF";
    // -2^63 has only its top bit set. In little endian the byte that holds it comes last, hence
    // the 80 at the end.
    QTest::newRow("the lowest signed") << 0 << true << true << "-9223372036854775808" << 3 << true
                                       << "0000000000000080";
    QTest::newRow("a leading plus") << 0 << false << false << "+7" << 0 << false << "07";
    // The width chosen beforehand, 4 bytes, is kept for a small number, and the value is filled up
    // with zero bytes in front.
    QTest::newRow("the width never shrinks") << 2 << false << false << "1" << 2 << false << "00000001";
}

void FindPatternTest::typedNumber()
{
    QFETCH(int, length);
    QFETCH(bool, isSigned);
    QFETCH(bool, little);
    QFETCH(QString, number);
    QFETCH(int, expectedLength);
    QFETCH(bool, expectedSigned);
    QFETCH(QString, expectedHex);
    auto pattern = patternWith(length, isSigned, little);
    QSignalSpy searches(pattern.get(), &FindPattern::searchNeeded);
    QVERIFY(pattern->setNumberText(number));
    QCOMPARE(pattern->numberLength(), expectedLength);
    QCOMPARE(pattern->numberSigned(), expectedSigned);
    QCOMPARE(pattern->hexValue(), expectedHex);
    // The bytes that would be searched must agree with the hex shown. The expected strings all
    // have an even number of digits, so decoding them here needs no rule for an odd first digit.
    QCOMPARE(pattern->patternBytes(), QByteArray::fromHex(expectedHex.toLatin1()));
    QCOMPARE(pattern->lastChange(), Form::Number);
    QCOMPARE(searches.count(), 1);
}

// The first, third and fourth rows lie exactly one step outside a range: 2^64, -2^63 - 1 and 2^63.
// A parser that wraps or saturates instead of refusing would let them through.
void FindPatternTest::refusedNumbers_data()
{
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<QString>("number");
    QTest::newRow("above the unsigned range") << false << "18446744073709551616";
    QTest::newRow("far above") << false << "999999999999999999999999999999999999999999";
    QTest::newRow("below the signed range") << false << "-9223372036854775809";
    // This value fits an unsigned 8-byte number, but the signed option is on and is not turned off
    // to make room. The sign changes by itself only in the other direction, when a minus is typed.
    QTest::newRow("signed above its range") << true << "9223372036854775808";
    QTest::newRow("letters") << false << "12a";
    QTest::newRow("a decimal point") << false << "1.5";
    QTest::newRow("a sign alone") << false << "-";
}

void FindPatternTest::refusedNumbers()
{
    QFETCH(bool, isSigned);
    QFETCH(QString, number);
    auto pattern = patternWith(0, isSigned, false);
    // A valid number goes in first, so that there is something to lose: a refusal that cleared the
    // forms would show as an empty text instead of 5. The spy comes after it and so expects no
    // signal at all.
    QVERIFY(pattern->setNumberText(QStringLiteral("5")));
    QSignalSpy searches(pattern.get(), &FindPattern::searchNeeded);
    QVERIFY(!pattern->setNumberText(number));
    QCOMPARE(pattern->numberText(), QStringLiteral("5"));
    QCOMPARE(pattern->hexValue(), QStringLiteral("05"));
    QCOMPARE(searches.count(), 0);
}

// Eight patterns, two signs and two byte orders give 32 rows.
void FindPatternTest::everyEightBytePatternRoundTrips_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<bool>("isSigned");
    QTest::addColumn<bool>("little");
    // The patterns are chosen for where a conversion can lose bits: both ends of the signed range,
    // all ones, zero, and 0020000000000001, which is 2^53 + 1 and the first whole number that a
    // double cannot hold.
    const char *const patterns[] = {"FFFFFFFFFFFFFFFF", "8000000000000001", "0123456789ABCDEF", "FFFFFFFFFFFFFFFE",
                                    "0020000000000001", "7FFFFFFFFFFFFFFF", "8000000000000000", "0000000000000000"};
    for (const char *hex : patterns)
        for (bool isSigned : {false, true})
            for (bool little : {false, true})
                QTest::addRow("%s %s %s", hex, isSigned ? "signed" : "unsigned", little ? "little" : "big")
                    << QString::fromLatin1(hex) << isSigned << little;
}

void FindPatternTest::everyEightBytePatternRoundTrips()
{
    QFETCH(QString, hex);
    QFETCH(bool, isSigned);
    QFETCH(bool, little);
    // The width is set to 8 bytes at the start, because it does not grow for a small value.
    // FFFFFFFFFFFFFFFF read as signed is -1, and typed back at 1 byte it would give only FF.
    auto read = patternWith(3, isSigned, little);
    QVERIFY(read->setHexValue(hex));
    const QString number = read->numberText();
    // The number typed back gives the same eight bytes.
    auto typed = patternWith(3, isSigned, little);
    // A row that fails prints the decimal number, since the row's name shows only the hex.
    QVERIFY2(typed->setNumberText(number), qPrintable(number));
    QCOMPARE(typed->hexValue(), hex);
    QCOMPARE(typed->numberLength(), 3);
}

void FindPatternTest::optionChangeKeepsTheFormEditedLast_data()
{
    QTest::addColumn<bool>("typeNumber");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expectedHex");
    QTest::addColumn<QString>("expectedNumber");
    QTest::addColumn<int>("expectedSearches");
    // A number typed last: the bytes are written anew from it and searched.
    QTest::newRow("number, byte order") << true << "300" << "little" << "2C01" << "300" << 1;
    // 300 is 0x012C. At 1 byte only the low byte 2C is written, while the text keeps saying 300.
    // Choosing a width is an order, so the number does not push it back up as typing it would.
    QTest::newRow("number, narrower") << true << "300" << "1 byte" << "2C" << "300" << 1;
    QTest::newRow("number, wider") << true << "300" << "8 bytes" << "000000000000012C" << "300" << 1;
    // Typing -2 has already turned the signed option on, so this row switches it off again. The
    // text and the byte FE stay as they are, and the change still asks for a search.
    QTest::newRow("negative number, unsigned") << true << "-2" << "unsigned" << "FE" << "-2" << 1;
    // Hex typed last: the bytes stay and the number reads them anew.
    QTest::newRow("hex, byte order") << false << "0102" << "little" << "0102" << "513" << 0;
    // FFFE has widened the number to 2 bytes, where it reads 65534 unsigned. Signed, the same
    // bytes read -2. The bytes searched are unchanged, so no new search is asked for.
    QTest::newRow("hex, signed") << false << "FFFE" << "signed" << "FFFE" << "-2" << 0;
    // At 1 byte the number covers only the last byte, 02, though the pattern still searches both.
    QTest::newRow("hex, narrower") << false << "0102" << "1 byte" << "0102" << "2" << 0;
}

void FindPatternTest::optionChangeKeepsTheFormEditedLast()
{
    QFETCH(bool, typeNumber);
    QFETCH(QString, typed);
    QFETCH(QString, option);
    QFETCH(QString, expectedHex);
    QFETCH(QString, expectedNumber);
    QFETCH(int, expectedSearches);
    // It starts at 1 byte, unsigned, big endian, so the typed value sets the width before the
    // option changes: 300 and 0102 both stand at 2 bytes by then.
    auto pattern = patternWith(0, false, false);
    QVERIFY(typeNumber ? pattern->setNumberText(typed) : pattern->setHexValue(typed));
    QSignalSpy searches(pattern.get(), &FindPattern::searchNeeded);
    // The row names the option by a word. What matches none of the words falls through to the last
    // branch, so a misspelt one would be tested as 8 bytes.
    if (option == QLatin1String("little"))
        pattern->setNumberLittleEndian(true);
    else if (option == QLatin1String("signed"))
        pattern->setNumberSigned(true);
    else if (option == QLatin1String("unsigned"))
        pattern->setNumberSigned(false);
    else if (option == QLatin1String("1 byte"))
        pattern->setNumberLength(OneByte);
    else
        pattern->setNumberLength(EightBytes);
    QCOMPARE(pattern->hexValue(), expectedHex);
    QCOMPARE(pattern->numberText(), expectedNumber);
    QCOMPARE(searches.count(), expectedSearches);
    // The byte order can be chosen only when there is more than one byte to order, so it follows
    // the width the option change has left.
    QCOMPARE(pattern->endianEnabled(), pattern->numberLength() != OneByte);
}

void FindPatternTest::hexTypedRightAfterANumberWins()
{
    auto pattern = patternWith(0, false, false);
    QVERIFY(pattern->setNumberText(QStringLiteral("5")));
    QCOMPARE(pattern->hexValue(), QStringLiteral("05"));
    // The digits typed next widen the number; they stay as typed and the
    // number is read from them, not the other way round.
    QVERIFY(pattern->setHexValue(QStringLiteral("05A")));
    QCOMPARE(pattern->hexValue(), QStringLiteral("05A"));
    // Three digits are two bytes, 00 5A, which takes the number to 2 bytes and 90. If the widened
    // number wrote its bytes back, the field would jump to 005A under the user's hands and the
    // next digit would land in the wrong place.
    QCOMPARE(pattern->numberLength(), 1);
    QCOMPARE(pattern->numberText(), QStringLiteral("90"));
    QVERIFY(pattern->setHexValue(QStringLiteral("05AB")));
    QCOMPARE(pattern->hexValue(), QStringLiteral("05AB"));
    QCOMPARE(pattern->numberText(), QStringLiteral("1451"));
    QCOMPARE(pattern->lastChange(), Form::Hex);
}

void FindPatternTest::binaryAndHexFollowEachOther()
{
    auto pattern = patternWith(0, false, false);
    // Nine binary digits need two bytes, so the hex is filled up from the left to 0100, while the
    // binary field keeps the nine digits as typed.
    QVERIFY(pattern->setBinaryValue(QStringLiteral("100000000")));
    QCOMPARE(pattern->hexValue(), QStringLiteral("0100"));
    // Binary digits are not hex typed: the width stays.
    QCOMPARE(pattern->numberLength(), 0);
    // At 1 byte the number reads only the last byte of 01 00, which is 00.
    QCOMPARE(pattern->numberText(), QStringLiteral("0"));
    QCOMPARE(pattern->binaryValue(), QStringLiteral("100000000"));
    QCOMPARE(pattern->lastChange(), Form::Binary);
    QVERIFY(!pattern->setBinaryValue(QStringLiteral("102")));
    QCOMPARE(pattern->binaryValue(), QStringLiteral("100000000"));
}

void FindPatternTest::codePageChange_data()
{
    QTest::addColumn<bool>("typeText");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("expectedHex");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<int>("expectedSearches");
    // The text is what was typed, so it stays and its bytes change from 41 42 to two bytes a
    // character. New bytes mean a new search.
    QTest::newRow("text typed: written anew") << true << "AB" << kLatin1 << "UTF-16BE" << "00410042" << "AB" << 1;
    QTest::newRow("text typed: UTF-8") << true << QString::fromUtf8("é") << kLatin1 << "UTF-8" << "C3A9"
                                       << QString::fromUtf8("é") << 1;
    // In Latin-1 these two bytes read as two characters, in UTF-8 as one. The bytes were typed and
    // stay, so only the text changes and no search is needed.
    QTest::newRow("hex typed: read anew") << false << "C3A9" << kLatin1 << "UTF-8" << "C3A9" << QString::fromUtf8("é")
                                          << 0;
    QTest::newRow("hex typed: two characters") << false << "C3A9" << "UTF-8" << kLatin1 << "C3A9"
                                               << QString::fromUtf8("Ã©") << 0;
}

void FindPatternTest::codePageChange()
{
    QFETCH(bool, typeText);
    QFETCH(QString, typed);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, expectedHex);
    QFETCH(QString, expectedText);
    QFETCH(int, expectedSearches);
    FindPattern pattern;
    // The code page comes before the typing, so that the text is first written in `from`. The
    // later switch is then the only change the spy sees.
    pattern.setCurrentEncoding(from);
    QVERIFY(typeText ? pattern.setStringValue(typed) : pattern.setHexValue(typed));
    QSignalSpy searches(&pattern, &FindPattern::searchNeeded);
    pattern.setCurrentEncoding(to);
    QCOMPARE(pattern.hexValue(), expectedHex);
    QCOMPARE(pattern.stringValue(), expectedText);
    QCOMPARE(searches.count(), expectedSearches);
    // A strings search only searches again.
    pattern.setFindType(FindType::Strings);
    pattern.setCurrentEncoding(from);
    QCOMPARE(pattern.hexValue(), expectedHex);
    // The two calls above add one signal between them. The hex stays even in the rows with typed
    // text, where going back to `from` would otherwise write the bytes anew.
    QCOMPARE(searches.count(), expectedSearches + 1);
}

void FindPatternTest::textTheCodePageCannotWrite()
{
    FindPattern pattern;
    pattern.setCurrentEncoding(kLatin1);
    QVERIFY(pattern.setStringValue(QStringLiteral("A")));
    QCOMPARE(pattern.hexValue(), QStringLiteral("41"));
    // The euro sign has no byte in Latin-1: the text stays, the bytes go.
    const QString euro = QString::fromUtf8("A€");
    // The setter returns false and yet keeps the new text, unlike refused digits or numbers, which
    // leave the field as it was. The bytes of the earlier "A" must go, or the search would look
    // for something other than the text shown.
    QVERIFY(!pattern.setStringValue(euro));
    QCOMPARE(pattern.stringValue(), euro);
    QCOMPARE(pattern.hexValue(), QString());
    QCOMPARE(pattern.numberText(), QString());
    QVERIFY(pattern.patternBytes().isEmpty());
    // A code page that can write it gives bytes again.
    pattern.setCurrentEncoding(QStringLiteral("UTF-8"));
    // This works only because the unwritable text was kept as the form edited last: A is 41 and
    // the euro sign is E2 82 AC.
    QCOMPARE(pattern.hexValue(), QStringLiteral("41E282AC"));
}

void FindPatternTest::refusedDigitsChangeNothing()
{
    FindPattern pattern;
    QVERIFY(pattern.setHexValue(QStringLiteral("AB")));
    QSignalSpy changes(&pattern, &FindPattern::changed);
    // A letter past F, a space, a 0x prefix and a character beyond ASCII: the hex form takes bare
    // digits and strips nothing. The spy watches `changed`, so not even a repaint may follow a
    // refusal.
    for (const char *bad : {"ABG", "AB CD", "0x12", "\xc3\xa9"})
        QVERIFY2(!pattern.setHexValue(QString::fromUtf8(bad)), bad);
    QCOMPARE(pattern.hexValue(), QStringLiteral("AB"));
    QCOMPARE(changes.count(), 0);
}

void FindPatternTest::emptyFormsSearchNothing()
{
    FindPattern pattern;
    pattern.setCurrentEncoding(kLatin1);
    QVERIFY(pattern.setHexValue(QStringLiteral("41")));
    // An empty field is valid input, not an error: the setter returns true and the other forms
    // empty with it. The number then has no value at all, which is different from zero.
    QVERIFY(pattern.setHexValue(QString()));
    QVERIFY(pattern.patternBytes().isEmpty());
    QCOMPARE(pattern.stringValue(), QString());
    QCOMPARE(pattern.binaryValue(), QString());
    QVERIFY(!pattern.numberValue().has_value());
    QVERIFY(pattern.setNumberText(QStringLiteral("7")));
    QVERIFY(pattern.setNumberText(QString()));
    QCOMPARE(pattern.hexValue(), QString());
}

// `before` and `hitLength` count bytes, while `hitStart` and `hitChars` count characters of the
// finished preview. The rows differ in how one maps to the other.
void FindPatternTest::previews_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("hitLength");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("hitStart");
    QTest::addColumn<int>("hitChars");
    // Each byte takes two digits and a space, so a hit after two bytes starts at character 6 and
    // is 2 long.
    QTest::newRow("hex: pairs") << QByteArray::fromHex("0102AA0304") << 2 << 1 << int(FindType::Hex) << kLatin1
                                << "01 02 AA 03 04" << 6 << 2;
    QTest::newRow("mask: pairs") << QByteArray::fromHex("FF0F") << 0 << 1 << int(FindType::Mask) << kLatin1 << "FF 0F"
                                 << 0 << 2;
    QTest::newRow("text, one byte a character") << QByteArray("abcXYdef") << 3 << 2 << int(FindType::Text) << kLatin1
                                                << "abcXYdef" << 3 << 2;
    // A9 can only continue a character and C3 can only begin one, so both ends are cut characters.
    // Of the three bytes before the hit two characters remain. The literal is split because a hex
    // escape would swallow the letters a and b as digits.
    QTest::newRow("UTF-8: cut characters at the ends dropped")
        << QByteArray("\xa9" "ab" "X" "cd\xc3") << 3 << 1 << int(FindType::Text) << "UTF-8" << "abXcd" << 2 << 1;
    QTest::newRow("UTF-8: whole characters kept") << QByteArray("\xc3\xa9" "X" "\xc3\xa9") << 2 << 1
                                                  << int(FindType::Text) << "UTF-8" << QString::fromUtf8("éXé") << 1
                                                  << 1;
    // Characters are counted from the hit, not from the start of the bytes. Of the three before
    // it, 00 00 61, the first is left over and 00 61 gives "a"; after it 00 62 gives "b" and the
    // last 00 is left over. The length is passed because the literal contains zeros.
    QTest::newRow("UTF-16: odd context cut") << QByteArray("\x00\x00" "a" "\x00X\x00" "b\x00", 8) << 3 << 2
                                             << int(FindType::Strings) << "UTF-16BE" << "aXb" << 1 << 1;
}

void FindPatternTest::previews()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, before);
    QFETCH(int, hitLength);
    QFETCH(int, type);
    QFETCH(QString, encoding);
    QFETCH(QString, text);
    QFETCH(int, hitStart);
    QFETCH(int, hitChars);
    StringFactory factory;
    // makePreview is called without a model or a document, so these rows test the conversion of
    // bytes alone.
    const FindPreview preview =
        FindResultsModel::makePreview(bytes, quint64(before), quint64(hitLength), FindType(type), encoding, factory);
    QCOMPARE(preview.text, text);
    QCOMPARE(preview.hitStart, hitStart);
    QCOMPARE(preview.hitLength, hitChars);
}

void FindPatternTest::numberFormHoldsEightBytesAtMost_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("number"); // at 8 bytes, big endian, unsigned
    QTest::newRow("10-byte text") << "text" << "NEEDLE_XYZ" << false << "";
    QTest::newRow("9 bytes of hex") << "hex" << "010203040506070809" << false << "";
    // Seventeen digits are nine bytes, since the odd first digit takes one of its own. A check
    // that halved the count and dropped the rest would let this through as eight.
    QTest::newRow("17 hex digits") << "hex" << "10203040506070809" << false << "";
    QTest::newRow("72 binary digits") << "binary" << QString(72, u'1') << false << "";
    QTest::newRow("8 bytes of hex") << "hex" << "0102030405060708" << true << "72623859790382856";
    // The eight characters are 4E 45 45 44 4C 45 5F 58, and their big-endian value is the number
    // expected.
    QTest::newRow("8-byte text") << "text" << "NEEDLE_X" << true << "5639990267991121752";
}

// A pattern longer than 8 bytes is no number: the form stays empty and
// off, also after a change of the number options.
void FindPatternTest::numberFormHoldsEightBytesAtMost()
{
    QFETCH(QString, form);
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    QFETCH(QString, number);
    auto pattern = patternWith(EightBytes, false, false);
    if (form == QLatin1String("text"))
        pattern->setStringValue(typed);
    else if (form == QLatin1String("hex"))
        QVERIFY(pattern->setHexValue(typed));
    else
        QVERIFY(pattern->setBinaryValue(typed));
    QVERIFY(!pattern->patternBytes().isEmpty());
    QCOMPARE(pattern->numberEnabled(), enabled);
    QCOMPARE(pattern->numberText(), number);
    QCOMPARE(pattern->numberValue().has_value(), enabled);
    // The option changes are where a number could come back for a pattern too long for it, because
    // they make the number read the bytes again.
    pattern->setNumberLittleEndian(true);
    pattern->setNumberSigned(true);
    QCOMPARE(pattern->numberValue().has_value(), enabled);
    QCOMPARE(pattern->numberEnabled(), enabled);
    // The bytes searched stay the pattern's.
    QCOMPARE(pattern->hexValue(), form == QLatin1String("text") ? pattern->hexOfText(typed) : pattern->hexValue());
    QVERIFY(!pattern->patternBytes().isEmpty());
}

void FindPatternTest::textFormShowsTheBytesSearched_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // An odd first digit is a byte of its own, in the search and the text.
    QTest::newRow("ABC in Latin-1") << "ABC" << kLatin1 << QByteArray::fromHex("0ABC")
                                    << QString::fromUtf8(" \u00BC");
    // The bytes are 04 14, not 41 and half a byte. Both are control characters, which the text
    // form shows as blanks.
    QTest::newRow("414 in Latin-1") << "414" << kLatin1 << QByteArray::fromHex("0414") << QString::fromUtf8("  ");
    QTest::newRow("54142 in Latin-1") << "54142" << kLatin1 << QByteArray::fromHex("054142") << QStringLiteral(" AB");
    QTest::newRow("even digits") << "4142" << kLatin1 << QByteArray("AB") << QStringLiteral("AB");
    // Bytes that are no character of the code page leave the text empty.
    QTest::newRow("FF in UTF-8") << "FF" << "UTF-8" << QByteArray::fromHex("FF") << QString();
    // One bad byte empties the whole text, not just its own place, although A and B could be read.
    // The bytes searched still hold all three.
    QTest::newRow("A, FF, B in UTF-8") << "41FF42" << "UTF-8" << QByteArray::fromHex("41FF42") << QString();
    QTest::newRow("a cut UTF-8 character") << "41C3" << "UTF-8" << QByteArray::fromHex("41C3") << QString();
    // D800 is the first half of a surrogate pair and is no character without the second.
    QTest::newRow("a lone UTF-16 surrogate") << "D800" << "UTF-16BE" << QByteArray::fromHex("D800") << QString();
    // U+FFFD written in the bytes is a character like others.
    QTest::newRow("U+FFFD itself") << "EFBFBD" << "UTF-8" << QByteArray::fromHex("EFBFBD")
                                   << QString(QChar::ReplacementCharacter);
}

void FindPatternTest::textFormShowsTheBytesSearched()
{
    QFETCH(QString, hex);
    QFETCH(QString, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    FindPattern pattern;
    pattern.setCurrentEncoding(encoding);
    QVERIFY(pattern.setHexValue(hex));
    QCOMPARE(pattern.patternBytes(), bytes);
    QCOMPARE(pattern.stringValue(), text);
    // The same after a code-page switch there and back.
    pattern.setCurrentEncoding(encoding == kLatin1 ? QStringLiteral("UTF-8") : kLatin1);
    // Hex was typed last, so both switches leave the bytes alone and the text is read from them
    // anew. Text carried over from the other code page would show up here as a mismatch.
    pattern.setCurrentEncoding(encoding);
    QCOMPARE(pattern.patternBytes(), bytes);
    QCOMPARE(pattern.stringValue(), text);
}

// The class with Q_OBJECT stands in a source file, so the moc output has to be included below;
// without it the program does not link.
VX_CORE_TEST_MAIN(FindPatternTest)
#include "findpattern_test.moc"
