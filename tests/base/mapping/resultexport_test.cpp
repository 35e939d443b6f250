// The XML export of results whose values hold characters XML cannot carry:
// the document must still read, with U+FFFD in their place.
#include "mapping_testutil.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

using namespace maptest;

namespace {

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
    EXPECT_NE(doc, nullptr) << xml;
    if (doc == nullptr)
        return values;
    for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n != nullptr; n = n->next) {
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
    m.SetBytes(std::vector<BYTE>(bytes.begin(), bytes.end()));
    ASSERT_EQ(m.Run(), RC_SUCCESS) << m.log.All();
    const std::string xml = m.Export(RESULTS_EXPORT_FORMAT_XML);
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::string> expected = {"a" + r + r + "\tb\nc\x7F", "x" + r + "yzzz", "plain...",
                                               "\xF0\x9F\x98\x80" "abcd"};
    EXPECT_EQ(Values(xml), expected) << xml << m.Export(RESULTS_EXPORT_FORMAT_TEXT);
}

} // namespace
