// The text of the hex view's lines from the real code pages: the offset
// column in every format, the hex pairs, and the characters of one line in
// single-byte, UTF-8 and UTF-16 code pages, where a character may start on
// one line and end on the next.
#include "guitest.h"

#include "hexview/hexviewlines.h"
#include "hexview/hexviewpainters.h"
#include "text/codepages.h"

using namespace vx;

namespace {


struct Written {
    bool ok = false;
    QString offset, hex, text;
};

// Line `line` of `bytes` at `bytesPerLine` bytes a line, with four offset
// digits.
Written writeLine(const QString &encoding, const QByteArray &bytes, qint64 line, int bytesPerLine = 4,
                  LineOffsetFormat format = LineOffsetFormat::Hex, bool prefix = false)
{
    HexViewLayout layout;
    layout.bytesPerLine = bytesPerLine;
    layout.offsetChars = 4;
    StringFactory factory;
    const QByteArray name = encoding.toLatin1();
    const LineWriter writer{layout, format, prefix, HexText::encodingClass(encoding), factory, name, u'.'};
    LineCells cells;
    Written out;
    out.ok = writer.write(cells, line, reinterpret_cast<const BYTE *>(bytes.constData()), 0, bytes.size(), true);
    const QString all(reinterpret_cast<const QChar *>(cells.units.data()), qsizetype(cells.units.size()));
    out.offset = all.left(qsizetype(cells.hexStart));
    out.hex = all.mid(qsizetype(cells.hexStart), qsizetype(cells.textStart - cells.hexStart));
    out.text = all.mid(qsizetype(cells.textStart));
    return out;
}

} // namespace

Q_DECLARE_METATYPE(vx::LineOffsetFormat)

class HexViewLinesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void offsetColumn_data();
    void offsetColumn();
    void hexPairsAndBlankCellsPastTheEnd();
    void characters_data();
    void characters();
    void anUnknownCodePageIsRefused();
    void glyphsFollowTheFont();
};

void HexViewLinesTest::offsetColumn_data()
{
    QTest::addColumn<LineOffsetFormat>("format");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<QString>("offset"); // of line 5, which starts at byte 20
    QTest::newRow("hex") << LineOffsetFormat::Hex << false << QStringLiteral("0014 ");
    QTest::newRow("hex with prefix") << LineOffsetFormat::Hex << true << QStringLiteral("0x0014 ");
    QTest::newRow("decimal") << LineOffsetFormat::Decimal << false << QStringLiteral("0020 ");
    QTest::newRow("decimal: no prefix") << LineOffsetFormat::Decimal << true << QStringLiteral("0020 ");
    QTest::newRow("octal") << LineOffsetFormat::Octal << false << QStringLiteral("0024 ");
    QTest::newRow("octal with prefix") << LineOffsetFormat::Octal << true << QStringLiteral("\\0024 ");
    QTest::newRow("line number") << LineOffsetFormat::Line << false << QStringLiteral("0005 ");
}

void HexViewLinesTest::offsetColumn()
{
    QFETCH(LineOffsetFormat, format);
    QFETCH(bool, prefix);
    QFETCH(QString, offset);
    const Written line = writeLine(QStringLiteral("ISO-8859-1"), QByteArray(24, 'x'), 5, 4, format, prefix);
    QVERIFY(line.ok);
    QCOMPARE(line.offset, offset);
}

void HexViewLinesTest::hexPairsAndBlankCellsPastTheEnd()
{
    // Six bytes: the second line holds two, the rest of its cells are blank.
    const QByteArray bytes = QByteArrayLiteral("\x00\x0f\xa5\xff\x10\x7e");
    const Written first = writeLine(QStringLiteral("ISO-8859-1"), bytes, 0);
    QCOMPARE(first.hex, QStringLiteral("00 0F A5 FF  "));
    const Written second = writeLine(QStringLiteral("ISO-8859-1"), bytes, 1);
    QCOMPARE(second.hex, QStringLiteral("10 7E        "));
    QCOMPARE(second.text, QStringLiteral(".~"));
}

void HexViewLinesTest::characters_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<int>("bytesPerLine");
    QTest::addColumn<QString>("text");
    QTest::newRow("single bytes") << QStringLiteral("ISO-8859-1") << QByteArrayLiteral("AB\xe9z") << qint64(0)
                                  << 4 << QStringLiteral("AB\u00e9z");
    // "é" is C3 A9: it starts on line 0 and is shown there, once.
    const QByteArray straddling = QByteArrayLiteral("abc\xc3\xa9" "def");
    QTest::newRow("UTF-8 ending on the next line") << QStringLiteral("UTF-8") << straddling << qint64(0) << 4
                                                   << QStringLiteral("abc\u00e9");
    QTest::newRow("UTF-8 continuing from the line before")
        << QStringLiteral("UTF-8") << straddling << qint64(1) << 4 << QStringLiteral("def");
    // "ABC" in UTF-16LE, three bytes a line: line 1 starts on the second
    // byte of "B".
    const QByteArray wide = QByteArrayLiteral("A\0B\0C\0");
    QTest::newRow("UTF-16 unit ending on the next line") << QStringLiteral("UTF-16LE") << wide << qint64(0) << 3
                                                        << QStringLiteral("AB");
    QTest::newRow("UTF-16 line starting inside a unit") << QStringLiteral("UTF-16LE") << wide << qint64(1) << 3
                                                       << QStringLiteral("C");
}

void HexViewLinesTest::characters()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, line);
    QFETCH(int, bytesPerLine);
    QFETCH(QString, text);
    const Written written = writeLine(encoding, bytes, line, bytesPerLine);
    QVERIFY(written.ok);
    QCOMPARE(written.text, text);
}

void HexViewLinesTest::anUnknownCodePageIsRefused()
{
    const Written line = writeLine(QStringLiteral("no-such-code-page"), QByteArrayLiteral("abcd"), 0);
    QVERIFY(!line.ok);
    QCOMPARE(line.hex, QStringLiteral("61 62 63 64  ")); // the hex column stands anyway
    QVERIFY(line.text.isEmpty());
}

// Each unit's glyph is the font's, in whichever order the units are first
// drawn, and a new font drops the glyphs of the old one.
void HexViewLinesTest::glyphsFollowTheFont()
{
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(14);
    QFont serif(QStringLiteral("DejaVu Serif"));
    serif.setPixelSize(20);
    const char16_t units[] = {u'A', 0x4E2D, u'0', 0x00E9, 0x0416, 0xFFFD, u'~', 0x00FF, 0x0100, u'A'};
    const auto fontGlyph = [](const QRawFont &raw, char16_t unit) {
        const QChar ch(unit);
        quint32 glyph = 0;
        int n = 1;
        return raw.glyphIndexesForChars(&ch, 1, &glyph, &n) && n == 1 ? glyph : 0u;
    };
    GlyphCache cache;
    QList<quint32> first;
    for (const QFont &font : {mono, serif}) {
        cache.setFont(font);
        const QRawFont raw = QRawFont::fromFont(font);
        QVERIFY(raw.isValid());
        QList<quint32> shown;
        for (char16_t unit : units) {
            QCOMPARE(cache.glyph(unit), fontGlyph(raw, unit));
            shown << cache.glyph(unit);
        }
        if (first.isEmpty())
            first = shown;
        else
            QVERIFY2(shown != first, "the two fonts number their glyphs alike: the test shows nothing");
    }
}

VX_GUI_TEST_MAIN(HexViewLinesTest)
#include "hexviewlines_test.moc"
