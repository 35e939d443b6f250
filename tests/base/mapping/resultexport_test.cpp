// The XML export of results whose values hold characters XML cannot carry:
// the document must still read, with U+FFFD in their place.
#include "mapping_testutil.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

using namespace maptest;

namespace {

// Maps short byte strings with grammars held in the source and checks what the exports write for
// them. Each test follows one path: load the grammar into a Mapping, set the bytes, run, then
// export. The first test reads the XML back through libxml2 and compares attribute values; the
// next three compare the XML and text exports byte for byte. The last one maps the same bytes with
// two variants of a grammar and expects equal XML. The grammar, the input and the expected text
// depend on each other, so a changed field length or byte shifts everything after it.
const char *const kText = R"(<grammar name="Text" start="id:1">
  <structure name="File" id="1" encoding="UTF-8">
    <string name="line" type="fixed-length" length="8" repeatmax="unlimited"/>
  </structure>
</grammar>)";

// The value attributes of the export's string elements, in order.
std::vector<std::string> Values(const std::string &xml)
{
    // The export writes the root's children at the top level: one element
    // here, the start structure.
    std::vector<std::string> values;
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "export.xml", nullptr, XML_PARSE_NONET);
    // EXPECT with a return below, because an ASSERT can only be used in a function that returns
    // void.
    EXPECT_NE(doc, nullptr) << xml;
    if (doc == nullptr)
        return values;
    for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n != nullptr; n = n->next) {
        // The export's indentation comes back as text nodes between the elements. Deeper elements
        // are not visited, as only the root's direct children are walked.
        if (n->type != XML_ELEMENT_NODE)
            continue;
        xmlChar *p = xmlGetProp(n, BAD_CAST "value");
        values.emplace_back(p != nullptr ? reinterpret_cast<const char *>(p) : "<none>");
        xmlFree(p);
    }
    xmlFreeDoc(doc);
    return values;
}

TEST(ResultExport, CharactersXmlCannotCarryBecomeReplacementCharacters)
{
    Mapping m;
    m.Load(kText);
    // Control bytes, a tab and a line feed (which XML carries), U+FFFE (a
    // noncharacter), plain text and a character outside the BMP.
    const std::string bytes = std::string("a\x01\x1F\tb\nc\x7F", 8) + "x\xEF\xBF\xBEyzzz" + "plain..." +
                              "\xF0\x9F\x98\x80" + "abcd";
    // The 32 bytes form four groups of 8, the string length in the grammar, so no multi-byte
    // character is split between two results.
    m.SetBytes(std::vector<BYTE>(bytes.begin(), bytes.end()));
    ASSERT_EQ(m.Run(), RC_SUCCESS) << m.log.All();
    const std::string xml = m.Export(RESULTS_EXPORT_FORMAT_XML);
    const std::string r = "\xEF\xBF\xBD";
    // The tab and line feed must have been written as character references, since an XML parser
    // turns literal ones in an attribute into spaces. The three bytes of U+FFFE become a single
    // U+FFFD. The last literal is split because a, b, c and d are hex digits and would be read as
    // part of the \x80 escape.
    const std::vector<std::string> expected = {"a" + r + r + "\tb\nc\x7F", "x" + r + "yzzz", "plain...",
                                               "\xF0\x9F\x98\x80" "abcd"};
    EXPECT_EQ(Values(xml), expected) << xml << m.Export(RESULTS_EXPORT_FORMAT_TEXT);
}

} // namespace

namespace {

// Names and values with every character the exports must escape or keep,
// an element with children (masks), fixed values and binary data: both
// exports byte for byte.
const char *const kMarkup = R"(<grammar name="Markup" start="id:1">
  <structure name="A &amp; B &lt;1&gt;" id="1" encoding="UTF-8" endian="little" signed="no">
    <number name="n&quot;&apos;&lt;" type="integer" length="1">
      <mask name="hi&amp;" value="0xF0"/>
      <mask name="lo" value="0x0F"><fixedvalue name="&lt;five&gt;" value="5"/></mask>
    </number>
    <number name="w" type="integer" length="2" display="hex"><fixedvalues>
      <fixedvalue name="one &amp; &quot;only&quot;" value="0x0201"/></fixedvalues></number>
    <string name="s&#9;t" type="fixed-length" length="12"/>
    <binary name="b" length="3"/>
    <structure name="Inner" id="2"><number name="x" type="integer" length="1" display="binary"/></structure>
  </structure>
</grammar>)";

TEST(ResultExport, MarkupInNamesAndValuesByteForByte)
{
    Mapping m;
    m.Load(kMarkup);
    // The lengths are given because the last part starts with a NUL, which would end a plain
    // literal at once. The fields take 1, 2, 12, 3 and 1 bytes, so Inner starts at 18.
    const std::string bytes = std::string("\xA5\x01\x02", 3) + "<&>\"'\t\n\r\xC3\xA9zz" + std::string("\x00\xFF\x10\x06", 4);
    m.SetBytes(std::vector<BYTE>(bytes.begin(), bytes.end()));
    ASSERT_EQ(m.Run(), RC_SUCCESS) << m.log.All();
    // 0xA5 is 165; the masks keep their bits in place, so the high one gives 0xA0 and not 0xA, and
    // the low one gives 5, which has a name. Bytes 01 02 read as little-endian 0x0201 are written
    // without the leading zero. Spaces in the structure's name become underscores, but those in a
    // fixed value's name stay, and an apostrophe is not escaped.
    EXPECT_EQ(m.Export(RESULTS_EXPORT_FORMAT_XML),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<structure name=\"A_&amp;_B_&lt;1&gt;\" iteration=\"0\" startpos=\"0\">\n"
              "    <number name=\"n&quot;'&lt;\" iteration=\"0\" display=\"decimal\" value=\"165\">\n"
              "        <mask name=\"hi&amp;\" value=\"0xA0\"/>\n"
              "        <mask name=\"lo\" value=\"0x5\" fixedval=\"&lt;five&gt;\"/>\n"
              "    </number>\n"
              "    <number name=\"w\" iteration=\"0\" display=\"hex\" fixedval=\"one &amp; &quot;only&quot;\" "
              "value=\"0x201\"/>\n"
              "    <string name=\"s&#9;t\" iteration=\"0\" value=\"&lt;&amp;&gt;&quot;'&#9;&#10;&#13;\xC3\xA9zz\"/>\n"
              "    <binary name=\"b\" iteration=\"0\" value=\"00 FF 10 \"/>\n"
              "    <structure name=\"Inner\" iteration=\"0\" startpos=\"18\">\n"
              "        <number name=\"x\" iteration=\"0\" display=\"binary\" value=\"00000110\"/>\n"
              "    </structure>\n"
              "</structure>\n");
    // The text export is in the native code page (ISO-8859-1 here).
    EXPECT_EQ(m.Export(RESULTS_EXPORT_FORMAT_TEXT),
              "    A & B <1> [0] (0)\n    {\n        n\"'<: 165 [0]\n        {\n            hi&: 0xA0\n"
              "            lo: 0x5: <five>\n        }\n        w: one & \"only\": 0x201 [0]\n"
              "        s\tt: \"<&>\"'\t\n\r\xE9zz\" [0]\n        b: 00 FF 10  [0]\n        Inner [0] (18)\n        {\n"
              "            x: 00000110 [0]\n        }\n    }\n");
}

} // namespace

namespace {

// Results that close several levels at once (the next result after a mask
// of a number in a structure two structures deep is the outermost
// structure's next element): both exports byte for byte.
const char *const kDeep = R"(<grammar name="Deep" start="id:1">
  <structure name="Top" id="1" endian="little" signed="no">
    <structure name="Outer" id="2">
      <structure name="Inner" id="3">
        <number name="n" type="integer" length="1"><mask name="lo" value="0x0F"/></number>
      </structure>
    </structure>
    <number name="m" type="integer" length="1"/>
    <structure name="Again" id="4"><number name="k" type="integer" length="1"/></structure>
    <number name="last" type="integer" length="1"/>
  </structure>
</grammar>)";

TEST(ResultExport, LevelsClosedTogetherByteForByte)
{
    Mapping m;
    m.Load(kDeep);
    // One byte per number: 0x21 is n, whose low four bits give the mask 1, then m is 7, k is 9 and
    // last is 11. Again starts at byte 2.
    m.SetBytes(Bytes({0x21, 0x07, 0x09, 0x0B}));
    ASSERT_EQ(m.Run(), RC_SUCCESS) << m.log.All();
    // Between the mask and m the export must close n, Inner and Outer, three levels in one step
    // and in that order; a writer that closed one level per result would nest m too deeply.
    EXPECT_EQ(m.Export(RESULTS_EXPORT_FORMAT_XML),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<structure name=\"Top\" iteration=\"0\" startpos=\"0\">\n"
              "    <structure name=\"Outer\" iteration=\"0\" startpos=\"0\">\n"
              "        <structure name=\"Inner\" iteration=\"0\" startpos=\"0\">\n"
              "            <number name=\"n\" iteration=\"0\" display=\"decimal\" value=\"33\">\n"
              "                <mask name=\"lo\" value=\"0x1\"/>\n"
              "            </number>\n"
              "        </structure>\n"
              "    </structure>\n"
              "    <number name=\"m\" iteration=\"0\" display=\"decimal\" value=\"7\"/>\n"
              "    <structure name=\"Again\" iteration=\"0\" startpos=\"2\">\n"
              "        <number name=\"k\" iteration=\"0\" display=\"decimal\" value=\"9\"/>\n"
              "    </structure>\n"
              "    <number name=\"last\" iteration=\"0\" display=\"decimal\" value=\"11\"/>\n"
              "</structure>\n");
    EXPECT_EQ(m.Export(RESULTS_EXPORT_FORMAT_TEXT),
              "    Top [0] (0)\n    {\n        Outer [0] (0)\n        {\n            Inner [0] (0)\n            {\n"
              "                n: 33 [0]\n                {\n                    lo: 0x1\n                }\n"
              "            }\n        }\n        m: 7 [0]\n        Again [0] (2)\n        {\n            k: 9 [0]\n"
              "        }\n        last: 11 [0]\n    }\n");
}

} // namespace

namespace {

// Latin-1 texts: bytes above 0x7F, controls, markup, and a NUL that ends
// the text; a string whose fixed values name it.
const char *const kLatin1 = R"(<grammar name="Latin" start="id:1">
  <structure name="L" id="1" encoding="ISO-8859-1">
    <string name="s" type="fixed-length" length="10" repeatmax="2"/>
    <string name="named" type="fixed-length" length="2"><fixedvalues>
      <fixedvalue name="ok" value="ok"/></fixedvalues></string>
  </structure>
</grammar>)";

TEST(ResultExport, Latin1TextsByteForByte)
{
    Mapping m;
    m.Load(kLatin1);
    // Two strings of 10 bytes each, then the 2 bytes of "named". The NUL ends the text but not the
    // field: "zz" and the tab after it are consumed and appear in neither export, and the next
    // string still starts at byte 10.
    const std::string bytes = std::string("\xE9\x01<\"\x85\xFF\x00zz\x09", 10) + std::string("ab\x7F\x80&\r\nxy\x00", 10) + "ok";
    m.SetBytes(std::vector<BYTE>(bytes.begin(), bytes.end()));
    ASSERT_EQ(m.Run(), RC_SUCCESS) << m.log.All();
    // Each byte above 0x7F becomes two bytes of UTF-8, such as E9 to C3 A9. 0x01 is replaced as
    // XML forbids it, while 0x7F, 0x80 and 0x85 are allowed and kept.
    EXPECT_EQ(m.Export(RESULTS_EXPORT_FORMAT_XML),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<structure name=\"L\" iteration=\"0\" startpos=\"0\">\n"
              "    <string name=\"s\" iteration=\"0\" value=\"\xC3\xA9\xEF\xBF\xBD&lt;&quot;\xC2\x85\xC3\xBF\"/>\n"
              "    <string name=\"s\" iteration=\"1\" value=\"ab\x7F\xC2\x80&amp;&#13;&#10;xy\"/>\n"
              "    <string name=\"named\" iteration=\"0\" fixedval=\"ok\" value=\"ok\"/>\n</structure>\n");
    // The text export writes the Latin-1 bytes unchanged, 0x01 and the line breaks included, with
    // no escaping.
    EXPECT_EQ(m.Export(RESULTS_EXPORT_FORMAT_TEXT), "    L [0] (0)\n    {\n        s: \"\xE9\x01<\"\x85\xFF\" [0]\n"
                                                    "        s: \"ab\x7F\x80&\r\nxy\" [1]\n"
                                                    "        named: ok: \"ok\" [0]\n    }\n");
}

} // namespace

namespace {

// Elements without fixed values are written by a way of their own; the same
// elements with a fixed value that matches nothing take the general way.
// Both must write the same bytes, for every display of integers (signed and
// not, at their extremes) and for Latin-1 texts holding every byte value.
std::string FieldsGrammar(bool bWithFixedValues)
{
    struct Field {
        const char *pszTag;
        const char *pszAttributes;
    };
    // The order and lengths here must match the bytes that the test below puts together: 30 bytes
    // of numbers, then 255, 6 and 300 of text, 591 for each record.
    const Field aFields[] = {
        {"number", R"(name="u8" type="integer" length="1")"},
        {"number", R"(name="s16" type="integer" length="2" signed="yes")"},
        {"number", R"(name="h32" type="integer" length="4" display="hex")"},
        {"number", R"(name="sh64" type="integer" length="8" signed="yes" display="hex")"},
        {"number", R"(name="o64" type="integer" length="8" display="octal")"},
        {"number", R"(name="b8" type="integer" length="1" display="binary")"},
        {"number", R"(name="e16" type="integer" length="2" display="exponent")"},
        {"number", R"(name="f32" type="float" length="4")"},
        {"string", R"(name="all &amp; &lt;" type="fixed-length" length="255")"},
        {"string", R"(name="nul" type="fixed-length" length="6")"},
        {"string", R"(name="long" type="fixed-length" length="300")"},
    };
    std::string fields;
    for (const Field &f : aFields) {
        fields += std::string("    <") + f.pszTag + " " + f.pszAttributes;
        // No field in the test data may have the value 77, or a fixedval attribute would appear in
        // this variant alone and the exports would differ.
        fields += bWithFixedValues ? std::string(R"(><fixedvalues><fixedvalue name="never" value="77"/></fixedvalues></)") +
                                         f.pszTag + ">\n"
                                   : std::string("/>\n");
    }
    return R"(<grammar name="Fields" start="id:1">
  <structure name="File" id="1" encoding="ISO-8859-1" endian="little" signed="no">
  <structure name="Rec" repeatmax="2">
)" + fields + "  </structure></structure>\n</grammar>";
}

TEST(ResultExport, ElementsWithoutFixedValuesAsTheGeneralWayWritesThem)
{
    std::vector<BYTE> bytes;
    // Appends the low cb bytes of v, lowest first, to agree with endian="little" in the grammar.
    const auto put = [&bytes](UINT64 v, int cb) {
        for (int i = 0; i < cb; ++i)
            bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    // Two records: the numbers' extremes, then ordinary values.
    for (int r = 0; r < 2; ++r) {
        const bool bMax = r == 0;
        put(bMax ? 0xFF : 0, 1);
        // As signed 16-bit values these are -32768 and 32767, both ends of the range.
        put(bMax ? 0x8000 : 0x7FFF, 2);
        put(bMax ? 0xFFFFFFFF : 0, 4);
        put(bMax ? 0x8000000000000000ull : 0x1234, 8);
        put(bMax ? ~0ull : 8, 8);
        put(bMax ? 0xA5 : 1, 1);
        put(bMax ? 0xFFFF : 12, 2);
        // Read as IEEE floats, these bits are about 3.14159 and negative infinity.
        put(bMax ? 0x40490FDB : 0xFF800000u, 4);
        // Counts up from 1 to 255 in the first record and down from 255 to 1 in the second. Zero
        // is left out because a NUL would end the text early.
        for (int b = 1; b < 256; ++b)
            bytes.push_back(static_cast<BYTE>(bMax ? b : 256 - b));
        // The first text has a NUL inside, so only "ab" may be exported; the second is made only
        // of characters that need escaping.
        const std::string nul = bMax ? std::string("ab\0cd&", 6) : std::string("\"\t\n\r<>", 6);
        bytes.insert(bytes.end(), nul.begin(), nul.end());
        // Every byte grows when written: 150 quotes become 6 bytes each and 150 bytes of 0xE9
        // become 2 each, so 300 bytes turn into 1200.
        for (int i = 0; i < 300; ++i)
            bytes.push_back(static_cast<BYTE>(i % 2 == 0 ? '"' : 0xE9));
    }
    std::string exports[2];
    // Both passes map the same bytes; only the fixed values in the grammar differ.
    for (int withFixed = 0; withFixed < 2; ++withFixed) {
        Mapping m;
        m.Load(FieldsGrammar(withFixed != 0).c_str());
        m.SetBytes(bytes);
        ASSERT_EQ(m.Run(), RC_SUCCESS) << m.log.All();
        exports[withFixed] = m.Export(RESULTS_EXPORT_FORMAT_XML);
    }
    // Equality alone would also hold if both ways lost the same text, so the searches below pin
    // down some of the content.
    EXPECT_EQ(exports[0], exports[1]);
    // The texts are all there, escaped.
    EXPECT_NE(exports[0].find("name=\"all &amp; &lt;\" iteration=\"0\" value=\"\xC3\xBF\xC3\xBE"), std::string::npos)
        << exports[0];
    // The closing quote and slash in the pattern show that the value really stops at the NUL.
    EXPECT_NE(exports[0].find("name=\"nul\" iteration=\"0\" value=\"ab\"/>"), std::string::npos) << exports[0];
    EXPECT_NE(exports[0].find("name=\"nul\" iteration=\"0\" value=\"&quot;&#9;&#10;&#13;&lt;&gt;\"/>"),
              std::string::npos)
        << exports[0];
    // The lowest signed 64-bit value must appear in hex as its bit pattern, without a minus sign.
    EXPECT_NE(exports[0].find("name=\"sh64\" iteration=\"0\" display=\"hex\" value=\"0x8000000000000000\"/>"),
              std::string::npos)
        << exports[0];
}

} // namespace
