// The grammar file schema (resources/grammar.xsd) against the fixture grammars
// and against generated documents. Every document is checked twice: as a
// parsed tree, and streamed through libxml2's text reader with the schema
// attached, which is how the grammar reader validates. Parsing uses the
// core's reading options (no network, no entity substitution, no DTD
// loading).
//
// The schema refuses what is structurally wrong (unknown elements and
// attributes, values the reader would misread, children where they cannot
// stand). References that never resolve, loops of base structures and a
// document type of the wrong name are well-formed and valid: the reader
// deals with them, so those fixtures must pass the schema.
#include "xmlwriter.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---- Messages and outcomes --------------------------------------------------

struct Message {
    int domain = 0;
    int level = 0;
    int line = 0;
    std::string text;
};

struct Messages {
    std::vector<Message> items;

    bool Mentions(const std::string &fragment) const
    {
        for (const Message &m : items)
            if (m.text.find(fragment) != std::string::npos)
                return true;
        return false;
    }
    bool AnyWithLine() const
    {
        for (const Message &m : items)
            if (m.line > 0)
                return true;
        return false;
    }
    std::string Joined() const
    {
        std::string all;
        for (const Message &m : items)
            all += "  line " + std::to_string(m.line) + ": " + m.text;
        return all;
    }
};

void _Collect(void *pv, xmlErrorPtr pError)
{
    if (pv == nullptr || pError == nullptr)
        return;
    Message m;
    m.domain = pError->domain;
    m.level = pError->level;
    m.line = pError->line;
    m.text = pError->message != nullptr ? pError->message : "";
    if (m.text.empty() || m.text.back() != '\n')
        m.text += '\n';
    static_cast<Messages *>(pv)->items.push_back(std::move(m));
}

// libxml2's unstructured notices (the validator's "Unimplemented block" on
// entity references, for one).
void _CollectGeneric(void *pv, const char *pszFormat, ...)
{
    char sz[512];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(sz, sizeof sz, pszFormat, args);
    va_end(args);
    static_cast<Messages *>(pv)->items.push_back(Message{0, 0, 0, sz});
}

// Routes libxml2's global messages (those of the tree parser and the
// unstructured ones) into one collection while it lives.
class GlobalMessages {
public:
    explicit GlobalMessages(Messages *pMessages)
    {
        xmlSetStructuredErrorFunc(pMessages, _Collect);
        xmlSetGenericErrorFunc(pMessages, _CollectGeneric);
    }
    ~GlobalMessages()
    {
        xmlSetStructuredErrorFunc(nullptr, nullptr);
        xmlSetGenericErrorFunc(nullptr, nullptr);
    }
    GlobalMessages(const GlobalMessages &) = delete;
    GlobalMessages &operator=(const GlobalMessages &) = delete;
};

enum class Outcome { Valid, Invalid, Malformed, ValidatorFailed };

const char *_OutcomeName(Outcome o)
{
    switch (o) {
    case Outcome::Valid: return "valid";
    case Outcome::Invalid: return "invalid";
    case Outcome::Malformed: return "not well-formed";
    case Outcome::ValidatorFailed: return "validator failure";
    }
    return "?";
}

enum class Mode { Tree, Stream };

const char *_ModeName(Mode m) { return m == Mode::Tree ? "tree" : "stream"; }

// A document to check: a file, or text made by the test.
struct Input {
    std::string path;
    std::string text;
    const char *Url() const { return path.empty() ? "generated.grammar" : path.c_str(); }
};

Input _File(const std::string &path) { return Input{path, {}}; }
Input _Text(std::string text) { return Input{{}, std::move(text)}; }

struct SchemaDeleter {
    void operator()(xmlSchemaPtr p) const { xmlSchemaFree(p); }
};
struct DocDeleter {
    void operator()(xmlDocPtr p) const { xmlFreeDoc(p); }
};
struct ReaderDeleter {
    void operator()(xmlTextReaderPtr p) const { xmlFreeTextReader(p); }
};
struct ValidCtxtDeleter {
    void operator()(xmlSchemaValidCtxtPtr p) const { xmlSchemaFreeValidCtxt(p); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;
using ReaderPtr = std::unique_ptr<xmlTextReader, ReaderDeleter>;

std::string _SchemaPath() { return std::string(VX_SOURCE_DIR) + "/resources/grammar.xsd"; }

DocPtr _ParseTree(const Input &in)
{
    if (!in.path.empty())
        return DocPtr(xmlReadFile(in.path.c_str(), nullptr, XmlReadOptions()));
    return DocPtr(xmlReadMemory(in.text.data(), static_cast<int>(in.text.size()), in.Url(), nullptr,
                                XmlReadOptions()));
}

ReaderPtr _OpenReader(const Input &in)
{
    if (!in.path.empty())
        return ReaderPtr(xmlReaderForFile(in.path.c_str(), nullptr, XmlReadOptions()));
    return ReaderPtr(xmlReaderForMemory(in.text.data(), static_cast<int>(in.text.size()), in.Url(), nullptr,
                                        XmlReadOptions()));
}

// The schema, parsed once for the whole program; its parser's messages are
// kept for the test that wants none.
class SchemaHolder {
public:
    static SchemaHolder &Get()
    {
        static SchemaHolder holder;
        return holder;
    }
    xmlSchemaPtr schema() const { return m_schema.get(); }
    const Messages &parseMessages() const { return m_messages; }

private:
    SchemaHolder()
    {
        GlobalMessages route(&m_messages);
        xmlSchemaParserCtxtPtr pParser = xmlSchemaNewParserCtxt(_SchemaPath().c_str());
        if (pParser == nullptr)
            return;
        xmlSchemaSetParserStructuredErrors(pParser, _Collect, &m_messages);
        m_schema.reset(xmlSchemaParse(pParser));
        xmlSchemaFreeParserCtxt(pParser);
    }
    std::unique_ptr<xmlSchema, SchemaDeleter> m_schema;
    Messages m_messages;
};

xmlSchemaPtr _Schema() { return SchemaHolder::Get().schema(); }

// The core's one-time parser set-up (entity loader, no substitution), before
// any test parses.
class ParserEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(XMLParserInit(), 0); }
};

[[maybe_unused]] const auto *g_parserEnvironment = ::testing::AddGlobalTestEnvironment(new ParserEnvironment);

Outcome _ValidateTree(const Input &in, Messages &messages)
{
    GlobalMessages route(&messages);
    DocPtr doc = _ParseTree(in);
    if (doc == nullptr)
        return Outcome::Malformed;
    std::unique_ptr<xmlSchemaValidCtxt, ValidCtxtDeleter> ctxt(xmlSchemaNewValidCtxt(_Schema()));
    if (ctxt == nullptr)
        return Outcome::ValidatorFailed;
    xmlSchemaSetValidStructuredErrors(ctxt.get(), _Collect, &messages);
    int rc = xmlSchemaValidateDoc(ctxt.get(), doc.get());
    if (rc < 0)
        return Outcome::ValidatorFailed;
    return rc == 0 ? Outcome::Valid : Outcome::Invalid;
}

// As the grammar reader does it: the schema attached to the text reader,
// validity errors reported while the document streams past.
Outcome _ValidateStream(const Input &in, Messages &messages)
{
    GlobalMessages route(&messages);
    ReaderPtr reader = _OpenReader(in);
    if (reader == nullptr)
        return Outcome::Malformed;
    xmlTextReaderSetStructuredErrorHandler(reader.get(), _Collect, &messages);
    if (xmlTextReaderSetSchema(reader.get(), _Schema()) != 0)
        return Outcome::ValidatorFailed;
    int ret;
    while ((ret = xmlTextReaderRead(reader.get())) == 1) {
    }
    if (ret < 0)
        return Outcome::Malformed;
    return xmlTextReaderIsValid(reader.get()) == 1 ? Outcome::Valid : Outcome::Invalid;
}

Outcome _Validate(Mode mode, const Input &in, Messages &messages)
{
    return mode == Mode::Tree ? _ValidateTree(in, messages) : _ValidateStream(in, messages);
}

std::string _Escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The random tests' seed: VX_SEED when set (to replay a failure), else a
// fresh one; printed either way.
unsigned _Seed()
{
    const char *psz = std::getenv("VX_SEED");
    unsigned seed = psz != nullptr ? static_cast<unsigned>(std::strtoul(psz, nullptr, 10)) : std::random_device{}();
    std::printf("[   SEED   ] %u (replay with VX_SEED=%u)\n", seed, seed);
    return seed;
}

// ---- The schema itself ----------------------------------------------------------

TEST(GrammarSchema, ParsesWithoutAnyMessage)
{
    ASSERT_NE(_Schema(), nullptr) << SchemaHolder::Get().parseMessages().Joined();
    EXPECT_TRUE(SchemaHolder::Get().parseMessages().items.empty()) << SchemaHolder::Get().parseMessages().Joined();
}

// The checks below rely on these options; the grammar reader uses the same.
TEST(GrammarSchema, ReadingOptionsNeverFetchNorExpand)
{
    int options = XmlReadOptions();
    EXPECT_NE(options & XML_PARSE_NONET, 0);
    EXPECT_EQ(options & (XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID |
                         XML_PARSE_XINCLUDE | XML_PARSE_HUGE),
              0);
}

// ---- Fixtures that must validate -----------------------------------------------

std::vector<std::string> _ValidFixtures()
{
    std::vector<std::string> files;
    for (const char *dir : {"grammars", "grammars/synthetic"}) {
        std::error_code ec;
        for (const fs::directory_entry &e : fs::directory_iterator(vxtest::FixturePath(dir), ec)) {
            std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".grammar" || ext == ".script"))
                files.push_back(e.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string _TestName(const std::string &path)
{
    std::string rel = fs::path(path).parent_path().filename().string() + "_" + fs::path(path).stem().string();
    for (char &c : rel)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return rel;
}

class ValidFixture : public ::testing::TestWithParam<std::tuple<std::string, Mode>> {};

TEST_P(ValidFixture, Validates)
{
    const auto &[path, mode] = GetParam();
    ASSERT_NE(_Schema(), nullptr);
    Messages messages;
    Outcome o = _Validate(mode, _File(path), messages);
    EXPECT_EQ(o, Outcome::Valid) << path << " (" << _ModeName(mode) << "): " << _OutcomeName(o) << "\n"
                                 << messages.Joined();
    // Not even a warning.
    EXPECT_TRUE(messages.items.empty()) << messages.Joined();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ValidFixture,
                         ::testing::Combine(::testing::ValuesIn(_ValidFixtures()),
                                            ::testing::Values(Mode::Tree, Mode::Stream)),
                         [](const ::testing::TestParamInfo<ValidFixture::ParamType> &info) {
                             return _TestName(std::get<0>(info.param)) + "_" +
                                    _ModeName(std::get<1>(info.param));
                         });

// The real formats later tests map, and the documents the synthetic set is
// meant to hold: each is among the files the validity cases above check
// (so a missing or misplaced one cannot drop out of them unseen), holds
// bytes, and has its row in the fixtures' README.
TEST(GrammarFixtures, ExpectedFixturesArePresent)
{
    const std::vector<std::string> validated = _ValidFixtures();
    std::ifstream readmeFile(vxtest::FixturePath("grammars/README.md"));
    ASSERT_TRUE(readmeFile.good());
    const std::string readme((std::istreambuf_iterator<char>(readmeFile)), std::istreambuf_iterator<char>());
    for (const char *name : {"grammars/png.grammar", "grammars/bmp.grammar", "grammars/gif.grammar",
                             "grammars/wav.grammar", "grammars/zip.grammar", "grammars/elf64.grammar",
                             "grammars/elf64-dynamic.grammar", "grammars/synthetic/all-kinds.grammar",
                             "grammars/synthetic/common-attributes.grammar",
                             "grammars/synthetic/script-document.script"}) {
        const std::string path = vxtest::FixturePath(name);
        EXPECT_NE(std::find(validated.begin(), validated.end(), path), validated.end()) << name;
        std::error_code ec;
        EXPECT_GT(fs::file_size(path, ec), 0u) << name << ": " << ec.message();
        const std::string row = "| `" + fs::path(name).filename().string() + "` |";
        EXPECT_NE(readme.find(row), std::string::npos) << name << " has no row in grammars/README.md";
    }
}

// ---- Every attribute of the schema occurs in the synthetic fixtures ---------------
// Walks the schema as XML: which attributes each element may carry (through
// named types and attribute groups) and which values each enumeration has.
// The synthetic grammars must use every attribute on every element that
// declares it, and every enumerated value somewhere, so that readers and
// writers tested with them meet the whole format.

std::string _Prop(xmlNodePtr node, const char *name)
{
    xmlChar *p = xmlGetProp(node, BAD_CAST name);
    std::string s = p != nullptr ? reinterpret_cast<const char *>(p) : "";
    xmlFree(p);
    return s;
}

bool _IsXs(xmlNodePtr node, const char *local)
{
    return node != nullptr && node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST local);
}

struct SchemaModel {
    // element name -> attribute name -> simple type name
    std::map<std::string, std::map<std::string, std::string>> attributes;
    // simple type name -> enumerated values
    std::map<std::string, std::vector<std::string>> enumerations;
};

void _CollectAttributes(xmlNodePtr holder, const std::map<std::string, xmlNodePtr> &groups,
                        std::map<std::string, std::string> &out)
{
    for (xmlNodePtr c = holder->children; c != nullptr; c = c->next) {
        if (_IsXs(c, "attribute"))
            out[_Prop(c, "name")] = _Prop(c, "type");
        else if (_IsXs(c, "attributeGroup")) {
            auto it = groups.find(_Prop(c, "ref"));
            if (it != groups.end())
                _CollectAttributes(it->second, groups, out);
        } else if (_IsXs(c, "simpleContent") || _IsXs(c, "extension"))
            _CollectAttributes(c, groups, out);
    }
}

SchemaModel _ReadSchemaModel()
{
    SchemaModel model;
    DocPtr doc(xmlReadFile(_SchemaPath().c_str(), nullptr, XmlReadOptions()));
    if (doc == nullptr)
        return model;
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    std::map<std::string, xmlNodePtr> groups, types;
    for (xmlNodePtr c = root->children; c != nullptr; c = c->next) {
        if (_IsXs(c, "attributeGroup"))
            groups[_Prop(c, "name")] = c;
        else if (_IsXs(c, "complexType"))
            types[_Prop(c, "name")] = c;
        else if (_IsXs(c, "simpleType")) {
            std::vector<std::string> values;
            for (xmlNodePtr r = c->children; r != nullptr; r = r->next)
                if (_IsXs(r, "restriction"))
                    for (xmlNodePtr e = r->children; e != nullptr; e = e->next)
                        if (_IsXs(e, "enumeration"))
                            values.push_back(_Prop(e, "value"));
            if (!values.empty())
                model.enumerations[_Prop(c, "name")] = values;
        }
    }
    std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr node) {
        for (xmlNodePtr c = node->children; c != nullptr; c = c->next) {
            if (_IsXs(c, "element") && xmlHasProp(c, BAD_CAST "name")) {
                std::string name = _Prop(c, "name");
                auto &attrs = model.attributes[name];
                auto it = types.find(_Prop(c, "type"));
                if (it != types.end())
                    _CollectAttributes(it->second, groups, attrs);
                for (xmlNodePtr t = c->children; t != nullptr; t = t->next)
                    if (_IsXs(t, "complexType"))
                        _CollectAttributes(t, groups, attrs);
            }
            walk(c);
        }
    };
    walk(root);
    return model;
}

TEST(GrammarFixtures, SyntheticGrammarsUseEveryAttributeAndEnumeratedValue)
{
    SchemaModel model = _ReadSchemaModel();
    ASSERT_GT(model.attributes.size(), 10u);
    ASSERT_GT(model.enumerations.size(), 5u);

    std::map<std::string, std::set<std::string>> used;         // element -> attributes
    std::map<std::string, std::set<std::string>> valuesByType;  // simple type -> values met
    std::error_code ec;
    int files = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(vxtest::FixturePath("grammars/synthetic"), ec)) {
        DocPtr doc(xmlReadFile(e.path().string().c_str(), nullptr, XmlReadOptions()));
        ASSERT_NE(doc, nullptr) << e.path();
        ++files;
        std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr node) {
            for (; node != nullptr; node = node->next) {
                if (node->type != XML_ELEMENT_NODE)
                    continue;
                std::string element = reinterpret_cast<const char *>(node->name);
                for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
                    std::string attr = reinterpret_cast<const char *>(a->name);
                    used[element].insert(attr);
                    const std::string &type = model.attributes[element][attr];
                    valuesByType[type].insert(_Prop(node, attr.c_str()));
                }
                walk(node->children);
            }
        };
        walk(xmlDocGetRootElement(doc.get()));
    }
    ASSERT_GT(files, 3);

    for (const auto &[element, attrs] : model.attributes)
        for (const auto &[attr, type] : attrs)
            EXPECT_TRUE(used[element].count(attr)) << "no synthetic grammar has '" << attr << "' on '" << element << "'";
    for (const auto &[type, values] : model.enumerations)
        for (const std::string &v : values)
            EXPECT_TRUE(valuesByType[type].count(v)) << "no synthetic grammar uses " << type << " '" << v << "'";
}

// ---- Fixtures that are broken ------------------------------------------------------

enum class Expect {
    Refused,        // well-formed, refused by the schema
    Malformed,      // not well-formed XML
    ReaderChecks,   // valid by the schema; the defect is for the reader to find
    NotExpanded,    // entity tricks: whatever the outcome, nothing is fetched or expanded
};

struct BrokenCase {
    const char *file;
    Expect expect;
    const char *mentions;  // Refused: a text the validator's message names
};

const BrokenCase kBroken[] = {
    {"bad-boolean.grammar", Expect::Refused, "mustmatch"},
    {"bad-colour.grammar", Expect::Refused, "fillcolor"},
    {"bad-enumeration.grammar", Expect::Refused, "endian"},
    {"bad-octal.grammar", Expect::Refused, "alignment"},
    {"billion-laughs.grammar", Expect::NotExpanded, nullptr},
    // Targets that are never defined: the reader makes placeholders and its
    // end-of-read check reports them; a schema cannot follow "id:N" or names.
    {"dangling-reference.grammar", Expect::ReaderChecks, nullptr},
    {"description-root.grammar", Expect::Refused, "description"},
    // Keys and names used twice: the reader keeps second definitions apart and
    // logs them. The schema has no identity constraints (libxml2 leaks their
    // state when a streamed document ends early).
    {"duplicate-element-name.grammar", Expect::ReaderChecks, nullptr},
    {"duplicate-key.grammar", Expect::ReaderChecks, nullptr},
    {"duplicate-structure-name.grammar", Expect::ReaderChecks, nullptr},
    {"element-outside-structure.grammar", Expect::Refused, "number"},
    {"element-inside-element.grammar", Expect::Refused, "grammarref"},
    {"element-reference-without-key.grammar", Expect::Refused, "repeat"},
    // Base structures that extend each other or themselves: only the reader,
    // which follows the references, can see the loop.
    {"extends-loop.grammar", Expect::ReaderChecks, nullptr},
    {"extends-self.grammar", Expect::ReaderChecks, nullptr},
    {"external-entity.grammar", Expect::NotExpanded, nullptr},
    {"fixedvalue-in-scriptelement.grammar", Expect::Refused, "fixedvalues"},
    {"fixedvalue-without-value.grammar", Expect::Refused, "value"},
    {"mask-outside-number.grammar", Expect::Refused, "mask"},
    {"namespaced.grammar", Expect::Refused, "zelm"},
    {"not-xml.grammar", Expect::Malformed, nullptr},
    {"number-without-name.grammar", Expect::Refused, "name"},
    {"octal-display-value.grammar", Expect::Refused, "17o"},
    {"stray-text.grammar", Expect::Refused, "Character content"},
    // Ends inside open elements; under the sanitizer this also shows that the
    // validator leaves nothing behind.
    {"truncated.grammar", Expect::Malformed, nullptr},
    {"unexpected-text.grammar", Expect::Refused, "formats"},
    {"unknown-attribute.grammar", Expect::Refused, "lenght"},
    {"unknown-element.grammar", Expect::Refused, "integer"},
    {"value-on-custom.grammar", Expect::Refused, "fixedval"},
    // The document type's name is the reader's check ("Wrong document type").
    {"wrong-doctype.grammar", Expect::ReaderChecks, nullptr},
    {"wrong-root.grammar", Expect::Refused, "grammar"},
};

std::string _Broken(const std::string &file) { return vxtest::FixturePath("grammars/invalid/" + file); }

TEST(GrammarFixtures, EveryBrokenFixtureIsClassified)
{
    std::set<std::string> listed;
    for (const BrokenCase &c : kBroken) {
        listed.insert(c.file);
        EXPECT_TRUE(fs::is_regular_file(_Broken(c.file))) << c.file;
    }
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(vxtest::FixturePath("grammars/invalid"), ec)) {
        if (e.path().extension() == ".grammar") {
            EXPECT_TRUE(listed.count(e.path().filename().string())) << e.path() << " has no row in kBroken";
        }
    }
}

TEST(GrammarSchema, BrokenFixturesGetTheirOutcome)
{
    ASSERT_NE(_Schema(), nullptr);
    for (const BrokenCase &c : kBroken) {
        if (c.expect == Expect::NotExpanded)
            continue;
        for (Mode mode : {Mode::Tree, Mode::Stream}) {
            SCOPED_TRACE(std::string(c.file) + " (" + _ModeName(mode) + ")");
            Messages messages;
            Outcome o = _Validate(mode, _File(_Broken(c.file)), messages);
            switch (c.expect) {
            case Expect::Refused:
                EXPECT_EQ(o, Outcome::Invalid) << _OutcomeName(o) << "\n" << messages.Joined();
                EXPECT_TRUE(messages.Mentions(c.mentions)) << "expected a message naming '" << c.mentions << "'\n"
                                                           << messages.Joined();
                // The reader logs validation messages with their position.
                EXPECT_TRUE(messages.AnyWithLine()) << messages.Joined();
                break;
            case Expect::Malformed:
                EXPECT_EQ(o, Outcome::Malformed) << _OutcomeName(o) << "\n" << messages.Joined();
                break;
            case Expect::ReaderChecks:
                EXPECT_EQ(o, Outcome::Valid) << _OutcomeName(o) << "\n" << messages.Joined();
                break;
            case Expect::NotExpanded:
                break;
            }
        }
    }
}

// Everything a document's text holds, entity contents included where the
// parser loaded them.
void _CollectText(xmlDocPtr doc, xmlNodePtr node, std::string &out, int depth = 0)
{
    for (; node != nullptr && depth < 64; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE || node->type == XML_COMMENT_NODE) {
            if (node->content != nullptr)
                out += reinterpret_cast<const char *>(node->content);
        } else if (node->type == XML_ENTITY_REF_NODE) {
            xmlEntityPtr ent = xmlGetDocEntity(doc, node->name);
            if (ent != nullptr)
                _CollectText(doc, ent->children, out, depth + 1);
            continue;
        }
        if (node->type == XML_ELEMENT_NODE)
            for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next)
                _CollectText(doc, a->children, out, depth + 1);
        _CollectText(doc, node->children, out, depth + 1);
    }
}

// What the text reader hands out, node by node.
bool _StreamText(const Input &in, std::string &out)
{
    Messages ignored;
    GlobalMessages route(&ignored);
    ReaderPtr reader = _OpenReader(in);
    if (reader == nullptr)
        return false;
    xmlTextReaderSetStructuredErrorHandler(reader.get(), _Collect, &ignored);
    int ret;
    while ((ret = xmlTextReaderRead(reader.get())) == 1) {
        const xmlChar *value = xmlTextReaderConstValue(reader.get());
        if (value != nullptr)
            out += reinterpret_cast<const char *>(value);
        while (xmlTextReaderMoveToNextAttribute(reader.get()) == 1) {
            value = xmlTextReaderConstValue(reader.get());
            if (value != nullptr)
                out += reinterpret_cast<const char *>(value);
        }
    }
    return ret == 0;
}

TEST(GrammarSchema, ExternalEntityIsNeitherLoadedNorSubstituted)
{
    const std::string path = _Broken("external-entity.grammar");
    const std::string marker = "SECRET-MARKER-7f3a";
    // The file is there to be read by a careless parser.
    ASSERT_NE(vxtest::ReadFile(_Broken("external-entity.txt")).find(marker), std::string::npos);

    Messages messages;
    {
        GlobalMessages route(&messages);
        DocPtr doc = _ParseTree(_File(path));
        ASSERT_NE(doc, nullptr) << "the document is well-formed\n" << messages.Joined();
        std::string text;
        _CollectText(doc.get(), xmlDocGetRootElement(doc.get()), text);
        EXPECT_EQ(text.find(marker), std::string::npos);
    }
    std::string streamed;
    EXPECT_TRUE(_StreamText(_File(path), streamed));
    EXPECT_EQ(streamed.find(marker), std::string::npos);

    // Validation may give up on the reference, but must not load it either.
    for (Mode mode : {Mode::Tree, Mode::Stream}) {
        Messages m;
        _Validate(mode, _File(path), m);
        EXPECT_FALSE(m.Mentions(marker));
    }
}

TEST(GrammarSchema, NestedEntitiesAreNotExpanded)
{
    const std::string path = _Broken("billion-laughs.grammar");
    const size_t kLimit = 1u << 20;  // fully expanded it would be 3 GB
    Messages messages;
    {
        GlobalMessages route(&messages);
        DocPtr doc = _ParseTree(_File(path));
        if (doc != nullptr) {
            std::string text;
            _CollectText(doc.get(), xmlDocGetRootElement(doc.get()), text);
            EXPECT_LT(text.size(), kLimit);
        }
    }
    std::string streamed;
    _StreamText(_File(path), streamed);
    EXPECT_LT(streamed.size(), kLimit);
    for (Mode mode : {Mode::Tree, Mode::Stream}) {
        Messages m;
        Outcome o = _Validate(mode, _File(path), m);
        EXPECT_NE(o, Outcome::Valid) << _ModeName(mode);
    }
}

// ---- Value forms ---------------------------------------------------------------------
// One row per value form: where the attribute stands (the value replaces
// "%V"), values the schema takes and values it refuses. Refusals must name
// the attribute.

struct FormCase {
    const char *form;
    std::string where;  // a document with %V
    const char *attribute;
    std::vector<std::string> accepted;
    std::vector<std::string> refused;
};

std::string _InStructure(const std::string &snippet)
{
    return "<zelm version=\"1\"><grammar name=\"G\" start=\"S\"><structure name=\"S\">" + snippet +
           "</structure></grammar></zelm>";
}

const std::vector<FormCase> &_FormCases()
{
    static const std::vector<FormCase> cases = {
        {"integer", "<zelm><grammar><structure name=\"S\" alignment=\"%V\"/></grammar></zelm>", "alignment",
         {"16", "0x10", "0X1f", "010", "0", "-1", "+5", "unlimited", " 16 "},
         {"08", "0x", "ten", "", "1.5", "0b101", "UNLIMITED", "1 6"}},
        {"key", "<zelm><grammar><structure name=\"S\" id=\"%V\"/></grammar></zelm>", "id",
         {"1", "0x20", "010", "4294967295"},
         {"-1", "id:1", "x", "", "09"}},
        {"boolean", _InStructure("<number name=\"n\" mustmatch=\"%V\"/>"), "mustmatch",
         {"yes", "no", "true", "false"},
         {"YES", "True", "1", "", "y"}},
        {"signedness", _InStructure("<number name=\"n\" signed=\"%V\"/>"), "signed",
         {"yes", "no", "true", "false", "YES", "NO", "TRUE", "FALSE"},
         {"Yes", "1", "signed", ""}},
        {"colour", _InStructure("<binary name=\"b\" strokecolor=\"%V\"/>"), "strokecolor",
         {"ff8000", "FF8000", "000000", "aBcDeF"},
         {"ff80", "#ff8000", "ff80000", "gg0000", ""}},
        {"expression", _InStructure("<binary name=\"b\" length=\"%V\"/>"), "length",
         {"4", "Length", "prev.size+2", "max(a, 1) * 2", "unlimited", "-1", "4 # four", "(a+b)/2",
          "x = 2; x * x", "if(below(n, 9), 2 ^ n, 0)", "0x1F", "random(1, 6, &s)", "this.len", "_x"},
         {"", "   ", "4 bytes?", "a < b", "# only a comment", "\"4\"", "a % b"}},
        {"length unit", _InStructure("<number name=\"n\" length=\"3\" lengthunit=\"%V\"/>"), "lengthunit",
         {"bit", "byte"},
         {"bits", "Bit", "bytes", ""}},
        {"element reference", _InStructure("<offset name=\"o\" relative-to=\"%V\"/>"), "relative-to",
         {"id:1", "id:123"},
         {"1", "id:", "id:0", "id:x", "ID:1", " id:1", "id:1 ", "name"}},
        {"structure reference", _InStructure("<structref name=\"r\" structure=\"%V\"/>"), "structure",
         {"id:7", "Name", "Name with blanks", "i", "id", "idx", "i:d", "Id:x", "\xC3\x84rger"},
         {"", "id:x", "id:0", "id:", "id:7x"}},
        {"hexadecimal bytes", _InStructure("<binary name=\"b\" fixedval=\"%V\"/>"), "fixedval",
         {"0D0A", "0d 0a", "D0A", "a", " 00  ff "},
         {"", "0x0D", "zz", "0D-0A", "0D,0A"}},
        {"integer value", _InStructure("<offset name=\"o\" minval=\"%V\"/>"), "minval",
         {"0", "-1", "+1", "0x7FFFFFFFFFFFFFFF", "0777", "18446744073709551615", "-9223372036854775808"},
         {"1.5", "08", "0x10000000000000000", "17o", "ten", "", "1e3"}},
        {"number value", _InStructure("<number name=\"n\" maxval=\"%V\"/>"), "maxval",
         {"1", "-0x10", "1.5", "1e3", "-2.5E-3", ".5", "5.", "0x1.8p+1", "inf", "-inf", "nan", "1.500000e+00"},
         {"08", "1e", "0x1.8", "17o", "1,5", "", "e3"}},
        {"mask value", _InStructure("<number name=\"n\"><mask value=\"%V\"/></number>"), "value",
         {"0xFF", "0xFFFFFFFF00000000", "255", "0377", "0"},
         {"-1", "0x", "08", "1.0", "", "0x1FFFFFFFFFFFFFFFF"}},
        {"encoding", _InStructure("<string name=\"s\" encoding=\"%V\"/>"), "encoding",
         {"ISO-8859-1", "UTF-8", "windows-1252", "ISO_8859-1:1987", "AtariST", "UTF-16LE"},
         {"", "ISO 8859-1", "utf/8"}},
        {"endianness", _InStructure("<offset name=\"o\" endian=\"%V\"/>"), "endian",
         {"big", "little", "dynamic", "unknown"},
         {"Big", "undefined", "middle", ""}},
        {"display", _InStructure("<number name=\"n\" display=\"%V\"/>"), "display",
         {"decimal", "exponent", "hex", "octal", "binary"},
         {"Hex", "hexadecimal", ""}},
        {"order", "<zelm><grammar><structure name=\"S\" order=\"%V\"/></grammar></zelm>", "order",
         {"fixed", "variable"},
         {"Variable", "any", ""}},
        {"number type", _InStructure("<number name=\"n\" type=\"%V\"/>"), "type",
         {"integer", "float"},
         {"int", "double", "Float"}},
        {"string type", _InStructure("<string name=\"s\" type=\"%V\"/>"), "type",
         {"fixed-length", "zero-terminated", "pascal", "delimiter-terminated"},
         {"fixed", "Pascal", "zero terminated"}},
        {"script type", "<script type=\"%V\"/>", "type",
         {"Generic", "Grammar", "File", "ProcessResults", "Element", "DataType"},
         {"generic", "Results", ""}},
        {"language", "<script><source language=\"%V\">x</source></script>", "language",
         {"Lua", "Ruby", "Python", "unknown"},
         {"lua", "Python3", ""}},
        {"text", "<zelm><grammar name=\"%V\"><structure name=\"%V\"/></grammar></zelm>", "name",
         {"", "a b", "\xC3\x84 \xE2\x82\xAC", "<&>\"", "id:x"},
         {}},
    };
    return cases;
}

std::string _Fill(const std::string &where, const std::string &value)
{
    std::string doc = where;
    std::string escaped = _Escape(value);
    size_t at;
    while ((at = doc.find("%V")) != std::string::npos)
        doc.replace(at, 2, escaped);
    return doc;
}

TEST(GrammarSchema, ValueForms)
{
    ASSERT_NE(_Schema(), nullptr);
    for (const FormCase &c : _FormCases()) {
        for (Mode mode : {Mode::Tree, Mode::Stream}) {
            for (const std::string &v : c.accepted) {
                Messages messages;
                Outcome o = _Validate(mode, _Text(_Fill(c.where, v)), messages);
                EXPECT_EQ(o, Outcome::Valid) << c.form << " '" << v << "' (" << _ModeName(mode) << ")\n"
                                             << messages.Joined();
            }
            for (const std::string &v : c.refused) {
                Messages messages;
                Outcome o = _Validate(mode, _Text(_Fill(c.where, v)), messages);
                EXPECT_EQ(o, Outcome::Invalid) << c.form << " '" << v << "' (" << _ModeName(mode) << ")";
                EXPECT_TRUE(messages.Mentions(c.attribute))
                    << c.form << " '" << v << "': no message names " << c.attribute << "\n" << messages.Joined();
            }
        }
    }
}

// ---- Content models --------------------------------------------------------------------

struct ContentCase {
    const char *what;
    std::string document;
    bool valid;
};

std::string _Grammar(const std::string &inside) { return "<zelm><grammar>" + inside + "</grammar></zelm>"; }

const std::vector<ContentCase> &_ContentCases()
{
    static const std::vector<ContentCase> cases = {
        {"empty zelm (the writer's output for no grammar)", "<zelm/>", true},
        {"empty grammar", "<zelm version=\"x\"><grammar/></zelm>", true},
        {"two grammars", "<zelm><grammar/><grammar/></zelm>", false},
        {"text in zelm", "<zelm>text</zelm>", false},
        {"children of a structure in any order",
         _InStructure("<number name=\"a\"/><description>d</description><binary name=\"b\"/>"
                      "<structure name=\"c\"/><description>e</description>"),
         true},
        {"children of a number in any order",
         _InStructure("<number name=\"n\"><script/><mask value=\"1\"/><fixedvalue value=\"1\"/>"
                      "<description/><fixedvalues/><mask value=\"2\"/></number>"),
         true},
        {"grammar children in any order",
         _Grammar("<structure name=\"A\"/><scripts/><description/><structures><structure name=\"B\"/></structures>"),
         true},
        {"structures wrapper inside a structure", _InStructure("<structures/>"), false},
        {"scripts inside a structure", _InStructure("<scripts/>"), false},
        {"fixed value without wrapper in binary",
         _InStructure("<binary name=\"b\"><fixedvalue value=\"00\"/></binary>"), true},
        {"fixed value without wrapper in offset",
         _InStructure("<offset name=\"o\"><fixedvalue value=\"1\"/></offset>"), true},
        {"fixed value without wrapper in string",
         _InStructure("<string name=\"s\"><fixedvalue value=\"x\"/></string>"), true},
        {"fixed value in custom", _InStructure("<custom name=\"c\"><fixedvalue value=\"1\"/></custom>"), false},
        {"fixed value in grammarref",
         _InStructure("<grammarref name=\"g\"><fixedvalues><fixedvalue value=\"1\"/></fixedvalues></grammarref>"),
         false},
        {"fixed value in structref", _InStructure("<structref name=\"r\"><fixedvalue value=\"1\"/></structref>"),
         false},
        {"empty fixed values in custom and scriptelement",
         _InStructure("<custom name=\"c\"><fixedvalues/></custom><scriptelement name=\"s\"><fixedvalues/>"
                      "</scriptelement>"),
         true},
        {"bytes as fixed value of a number",
         _InStructure("<number name=\"n\"><fixedvalue value=\"0D0A\"/></number>"), false},
        {"text as fixed value of an offset",
         _InStructure("<offset name=\"o\"><fixedvalue value=\"abc\"/></offset>"), false},
        {"wrapped fixed values inside a mask",
         _InStructure("<number name=\"n\"><mask value=\"3\"><fixedvalues><fixedvalue value=\"1\"/></fixedvalues>"
                      "</mask></number>"),
         true},
        {"float as fixed value of a mask",
         _InStructure("<number name=\"n\"><mask value=\"3\"><fixedvalue value=\"1.5\"/></mask></number>"), false},
        {"mask inside a mask", _InStructure("<number name=\"n\"><mask value=\"3\"><mask value=\"1\"/></mask></number>"),
         false},
        {"a script in every element kind",
         _InStructure("<number name=\"a\"><script/></number><binary name=\"b\"><script/></binary>"
                      "<string name=\"c\"><script/></string><custom name=\"d\"><script/></custom>"
                      "<offset name=\"e\"><script/></offset><grammarref name=\"f\"><script/></grammarref>"
                      "<structref name=\"g\"><script/></structref><scriptelement name=\"h\"><script/><script/>"
                      "</scriptelement>"),
         true},
        {"a script directly in a structure", _InStructure("<script/>"), false},
        {"script source as its text", "<script name=\"s\">return 1</script>", true},
        {"element inside a source", "<script><source><b/></source></script>", false},
        {"element inside a description", _InStructure("<description><b/></description>"), false},
        {"attribute on a description", _InStructure("<description lang=\"en\">x</description>"), false},
        {"two descriptions of one fixed value",
         _InStructure("<number name=\"n\"><fixedvalue value=\"1\"><description/><description/></fixedvalue>"
                      "</number>"),
         false},
        {"structure inside an element", _InStructure("<grammarref name=\"g\"><structure name=\"x\"/></grammarref>"),
         false},
        {"nameless binary, custom and structref (left out by the reader)",
         _InStructure("<binary/><custom/><structref/>"), true},
        {"nameless string", _InStructure("<string/>"), false},
        {"nameless offset", _InStructure("<offset/>"), false},
        {"nameless grammarref", _InStructure("<grammarref/>"), false},
        {"nameless scriptelement", _InStructure("<scriptelement/>"), false},
        // Names and keys used twice are the reader's to report (no identity
        // constraints, see the schema).
        {"an element named like a nested structure beside it (left to the reader)",
         _InStructure("<number name=\"x\"/><structure name=\"x\"/>"), true},
        {"a structure key used again by an element (left to the reader)",
         _Grammar("<structure name=\"A\" id=\"1\"><number name=\"x\" id=\"1\"/></structure>"), true},
        {"lengthunit on a string", _InStructure("<string name=\"s\" length=\"2\" lengthunit=\"bit\"/>"), false},
        {"value attributes on a structref", _InStructure("<structref name=\"r\" minval=\"1\"/>"), false},
        {"a CDATA description", _InStructure("<description><![CDATA[x]]></description>"), true},
        {"comments and processing instructions anywhere",
         "<?xml version=\"1.0\"?><!--a--><zelm><!--b--><grammar><?pi x?><structure name=\"S\"><!--c-->"
         "<number name=\"n\"><!--d--></number></structure></grammar></zelm>",
         true},
    };
    return cases;
}

TEST(GrammarSchema, ContentModels)
{
    ASSERT_NE(_Schema(), nullptr);
    for (const ContentCase &c : _ContentCases()) {
        for (Mode mode : {Mode::Tree, Mode::Stream}) {
            Messages messages;
            Outcome o = _Validate(mode, _Text(c.document), messages);
            EXPECT_EQ(o, c.valid ? Outcome::Valid : Outcome::Invalid)
                << c.what << " (" << _ModeName(mode) << ")\n" << c.document << "\n" << messages.Joined();
        }
    }
}

// Every element of a full grammar, in turn, with an attribute or a child it
// cannot have.
TEST(GrammarSchema, EveryElementRefusesUnknownAttributesAndChildren)
{
    ASSERT_NE(_Schema(), nullptr);
    const std::string path = vxtest::FixturePath("grammars/synthetic/all-kinds.grammar");
    DocPtr original(xmlReadFile(path.c_str(), nullptr, XmlReadOptions()));
    ASSERT_NE(original, nullptr);
    std::vector<xmlNodePtr> elements;
    std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr node) {
        for (; node != nullptr; node = node->next)
            if (node->type == XML_ELEMENT_NODE) {
                elements.push_back(node);
                walk(node->children);
            }
    };
    walk(xmlDocGetRootElement(original.get()));
    ASSERT_GT(elements.size(), 50u);

    for (size_t i = 0; i < elements.size(); ++i) {
        for (bool child : {false, true}) {
            DocPtr copy(xmlCopyDoc(original.get(), 1));
            ASSERT_NE(copy, nullptr);
            std::vector<xmlNodePtr> copied;
            std::swap(copied, elements);
            walk(xmlDocGetRootElement(copy.get()));
            std::swap(copied, elements);
            ASSERT_EQ(copied.size(), elements.size());
            xmlNodePtr target = copied[i];
            std::string what = std::string(child ? "child of " : "attribute of ") +
                               reinterpret_cast<const char *>(target->name) + " #" + std::to_string(i);
            if (child)
                xmlAddChild(target, xmlNewDocNode(copy.get(), nullptr, BAD_CAST "bogus", nullptr));
            else
                xmlNewProp(target, BAD_CAST "bogus", BAD_CAST "1");
            xmlChar *pText = nullptr;
            int cb = 0;
            xmlDocDumpMemory(copy.get(), &pText, &cb);
            ASSERT_NE(pText, nullptr);
            std::string text(reinterpret_cast<const char *>(pText), cb);
            xmlFree(pText);
            for (Mode mode : {Mode::Tree, Mode::Stream}) {
                Messages messages;
                Outcome o = _Validate(mode, _Text(text), messages);
                EXPECT_EQ(o, Outcome::Invalid) << what << " (" << _ModeName(mode) << ")";
                // Elements of text only name themselves, not the intruder.
                EXPECT_TRUE(messages.Mentions("bogus") ||
                            messages.Mentions("'" + std::string(reinterpret_cast<const char *>(target->name)) + "'"))
                    << what << "\n" << messages.Joined();
            }
        }
    }
}

// ---- Generated grammars -----------------------------------------------------------------
// Random documents built by the format's rules, in any child order and with
// every value form, must validate; one structural mistake put into each must
// make it fail.

struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<Node> children;
    std::string text;

    const std::string *Attr(const std::string &n) const
    {
        for (const auto &a : attrs)
            if (a.first == n)
                return &a.second;
        return nullptr;
    }
    void Set(const std::string &n, const std::string &v)
    {
        for (auto &a : attrs)
            if (a.first == n) {
                a.second = v;
                return;
            }
        attrs.emplace_back(n, v);
    }
    void Remove(const std::string &n)
    {
        attrs.erase(std::remove_if(attrs.begin(), attrs.end(), [&](const auto &a) { return a.first == n; }),
                    attrs.end());
    }
};

void _Serialize(const Node &n, std::string &out, int depth)
{
    out.append(depth * 4, ' ');
    out += "<" + n.name;
    for (const auto &[k, v] : n.attrs)
        out += " " + k + "=\"" + _Escape(v) + "\"";
    if (n.children.empty() && n.text.empty()) {
        out += "/>\n";
        return;
    }
    out += ">";
    out += _Escape(n.text);
    if (!n.children.empty()) {
        out += "\n";
        for (const Node &c : n.children)
            _Serialize(c, out, depth + 1);
        out.append(depth * 4, ' ');
    }
    out += "</" + n.name + ">\n";
}

std::string _Serialize(const Node &root)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    _Serialize(root, out, 0);
    return out;
}

enum class Kind { Number, Binary, String, Custom, Offset, GrammarRef, StructRef, ScriptElement };

const char *_KindTag(Kind k)
{
    switch (k) {
    case Kind::Number: return "number";
    case Kind::Binary: return "binary";
    case Kind::String: return "string";
    case Kind::Custom: return "custom";
    case Kind::Offset: return "offset";
    case Kind::GrammarRef: return "grammarref";
    case Kind::StructRef: return "structref";
    case Kind::ScriptElement: return "scriptelement";
    }
    return "";
}

class GrammarGenerator {
public:
    explicit GrammarGenerator(unsigned seed) : m_rng(seed) {}

    Node Make()
    {
        m_nextKey = 1 + Below(5);
        m_nextName = 0;
        m_scriptKeys.clear();
        m_topNames.clear();
        Node zelm{"zelm", {}, {}, {}};
        if (Chance(0.7))
            zelm.Set("version", Text());
        if (Chance(0.05))
            return zelm;
        Node grammar{"grammar", {}, {}, {}};
        Maybe(grammar, "name", [&] { return Text(); });
        Maybe(grammar, "author", [&] { return Text(); });
        Maybe(grammar, "email", [&] { return std::string("someone@example.invalid"); });
        Maybe(grammar, "fileextension", [&] { return Pick({"bin", "dat", ""}); });
        Maybe(grammar, "uti", [&] { return Pick({"public.data", "org.example.x"}); });
        Maybe(grammar, "complete", [&] { return Boolean(); });
        if (Chance(0.5))
            grammar.children.push_back(Description());
        if (Chance(0.6)) {
            Node scripts{"scripts", {}, {}, {}};
            int n = Below(4);
            for (int i = 0; i < n; ++i) {
                std::string key = std::to_string(i + 1);
                m_scriptKeys.push_back(key);
                scripts.children.push_back(Script(key));
            }
            grammar.children.push_back(scripts);
        }
        int structures = 1 + Below(4);
        for (int i = 0; i < structures; ++i)
            m_topNames.push_back(i == 0 ? "Start" : "Top " + std::to_string(i));
        // Some top-level structures in the wrapper the reader also takes.
        bool wrap = Chance(0.2);
        Node wrapper{"structures", {}, {}, {}};
        for (int i = 0; i < structures; ++i) {
            Node s = Structure(m_topNames[i], 0);
            (wrap && Chance(0.7) ? wrapper.children : grammar.children).push_back(std::move(s));
        }
        if (wrap)
            grammar.children.push_back(std::move(wrapper));
        grammar.Set("start", StructureReference());
        Shuffle(grammar.children);
        zelm.children.push_back(std::move(grammar));
        return zelm;
    }

    std::mt19937 &rng() { return m_rng; }
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(m_rng); }

private:
    std::string Pick(std::initializer_list<const char *> values)
    {
        std::vector<const char *> v(values);
        return v[Below(static_cast<int>(v.size()))];
    }
    template <class F>
    void Maybe(Node &n, const char *attr, F value, double p = 0.4)
    {
        if (Chance(p))
            n.Set(attr, value());
    }
    template <class T>
    void Shuffle(std::vector<T> &v)
    {
        std::shuffle(v.begin(), v.end(), m_rng);
    }

    // Value forms, each giving only values the format allows.
    std::string Text() { return Pick({"x", "two words", "\xC3\x84rger \xE2\x82\xAC", "<a & b>", "\"quoted\"", ""}); }
    std::string Name() { return Pick({"Field", "field ", "F", "data_", "v"}) + std::to_string(m_nextName++); }
    std::string Boolean() { return Pick({"yes", "no", "true", "false"}); }
    std::string Signed() { return Pick({"yes", "no", "true", "false", "YES", "NO", "TRUE", "FALSE"}); }
    std::string Colour()
    {
        static const char kHex[] = "0123456789abcdefABCDEF";
        std::string c;
        for (int i = 0; i < 6; ++i)
            c += kHex[Below(22)];
        return c;
    }
    std::string Integer()
    {
        switch (Below(5)) {
        case 0: return std::to_string(Below(100000));
        case 1: return "0x" + Hex(Below(1 << 20), Chance(0.5));
        case 2: return "0" + Octal(Below(4096));
        case 3: return "-" + std::to_string(1 + Below(100));
        default: return "unlimited";
        }
    }
    std::string Key()
    {
        int k = m_nextKey++;
        switch (Below(3)) {
        case 0: return "0x" + Hex(k, Chance(0.5));
        case 1: return "0" + Octal(k);
        default: return std::to_string(k);
        }
    }
    static std::string Hex(unsigned long long v, bool upper)
    {
        char sz[32];
        std::snprintf(sz, sizeof sz, upper ? "%llX" : "%llx", v);
        return sz;
    }
    static std::string Octal(unsigned long long v)
    {
        char sz[32];
        std::snprintf(sz, sizeof sz, "%llo", v);
        return sz;
    }
    std::string Expression()
    {
        switch (Below(4)) {
        case 0: return std::to_string(Below(64));
        case 1: return "unlimited";
        default:
            return Pick({"Count", "prev.Size + 2", "max(a, 1) * 2", "if(below(x, 9), 2 ^ x, 0)", "-1",
                         "(n + 1) / 2 # half", "mod(floor(Flags / 8), 2)", "this.len", "random(1, 6, &s)",
                         "0x10"});
        }
    }
    std::string ElementReference() { return "id:" + std::to_string(1 + Below(99)); }
    std::string StructureReference()
    {
        if (Chance(0.4))
            return "id:" + std::to_string(1 + Below(99));
        return m_topNames[Below(static_cast<int>(m_topNames.size()))];
    }
    std::string HexBytes()
    {
        std::string s;
        int n = 1 + Below(6);
        for (int i = 0; i < n; ++i) {
            if (i > 0 && Chance(0.3))
                s += ' ';
            s += Hex(Below(256) | 0x100, Chance(0.5)).substr(1);
        }
        if (Chance(0.2))
            s = s.substr(1);  // an odd count of digits
        return s;
    }
    std::string IntegerValue()
    {
        switch (Below(5)) {
        case 0: return std::to_string(Below(1000000));
        case 1: return "-" + std::to_string(Below(1000000));
        case 2: return "0x" + Hex(std::uniform_int_distribution<unsigned long long>()(m_rng), Chance(0.5));
        case 3: return "0" + Octal(Below(100000));
        default: return "18446744073709551615";
        }
    }
    std::string NumberValue()
    {
        if (Chance(0.6))
            return IntegerValue();
        return Pick({"1.5", "-0.25", "1.500000e+00", "2E10", ".5", "0x1.8p+1", "inf", "-inf", "nan"});
    }
    std::string MaskValue()
    {
        switch (Below(3)) {
        case 0: return "0x" + Hex(std::uniform_int_distribution<unsigned long long>()(m_rng), Chance(0.5));
        case 1: return std::to_string(1 + Below(255));
        default: return "0" + Octal(1 + Below(255));
        }
    }
    std::string Encoding() { return Pick({"ISO-8859-1", "UTF-8", "UTF-16LE", "windows-1252", "AtariST"}); }
    std::string Endian() { return Pick({"big", "little", "dynamic", "unknown"}); }
    std::string Display() { return Pick({"decimal", "exponent", "hex", "octal", "binary"}); }

    Node Description()
    {
        Node d{"description", {}, {}, Chance(0.8) ? Text() : std::string()};
        return d;
    }

    Node Script(const std::string &key)
    {
        Node s{"script", {}, {}, {}};
        Maybe(s, "name", [&] { return Text(); }, 0.8);
        Maybe(s, "type", [&] { return Pick({"Generic", "Grammar", "File", "ProcessResults", "Element", "DataType"}); },
              0.8);
        if (!key.empty())
            s.Set("id", key);
        Maybe(s, "language", [&] { return Pick({"Lua", "Ruby", "Python", "unknown"}); });
        if (Chance(0.3))
            s.children.push_back(Description());
        if (Chance(0.8)) {
            Node source{"source", {}, {}, Pick({"return 1", "if a < b and c > d then return '&' end", "pass\n", ""})};
            Maybe(source, "language", [&] { return Pick({"Lua", "Ruby", "Python", "unknown"}); }, 0.8);
            s.children.push_back(std::move(source));
        } else {
            s.text = "return 0";
        }
        Shuffle(s.children);
        return s;
    }

    // A typed fixed value: the kind's value type decides the form.
    Node FixedValue(Kind kind)
    {
        Node f{"fixedvalue", {}, {}, {}};
        Maybe(f, "name", [&] { return Text(); }, 0.7);
        switch (kind) {
        case Kind::Number: f.Set("value", NumberValue()); break;
        case Kind::Binary: f.Set("value", HexBytes()); break;
        case Kind::Offset: f.Set("value", IntegerValue()); break;
        default: f.Set("value", Text()); break;
        }
        if (Chance(0.2))
            f.children.push_back(Description());
        return f;
    }

    void FixedValues(Node &element, Kind kind)
    {
        bool typed = kind == Kind::Number || kind == Kind::Binary || kind == Kind::Offset || kind == Kind::String;
        if (Chance(0.4)) {
            Node wrapper{"fixedvalues", {}, {}, {}};
            int n = typed ? Below(4) : 0;
            for (int i = 0; i < n; ++i)
                wrapper.children.push_back(FixedValue(kind));
            element.children.push_back(std::move(wrapper));
        }
        if (typed && Chance(0.2))
            element.children.push_back(FixedValue(kind));
    }

    void Values(Node &e, std::function<std::string()> value)
    {
        Maybe(e, "minval", value, 0.2);
        Maybe(e, "maxval", value, 0.2);
        Maybe(e, "fixedval", value, 0.2);
    }

    Node Element(Kind kind)
    {
        Node e{_KindTag(kind), {}, {}, {}};
        bool nameRequired = kind == Kind::Number || kind == Kind::String || kind == Kind::Offset ||
                            kind == Kind::GrammarRef || kind == Kind::ScriptElement;
        if (nameRequired || Chance(0.9))
            e.Set("name", Name());
        Maybe(e, "mustmatch", [&] { return Boolean(); });
        Maybe(e, "id", [&] { return Key(); }, 0.5);
        Maybe(e, "unused", [&] { return Boolean(); }, 0.2);
        Maybe(e, "strokecolor", [&] { return Colour(); }, 0.2);
        Maybe(e, "fillcolor", [&] { return Colour(); }, 0.2);
        Maybe(e, "repeatmin", [&] { return Expression(); }, 0.3);
        Maybe(e, "repeatmax", [&] { return Expression(); }, 0.3);
        auto length = [&] {
            Maybe(e, "length", [&] { return Expression(); }, 0.7);
            Maybe(e, "lengthunit", [&] { return Pick({"bit", "byte"}); }, 0.2);
        };
        switch (kind) {
        case Kind::Number:
            Maybe(e, "type", [&] { return Pick({"integer", "float"}); }, 0.8);
            length();
            Maybe(e, "signed", [&] { return Signed(); });
            Maybe(e, "endian", [&] { return Endian(); });
            Maybe(e, "display", [&] { return Display(); });
            Values(e, [&] { return NumberValue(); });
            for (int i = Below(3); i > 0; --i) {
                Node m{"mask", {}, {}, {}};
                Maybe(m, "name", [&] { return Text(); }, 0.8);
                m.Set("value", MaskValue());
                for (int j = Below(3); j > 0; --j) {
                    Node f{"fixedvalue", {{"value", MaskValue()}}, {}, {}};
                    Maybe(f, "name", [&] { return Text(); }, 0.7);
                    m.children.push_back(std::move(f));
                }
                if (Chance(0.2))
                    m.children.push_back(Description());
                Shuffle(m.children);
                e.children.push_back(std::move(m));
            }
            break;
        case Kind::Binary:
            length();
            Values(e, [&] { return HexBytes(); });
            break;
        case Kind::String:
            Maybe(e, "type", [&] { return Pick({"fixed-length", "zero-terminated", "pascal", "delimiter-terminated"}); },
                  0.8);
            Maybe(e, "length", [&] { return Expression(); });
            Maybe(e, "delimiter", [&] { return HexBytes(); }, 0.2);
            Maybe(e, "encoding", [&] { return Encoding(); }, 0.3);
            Values(e, [&] { return Text(); });
            break;
        case Kind::Custom:
            if (!m_scriptKeys.empty() && Chance(0.6))
                e.Set("script", "id:" + m_scriptKeys[Below(static_cast<int>(m_scriptKeys.size()))]);
            length();
            break;
        case Kind::Offset:
            length();
            Maybe(e, "endian", [&] { return Endian(); });
            Maybe(e, "references", [&] { return StructureReference(); }, 0.7);
            Maybe(e, "referenced-size", [&] { return ElementReference(); }, 0.2);
            Maybe(e, "relative-to", [&] { return ElementReference(); }, 0.2);
            Maybe(e, "additional", [&] { return Expression(); }, 0.2);
            Maybe(e, "follownullreference", [&] { return Boolean(); });
            Maybe(e, "display", [&] { return Display(); }, 0.2);
            Values(e, [&] { return IntegerValue(); });
            break;
        case Kind::GrammarRef:
            Maybe(e, "filename", [&] { return std::string("other.grammar"); });
            Maybe(e, "uti", [&] { return std::string("public.png"); });
            Maybe(e, "fileextension", [&] { return std::string("png"); });
            Values(e, [&] { return IntegerValue(); });
            break;
        case Kind::StructRef:
            Maybe(e, "structure", [&] { return StructureReference(); }, 0.7);
            break;
        case Kind::ScriptElement:
            Values(e, [&] { return Text(); });
            e.children.push_back(Script(Chance(0.3) ? std::to_string(1 + Below(9)) : std::string()));
            break;
        }
        if (Chance(0.3))
            e.children.push_back(Description());
        if (kind != Kind::GrammarRef && kind != Kind::StructRef)
            FixedValues(e, kind);
        if (Chance(0.2))
            e.children.push_back(Script({}));
        Shuffle(e.children);
        return e;
    }

    Node Structure(const std::string &name, int depth)
    {
        Node s{"structure", {}, {}, {}};
        s.Set("name", name);
        Maybe(s, "id", [&] { return Key(); }, 0.6);
        Maybe(s, "length", [&] { return Expression(); }, 0.3);
        Maybe(s, "lengthunit", [&] { return Pick({"bit", "byte"}); }, 0.1);
        Maybe(s, "alignment", [&] { return Integer(); }, 0.2);
        Maybe(s, "repeat", [&] { return ElementReference(); }, 0.15);
        Maybe(s, "repeatmin", [&] { return Expression(); }, 0.3);
        Maybe(s, "repeatmax", [&] { return Expression(); }, 0.3);
        Maybe(s, "extends", [&] { return StructureReference(); }, 0.2);
        Maybe(s, "consists-of", [&] { return StructureReference(); }, 0.1);
        Maybe(s, "encoding", [&] { return Encoding(); });
        Maybe(s, "endian", [&] { return Endian(); });
        Maybe(s, "signed", [&] { return Signed(); });
        Maybe(s, "strokecolor", [&] { return Colour(); }, 0.2);
        Maybe(s, "fillcolor", [&] { return Colour(); }, 0.2);
        Maybe(s, "order", [&] { return Pick({"fixed", "variable"}); }, 0.3);
        Maybe(s, "lengthoffset", [&] { return Integer(); }, 0.2);
        Maybe(s, "floating", [&] { return Boolean(); }, 0.2);
        Maybe(s, "debug", [&] { return Boolean(); }, 0.2);
        if (Chance(0.4))
            s.children.push_back(Description());
        int n = Below(7);
        for (int i = 0; i < n; ++i) {
            if (depth < 2 && Chance(0.15))
                s.children.push_back(Structure(Name(), depth + 1));
            else
                s.children.push_back(Element(static_cast<Kind>(Below(8))));
        }
        if (Chance(0.3))
            Shuffle(s.children);
        return s;
    }

    std::mt19937 m_rng;
    int m_nextKey = 1;
    int m_nextName = 0;
    std::vector<std::string> m_scriptKeys;
    std::vector<std::string> m_topNames;
};

// Pointers to every node of a tree, parents before children.
void _Nodes(Node &n, std::vector<Node *> &out)
{
    out.push_back(&n);
    for (Node &c : n.children)
        _Nodes(c, out);
}

bool _IsElementKind(const std::string &tag)
{
    for (int k = 0; k < 8; ++k)
        if (tag == _KindTag(static_cast<Kind>(k)))
            return true;
    return false;
}

// One structural mistake, put into the document; returns what it did (for
// the failure message), or "" when the document has no place for it.
using Mutation = std::function<std::string(Node &, GrammarGenerator &)>;

std::vector<std::pair<const char *, Mutation>> _Mutations()
{
    auto pick = [](std::vector<Node *> &v, GrammarGenerator &g) { return v[g.Below(static_cast<int>(v.size()))]; };
    auto nodesWhere = [](Node &root, std::function<bool(const Node &)> pred) {
        std::vector<Node *> all, out;
        _Nodes(root, all);
        for (Node *n : all)
            if (pred(*n))
                out.push_back(n);
        return out;
    };
    return {
        {"unknown attribute",
         [=](Node &root, GrammarGenerator &g) {
             auto v = nodesWhere(root, [](const Node &n) { return n.name != "description" && n.name != "source"; });
             Node *n = pick(v, g);
             n->Set("bogus", "1");
             return "bogus attribute on " + n->name;
         }},
        {"unknown element",
         [=](Node &root, GrammarGenerator &g) {
             auto v = nodesWhere(root, [](const Node &n) { return n.name == "structure" || n.name == "grammar"; });
             if (v.empty())
                 return std::string();
             Node *n = pick(v, g);
             n->children.insert(n->children.begin() + g.Below(static_cast<int>(n->children.size()) + 1),
                                Node{"integer", {{"name", "x"}}, {}, {}});
             return "integer element in " + n->name;
         }},
        {"enumerated value out of range",
         [=](Node &root, GrammarGenerator &g) {
             static const std::set<std::string> kEnumerated = {
                 "endian", "display", "order", "signed", "mustmatch", "unused", "floating", "debug", "complete",
                 "lengthunit", "follownullreference", "language", "type"};
             std::vector<std::pair<Node *, std::string>> slots;
             std::vector<Node *> all;
             _Nodes(root, all);
             for (Node *n : all)
                 for (const auto &a : n->attrs)
                     if (kEnumerated.count(a.first))
                         slots.emplace_back(n, a.first);
             if (slots.empty())
                 return std::string();
             auto &[n, attr] = slots[g.Below(static_cast<int>(slots.size()))];
             n->Set(attr, "Invalid");
             return attr + " of " + n->name;
         }},
        {"mask outside a number",
         [=](Node &root, GrammarGenerator &g) {
             auto v = nodesWhere(root, [](const Node &n) { return _IsElementKind(n.name) && n.name != "number"; });
             if (v.empty())
                 return std::string();
             Node *n = pick(v, g);
             n->children.push_back(Node{"mask", {{"value", "0x1"}}, {}, {}});
             return "mask in " + n->name;
         }},
        {"text among elements",
         [=](Node &root, GrammarGenerator &g) {
             auto v = nodesWhere(root, [](const Node &n) { return n.name == "structure" || _IsElementKind(n.name); });
             if (v.empty())
                 return std::string();
             Node *n = pick(v, g);
             n->text = "stray";
             return "text in " + n->name;
         }},
        {"required name missing",
         [=](Node &root, GrammarGenerator &g) {
             auto v = nodesWhere(root, [](const Node &n) {
                 return n.name == "number" || n.name == "string" || n.name == "offset" || n.name == "grammarref" ||
                        n.name == "scriptelement";
             });
             if (v.empty())
                 return std::string();
             Node *n = pick(v, g);
             n->Remove("name");
             return "no name on " + n->name;
         }},
        {"element reference without key",
         [=](Node &root, GrammarGenerator &g) {
             auto v = nodesWhere(root, [](const Node &n) {
                 return n.name == "structure" || n.name == "offset" || n.name == "custom";
             });
             if (v.empty())
                 return std::string();
             Node *n = pick(v, g);
             const char *attr = n->name == "structure" ? "repeat" : n->name == "custom" ? "script" : "referenced-size";
             n->Set(attr, "7");
             return std::string(attr) + " of " + n->name + " as a bare number";
         }},
        {"value of the wrong type",
         [=](Node &root, GrammarGenerator &g) {
             auto v = nodesWhere(root, [](const Node &n) {
                 return n.name == "number" || n.name == "binary" || n.name == "offset" || n.name == "mask";
             });
             if (v.empty())
                 return std::string();
             Node *n = pick(v, g);
             n->Set(n->name == "mask" ? "value" : "fixedval", "not a value");
             return "text value on " + n->name;
         }},
    };
}

TEST(GrammarSchema, GeneratedGrammarsValidateAndEachMistakeIsRefused)
{
    ASSERT_NE(_Schema(), nullptr);
    GrammarGenerator gen(_Seed());
    auto mutations = _Mutations();
    std::map<std::string, int> applied;
    for (int round = 0; round < 150; ++round) {
        Node doc = gen.Make();
        std::string text = _Serialize(doc);
        for (Mode mode : {Mode::Tree, Mode::Stream}) {
            Messages messages;
            Outcome o = _Validate(mode, _Text(text), messages);
            ASSERT_EQ(o, Outcome::Valid) << "round " << round << " (" << _ModeName(mode) << ")\n"
                                         << messages.Joined() << text;
        }
        // One mistake that fits this document.
        std::string what;
        const char *kind = nullptr;
        for (int attempt = 0; attempt < 20 && what.empty(); ++attempt) {
            Node broken = doc;
            auto &[name, mutate] = mutations[gen.Below(static_cast<int>(mutations.size()))];
            what = mutate(broken, gen);
            if (what.empty())
                continue;
            kind = name;
            ++applied[name];
            std::string brokenText = _Serialize(broken);
            for (Mode mode : {Mode::Tree, Mode::Stream}) {
                Messages messages;
                Outcome o = _Validate(mode, _Text(brokenText), messages);
                EXPECT_EQ(o, Outcome::Invalid) << "round " << round << ", " << kind << ": " << what << " ("
                                               << _ModeName(mode) << ")\n" << brokenText;
            }
        }
    }
    // Every kind of mistake was tried at least once over the run.
    for (const auto &[name, mutate] : mutations)
        EXPECT_GT(applied[name], 0) << name;
}

}  // namespace
