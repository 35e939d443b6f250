/*
 * Checks the conversions between numbers, bytes, encoded text and the text forms shown to the
 * user, together with kerned drawing, code pages and a validating input field. A method ending in
 * _data fills a table, and Qt Test then runs the method of the same base name once for each row,
 * which reads its columns back by name. A column must therefore have the same name and type in
 * both methods. The formatters, transformers and factories are made inside the test that uses
 * them, so settings such as a limit do not carry over to the next test or row.
 */
#include "guitest.h"

#include "text/binaryformatter.h"
#include "text/codepages.h"
#include "text/decimalnumberformatter.h"
#include "text/hexnumberformatter.h"
#include "text/hexstringformatter.h"
#include "text/hextext.h"
#include "text/kernedtext.h"
#include "text/stringbridge.h"
#include "text/valuetransformers.h"

#include <QLineEdit>
#include <QPainter>

#include <limits>
#include <stdexcept>

using namespace vx;

// Since this Q_OBJECT class is declared in a .cpp file, the moc output has to be included at the
// end of it; without that the meta-object code is missing at link time.
class TextHelpersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bridgeRoundTrip_data();
    void bridgeRoundTrip();
    void hexConversions_data();
    void hexConversions();
    void numbersFromHex_data();
    void numbersFromHex();
    void base64_data();
    void base64();
    void hexNumberFormatter();
    void decimalFormatterPartialTexts_data();
    void decimalFormatterPartialTexts();
    void transformers_data();
    void transformers();
    void transformersRefuseWrongKinds();
    void kerning_data();
    void kerning();
    void kernedDrawingSpreadsTheGroups();
    void codePages();
    void bytesPerCharacter_data();
    void bytesPerCharacter();
    void validatorInALineEdit();
};

void TextHelpersTest::bridgeRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString(QLatin1String(""));
    QTest::newRow("ascii") << QStringLiteral("Header");
    // One character that takes four bytes in UTF-8 and two UTF-16 units in a QString, so a bridge
    // that counted characters instead of units would lose the z or half of the pair.
    QTest::newRow("outside the BMP") << QString::fromUtf8("a\xF0\x9F\x98\x80z");
    QTest::newRow("umlauts") << QString::fromUtf8("\xC3\xA4\xC3\xB6\xC3\xBC");
}

void TextHelpersTest::bridgeRoundTrip()
{
    QFETCH(QString, text);
    Ref<HSTRING> h = StringBridge::stringHandle(text);
    QVERIFY(h);
    const QString back = StringBridge::stringFromHandle(h.get());
    // QCOMPARE takes a null and an empty QString as equal, so this check is what proves that an
    // empty text comes back empty and not null.
    QVERIFY(!back.isNull());
    QCOMPARE(back, text);
    // No handle gives the null string, which keeps "no text" apart from the empty text checked
    // above.
    QVERIFY(StringBridge::stringFromHandle(nullptr).isNull());
}

void TextHelpersTest::hexConversions_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // An odd count of digits is filled up at the front: ABC is read as 0A BC, not AB C0.
    QTest::newRow("dataFromHex odd") << "dataFromHex" << "ABC" << "0ABC";
    // Reading ends at the first character that is no hex digit, so the 4 behind the G is dropped
    // too.
    QTest::newRow("dataFromHex stops") << "dataFromHex" << "12G4" << "12";
    QTest::newRow("dataFromHex empty") << "dataFromHex" << "" << "";
    // Nine bits need a second byte, and the result is filled up to whole bytes: binary 100000000
    // is 0x100, written 0100.
    QTest::newRow("hexFromBinary 9 bits") << "hexFromBinary" << "100000000" << "0100";
    QTest::newRow("hexFromBinary 1") << "hexFromBinary" << "1" << "01";
    // A character other than 0 or 1 keeps its place as a cleared bit: 1x1 is read as 101, which is
    // 5.
    QTest::newRow("hexFromBinary other chars clear") << "hexFromBinary" << "1x1" << "05";
    QTest::newRow("hexFromBinary empty") << "hexFromBinary" << "" << "";
    QTest::newRow("binaryFromHex A") << "binaryFromHex" << "A" << "1010";
    QTest::newRow("binaryFromData") << "binaryFromData" << "80" << "10000000";
    QTest::newRow("isHex empty") << "isHex" << "" << "NO";
    QTest::newRow("isHex 0A") << "isHex" << "0A" << "YES";
    QTest::newRow("isHex 0x0A") << "isHex" << "0x0A" << "NO";
    // The low byte of this character is 0, so it also shows that characters are not cut down to
    // eight bits before the check.
    QTest::newRow("isHex U+0100") << "isHex" << QString(QChar(0x100)) << "NO";
    QTest::newRow("encoding UTF-8") << "encodingType" << "UTF-8" << "2";
    QTest::newRow("encoding UTF-16LE") << "encodingType" << "UTF-16LE" << "4";
    QTest::newRow("encoding UTF-32") << "encodingType" << "UTF-32" << "4";
    // The case of the name matters: UTF-8 gives 2 above, while utf-8 gives 1.
    QTest::newRow("encoding utf-8 lower") << "encodingType" << "utf-8" << "1";
}

void TextHelpersTest::hexConversions()
{
    QFETCH(QString, op);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // A new op in the table needs a branch of its own below; without one this stays empty.
    QString got;
    if (op == QLatin1String("dataFromHex"))
        got = HexText::hexFromData(HexText::dataFromHex(input));
    else if (op == QLatin1String("hexFromBinary"))
        got = HexText::hexFromBinary(input);
    else if (op == QLatin1String("binaryFromHex"))
        got = HexText::binaryFromHex(input);
    else if (op == QLatin1String("binaryFromData"))
        got = HexText::binaryFromData(HexText::dataFromHex(input));
    else if (op == QLatin1String("isHex"))
        got = HexText::isHexString(input) ? QStringLiteral("YES") : QStringLiteral("NO");
    else if (op == QLatin1String("encodingType"))
        got = QString::number(int(HexText::encodingClass(input)));
    QCOMPARE(got, expected);
}

void TextHelpersTest::numbersFromHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("unsignedValue");
    QTest::addColumn<qint64>("signedValue");
    QTest::newRow("0xFF") << "0xFF" << quint64(255) << qint64(255);
    QTest::newRow("FF") << "FF" << quint64(255) << qint64(255);
    QTest::newRow("empty") << "" << quint64(0) << qint64(0);
    // Seventeen digits are one more than 64 bits hold. The leading 1 falls off and sixteen F
    // remain, which is the greatest unsigned value and -1 as a signed one.
    QTest::newRow("wraps") << "1FFFFFFFFFFFFFFFF" << ~quint64(0) << qint64(-1);
    QTest::newRow("negative") << "-10" << quint64(0) << qint64(-16);
    // Edges of the signed range: negation wraps as the unsigned form does,
    // never overflowing a signed number.
    QTest::newRow("lowest negated") << "-8000000000000000" << quint64(0) << std::numeric_limits<qint64>::min();
    // The same 64 bits read in two ways: 2^63 without a sign, the lowest number with one.
    QTest::newRow("lowest as it stands") << "8000000000000000" << (quint64(1) << 63)
                                         << std::numeric_limits<qint64>::min();
    QTest::newRow("highest") << "0x7FFFFFFFFFFFFFFF" << quint64(0x7FFFFFFFFFFFFFFF)
                             << std::numeric_limits<qint64>::max();
    QTest::newRow("highest negated") << "-7FFFFFFFFFFFFFFF" << quint64(0)
                                     << -std::numeric_limits<qint64>::max();
    // Sixteen F are -1 as a signed number, and negating that gives 1.
    QTest::newRow("all ones negated") << "-FFFFFFFFFFFFFFFF" << quint64(0) << qint64(1);
    // This row tells wrapping from saturating. With the leading 1 gone, 8000000000000000 remains,
    // and its negation is itself, the lowest number; a saturated value of sixteen F would give 1
    // as in the row above.
    QTest::newRow("wrapping negated") << "-18000000000000000" << quint64(0) << std::numeric_limits<qint64>::min();
    QTest::newRow("minus zero") << "-0" << quint64(0) << qint64(0);
    QTest::newRow("minus alone") << "-" << quint64(0) << qint64(0);
    QTest::newRow("minus 0x prefix") << "-0x10" << quint64(0) << qint64(-16);
    // The first minus sets the sign and the second is read as a digit 0, so the number is 01,
    // negated to -1.
    QTest::newRow("second minus counts as 0") << "--1" << quint64(0) << qint64(-1);
}

void TextHelpersTest::numbersFromHex()
{
    QFETCH(QString, text);
    QFETCH(quint64, unsignedValue);
    QFETCH(qint64, signedValue);
    // The unsigned reader is not tried on texts with a minus; the 0 in the unsigned column of
    // those rows is a filler.
    if (!text.startsWith(QLatin1Char('-')))
        QCOMPARE(HexText::unsignedLongLongFromHex(text), unsignedValue);
    QCOMPARE(HexText::longLongFromHex(text), signedValue);
}

void TextHelpersTest::base64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("padded") << "TWE=" << true << QByteArray("Ma");
    QTest::newRow("blanks anywhere") << " T W\nFu " << true << QByteArray("Man");
    // Two characters carry 12 bits, enough for one byte, so the missing "==" is accepted.
    QTest::newRow("two left") << "TQ" << true << QByteArray("M");
    // After TWFu one character is left. Its 6 bits make no byte, and the whole text is refused
    // instead of giving the "Man" read so far.
    QTest::newRow("one left") << "TWFuT" << false << QByteArray();
    QTest::newRow("bad char") << "TW*u" << false << QByteArray();
    QTest::newRow("not ascii") << QString::fromUtf8("TW\xC3\xA4u") << false << QByteArray();
    QTest::newRow("empty") << "" << true << QByteArray();
}

void TextHelpersTest::base64()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);
    // A null text makes the reader throw, so a null one from the table is turned into an empty
    // one, which is valid and stands for no bytes.
    const auto got = HexText::dataWithBase64EncodedString(text.isNull() ? QString(QLatin1String("")) : text);
    // Malformed text is reported by an empty optional, whereas a null text is refused with an
    // exception, as checked below.
    QCOMPARE(got.has_value(), ok);
    if (ok)
        QCOMPARE(*got, bytes);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, HexText::dataWithBase64EncodedString(QString()));
    QCOMPARE(HexText::base64Encoding("Man"), QStringLiteral("TWFu"));
    QCOMPARE(HexText::base64Encoding(QByteArray()), QString());
    // What the encoder gives, the reader takes: no data is an empty text,
    // not the null one the reader refuses.
    for (const QByteArray &data : {QByteArray(), QByteArray(""), QByteArray("M"), QByteArray("\0\xff", 2)}) {
        const QString text = HexText::base64Encoding(data);
        // A null text would throw in the next call, and comparing with QCOMPARE could not show it,
        // because null and empty are equal there.
        QVERIFY(!text.isNull());
        const auto back = HexText::dataWithBase64EncodedString(text);
        QVERIFY(back.has_value());
        QCOMPARE(*back, data);
    }
}

void TextHelpersTest::hexNumberFormatter()
{
    HexNumberFormatter f;
    QCOMPARE(f.stringForObjectValue(10), QStringLiteral("0x0A"));
    QCOMPARE(f.stringForObjectValue(4660), QStringLiteral("0x1234"));
    // A text with 0x is taken as hex and keeps its digits, while a bare one is read as decimal: 31
    // becomes 0x1F, not 0x31.
    QCOMPARE(f.stringForObjectValue(QStringLiteral("0x77")), QStringLiteral("0x77"));
    QCOMPARE(f.stringForObjectValue(QStringLiteral("31")), QStringLiteral("0x1F"));
    // Without the prefix and the filling zeros, 10 is shown as a bare A instead of 0x0A.
    f.display0x = false;
    f.leadingZeros = 0;
    QCOMPARE(f.stringForObjectValue(10), QStringLiteral("A"));
    QString error;
    // The whole text has to be hex: even a blank at the end refuses it, and the message quotes the
    // input with that blank.
    QVERIFY(!HexNumberFormatter::objectValueForString(QStringLiteral("1F "), &error));
    QCOMPARE(error, QStringLiteral("Error converting '1F '"));
    QCOMPARE(*HexNumberFormatter::objectValueForString(QStringLiteral("0x1F")), quint64(31));
    // No text counts as 0 and not as an error.
    QCOMPARE(*HexNumberFormatter::objectValueForString(QString()), quint64(0));
    QVERIFY(!HexNumberFormatter::objectValueForString(QString::fromUtf8("1\xC3\xA4")));
    // The limit is a number, but the typed text is read as hex: "10" is 16 and passes, "100" is
    // 256 and does not, "FF" is exactly 255 and still passes.
    f.maxValue = 255;
    QVERIFY(f.isPartialStringValid(QStringLiteral("10")));
    QVERIFY(!f.isPartialStringValid(QStringLiteral("100")));
    // A prefix without digits has to pass, or nobody could type 0x1F one key at a time.
    QVERIFY(f.isPartialStringValid(QStringLiteral("0x")));
    QVERIFY(f.isPartialStringValid(QStringLiteral("FF")));
    QVERIFY(!f.isPartialStringValid(QStringLiteral("G")));
    f.maxValue = -1;
    QVERIFY(!f.isPartialStringValid(QStringLiteral("FFFFFFFFFFFFFFFFF"))); // 17 digits do not fit
}

void TextHelpersTest::decimalFormatterPartialTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // The limit itself is allowed; 1001 is the first number refused.
    QTest::newRow("limit") << "1000" << true;
    QTest::newRow("above") << "1001" << false;
    QTest::newRow("letter") << "12a" << false;
    // An empty text has to pass, so that a field can be cleared before a new number is typed.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("minus") << "-1" << false;
    // More digits than 64 bits hold: the text must be refused, not wrapped round to a number that
    // might lie below the limit.
    QTest::newRow("huge") << "99999999999999999999999" << false;
}

void TextHelpersTest::decimalFormatterPartialTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    DecimalNumberFormatter f;
    f.maxValue = 1000;
    QCOMPARE(f.isPartialStringValid(text), valid);
    // Reading a finished text is laxer than checking a typed one: 42x gives 42 here, though a
    // letter as in 12a makes a partial text invalid.
    QCOMPARE(DecimalNumberFormatter::objectValueForString(QStringLiteral("42x")), qint64(42));
}

void TextHelpersTest::transformers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("hex 5") << "hex" << QVariant(5) << "0x05";
    // A negative number is shown by its 64-bit pattern, hence sixteen F and no minus.
    QTest::newRow("hex -1") << "hex" << QVariant(qint64(-1)) << "0xFFFFFFFFFFFFFFFF";
    QTest::newRow("hex 255") << "hex" << QVariant(qint64(255)) << "0xFF";
    QTest::newRow("octal 0") << "octal" << QVariant(0) << "\\000";
    QTest::newRow("octal 8") << "octal" << QVariant(8) << "\\010";
    // Octal output has at least three digits, and 511 is the highest number that fits them; 4096
    // below simply grows to five.
    QTest::newRow("octal 511") << "octal" << QVariant(511) << "\\777";
    QTest::newRow("octal 4096") << "octal" << QVariant(4096) << "\\10000";
}

void TextHelpersTest::transformers()
{
    QFETCH(QString, kind);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    std::unique_ptr<ValueTransformer> t;
    if (kind == QLatin1String("hex"))
        t = std::make_unique<HexValueTransformer>();
    else
        t = std::make_unique<OctalValueTransformer>();
    QCOMPARE(t->transformedValue(value).toString(), text);
    // The reverse reads like strtoll: beyond the signed range it saturates.
    const qint64 back = t->reverseTransformedValue(text).toLongLong();
    // The row with -1 is the one that does not come back: its sixteen F lie above the signed range
    // and are read as the greatest qint64.
    QCOMPARE(back, value.toLongLong() == -1 ? std::numeric_limits<qint64>::max() : value.toLongLong());
    // An invalid value stays invalid instead of being shown as 0.
    QVERIFY(!t->transformedValue(QVariant()).isValid());
}

void TextHelpersTest::transformersRefuseWrongKinds()
{
    HexValueTransformer hex;
    // Small letters and a missing prefix are both accepted, and the text is still read as hex: 1f
    // is 31.
    QCOMPARE(hex.reverseTransformedValue(QStringLiteral("1f")).toLongLong(), 31);
    try {
        hex.reverseTransformedValue(31);
        QFAIL("a number must be refused");
    } catch (const std::invalid_argument &e) {
        // Only the end of the message is fixed here, so the part before it may change freely.
        QVERIFY(QString::fromUtf8(e.what()).endsWith(QLatin1String("does not respond to -string.")));
    }
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, hex.transformedValue(QVariant(QByteArray("x"))));
    const QVariant kerned = hex.transformedValue(QStringLiteral("ABCDE"));
    // A text is not converted but split into pairs, counted from the front: AB CD E, with gaps
    // after the characters at index 1 and 3. HexStringFormatter counts from the end instead; see
    // the row "hex 5" in kerning_data().
    QCOMPARE(kerned.value<KernedText>().kernIndices, (QList<int>{1, 3}));
}

void TextHelpersTest::kerning_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("length");
    QTest::addColumn<QList<int>>("indices");
    QTest::newRow("binary 16") << "binary" << 16 << QList<int>{7, 15};
    // Groups of eight are counted from the end, so the short group comes first: four digits, a gap
    // after index 3, then eight digits and the gap after index 11.
    QTest::newRow("binary 12") << "binary" << 12 << QList<int>{3, 11};
    // Five digits fill no group and get no gap, not even one after the last digit.
    QTest::newRow("binary 5") << "binary" << 5 << QList<int>{};
    // Pairs counted from the end leave the single digit in front: 1 11 11, with gaps after index
    // 0, 2 and 4.
    QTest::newRow("hex 5") << "hex" << 5 << QList<int>{0, 2, 4};
    QTest::newRow("hex 4") << "hex" << 4 << QList<int>{1, 3};
}

void TextHelpersTest::kerning()
{
    QFETCH(QString, kind);
    QFETCH(int, length);
    QFETCH(QList<int>, indices);
    const QString text(length, QLatin1Char('1'));
    const KernedText k = kind == QLatin1String("binary") ? BinaryFormatter::kernedStringForObjectValue(text)
                                                         : HexStringFormatter::kernedStringForObjectValue(text);
    QCOMPARE(k.kernIndices, indices);
    QCOMPARE(k.text, text);
    // Drawn with its gaps: wider than the plain text by 3 points a gap.
    QFont font(QStringLiteral("DejaVu Sans Mono"), 12);
    // The gap after the last character counts as well: "hex 4" has gaps after index 1 and 3 and is
    // 6 wider than the plain text.
    QCOMPARE(k.width(font), QFontMetricsF(font).horizontalAdvance(text) + 3.0 * indices.size());
}

void TextHelpersTest::kernedDrawingSpreadsTheGroups()
{
    // Drawn text: the kerned form reaches further right by the gaps.
    auto rightmostInk = [](const KernedText &k) {
        QImage image(400, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 14));
        p.setPen(Qt::black);
        k.draw(&p, QRectF(0, 0, 400, 40), Qt::AlignLeft);
        // The painter has to be finished before the pixels are read.
        p.end();
        // Stays -1 if nothing dark was drawn, which the check of plainRight below catches. Columns
        // are scanned from left to right, so the last one stored is the rightmost.
        int right = -1;
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (qGray(image.pixel(x, y)) < 128)
                    right = x;
        return std::make_pair(right, image);
    };
    const QString text = QStringLiteral("0123456789AB");
    const auto [plainRight, plain] = rightmostInk(KernedText{text, {}});
    const auto [kernedRight, kerned] = rightmostInk(KernedText::pairsFromEnd(text));
    QVERIFY(plainRight > 0);
    // Five gaps lie before the last character (the sixth follows it).
    QVERIFY2(qAbs(kernedRight - plainRight - 15) <= 2, qPrintable(QString::number(kernedRight - plainRight)));
    const QString dir = QStringLiteral(VX_BINARY_DIR "/screenshots/app_texthelpers_test");
    QDir().mkpath(dir);
    plain.save(dir + QStringLiteral("/hex-plain.png"));
    kerned.save(dir + QStringLiteral("/hex-kerned.png"));
}

void TextHelpersTest::codePages()
{
    StringFactory f;
    QVERIFY(f.handle());
    QVERIFY(f.countOfCodepages() > 10);
    QVERIFY(!f.codepageAt(0).isEmpty());
    const QString latin1 = QStringLiteral("ISO-8859-1");
    // The tab comes out as a blank, so the text stays on one line and one character wide for each
    // byte.
    QCOMPARE(f.stringFromBytes("A\tB", 3, latin1), QStringLiteral("A B"));
    QVERIFY(f.stringFromBytes("", 0, latin1).isNull());
    // Here an odd last digit is dropped: 41 42 and a lone 4 give AB. HexText::dataFromHex() puts a
    // 0 in front instead.
    QCOMPARE(f.stringFromHex(QStringLiteral("41424"), latin1), QStringLiteral("AB"));
    // A single digit makes no byte, and the result is null, not empty.
    QVERIFY(f.stringFromHex(QStringLiteral("4"), latin1).isNull());
    // Text that is not hex gives this marker instead of a null string, so a caller testing for
    // null alone takes it for a result.
    QCOMPARE(f.stringFromHex(QString::fromUtf8("41\xC3\xA4"), latin1), QStringLiteral("<conversion error>"));
    QCOMPARE(f.hexFromString(QString::fromUtf8("A\xC3\xA4"), latin1), QStringLiteral("41E4"));
    QVERIFY(f.hexFromString(QString(), latin1).isNull());
    QCOMPARE(f.dataFromString(QString(), latin1), QByteArray(""));
    // Null bytes mean a refused encoding, as checked below, so a text without characters has to
    // give bytes that are empty but not null.
    QVERIFY(!f.dataFromString(QString(), latin1).isNull());
    QVERIFY(f.canRepresent(QString::fromUtf8("\xC3\xA4"), latin1));
    QVERIFY(!f.canRepresent(QString(QChar(0x3A9)), latin1));
    // An encoding name without an ASCII form is refused.
    QVERIFY(f.dataFromString(QStringLiteral("A"), QString::fromUtf8("UTF-\xC3\xA4")).isNull());
    // Starts with every entry false, so the true found at 'A' must have been set by the call. The
    // index is the byte value.
    std::array<bool, 256> printable{};
    QVERIFY(f.setPrintableChars(printable, latin1));
    QVERIFY(printable['A']);
    QVERIFY(!printable[0x07]);
}

void TextHelpersTest::bytesPerCharacter_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<int>("bytes");
    QTest::newRow("ISO-8859-1") << QStringLiteral("ISO-8859-1") << 1;
    QTest::newRow("windows-1252") << QStringLiteral("windows-1252") << 1;
    // For encodings of varying width the smallest size counts, so UTF-8 gives 1 like Shift_JIS
    // below.
    QTest::newRow("UTF-8") << QStringLiteral("UTF-8") << 1;
    QTest::newRow("Shift_JIS, one or two bytes") << QStringLiteral("Shift_JIS") << 1;
    QTest::newRow("UTF-16") << QStringLiteral("UTF-16") << 2;
    QTest::newRow("UTF-16LE") << QStringLiteral("UTF-16LE") << 2;
    QTest::newRow("UTF-16BE") << QStringLiteral("UTF-16BE") << 2;
    QTest::newRow("UTF-32") << QStringLiteral("UTF-32") << 4;
    QTest::newRow("AtariST, our own table") << QStringLiteral("AtariST") << 1;
    // An unknown name falls back to 1 and never to 0, which would be of no use as a step or
    // divisor.
    QTest::newRow("unknown") << QStringLiteral("no such code page") << 1;
    QTest::newRow("not ASCII") << QString::fromUtf8("UTF-\xC3\xA4") << 1;
}

void TextHelpersTest::bytesPerCharacter()
{
    QFETCH(QString, encoding);
    QFETCH(int, bytes);
    StringFactory f;
    QCOMPARE(f.bytesPerCharForEncoding(encoding), bytes);
}

void TextHelpersTest::validatorInALineEdit()
{
    QLineEdit edit;
    edit.setAccessibleName(QStringLiteral("Hex position"));
    HexNumberFormatter f;
    f.maxValue = 0x10000;
    edit.setValidator(f.makeValidator(&edit));
    edit.show();
    // The G is swallowed and the keys after it still go in, leaving 1001, which is 4097 in hex and
    // below the limit of 65536.
    QTest::keyClicks(&edit, QStringLiteral("10G01"));
    QCOMPARE(edit.text(), QStringLiteral("1001"));
    // One more 0 would make 10010, which is 65552 and 16 above the limit, so the key is refused
    // and the text stays.
    QTest::keyClicks(&edit, QStringLiteral("0"));
    QCOMPARE(edit.text(), QStringLiteral("1001")); // would exceed the limit
    test::screenshot(&edit, QStringLiteral("hex-field-refused-keys"));
}

VX_GUI_TEST_MAIN(TextHelpersTest)
#include "texthelpers_test.moc"
