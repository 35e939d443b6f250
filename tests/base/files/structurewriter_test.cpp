// The grammar file writer: round trips of every fixture, the forms it
// writes (each read back to the same value), what it leaves out, saving
// through a temporary file, and failures.
#include "structurewriter.h"
#include "structurereader.h"

#include "elementnumber.h"
#include "elementoffset.h"
#include "elementvalues.h"
#include "gio.h"
#include "grammar.h"
#include "grammarfile_testutil.h"
#include "grammarmanager.h"
#include "grammarscript.h"
#include "mem.h"
#include "structure.h"
#include "structureelement.h"
#include "testsupport.h"
#include "value.h"
#include "xmlwriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using grammarfile_test::Document;
using grammarfile_test::Element;
using grammarfile_test::Fixture;
using grammarfile_test::GrammarHolder;
using grammarfile_test::RecordingLog;
using grammarfile_test::Schema;
using grammarfile_test::Str;
using grammarfile_test::TempGrammar;
using grammarfile_test::Text;
using grammarfile_test::ValidFixtures;

namespace {

namespace fs = std::filesystem;


// The document GrammarWrite gives, as text.
std::string Written(HGRAMMAR hGrammar, BOOL byId, const char *pszVersion = "0.1.0", RC *pRc = nullptr)
{
    HGIO hGio = nullptr;
    EXPECT_EQ(GioCreateMem(&hGio), 0u);
    EXPECT_EQ(GioOpen(hGio, GIO_READ | GIO_WRITE | GIO_TRUNCATE, nullptr), 0u);
    RC rc = GrammarWrite(hGrammar, pszVersion, hGio, byId);
    if (pRc != nullptr)
        *pRc = rc;
    else
        EXPECT_EQ(rc, 0u);
    BYTEBUFFER *pBuffer = nullptr;
    GioQueryMemBufferRef(hGio, &pBuffer);
    std::string s(reinterpret_cast<const char *>(pBuffer->pEntries), pBuffer->cUsedEntries);
    GioDestroy(hGio);
    return s;
}

// Reads the document and writes it again.
std::string Rewritten(const std::string &text, BOOL byId, RecordingLog *pLog = nullptr)
{
    TempGrammar file(text);
    GrammarHolder grammar;
    RecordingLog log;
    EXPECT_EQ(grammar.Read(file.path(), pLog != nullptr ? pLog->get() : log.get()), 0u) << text;
    return Written(grammar, byId);
}

std::string ReadAndWrite(const std::string &path, BOOL byId)
{
    GrammarHolder grammar;
    RecordingLog log;
    EXPECT_EQ(grammar.Read(path, log), 0u) << path << "\n" << log.All();
    return Written(grammar, byId);
}

// The document validated against the schema as the reader does it: the
// read with the schema logs nothing more than the read without it.
void ExpectValid(const std::string &text, const std::string &what)
{
    TempGrammar file(text);
    RecordingLog plain, validated;
    GrammarHolder first, second;
    EXPECT_EQ(first.Read(file.path(), plain), 0u) << what;
    EXPECT_EQ(second.Read(file.path(), validated, nullptr, Schema().c_str()), 0u) << what;
    EXPECT_EQ(validated.All(), plain.All()) << what;
}

// ---- Round trips ----------------------------------------------------------------------

TEST(GrammarWriter, EveryFixtureRoundTripsAndWhatIsWrittenValidates)
{
    std::vector<std::string> paths = ValidFixtures();
    ASSERT_GE(paths.size(), 17u);
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        // By key: read, write, read, write gives the same bytes.
        std::string first = ReadAndWrite(path, TRUE);
        std::string second = Rewritten(first, TRUE);
        EXPECT_EQ(first, second);
        ExpectValid(first, path + " (by key)");
        // By name: element references cannot resolve in that form, so the
        // bytes settle after one more round.
        std::string byName = Rewritten(Rewritten(ReadAndWrite(path, FALSE), FALSE), FALSE);
        EXPECT_EQ(Rewritten(byName, FALSE), byName);
        ExpectValid(byName, path + " (by name)");
    }
}

TEST(GrammarWriter, WriterShapedFixturesAreWrittenBackByteForByte)
{
    for (const char *pszName : {"roundtrip/writer-forms.grammar", "roundtrip/writer-forms-by-name.grammar"}) {
        std::string text = vxtest::ReadFile(Fixture(pszName));
        ASSERT_FALSE(text.empty()) << pszName;
        BOOL byId = std::string(pszName).find("by-name") == std::string::npos;
        EXPECT_EQ(ReadAndWrite(Fixture(pszName), byId), text) << pszName;
    }
}

// ---- What is written and what is left out -------------------------------------------------

TEST(GrammarWriter, NoGrammarIsAnEmptyZelm)
{
    EXPECT_EQ(Written(nullptr, TRUE, nullptr), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm/>\n");
    EXPECT_EQ(Written(nullptr, TRUE, "2.0 & up"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"2.0 &amp; up\"/>\n");
    // ... which reads back as an empty grammar.
    TempGrammar file(Written(nullptr, TRUE, nullptr));
    GrammarHolder grammar;
    EXPECT_EQ(grammar.Read(file.path()), 0u);
    EXPECT_EQ(GrammarWrite(nullptr, nullptr, nullptr, TRUE), RC_INVALID_PARAMETER);
}

struct FormCase {
    const char *pszBody;        // structures (and scripts) of the document
    const char *pszAttributes;  // of the grammar element
    const char *pszExpected;    // a text the written document holds
    const char *pszNotExpected; // a text it must not hold, or NULL
};

TEST(GrammarWriter, WhatIsWrittenAndWhatIsLeftOut)
{
    const FormCase cases[] = {
        // complete only as "yes"; no scripts element without scripts.
        {"<structure name=\"S\"><number name=\"N\"/></structure>", "name=\"G\" complete=\"no\"", "<grammar name=\"G\">",
         "complete"},
        {"<structure name=\"S\"><number name=\"N\"/></structure>", "name=\"G\" complete=\"true\"", "complete=\"yes\"",
         "<scripts"},
        // A nameless script is "unnamed"; the language goes on source.
        {"<scripts><script type=\"Grammar\" language=\"Lua\"><source>x</source></script></scripts>", "name=\"G\"",
         "<script name=\"unnamed\" type=\"Grammar\" id=", "<script name=\"unnamed\" type=\"Grammar\" language"},
        // A black stroke under a red parent element is written; without a
        // parent black is the default and is not.
        {"<structure name=\"B\"><number name=\"N\" strokecolor=\"FF0000\"/></structure>"
         "<structure name=\"D\" extends=\"B\"><number name=\"N\" strokecolor=\"000000\"/></structure>",
         "name=\"G\"", "<number name=\"N\" id=\"4\" strokecolor=\"000000\"/>", nullptr},
        {"<structure name=\"S\"><number name=\"N\" strokecolor=\"000000\" fillcolor=\"FFFFFF\"/></structure>",
         "name=\"G\"", "<number name=\"N\" id=\"2\" type=\"integer\" length=\"1\"/>", "color"},
        // A derived structure equal to its base writes only its tag.
        {"<structure name=\"B\"><number name=\"N\"/><binary name=\"X\" length=\"2\"/></structure>"
         "<structure name=\"D\" extends=\"B\"><number name=\"N\"/></structure>",
         "name=\"G\"", "<structure name=\"D\" id=\"4\" extends=\"id:1\"/>", nullptr},
        // By name: a reference writes the structure only when the names
        // differ; an offset always writes what it refers to.
        {"<structure name=\"S\"><structref name=\"T\"/><structref name=\"Other\" structure=\"T\"/>"
         "<offset name=\"T\"/></structure><structure name=\"T\"><number name=\"N\"/></structure>",
         "name=\"G\" start=\"S\"", "<structref name=\"T\"/>\n            <structref name=\"Other\" structure=\"T\"/>",
         nullptr},
        {"<structure name=\"S\"><offset name=\"T\"/></structure><structure name=\"T\"><number name=\"N\"/></structure>",
         "name=\"G\" start=\"S\"", "<offset name=\"T\" length=\"1\" references=\"T\"", nullptr},
        // Custom and script elements have no values: no fixed values.
        {"<structure name=\"S\"><custom name=\"C\"/><scriptelement name=\"E\"><script name=\"s\"><source "
         "language=\"Lua\">x</source></script></scriptelement></structure>",
         "name=\"G\"", "<custom name=\"C\"", "fixedvalues"},
        // Integer values in the element's display: hexadecimal, octal with a
        // leading zero, decimal otherwise (also for binary and exponent).
        {"<structure name=\"S\"><number name=\"H\" length=\"2\" display=\"hex\" minval=\"10\"/>"
         "<number name=\"O\" length=\"2\" display=\"octal\" minval=\"10\"/>"
         "<number name=\"B\" length=\"2\" display=\"binary\" minval=\"10\"/>"
         "<number name=\"E\" length=\"2\" display=\"exponent\" minval=\"10\"/></structure>",
         "name=\"G\"", "display=\"hex\" minval=\"0xA\"", "10o"},
        {"<structure name=\"S\"><number name=\"O\" length=\"2\" display=\"octal\" minval=\"10\" maxval=\"0\"/>"
         "</structure>",
         "name=\"G\"", "display=\"octal\" minval=\"012\" maxval=\"0\"", nullptr},
        {"<structure name=\"S\"><number name=\"B\" length=\"2\" display=\"binary\" minval=\"10\"/><number name=\"E\" "
         "length=\"2\" display=\"exponent\" minval=\"10\"/></structure>",
         "name=\"G\"", "display=\"exponent\" minval=\"10\"", "1010"},
        {"<structure name=\"S\" signed=\"yes\"><number name=\"N\" length=\"2\" display=\"hex\" minval=\"-32768\"/>"
         "</structure>",
         "name=\"G\"", "minval=\"-0x8000\"", nullptr},
        // An own decimal display under a parent shown in hex is written.
        {"<structure name=\"B\"><number name=\"N\" display=\"hex\"/><number name=\"M\"/></structure>"
         "<structure name=\"D\" extends=\"B\"><number name=\"N\" display=\"decimal\"/></structure>",
         "name=\"G\"", "<number name=\"N\" id=\"5\" display=\"decimal\"/>", nullptr},
        // A derived element's inherited masks, description and comment are
        // not repeated.
        {"<structure name=\"B\"><!-- c --><number name=\"N\"><description>d</description><mask name=\"M\" "
         "value=\"0x1\"/></number></structure><structure name=\"D\" extends=\"B\"><number name=\"N\" "
         "mustmatch=\"yes\"/></structure>",
         "name=\"G\"", "<number name=\"N\" mustmatch=\"yes\" id=\"4\"/>", nullptr},
        // An own "no" under an unused parent element, and an own debug
        // "no", are written and read back as the element's own.
        {"<structure name=\"B\"><number name=\"N\" unused=\"yes\"/></structure>"
         "<structure name=\"D\" extends=\"B\"><number name=\"N\" unused=\"no\"/></structure>",
         "name=\"G\"", "<number name=\"N\" id=\"4\" unused=\"no\"/>", nullptr},
        {"<structure name=\"S\" debug=\"no\"><number name=\"N\"/></structure>", "name=\"G\"", "debug=\"no\"",
         nullptr},
        // A nested structure shows its enclosing structure's colour unless
        // it has its own: an own white or black inside a coloured one is
        // written; one equal to what it would show anyway is not.
        {"<structure name=\"S\" fillcolor=\"E0E0FF\" strokecolor=\"FF0000\"><structure name=\"I\" "
         "fillcolor=\"FFFFFF\" strokecolor=\"000000\"><number name=\"N\"/></structure></structure>",
         "name=\"G\"", "<structure name=\"I\" id=\"2\" strokecolor=\"000000\" fillcolor=\"FFFFFF\">", nullptr},
        {"<structure name=\"S\" fillcolor=\"E0E0FF\"><structure name=\"I\" fillcolor=\"E0E0FF\">"
         "<number name=\"N\"/></structure></structure>",
         "name=\"G\"", "<structure name=\"I\" id=\"2\">", nullptr},
        // A nested structure equal to its base's is written when another
        // structure extends it or refers to it.
        {"<structure name=\"B\"><structure name=\"I\"><number name=\"N\"/></structure></structure>"
         "<structure name=\"D\" id=\"4\" extends=\"B\"><structure name=\"I\" id=\"5\"><number name=\"N\"/>"
         "</structure></structure><structure name=\"E\" extends=\"id:5\"/>"
         "<structure name=\"F\"><structref name=\"R\" structure=\"id:5\"/></structure>",
         "name=\"G\"",
         "<structure name=\"I\" id=\"5\"/>\n        </structure>\n        <structure name=\"E\" id=\"6\" extends=\"id:5\"/>",
         "ID: "},
        // A nameless nested structure's copies in derived structures are
        // filled in again by the reader, also where a structure derived
        // further has its own copy of them.
        {"<structure name=\"B\"><number name=\"Tag\"/><structure><number name=\"N\"/></structure>"
         "<number name=\"Size\"/></structure><structure name=\"D\" extends=\"B\"><number name=\"Tag\" "
         "length=\"2\"/></structure><structure name=\"E\" extends=\"D\"><number name=\"Size\" length=\"2\"/>"
         "</structure>",
         "name=\"G\"",
         "<structure name=\"D\" id=\"6\" extends=\"id:1\">\n            <number name=\"Tag\" id=\"7\" length=\"2\"/>\n"
         "        </structure>",
         nullptr},
        // Colours are read in either case and written in upper case.
        {"<structure name=\"S\" strokecolor=\"ff8000\"><number name=\"N\"/></structure>", "name=\"G\"",
         "strokecolor=\"FF8000\"", nullptr},
        // Characters XML cannot carry are replaced.
        {"<structure name=\"S\"><number name=\"N\"><description>a&#x9;b</description></number></structure>",
         "name=\"G\"", "<description>a\tb</description>", nullptr},
        // A nested structure's base is written unless the same-name rule
        // gives it.
        {"<structure name=\"B\"><number name=\"N\"/></structure><structure name=\"S\"><structure name=\"I\" "
         "extends=\"B\"><number name=\"N\" length=\"2\"/></structure></structure>",
         "name=\"G\"", "<structure name=\"I\" id=\"4\" extends=\"id:1\">", nullptr},
        {"<structure name=\"B\"><structure name=\"I\"><number name=\"N\"/></structure></structure>"
         "<structure name=\"D\" extends=\"B\"><structure name=\"I\"><number name=\"N\" length=\"2\"/>"
         "</structure></structure>",
         "name=\"G\"", "<structure name=\"I\" id=\"5\">", "extends=\"id:2\""},
        // A whole number of more than 20 digits takes the exponent form (its
        // digits alone are no number of the file format).
        {"<structure name=\"S\"><number name=\"F\" type=\"float\" length=\"8\" "
         "minval=\"164836464291285630976.0\"/></structure>",
         "name=\"G\"", "minval=\"1.6483646429128563e+20\"", nullptr},
    };
    for (const FormCase &c : cases) {
        std::string document = Document(c.pszBody, c.pszAttributes);
        bool bByName = std::string(c.pszAttributes).find("start=\"S\"") != std::string::npos;
        std::string written = Rewritten(document, bByName ? FALSE : TRUE);
        EXPECT_NE(written.find(c.pszExpected), std::string::npos) << c.pszBody << "\n" << written;
        if (c.pszNotExpected != nullptr) {
            EXPECT_EQ(written.find(c.pszNotExpected), std::string::npos) << c.pszBody << "\n" << written;
        }
        // Whatever is written reads back and writes the same again.
        EXPECT_EQ(Rewritten(written, bByName ? FALSE : TRUE), written) << c.pszBody;
    }
}

TEST(GrammarWriter, ByNameElementReferencesStayKeysThatDoNotResolve)
{
    std::string document = Document("<structure name=\"S\" id=\"1\" repeat=\"id:2\"><number name=\"C\" id=\"2\"/>"
                                    "</structure>");
    std::string written = Rewritten(document, FALSE);
    EXPECT_NE(written.find("<structure name=\"S\" repeat=\"id:2\""), std::string::npos) << written;
    EXPECT_EQ(written.find(" id=\""), std::string::npos) << written;
}

TEST(GrammarWriter, ABaseIsWrittenBeforeTheStructuresThatExtendIt)
{
    // Written by a model whose order puts the derived structure first.
    std::string document = Document("<structure name=\"Derived\" extends=\"Base\"><number name=\"N\" "
                                    "mustmatch=\"yes\"/></structure><structure name=\"Base\"><number name=\"N\" "
                                    "length=\"4\"/><binary name=\"Rest\" length=\"2\"/></structure>");
    TempGrammar file(document);
    GrammarHolder grammar;
    ASSERT_EQ(grammar.Read(file.path()), 0u);
    std::string written = Written(grammar, TRUE);
    EXPECT_LT(written.find("name=\"Base\""), written.find("name=\"Derived\"")) << written;
    // Read again, the derived structure has its base's elements.
    TempGrammar again(written);
    GrammarHolder reread;
    ASSERT_EQ(reread.Read(again.path()), 0u);
    HSTRUCTURE hDerived = reread.Structure("Derived");
    HSTRUCTUREELEMENT hRest = Element(hDerived, "Rest");
    ASSERT_NE(hRest, nullptr);
    HSTRUCTUREELEMENT hParent = nullptr;
    StructureElementQueryParent(Element(hDerived, "N"), &hParent);
    EXPECT_EQ(hParent, Element(reread.Structure("Base"), "N"));

    // The base of a nested structure counts too: here it is a placeholder
    // that joins the grammar only at the end of the read, after the
    // structure that holds the nested one.
    TempGrammar nested(Document("<structure name=\"T\"><structure name=\"I\" extends=\"id:7\"><number "
                                "name=\"V\"/></structure></structure>"));
    GrammarHolder withNested;
    ASSERT_EQ(withNested.Read(nested.path()), 0u);
    written = Written(withNested, TRUE);
    EXPECT_LT(written.find("name=\"ID: 7\""), written.find("name=\"T\"")) << written;
    EXPECT_EQ(Rewritten(written, TRUE), written);
}

// An offset finds the element it is relative to only among those read
// before it, so the structure that holds that element is written first,
// whatever the grammar's order.
TEST(GrammarWriter, WhatAnOffsetIsRelativeToIsWrittenBeforeIt)
{
    struct Case {
        const char *pszWhat;
        const char *pszBody;
        // The element "Link" in "S" is relative to.
        HSTRUCTUREELEMENT (*pfTarget)(GrammarHolder &grammar);
        bool bLinkedOnModel; // not by the file
    } cases[] = {
        // "D" waits for its base, which comes after "S" in the file: the
        // reader finds "D" by its key where the file has it, but "D" joins
        // the grammar once read, after "S".
        {"a structure read after its base",
         "<structure name=\"D\" id=\"1\" extends=\"id:3\"><number name=\"V\"/></structure>"
         "<structure name=\"S\"><offset name=\"Link\" references=\"id:3\" relative-to=\"id:1\"/></structure>"
         "<structure name=\"B\" id=\"3\"><number name=\"W\"/></structure>",
         [](GrammarHolder &grammar) {
             HSTRUCTUREELEMENT hWhole = nullptr;
             StructureQueryReferencingElement(grammar.Structure("D"), &hWhole);
             return hWhole;
         },
         false},
        // An element nested in a structure the grammar lists after "S",
        // linked on the model.
        {"an element of a later structure",
         "<structure name=\"S\"><offset name=\"Link\" references=\"D\"/></structure>"
         "<structure name=\"D\"><structure name=\"Inner\"><number name=\"Count\"/></structure></structure>",
         [](GrammarHolder &grammar) {
             return Element(grammarfile_test::Nested(grammar.Structure("D"), "Inner"), "Count");
         },
         true},
    };
    for (const Case &c : cases) {
        TempGrammar file(Document(c.pszBody));
        GrammarHolder grammar;
        RecordingLog log;
        ASSERT_EQ(grammar.Read(file.path(), log), 0u) << c.pszWhat << "\n" << log.All();
        HSTRUCTUREELEMENT hTarget = c.pfTarget(grammar);
        ASSERT_NE(hTarget, nullptr) << c.pszWhat;
        if (c.bLinkedOnModel)
            ASSERT_EQ(StructureElementOffsetSetRelativeToElement(Element(grammar.Structure("S"), "Link"), hTarget), 0u);
        HSTRUCTUREELEMENT hRelative = nullptr;
        StructureElementOffsetQueryRelativeToElement(Element(grammar.Structure("S"), "Link"), &hRelative);
        ASSERT_EQ(hRelative, hTarget) << c.pszWhat;
        const std::string written = Written(grammar, TRUE);
        EXPECT_LT(written.find("name=\"D\""), written.find("name=\"S\"")) << c.pszWhat << "\n" << written;
        TempGrammar again(written);
        GrammarHolder reread;
        RecordingLog rereadLog;
        ASSERT_EQ(reread.Read(again.path(), rereadLog), 0u) << c.pszWhat;
        EXPECT_FALSE(rereadLog.Mentions("No element with unique ID")) << c.pszWhat << "\n" << rereadLog.All();
        hRelative = nullptr;
        StructureElementOffsetQueryRelativeToElement(Element(reread.Structure("S"), "Link"), &hRelative);
        EXPECT_EQ(hRelative, c.pfTarget(reread)) << c.pszWhat << "\n" << written;
        EXPECT_EQ(Written(reread, TRUE), written) << c.pszWhat;
    }
}

// A nameless nested structure whose base is a placeholder shows the name
// the placeholder takes at the end of the read, and is found under it.  So
// the copy a derived structure has of the structure around it compares
// equal and is left out, and the second save gives the first file.
TEST(GrammarWriter, ANameTakenAtTheEndOfTheReadLeavesEqualCopiesOut)
{
    TempGrammar file(Document("<structure name=\"Outer\"><structure name=\"Inner\"><structure extends=\"id:9\"/>"
                              "</structure></structure><structure name=\"Derived\" extends=\"Outer\"/>"));
    GrammarHolder grammar;
    ASSERT_EQ(grammar.Read(file.path()), 0u);
    HSTRUCTURE hInner = grammarfile_test::Nested(grammar.Structure("Outer"), "Inner");
    HSTRUCTURE hCopy = grammarfile_test::Nested(grammar.Structure("Derived"), "Inner");
    ASSERT_NE(hCopy, nullptr);
    EXPECT_NE(Element(hInner, "ID: 9"), nullptr);
    EXPECT_NE(Element(hCopy, "ID: 9"), nullptr);
    EXPECT_EQ(grammarfile_test::StructureName(grammar.Structure("ID: 9")), "ID: 9");
    std::string first = Written(grammar, TRUE);
    EXPECT_NE(first.find("<structure name=\"Derived\" id=\"5\" extends=\"id:2\"/>"), std::string::npos) << first;
    EXPECT_EQ(Rewritten(first, TRUE), first);
}

// Values written in every display form read back to the same value: a
// model-based check over random numbers.
TEST(GrammarWriter, NumbersReadBackExactlyInEveryDisplay)
{
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    if (const char *psz = std::getenv("VX_TEST_SEED"))
        seed = static_cast<unsigned>(std::strtoul(psz, nullptr, 10));
    SCOPED_TRACE("seed " + std::to_string(seed) + " (VX_TEST_SEED reproduces it)");
    std::printf("GrammarWriter numbers seed %u\n", seed);
    std::mt19937_64 random(seed);
    const char *apszDisplays[] = {"decimal", "exponent", "hex", "octal", "binary"};
    std::vector<double> doubles = {0.0,
                                   -0.0,
                                   0.1,
                                   -1.5e-300,
                                   5e-324,
                                   1.7976931348623157e308,
                                   INFINITY,
                                   -INFINITY,
                                   2.2250738585072014e-308,
                                   123456.789};
    std::vector<UINT64> integers = {0, 1, 7, 8, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, ~0ull};
    for (int i = 0; i < 40; ++i) {
        UINT64 bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof(d));
        if (!std::isnan(d))
            doubles.push_back(d);
        integers.push_back(random() >> (random() % 64));
    }
    for (const char *pszDisplay : apszDisplays) {
        std::string body = "<structure name=\"S\">";
        for (size_t i = 0; i < doubles.size(); ++i)
            body += "<number name=\"F" + std::to_string(i) + "\" type=\"float\" length=\"8\" display=\"" +
                    pszDisplay + "\"/>";
        for (size_t i = 0; i < integers.size(); ++i)
            for (const char *pszSigned : {"yes", "no"})
                body += "<number name=\"I" + std::to_string(i) + pszSigned + "\" type=\"integer\" length=\"8\" signed=\"" +
                        pszSigned + "\" display=\"" + pszDisplay + "\"/>";
        body += "</structure>";
        TempGrammar file(Document(body));
        GrammarHolder grammar;
        ASSERT_EQ(grammar.Read(file.path()), 0u);
        HSTRUCTURE hStructure = grammar.Structure("S");
        // The model is given the values directly, as an editor would.
        for (size_t i = 0; i < doubles.size(); ++i) {
            HVALUE hValue = nullptr;
            ValueCreate(&hValue);
            ValueSetNumberFloat(hValue, doubles[i]);
            ASSERT_EQ(StructureElementSetMinValue(Element(hStructure, "F" + std::to_string(i)), hValue), 0u);
        }
        for (size_t i = 0; i < integers.size(); ++i) {
            for (const char *pszSigned : {"yes", "no"}) {
                HVALUE hValue = nullptr;
                ValueCreate(&hValue);
                if (pszSigned[0] == 'y')
                    ValueSetNumberSigned(hValue, static_cast<INT64>(integers[i]));
                else
                    ValueSetNumberUnsigned(hValue, integers[i]);
                ASSERT_EQ(StructureElementSetMinValue(
                              Element(hStructure, "I" + std::to_string(i) + pszSigned), hValue),
                          0u);
            }
        }
        std::string written = Written(grammar, TRUE);
        ExpectValid(written, pszDisplay);
        TempGrammar again(written);
        GrammarHolder reread;
        ASSERT_EQ(reread.Read(again.path()), 0u) << written;
        HSTRUCTURE hReread = reread.Structure("S");
        for (size_t i = 0; i < doubles.size(); ++i) {
            HVALUE hValue = nullptr;
            StructureElementQueryMinValue(Element(hReread, "F" + std::to_string(i)), &hValue);
            double d = 0;
            ASSERT_EQ(ValueQueryNumberFloat(hValue, &d), 0u);
            EXPECT_EQ(std::memcmp(&d, &doubles[i], sizeof(d)), 0)
                << pszDisplay << " " << doubles[i] << " came back as " << d;
        }
        for (size_t i = 0; i < integers.size(); ++i) {
            for (const char *pszSigned : {"yes", "no"}) {
                HVALUE hValue = nullptr;
                StructureElementQueryMinValue(Element(hReread, "I" + std::to_string(i) + pszSigned), &hValue);
                VALUE_TYPE type = VALUE_TYPE_NONE;
                ValueQueryType(hValue, &type);
                EXPECT_EQ(type, pszSigned[0] == 'y' ? VALUE_TYPE_SIGNED : VALUE_TYPE_UNSIGNED);
                UINT64 u = 0;
                ValueQueryNumberUnsigned(hValue, &u);
                EXPECT_EQ(u, integers[i]) << pszDisplay << " signed=" << pszSigned;
            }
        }
    }
}

// Random grammars from the whole vocabulary: what the writer makes of one
// reads back to a grammar it writes the same way, and validates.
std::string RandomGrammar(std::mt19937 &random)
{
    auto pick = [&](std::initializer_list<const char *> options) {
        return std::string(options.begin()[random() % options.size()]);
    };
    auto maybe = [&](const std::string &attribute) { return random() % 3 == 0 ? " " + attribute : std::string(); };
    const int cStructures = 2 + static_cast<int>(random() % 4);
    std::string body = "<scripts><script name=\"D\" type=\"DataType\" id=\"7\"><source language=\"Lua\">x</source>"
                       "</script></scripts>";
    for (int s = 0; s < cStructures; ++s) {
        body += "<!-- structure " + std::to_string(s) + " --><structure name=\"S" + std::to_string(s) + "\" id=\"" +
                std::to_string(100 + s) + "\"";
        if (s > 0 && random() % 2 == 0)
            body += " extends=\"id:" + std::to_string(100 + random() % s) + "\"";
        body += maybe("endian=\"" + pick({"big", "little", "dynamic"}) + "\"") +
                maybe("signed=\"" + pick({"yes", "no"}) + "\"") + maybe("length=\"" + pick({"4", "e0 + 2"}) + "\"") +
                maybe("repeatmin=\"" + pick({"0", "2", "e0"}) + "\"") + maybe("repeatmax=\"unlimited\"") +
                maybe("order=\"" + pick({"fixed", "variable"}) + "\"") + maybe("fillcolor=\"C0C0C0\"") +
                maybe("debug=\"" + pick({"yes", "no"}) + "\"") + maybe("lengthoffset=\"3\"") + ">";
        const int cElements = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < cElements; ++e) {
            std::string name = "e" + std::to_string(random() % 5);
            std::string common = " name=\"" + name + "\"" + maybe("mustmatch=\"" + pick({"yes", "no"}) + "\"") +
                                 maybe("unused=\"" + pick({"yes", "no"}) + "\"") +
                                 maybe("strokecolor=\"" + pick({"000000", "FF0000"}) + "\"") +
                                 maybe("repeatmin=\"" + pick({"0", "1", "3"}) + "\"");
            switch (random() % 7) {
            case 0:
                body += "<number" + common + maybe("type=\"" + pick({"integer", "float"}) + "\"") +
                        maybe("length=\"" + pick({"1", "2", "4", "8"}) + "\"") +
                        maybe("signed=\"" + pick({"yes", "no"}) + "\"") +
                        maybe("display=\"" + pick({"decimal", "hex", "octal", "binary", "exponent"}) + "\"") +
                        maybe("minval=\"" + pick({"1", "-1", "0x10"}) + "\"") + ">" +
                        (random() % 2 ? "<fixedvalues><fixedvalue name=\"f\" value=\"" + pick({"0", "5", "-2"}) +
                                            "\"/></fixedvalues>"
                                      : "") +
                        (random() % 3 == 0 ? "<mask name=\"m\" value=\"0xF0\"><fixedvalue name=\"z\" value=\"0\"/></mask>"
                                           : "") +
                        "</number>";
                break;
            case 1:
                body += "<string" + common + " type=\"" +
                        pick({"fixed-length", "zero-terminated", "pascal", "delimiter-terminated"}) +
                        "\" length=\"4\" delimiter=\"0D0A\"" + maybe("encoding=\"UTF-8\"") + "/>";
                break;
            case 2:
                body += "<binary" + common + maybe("length=\"" + pick({"2", "e0"}) + "\"") + "><fixedvalues>"
                        "<fixedvalue value=\"" + pick({"00", "CAFE", ""}) + "\"/></fixedvalues></binary>";
                break;
            case 3:
                body += "<offset" + common + " references=\"id:" + std::to_string(100 + random() % cStructures) + "\"" +
                        maybe("follownullreference=\"" + pick({"yes", "no"}) + "\"") +
                        maybe("display=\"" + pick({"decimal", "hex"}) + "\"") + "/>";
                break;
            case 4:
                body += "<structref" + common + " structure=\"id:" + std::to_string(100 + random() % cStructures) +
                        "\"><description>d</description></structref>";
                break;
            case 5:
                body += "<custom" + common + " script=\"id:7\"" + maybe("length=\"2\"") + "/>";
                break;
            default:
                body += "<scriptelement" + common + "><script name=\"s\"><source language=\"Lua\">y</source>"
                        "</script></scriptelement>";
                break;
            }
        }
        body += "</structure>";
    }
    return Document(body, "name=\"Random\" start=\"id:100\"");
}

TEST(GrammarWriter, RandomGrammarsRoundTrip)
{
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    if (const char *psz = std::getenv("VX_TEST_SEED"))
        seed = static_cast<unsigned>(std::strtoul(psz, nullptr, 10));
    SCOPED_TRACE("seed " + std::to_string(seed) + " (VX_TEST_SEED reproduces it)");
    std::printf("GrammarWriter random grammars seed %u\n", seed);
    std::mt19937 random(seed);
    int cRefused = 0;
    for (int round = 0; round < 60; ++round) {
        std::string source = RandomGrammar(random);
        TempGrammar file(source);
        GrammarHolder grammar;
        RecordingLog log;
        RC rc = grammar.Read(file.path(), log);
        if (rc != 0) {
            ++cRefused; // e.g. an element expression naming nothing that parses
            continue;
        }
        std::string first = Written(grammar, TRUE);
        std::string second = Rewritten(first, TRUE);
        EXPECT_EQ(Rewritten(second, TRUE), second) << "round " << round << "\n" << source;
        if (round % 10 == 0)
            ExpectValid(second, "round " + std::to_string(round));
    }
    EXPECT_LT(cRefused, 10) << "most random grammars read";
}

TEST(GrammarWriter, TextsXmlCannotCarryAreReplaced)
{
    GrammarHolder grammar;
    TempGrammar file(Document("<structure name=\"S\"><number name=\"N\"/></structure>"));
    ASSERT_EQ(grammar.Read(file.path()), 0u);
    HSTRUCTURE h = grammar.Structure("S");
    // A control character, a lone continuation byte and U+FFFF.
    Str hBad("bell\x07 byte\x80 end\xEF\xBF\xBF");
    ASSERT_EQ(StructureSetDescription(h, hBad), 0u);
    ASSERT_EQ(StructureElementSetComment(Element(h, "N"), hBad), 0u);
    ASSERT_EQ(GrammarSetAuthor(grammar, hBad), 0u);
    std::string written = Written(grammar, TRUE);
    ExpectValid(written, "replaced characters");
    EXPECT_NE(written.find("bell\xEF\xBF\xBD byte\xEF\xBF\xBD end\xEF\xBF\xBD"), std::string::npos) << written;
    EXPECT_EQ(Rewritten(written, TRUE), written);
}

// ---- Saving to a file ---------------------------------------------------------------------

TEST(GrammarWriteToFile, ReplacesTheTargetThroughATemporaryFile)
{
    GrammarHolder grammar;
    ASSERT_EQ(grammar.Read(Fixture("png.grammar")), 0u);
    vxtest::TempDir dir;
    std::string target = dir.file("saved.grammar");
    vxtest::WriteFile(target, "old contents");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(GrammarWriteToFile(grammar, "0.1.0", Str(target), TRUE), 0u);
    EXPECT_EQ(vxtest::ReadFile(target), Written(grammar, TRUE));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the target keeps its permissions";
    int cFiles = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(dir.path())) {
        (void)e;
        ++cFiles;
    }
    EXPECT_EQ(cFiles, 1) << "no temporary file is left";

    // Through a link: the file it points to is replaced, the link stays.
    std::string link = dir.file("link.grammar");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    vxtest::WriteFile(target, "old again");
    ASSERT_EQ(GrammarWriteToFile(grammar, "0.1.0", Str(link), TRUE), 0u);
    struct stat lst;
    ASSERT_EQ(lstat(link.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    EXPECT_EQ(vxtest::ReadFile(target), Written(grammar, TRUE));
}

TEST(GrammarWriteToFile, AFailedSaveLeavesTheTargetAndNoTemporaryFile)
{
    GrammarHolder grammar;
    ASSERT_EQ(grammar.Read(Fixture("png.grammar")), 0u);
    vxtest::TempDir dir;
    // A folder that does not exist: nothing can be made.
    EXPECT_EQ(GrammarWriteToFile(grammar, nullptr, Str(dir.file("missing/saved.grammar")), TRUE), RC_FILE_OPEN);
    // A folder where the file should be: the rename fails.
    std::string target = dir.file("folder.grammar");
    ASSERT_TRUE(fs::create_directory(target));
    vxtest::WriteFile(target + "/inside", "kept");
    EXPECT_NE(GrammarWriteToFile(grammar, nullptr, Str(target), TRUE), 0u);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(vxtest::ReadFile(target + "/inside"), "kept");
    int cFiles = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(dir.path())) {
        (void)e;
        ++cFiles;
    }
    EXPECT_EQ(cFiles, 1) << "no temporary file is left";
    EXPECT_EQ(GrammarWriteToFile(nullptr, nullptr, Str(target), TRUE), RC_INVALID_PARAMETER);
    EXPECT_EQ(GrammarWriteToFile(grammar, nullptr, nullptr, TRUE), RC_INVALID_PARAMETER);
}

// ---- Failures -------------------------------------------------------------------------------

// The memory backend whose writes fail after a number of bytes.
UINT64 g_cbWriteBudget = 0;
RC LimitedWrite(HGIOBACKEND h, const void *p, UINT64 cb)
{
    if (cb > g_cbWriteBudget)
        return RC_FILE_WRITE;
    g_cbWriteBudget -= cb;
    return GioMemWrite(h, p, cb);
}

TEST(GrammarWriter, AFailingGioGivesTheXmlWritersCode)
{
    GrammarHolder grammar;
    ASSERT_EQ(grammar.Read(Fixture("synthetic/all-kinds.grammar")), 0u);
    const UINT64 cbWhole = Written(grammar, TRUE, "1").size();
    GIO_FUNCTIONS functions = *pGioMemFunctions;
    functions.pfWrite = LimitedWrite;
    for (UINT64 budget : {UINT64(0), UINT64(100), cbWhole / 2, cbWhole - 1}) {
        HGIO hGio = nullptr;
        ASSERT_EQ(GioCreate(&hGio, &functions), 0u);
        ASSERT_EQ(GioOpen(hGio, GIO_WRITE, nullptr), 0u);
        g_cbWriteBudget = budget;
        EXPECT_EQ(GrammarWrite(grammar, "1", hGio, TRUE), RC_XML_WRITE) << budget << " of " << cbWhole;
        GioDestroy(hGio);
    }
}

TEST(GrammarWriter, AllocationFailuresGiveACode)
{
    GrammarHolder grammar;
    ASSERT_EQ(grammar.Read(Fixture("synthetic/all-kinds.grammar")), 0u);
    int cFailed = 0;
    for (long long n = 0; n < 100000; n += 1 + n / 32) {
        HGIO hGio = nullptr;
        ASSERT_EQ(GioCreateMem(&hGio), 0u);
        ASSERT_EQ(GioOpen(hGio, GIO_WRITE, nullptr), 0u);
        MemorySetFailAfter(n);
        RC rc = GrammarWrite(grammar, "1", hGio, TRUE);
        long long cInjected = MemoryQueryInjectedFailures();
        MemorySetFailAfter(-1);
        GioDestroy(hGio);
        if (cInjected == 0) {
            EXPECT_EQ(rc, 0u);
            break;
        }
        ++cFailed;
        EXPECT_NE(rc, 0u) << "allocation " << n;
    }
    EXPECT_GT(cFailed, 3);
}

// ---- Script documents -------------------------------------------------------------------------

TEST(ScriptWrite, WritesAScriptDocumentThatReadsBack)
{
    HSCRIPT hScript = nullptr;
    ASSERT_EQ(ScriptCreate(&hScript), 0u);
    ASSERT_EQ(ScriptRead(hScript, Str(Fixture("synthetic/script-document.script")), nullptr), 0u);
    ASSERT_EQ(ScriptSetChanged(hScript, TRUE), 0u);
    HGIO hGio = nullptr;
    ASSERT_EQ(GioCreateMem(&hGio), 0u);
    ASSERT_EQ(GioOpen(hGio, GIO_READ | GIO_WRITE, nullptr), 0u);
    ASSERT_EQ(ScriptWrite(hScript, hGio), 0u);
    BOOL bChanged = TRUE;
    ScriptQueryChanged(hScript, &bChanged);
    EXPECT_FALSE(bChanged);
    BYTEBUFFER *pBuffer = nullptr;
    GioQueryMemBufferRef(hGio, &pBuffer);
    std::string text(reinterpret_cast<const char *>(pBuffer->pEntries), pBuffer->cUsedEntries);
    GioDestroy(hGio);
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<script name=\"Count results\" type=\"ProcessResults\" id=\"12\">\n"
                    "    <description>A script document: one script element as the root.</description>\n"
                    "    <source language=\"Python\">count = 0\n\ndef processResult(result):\n    global count\n"
                    "    count += 1\n</source>\n"
                    "</script>\n");
    TempGrammar file(text, "again.script");
    HSCRIPT hAgain = nullptr;
    ASSERT_EQ(ScriptCreate(&hAgain), 0u);
    ASSERT_EQ(ScriptRead(hAgain, Str(file.path()), nullptr), 0u);
    EXPECT_EQ(ScriptCompare(hScript, hAgain), 0);
    ScriptDestroy(hAgain);
    ScriptDestroy(hScript);
    EXPECT_EQ(ScriptWrite(nullptr, hGio), RC_INVALID_PARAMETER);
    EXPECT_EQ(ScriptWriteToXml(nullptr, nullptr), RC_INVALID_PARAMETER);
}

} // namespace
