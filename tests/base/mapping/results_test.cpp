// The results tree: appends, lengths through inline structures, the position
// index and its buckets, cuts, hand-over in creation order, the look-ups by
// element and by name, node lifetime, and a model-based random test that
// mirrors every operation on a plain model of the tree.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "held.h"
#include "mask.h"
#include "mem.h"
#include "ownership_int.h"
#include "results.h"
#include "results_int.h"
#include "structure.h"
#include "structureelement.h"
#include "tracecapture.h"
#include "value.h"
#include "wykstring.h"

namespace {

// Failures are traced; keep the lines out of the test output.
vxtest::TraceCapture g_trace;

HSTRUCTUREELEMENT NewElement(const char *pszName)
{
    HSTRING hName = nullptr;
    EXPECT_EQ(StringCreateFromUtf8String(&hName, nullptr, pszName), 0u);
    HSTRUCTUREELEMENT h = nullptr;
    EXPECT_EQ(StructureElementCreate(&h, ELEMENT_BINARY, hName, TRUE), 0u);
    StringDestroy(hName);
    return h;
}

HVALUE NewNumber(UINT64 n)
{
    HVALUE h = nullptr;
    EXPECT_EQ(ValueCreate(&h), 0u);
    EXPECT_EQ(ValueSetNumberUnsigned(h, n), 0u);
    return h;
}

// A new results tree owned by the test.
struct ResultsHolder : vxtest::Held<HRESULTS> {
    ResultsHolder() { EXPECT_EQ(ResultsCreate(out()), 0u); }
};

FILEPOS LengthBits(HRESULT h)
{
    FILEPOS n = -1;
    EXPECT_EQ(ResultQueryLengthBits(h, &n), 0u);
    return n;
}
FILEPOS StartBits(HRESULT h)
{
    FILEPOS n = -1;
    EXPECT_EQ(ResultQueryStartBits(h, &n), 0u);
    return n;
}
int Count(HRESULTS h)
{
    int c = -1;
    EXPECT_EQ(ResultsQueryResultCount(h, &c), 0u);
    return c;
}
HRESULT Root(HRESULTS h)
{
    HRESULT r = nullptr;
    EXPECT_EQ(ResultsQueryRootResult(h, &r), 0u);
    return r;
}

TEST(Results, NewResultsHoldOnlyTheRoot)
{
    ResultsHolder r;
    EXPECT_EQ(Count(r), 1);
    int c = -1;
    ASSERT_EQ(ResultsQueryCount(r, &c), 0u);
    EXPECT_EQ(c, 0);
    HRESULT hRoot = Root(r);
    ASSERT_NE(hRoot, nullptr);
    HSTRING hName = nullptr;
    EXPECT_EQ(ResultQueryName(hRoot, &hName), 8u);
    int level = -1, type = -1;
    ResultQueryLevel(hRoot, &level);
    ResultQueryType(hRoot, &type);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(type, RESULT_STRUCTURE_START_TYPE);
    HRESULT hFound = nullptr;
    BOOL bFound = FALSE;
    ASSERT_EQ(ResultsQueryResultByPosition(r, 12345, &hFound, nullptr, &bFound), 0u);
    EXPECT_TRUE(bFound);
    EXPECT_EQ(hFound, hRoot);
    // Appending needs an open structure other than... the root is open.
    EXPECT_EQ(ResultsAddStructureEnd(r, 0, nullptr), 11u);
}

TEST(Results, NullHandlesGiveInvalidParameter)
{
    int n = 0;
    EXPECT_EQ(ResultsQueryCount(nullptr, &n), 8u);
    EXPECT_EQ(ResultQueryLevel(nullptr, &n), 8u);
    EXPECT_EQ(ResultDestroy(nullptr), 8u);
    EXPECT_EQ(ResultsCut(nullptr, nullptr), 8u);
    EXPECT_EQ(ResultsAddStructureStart(nullptr, nullptr, 0, 0, nullptr, FALSE, nullptr), 8u);
    EXPECT_EQ(ResultsProcess(nullptr, nullptr, nullptr, TRUE), 8u);
    ResultsHolder r;
    EXPECT_EQ(ResultsProcess(r, nullptr, nullptr, TRUE), 0u);
}

TEST(Results, StructureAndFirstElementShareOneIndexEntry)
{
    ResultsHolder r;
    HSTRUCTUREELEMENT hE = NewElement("a");
    HRESULT hS = nullptr, hA = nullptr, hB = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 16, 0, nullptr, FALSE, &hS), 0u);
    ASSERT_EQ(ResultsAddStructureElement(r, hE, 8, 0, nullptr, &hA), 0u);
    ASSERT_EQ(ResultsAddStructureElement(r, hE, 8, 1, nullptr, &hB), 0u);
    EXPECT_EQ(StartBits(hA), 16);
    EXPECT_EQ(StartBits(hB), 24);
    EXPECT_EQ(Count(r), 3); // root at 0, {structure, a} at 16, b at 24
    HRESULT hFound = nullptr;
    int index = -1;
    BOOL bFound = FALSE;
    ASSERT_EQ(ResultsQueryResultByPosition(r, 16, &hFound, &index, &bFound), 0u);
    EXPECT_EQ(hFound, hA);
    EXPECT_EQ(index, 1);
    // Between two starts: the earlier one.
    ASSERT_EQ(ResultsQueryResultByPosition(r, 20, &hFound, &index, &bFound), 0u);
    EXPECT_EQ(hFound, hA);
    ASSERT_EQ(ResultsQueryResultByPosition(r, 8, &hFound, &index, &bFound), 0u);
    EXPECT_EQ(hFound, Root(r));
    EXPECT_EQ(ResultsQueryResultByIndex(r, 2, &hFound), 0u);
    EXPECT_EQ(hFound, hB);
    EXPECT_EQ(ResultsQueryResultByIndex(r, 3, &hFound), 2u);
    EXPECT_EQ(ResultsQueryResultByIndex(r, -1, &hFound), 2u);
    // A structure result is not a child of the others: it holds 16 bits.
    EXPECT_EQ(LengthBits(hS), 16);
    StructureElementDestroy(hE);
}

// A structure and its first child at the structure's start cost the index
// nothing beyond the structure's own entry, whatever the child is, and the
// entry gives the child, alone or among more results at that start, until
// each goes again.
TEST(Results, AStructureAndItsFirstChildNeedNoBucket)
{
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind == 0 ? "element" : kind == 1 ? "structure" : "end");
        ResultsHolder r;
        HRESULT hS = nullptr, hChild = nullptr, hThird = nullptr, hFound = nullptr;
        ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 16, 0, nullptr, FALSE, &hS), 0u);
        // The record blocks have room and the results name nothing new: only
        // the index could cost more.
        const UINT64 cbBefore = ResultsQueryMemoryUsage(r);
        if (kind == 0) {
            ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, &hChild), 0u);
        } else if (kind == 1) {
            ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 16, 0, nullptr, FALSE, &hChild), 0u);
        } else {
            ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 16, 0, nullptr, FALSE, &hChild), 0u);
            ASSERT_EQ(ResultsAddStructureEnd(r, 16 + 8, &hThird), 0u);
            ASSERT_NE(hThird, nullptr); // the gap of the empty inner structure
        }
        if (kind != 2)
            EXPECT_EQ(ResultsQueryMemoryUsage(r), cbBefore);
        EXPECT_EQ(Count(r), 2); // root at 0, the rest at 16
        ASSERT_EQ(ResultsQueryResultByPosition(r, 16, &hFound, nullptr, nullptr), 0u);
        EXPECT_EQ(hFound, kind == 2 ? hThird : hChild);
        if (kind == 1) {
            // A third result at the start: its first element.
            ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, &hThird), 0u);
            EXPECT_EQ(Count(r), 2);
            ASSERT_EQ(ResultsQueryResultByPosition(r, 16, &hFound, nullptr, nullptr), 0u);
            EXPECT_EQ(hFound, hThird);
        }
        if (hThird != nullptr) {
            ASSERT_EQ(ResultsCut(r, hThird), 0u);
            ASSERT_EQ(ResultsQueryResultByPosition(r, 16, &hFound, nullptr, nullptr), 0u);
            EXPECT_EQ(hFound, hChild);
        }
        ASSERT_EQ(ResultsCut(r, hChild), 0u);
        ASSERT_EQ(ResultsQueryResultByPosition(r, 16, &hFound, nullptr, nullptr), 0u);
        EXPECT_EQ(hFound, hS);
        // (A bucket's place stays for the next one.)
        if (kind == 0)
            EXPECT_EQ(ResultsQueryMemoryUsage(r), cbBefore);
        ASSERT_EQ(ResultsCut(r, hS), 0u);
        EXPECT_EQ(Count(r), 1);
        // Appended again, the pair forms again.
        ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 16, 0, nullptr, FALSE, &hS), 0u);
        ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, &hChild), 0u);
        ASSERT_EQ(ResultsQueryResultByPosition(r, 16, &hFound, nullptr, nullptr), 0u);
        EXPECT_EQ(hFound, hChild);
    }
}

// The index names results by their place in the record blocks: every
// result of a tree that spans small and page-mapped blocks, records given
// back and taken again included, is found by its position and its index.
TEST(Results, EveryResultIsFoundInEveryBlock)
{
    ResultsHolder r;
    std::vector<HRESULT> elements;
    auto append = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (i % 25 == 0) {
                if (i > 0)
                    ASSERT_EQ(ResultsAddStructureEnd(r, 0, nullptr), 0u);
                ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, i / 25, nullptr, TRUE, nullptr), 0u);
            }
            HRESULT h = nullptr;
            ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, &h), 0u);
            elements.push_back(h);
        }
        ASSERT_EQ(ResultsAddStructureEnd(r, 0, nullptr), 0u);
    };
    auto check = [&] {
        int cChecked = 0;
        for (size_t k = 0; k < elements.size(); ++k) {
            HRESULT h = elements[k];
            HRESULT hFound = nullptr;
            int index = -1;
            ASSERT_EQ(ResultsQueryResultByPosition(r, StartBits(h), &hFound, &index, nullptr), 0u);
            ASSERT_EQ(hFound, h) << "result " << k;
            ASSERT_EQ(ResultsQueryResultByIndex(r, index, &hFound), 0u);
            ASSERT_EQ(hFound, h) << "result " << k;
            ++cChecked;
        }
        // Each structure shares its first element's entry (the first one
        // the root's too).
        EXPECT_EQ(Count(r), cChecked);
    };
    const int kCount = 400000; // more than the small blocks hold
    append(kCount);
    int cFree = 0, cBlocks = 0;
    ResultsQueryRecordPool(r, &cFree, &cBlocks);
    EXPECT_GT(cBlocks, 32);
    check();
    // Cut back to a third: the records given back are taken again.
    HRESULT hParent = nullptr;
    ASSERT_EQ(ResultQueryParent(elements[kCount / 3], &hParent, nullptr), 0u);
    ASSERT_EQ(ResultsCut(r, hParent), 0u);
    elements.resize(kCount / 3 / 25 * 25);
    check();
    append(kCount / 2);
    check();
}

TEST(Results, NothingBeforeTheFirstStartIsFound)
{
    ResultsHolder r;
    ASSERT_EQ(ResultsCut(r, Root(r)), 0u);
    EXPECT_EQ(Root(r), nullptr);
    HRESULT hFound = reinterpret_cast<HRESULT>(0x1);
    int index = 7;
    BOOL bFound = TRUE;
    ASSERT_EQ(ResultsQueryResultByPosition(r, 3, &hFound, &index, &bFound), 0u);
    EXPECT_FALSE(bFound);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(hFound, reinterpret_cast<HRESULT>(0x1));
    EXPECT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, nullptr), 11u);
    EXPECT_EQ(ResultsAddStructureElementMask(r, nullptr, nullptr), 11u);
}

TEST(Results, ClosingAddsAnEndResultOnlyBehindTheContent)
{
    ResultsHolder r;
    HRESULT hS = nullptr, hEnd = reinterpret_cast<HRESULT>(0x1);
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, 0, nullptr, TRUE, &hS), 0u);
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 80, 0, nullptr, nullptr), 0u);
    ASSERT_EQ(ResultsAddStructureEnd(r, 80, &hEnd), 0u);
    EXPECT_EQ(hEnd, nullptr);
    EXPECT_EQ(LengthBits(hS), 80);

    // A fixed length of 16 bytes over 10 bytes of content.
    HRESULT hT = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, 1, nullptr, TRUE, &hT), 0u);
    EXPECT_EQ(StartBits(hT), 80);
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 80, 0, nullptr, nullptr), 0u);
    ASSERT_EQ(ResultsAddStructureEnd(r, 80 + 128, &hEnd), 0u);
    ASSERT_NE(hEnd, nullptr);
    int type = 0;
    ResultQueryType(hEnd, &type);
    EXPECT_EQ(type, RESULT_STRUCTURE_END_TYPE);
    EXPECT_EQ(StartBits(hEnd), 160);
    EXPECT_EQ(LengthBits(hEnd), 48);
    EXPECT_EQ(LengthBits(hT), 128);
    EXPECT_EQ(ResultLengthOf(hT), 80); // the content alone
    // The gap of an inline structure counts for its parent (the root).
    EXPECT_EQ(LengthBits(Root(r)), 208);
    // Cutting the end result gives the gap back.
    ASSERT_EQ(ResultsCut(r, hEnd), 0u);
    EXPECT_EQ(LengthBits(hT), 80);
    EXPECT_EQ(LengthBits(Root(r)), 160);
}

TEST(Results, LengthsFlowUpThroughInlineStructuresOnly)
{
    ResultsHolder r;
    HRESULT hOuter = nullptr, hInline = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, 0, nullptr, TRUE, &hOuter), 0u);
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, nullptr), 0u);
    HRESULT hNonInline = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 800, 0, nullptr, FALSE, &hNonInline), 0u);
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, 0, nullptr, TRUE, &hInline), 0u);
    EXPECT_EQ(StartBits(hInline), 800); // "here": the end of the non-inline structure's content
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 24, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(LengthBits(hInline), 24);
    EXPECT_EQ(LengthBits(hNonInline), 24);
    EXPECT_EQ(LengthBits(hOuter), 8);
    EXPECT_EQ(LengthBits(Root(r)), 8);
    // Cutting the inline structure restores every ancestor.
    ASSERT_EQ(ResultsCut(r, hInline), 0u);
    EXPECT_EQ(LengthBits(hNonInline), 0);
    EXPECT_EQ(LengthBits(hOuter), 8);
    // The non-inline structure is still open: the next element goes there.
    HRESULT hE = nullptr;
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 4, 0, nullptr, &hE), 0u);
    EXPECT_EQ(StartBits(hE), 800);
    EXPECT_EQ(LengthBits(hNonInline), 4);
}

// A run of records (inline structures, each holding an inline structure)
// inside a non-inline structure: every structure's length is right after
// each single append, after an element at a gap, after an inline
// structure's end with a gap, and after cutting back into a closed inline
// structure and appending again.
TEST(Results, StructureLengthsAreRightAfterEveryAppendOfARun)
{
    ResultsHolder r;
    HSTRUCTUREELEMENT hField = NewElement("f");
    HRESULT hFile = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 16, 0, nullptr, FALSE, &hFile), 0u);
    FILEPOS fileLength = 0;
    FILEPOS here = 16;
    HRESULT hRecord = nullptr, hInner = nullptr, hInnerSecond = nullptr;
    FILEPOS recordLength = 0, innerLength = 0;
    auto check = [&](const char *pszWhen, int record) {
        EXPECT_EQ(LengthBits(hInner), innerLength) << pszWhen << " record " << record;
        EXPECT_EQ(LengthBits(hRecord), recordLength) << pszWhen << " record " << record;
        EXPECT_EQ(LengthBits(hFile), fileLength) << pszWhen << " record " << record;
        EXPECT_EQ(LengthBits(Root(r)), 0) << pszWhen << " record " << record;
    };
    for (int record = 0; record < 3; ++record) {
        ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, record, nullptr, TRUE, &hRecord), 0u);
        recordLength = 0;
        VALUE_NUMBER n = {VALUE_TYPE_UNSIGNED, 7, 8};
        HRESULT h = nullptr;
        ASSERT_EQ(ResultsAddElementNumberAt(r, hField, here, 8, 0, &n, &h), 0u);
        here += 8, recordLength += 8, fileLength += 8;
        ASSERT_EQ(ResultsAddInlineStructureStartAt(r, nullptr, here, 0, nullptr, &hInner), 0u);
        innerLength = 0;
        check("inner start", record);
        n.cValidBits = 16;
        ASSERT_EQ(ResultsAddElementNumberAt(r, hField, here, 16, 0, &n, &h), 0u);
        here += 16, innerLength += 16, recordLength += 16, fileLength += 16;
        check("number", record);
        // Four bits no result covers, then a text.
        RESULT_TEXT_VIEW view = {nullptr, ENCODING_ISO_8859_1, "abc", 3};
        ASSERT_EQ(ResultsAddElementTextAt(r, hField, here + 4, 24, 0, &view, &hInnerSecond), 0u);
        here += 28, innerLength += 28, recordLength += 28, fileLength += 28;
        check("text at a gap", record);
        // Within what the inner structure holds: nothing grows.
        ASSERT_EQ(ResultsAddStructureElementAt(r, hField, here - 8, 4, 0, nullptr, &h), 0u);
        check("element within", record);
        ASSERT_EQ(ResultsAddStructureEnd(r, here + 12, &h), 0u);
        here += 12, recordLength += 12, fileLength += 12;
        innerLength += 12; // the gap counts in the structure's own length
        check("inner end", record);
        ASSERT_EQ(ResultsAddStructureElement(r, hField, 32, 0, nullptr, &h), 0u);
        here += 32, recordLength += 32, fileLength += 32;
        check("element after the inner structure", record);
        if (record == 2) {
            // Back into the closed inner structure: its text and what
            // followed go, the record stays open.
            ASSERT_EQ(ResultsCut(r, hInnerSecond), 0u);
            innerLength = 16, recordLength = 8 + 16, fileLength = 2 * 96 + 24;
            check("cut", record);
            ASSERT_EQ(ResultsAddStructureElement(r, hField, 40, 0, nullptr, &h), 0u);
            EXPECT_EQ(StartBits(h), 16 + 2 * 96 + 24);
            recordLength += 40, fileLength += 40;
            check("append after the cut", record);
        }
        ASSERT_EQ(ResultsAddStructureEnd(r, 0, nullptr), 0u);
    }
    EXPECT_EQ(LengthBits(hFile), 2 * 96 + 64);
    StructureElementDestroy(hField);
}

TEST(Results, InlineStartHereInsideAStructureHolding16Bits)
{
    ResultsHolder r;
    HRESULT hS = nullptr, hT = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 40, 0, nullptr, FALSE, &hS), 0u);
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 16, 0, nullptr, nullptr), 0u);
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, 0, nullptr, TRUE, &hT), 0u);
    EXPECT_EQ(StartBits(hT), 56);
}

// Results far into a file or longer than a node's own word holds: every
// start and length comes back exactly, as do the structure lengths they add
// to, and a cut takes away exactly what the append added.
TEST(Results, StartsAndLengthsOfAnyWidthComeBackExactly)
{
    constexpr FILEPOS kWideStart = FILEPOS{1} << 44;
    constexpr FILEPOS kWideLength = FILEPOS{1} << 20;
    struct Case {
        const char *what;
        FILEPOS start;
        FILEPOS length;
    };
    const Case cases[] = {
        {"nothing", 0, 0},
        {"the longest the node holds", 8, kWideLength - 2},
        {"one bit longer", 8, kWideLength - 1},
        {"a 1 MiB blob", 16, FILEPOS{8} << 20},
        {"the farthest start the node holds", kWideStart - 1, 32},
        {"one bit farther", kWideStart, 32},
        {"far and long", FILEPOS{5} << 50, FILEPOS{3} << 40},
        {"a length a script made negative", 40, -8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResultsHolder r;
        HRESULT hS = nullptr, hE = nullptr, hAfter = nullptr, hEnd = nullptr;
        ASSERT_EQ(ResultsAddStructureStart(r, nullptr, c.start, 0, nullptr, FALSE, &hS), 0u);
        ASSERT_EQ(ResultsAddStructureElement(r, nullptr, c.length, 0, nullptr, &hE), 0u);
        EXPECT_EQ(StartBits(hE), c.start);
        EXPECT_EQ(LengthBits(hE), c.length);
        ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 1, nullptr, &hAfter), 0u);
        EXPECT_EQ(StartBits(hAfter), c.start + c.length);
        EXPECT_EQ(LengthBits(hS), c.length + 8);
        // Closed behind its content: the gap is as wide as the element.
        ASSERT_EQ(ResultsAddStructureEnd(r, c.start + 2 * c.length + 16, &hEnd), 0u);
        if (c.length > 8) {
            ASSERT_NE(hEnd, nullptr);
            EXPECT_EQ(StartBits(hEnd), c.start + c.length + 8);
            EXPECT_EQ(LengthBits(hEnd), c.length + 8);
            EXPECT_EQ(LengthBits(hS), 2 * c.length + 16);
        }
        // Found by its position, and gone from there once cut.
        HRESULT hFound = nullptr;
        ASSERT_EQ(ResultsQueryResultByPosition(r, c.start + c.length, &hFound, nullptr, nullptr), 0u);
        if (c.length > 0)
            EXPECT_EQ(hFound, hAfter);
        ASSERT_EQ(ResultsCut(r, hE), 0u);
        EXPECT_EQ(LengthBits(hS), 0);
        EXPECT_EQ(StartBits(hS), c.start);
    }
}

TEST(Results, ByteLengthsRoundUp)
{
    struct Case {
        FILEPOS bits;
        FILEPOS bytes;
    } cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {17, 3}, {64, 8}};
    for (const Case &c : cases) {
        ResultsHolder r;
        HRESULT h = nullptr;
        ASSERT_EQ(ResultsAddStructureElement(r, nullptr, c.bits, 0, nullptr, &h), 0u);
        FILEPOS n = -1;
        ASSERT_EQ(ResultQueryLength(h, &n), 0u);
        EXPECT_EQ(n, c.bytes) << c.bits << " bits";
    }
}

TEST(Results, MasksHangUnderTheNewestElement)
{
    ResultsHolder r;
    HMASK hMask = nullptr;
    ASSERT_EQ(MaskCreate(&hMask), 0u);
    EXPECT_EQ(ResultsAddStructureElementMask(r, hMask, nullptr), 9u); // the root is no element
    HRESULT hS = nullptr, hE = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, 0, nullptr, TRUE, &hS), 0u);
    EXPECT_EQ(ResultsAddStructureElementMask(r, hMask, nullptr), 9u); // a structure is no element
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, &hE), 0u);
    HVALUE hV1 = NewNumber(0xA0), hV2 = NewNumber(5);
    ASSERT_EQ(ResultsAddStructureElementMask(r, hMask, hV1), 0u);
    ASSERT_EQ(ResultsAddStructureElementMask(r, hMask, hV2), 0u);
    int c = 0;
    ResultQueryChildCount(hE, &c);
    ASSERT_EQ(c, 2);
    HRESULT hM = nullptr;
    ResultQueryChildByIndex(hE, 1, &hM);
    HVALUE hV = nullptr;
    ResultQueryValue(hM, &hV);
    EXPECT_EQ(hV, hV2);
    EXPECT_EQ(StartBits(hM), 0);
    EXPECT_EQ(LengthBits(hM), 0);
    HMASK hGot = nullptr;
    EXPECT_EQ(ResultQueryMask(hM, &hGot), 0u);
    EXPECT_EQ(hGot, hMask);
    EXPECT_EQ(ResultQueryMask(hE, &hGot), 9u);
    // The element keeps its length; masks take none.
    EXPECT_EQ(LengthBits(hE), 8);
    // Masks have no position: the index still holds root/structure/element at 0.
    EXPECT_EQ(Count(r), 1);
    HRESULT hFound = nullptr;
    ResultsQueryResultByPosition(r, 0, &hFound, nullptr, nullptr);
    EXPECT_EQ(hFound, hE);
    int level = 0;
    ResultQueryLevel(hM, &level);
    EXPECT_EQ(level, 3);
    ValueDestroy(hV1);
    ValueDestroy(hV2);
    MaskDestroy(hMask);
}

TEST(Results, ResultStackListsTheAncestorsBelowTheRoot)
{
    ResultsHolder r;
    HRESULT hA = nullptr, hB = nullptr, hE = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, 0, nullptr, TRUE, &hA), 0u);
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, nullptr), 0u);
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, 0, nullptr, TRUE, &hB), 0u);
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, nullptr), 0u);
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, &hE), 0u);
    GROWARRAY results, indexes;
    GrowArrayInit(&results, sizeof(HRESULT), 0, nullptr);
    GrowArrayInit(&indexes, sizeof(int), 0, nullptr);
    ASSERT_EQ(ResultsQueryResultStack(r, 17, &results, &indexes), 0u);
    ASSERT_EQ(results.cUsedEntries, 3);
    EXPECT_EQ(*static_cast<HRESULT *>(GrowArrayEntry(&results, 0)), hA);
    EXPECT_EQ(*static_cast<HRESULT *>(GrowArrayEntry(&results, 1)), hB);
    EXPECT_EQ(*static_cast<HRESULT *>(GrowArrayEntry(&results, 2)), hE);
    EXPECT_EQ(*static_cast<int *>(GrowArrayEntry(&indexes, 0)), 0);
    EXPECT_EQ(*static_cast<int *>(GrowArrayEntry(&indexes, 1)), 1);
    EXPECT_EQ(*static_cast<int *>(GrowArrayEntry(&indexes, 2)), 1);
    // Past everything: the last result; at the root's own place nothing.
    ASSERT_EQ(ResultsCut(r, nullptr), 0u);
    ASSERT_EQ(ResultsQueryResultStack(r, 17, &results, &indexes), 0u);
    EXPECT_EQ(results.cUsedEntries, 0);
    EXPECT_EQ(indexes.cUsedEntries, 0);
    GrowArrayClear(&results, FALSE);
    GrowArrayClear(&indexes, FALSE);
}

TEST(Results, CutNullLeavesTheOpenRoot)
{
    ResultsHolder r;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, i, nullptr, TRUE, nullptr), 0u);
        ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, nullptr), 0u);
    }
    ASSERT_EQ(ResultsCut(r, nullptr), 0u);
    EXPECT_EQ(Count(r), 1);
    EXPECT_EQ(LengthBits(Root(r)), 0);
    HRESULT hPrev = nullptr;
    BOOL bFound = FALSE;
    ASSERT_EQ(ResultsQueryPrev(r, nullptr, &hPrev, &bFound), 0u);
    EXPECT_EQ(hPrev, Root(r));
    // The root is the open structure again.
    HRESULT hE = nullptr;
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, &hE), 0u);
    int level = 0;
    ResultQueryLevel(hE, &level);
    EXPECT_EQ(level, 1);
}

TEST(Results, IterationOnlyFlag)
{
    ResultsHolder r;
    HRESULT hA = nullptr, hB = nullptr, hC = nullptr;
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, &hA), 0u);
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, &hB), 0u);
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 1, nullptr, &hC), 0u);
    int it = -1;
    BOOL bOnly = FALSE;
    ResultQueryIteration(hA, &it, &bOnly);
    EXPECT_TRUE(bOnly);
    ResultQueryIteration(hB, &it, &bOnly);
    EXPECT_FALSE(bOnly); // followed by iteration 1
    ResultQueryIteration(hC, &it, &bOnly);
    EXPECT_EQ(it, 1);
    EXPECT_FALSE(bOnly);
}

struct Recorder {
    std::vector<HRESULT> seen;
    int failAt = -1;
    static RC Consume(HRESULT h, void *p)
    {
        auto *self = static_cast<Recorder *>(p);
        if (self->failAt >= 0 && static_cast<int>(self->seen.size()) == self->failAt) {
            self->failAt = -1;
            return 17;
        }
        self->seen.push_back(h);
        return 0;
    }
};

TEST(Results, ForcedHandOverGivesEverythingThenNull)
{
    ResultsHolder r;
    Recorder rec;
    ASSERT_EQ(ResultsProcess(r, Recorder::Consume, &rec, TRUE), 0u);
    EXPECT_TRUE(rec.seen.empty()); // no children: not even the closing call
    HRESULT hS = nullptr, hE = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, 0, nullptr, TRUE, &hS), 0u);
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, &hE), 0u);
    ASSERT_EQ(ResultsProcess(r, Recorder::Consume, &rec, TRUE), 0u);
    std::vector<HRESULT> expected = {Root(r), hS, hE, nullptr};
    EXPECT_EQ(rec.seen, expected);
    rec.seen.clear();
    ASSERT_EQ(ResultsProcess(r, Recorder::Consume, &rec, TRUE), 0u);
    EXPECT_EQ(rec.seen, expected);
}

TEST(Results, UnforcedHandOverWaitsForOneHundredTopLevelResults)
{
    ResultsHolder r;
    Recorder rec;
    for (int i = 0; i < 99; ++i)
        ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, i, nullptr, nullptr), 0u);
    ASSERT_EQ(ResultsProcess(r, Recorder::Consume, &rec, FALSE), 0u);
    EXPECT_TRUE(rec.seen.empty());
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 99, nullptr, nullptr), 0u);
    ASSERT_EQ(ResultsProcess(r, Recorder::Consume, &rec, FALSE), 0u);
    EXPECT_EQ(rec.seen.size(), 101u); // the root and the 100
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 100, nullptr, nullptr), 0u);
    ASSERT_EQ(ResultsProcess(r, Recorder::Consume, &rec, FALSE), 0u);
    EXPECT_EQ(rec.seen.size(), 102u); // only the new one
    ASSERT_EQ(rec.seen.back() != nullptr, true);
}

TEST(Results, ConsumerFailureStopsThePass)
{
    ResultsHolder r;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, i, nullptr, nullptr), 0u);
    Recorder rec;
    rec.failAt = 2;
    // Forced: the closing call still comes and its code is returned.
    EXPECT_EQ(ResultsProcess(r, Recorder::Consume, &rec, TRUE), 0u);
    ASSERT_EQ(rec.seen.size(), 3u);
    EXPECT_EQ(rec.seen.back(), nullptr);
    // The forced pass reset the cursor: everything again.
    rec.seen.clear();
    ASSERT_EQ(ResultsProcess(r, Recorder::Consume, &rec, TRUE), 0u);
    EXPECT_EQ(rec.seen.size(), 6u);
}

TEST(Results, CutMovesTheCursorToTheNewestRemainingResult)
{
    ResultsHolder r;
    std::vector<HRESULT> elements(120);
    for (int i = 0; i < 120; ++i)
        ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, i, nullptr, &elements[i]), 0u);
    Recorder rec;
    ASSERT_EQ(ResultsProcess(r, Recorder::Consume, &rec, FALSE), 0u);
    ASSERT_EQ(rec.seen.size(), 121u);
    ASSERT_EQ(ResultsCut(r, elements[110]), 0u);
    HRESULT hNew = nullptr;
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 7, nullptr, &hNew), 0u);
    rec.seen.clear();
    ASSERT_EQ(ResultsProcess(r, Recorder::Consume, &rec, FALSE), 0u);
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0], hNew);
}

TEST(Results, LookupByElementFollowsAppendsAndCuts)
{
    ResultsHolder r;
    HSTRUCTUREELEMENT hCount = NewElement("count");
    HSTRUCTUREELEMENT hOther = NewElement("count"); // same name, another element
    HRESULT hFound = reinterpret_cast<HRESULT>(0x1);
    ASSERT_EQ(ResultsQueryResultByElement(r, hCount, &hFound), 0u);
    EXPECT_EQ(hFound, nullptr);
    HRESULT h1 = nullptr, h2 = nullptr, h3 = nullptr;
    ASSERT_EQ(ResultsAddStructureElement(r, hCount, 8, 0, nullptr, &h1), 0u);
    ASSERT_EQ(ResultsAddStructureElement(r, hOther, 8, 0, nullptr, &h2), 0u);
    ASSERT_EQ(ResultsQueryResultByElement(r, hCount, &hFound), 0u);
    EXPECT_EQ(hFound, h1);
    ASSERT_EQ(ResultsAddStructureElement(r, hCount, 8, 1, nullptr, &h3), 0u);
    ASSERT_EQ(ResultsQueryResultByElement(r, hCount, &hFound), 0u);
    EXPECT_EQ(hFound, h3);
    // By name: the newest of either element.
    ASSERT_EQ(ResultsFindNewestElementResultByName(r, "count", 5, &hFound), 0u);
    EXPECT_EQ(hFound, h3);
    ASSERT_EQ(ResultsCut(r, h3), 0u);
    ASSERT_EQ(ResultsQueryResultByElement(r, hCount, &hFound), 0u);
    EXPECT_EQ(hFound, h1);
    ASSERT_EQ(ResultsFindNewestElementResultByName(r, "count", 5, &hFound), 0u);
    EXPECT_EQ(hFound, h2);
    ASSERT_EQ(ResultsFindNewestElementResultByName(r, "coun", 4, &hFound), 0u);
    EXPECT_EQ(hFound, nullptr);
    StructureElementDestroy(hCount);
    StructureElementDestroy(hOther);
}

// A look-up started while results are being appended (a name or an element
// asked for the first time after others are already followed) follows the
// results appended after it as well, for elements seen before and after.
TEST(Results, LookupsStartedDuringARunFollowLaterAppends)
{
    ResultsHolder r;
    HSTRUCTUREELEMENT hA = NewElement("a");
    HSTRUCTUREELEMENT hB = NewElement("b");
    HSTRUCTUREELEMENT hC = NewElement("c");
    HRESULT hFound = nullptr;
    ASSERT_EQ(ResultsFindNewestElementResultByName(r, "a", 1, &hFound), 0u);
    for (int pass = 0; pass < 3; ++pass) {
        HRESULT hNewA = nullptr, hNewB = nullptr;
        ASSERT_EQ(ResultsAddStructureElement(r, hA, 8, pass, nullptr, &hNewA), 0u);
        ASSERT_EQ(ResultsAddStructureElement(r, hB, 8, pass, nullptr, &hNewB), 0u);
        ASSERT_EQ(ResultsFindNewestElementResultByName(r, "a", 1, &hFound), 0u);
        EXPECT_EQ(hFound, hNewA) << pass;
        if (pass == 0) {
            // "b" and the element b start being followed now.
            ASSERT_EQ(ResultsFindNewestElementResultByName(r, "b", 1, &hFound), 0u);
            EXPECT_EQ(hFound, hNewB);
            ASSERT_EQ(ResultsQueryResultByElement(r, hB, &hFound), 0u);
            EXPECT_EQ(hFound, hNewB);
        } else {
            ASSERT_EQ(ResultsFindNewestElementResultByName(r, "b", 1, &hFound), 0u);
            EXPECT_EQ(hFound, hNewB) << pass;
            ASSERT_EQ(ResultsQueryResultByElement(r, hB, &hFound), 0u);
            EXPECT_EQ(hFound, hNewB) << pass;
        }
        // An element first appended after the others are followed.
        HRESULT hNewC = nullptr;
        ASSERT_EQ(ResultsAddStructureElement(r, hC, 8, pass, nullptr, &hNewC), 0u);
        if (pass == 1) {
            ASSERT_EQ(ResultsQueryResultByElement(r, hC, &hFound), 0u);
            EXPECT_EQ(hFound, hNewC);
        }
        if (pass == 2) {
            ASSERT_EQ(ResultsQueryResultByElement(r, hC, &hFound), 0u);
            EXPECT_EQ(hFound, hNewC);
            ASSERT_EQ(ResultsFindNewestElementResultByName(r, "c", 1, &hFound), 0u);
            EXPECT_EQ(hFound, hNewC);
        }
    }
    StructureElementDestroy(hA);
    StructureElementDestroy(hB);
    StructureElementDestroy(hC);
}

// Iterations of a structure as a run appends them: the same elements, as
// a rule in the same order, sometimes in another (an optional element left
// out, a switch taking another branch).  Every node names the element it
// was appended with, the look-ups by element and by name find the newest
// of each, and the position index finds each node where it starts, also
// after a cut takes the newest iterations away.
TEST(Results, IterationsInChangingOrderNameTheirOwnElements)
{
    ResultsHolder r;
    const char *const names[] = {"a", "b", "c", "b"}; // two elements named "b"
    HSTRUCTUREELEMENT aElements[4] = {};
    for (int e = 0; e < 4; ++e)
        aElements[e] = NewElement(names[e]);
    HRESULT hFound = nullptr;
    // The look-ups exist from the start: appends keep them.
    ASSERT_EQ(ResultsFindNewestElementResultByName(r, "b", 1, &hFound), 0u);
    ASSERT_EQ(ResultsQueryResultByElement(r, aElements[2], &hFound), 0u);
    const std::vector<std::vector<int>> orders = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 2, 3}, {3, 1, 0, 2},
                                                  {0, 1, 2, 3}, {2},          {2, 2, 0}, {0, 1, 2, 3}};
    struct Appended {
        HRESULT h;
        int element;
        FILEPOS start;
    };
    std::vector<Appended> appended;
    FILEPOS at = 0;
    auto appendIterations = [&](size_t from) {
        for (size_t k = from; k < orders.size(); ++k) {
            ASSERT_EQ(ResultsAddStructureStart(r, nullptr, at, static_cast<int>(k), nullptr, FALSE, nullptr), 0u);
            for (int e : orders[k]) {
                HRESULT h = nullptr;
                ASSERT_EQ(ResultsAddStructureElement(r, aElements[e], 8, static_cast<int>(k), nullptr, &h), 0u);
                appended.push_back({h, e, at});
                at += 8;
                int newestOfName = -1, newestOfElement = -1;
                for (size_t i = 0; i < appended.size(); ++i) {
                    if (std::string(names[appended[i].element]) == names[e])
                        newestOfName = static_cast<int>(i);
                    if (appended[i].element == 2)
                        newestOfElement = static_cast<int>(i);
                }
                ASSERT_EQ(ResultsFindNewestElementResultByName(r, names[e], 1, &hFound), 0u);
                EXPECT_EQ(hFound, appended[newestOfName].h);
                ASSERT_EQ(ResultsQueryResultByElement(r, aElements[2], &hFound), 0u);
                EXPECT_EQ(hFound, newestOfElement < 0 ? nullptr : appended[newestOfElement].h);
            }
            at += 16; // a gap closes each iteration
            ASSERT_EQ(ResultsAddStructureEnd(r, at, nullptr), 0u);
        }
    };
    auto check = [&] {
        for (const Appended &a : appended) {
            HSTRUCTUREELEMENT hElement = nullptr;
            ASSERT_EQ(ResultQueryStructureElement(a.h, &hElement, nullptr, nullptr), 0u);
            EXPECT_EQ(hElement, aElements[a.element]);
            HRESULT hAt = nullptr;
            BOOL bFound = FALSE;
            ASSERT_EQ(ResultsQueryResultByPosition(r, a.start, &hAt, nullptr, &bFound), 0u);
            EXPECT_EQ(hAt, a.h);
        }
    };
    appendIterations(0);
    check();
    // Cut back to the fourth iteration and append the rest again.
    HRESULT hFourth = ResultChildOf(Root(r), 3);
    at = StartBits(hFourth);
    size_t cKept = 0;
    for (size_t k = 0; k < 3; ++k)
        cKept += orders[k].size();
    ASSERT_EQ(ResultsCut(r, hFourth), 0u);
    appended.resize(cKept);
    appendIterations(3);
    check();
    for (HSTRUCTUREELEMENT h : aElements)
        StructureElementDestroy(h);
}

TEST(Results, LookupByElementFindsStructuresItEmbeds)
{
    ResultsHolder r;
    HSTRUCTUREELEMENT hElement = nullptr;
    ASSERT_EQ(StructureElementCreateStructure(&hElement, nullptr), 0u);
    HSTRUCTURE hStructure = nullptr;
    ASSERT_EQ(StructureElementStructureQueryStructure(hElement, &hStructure), 0u);
    HSTRUCTUREELEMENT hReferencing = nullptr;
    ASSERT_EQ(StructureQueryReferencingElement(hStructure, &hReferencing), 0u);
    ASSERT_EQ(hReferencing, hElement);
    HRESULT hS = nullptr, hFound = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(r, hStructure, 0, 0, nullptr, TRUE, &hS), 0u);
    ASSERT_EQ(ResultsQueryResultByElement(r, hElement, &hFound), 0u);
    EXPECT_EQ(hFound, hS);
    HRESULT hS2 = nullptr;
    ASSERT_EQ(ResultsAddStructureEnd(r, 0, nullptr), 0u);
    ASSERT_EQ(ResultsAddStructureStart(r, hStructure, 0, 1, nullptr, TRUE, &hS2), 0u);
    ASSERT_EQ(ResultsQueryResultByElement(r, hElement, &hFound), 0u);
    EXPECT_EQ(hFound, hS2);
    HSTRUCTURE hGot = nullptr;
    int it = -1;
    ASSERT_EQ(ResultQueryStructure(hS2, &hGot, &it), 0u);
    EXPECT_EQ(hGot, hStructure);
    EXPECT_EQ(it, 1);
    // A structure result holds no element.
    HSTRUCTUREELEMENT hNone = reinterpret_cast<HSTRUCTUREELEMENT>(0x1);
    ASSERT_EQ(ResultQueryStructureElement(hS2, &hNone, nullptr, nullptr), 0u);
    EXPECT_EQ(hNone, nullptr);
    ASSERT_EQ(ResultsCut(r, nullptr), 0u);
    StructureElementDestroy(hElement);
}

TEST(Results, OwnNameWinsOverTheStructureName)
{
    ResultsHolder r;
    HSTRUCTURE hStructure = nullptr;
    ASSERT_EQ(StructureCreate(&hStructure, nullptr), 0u);
    HSTRING hStructName = nullptr, hOwn = nullptr;
    StringCreateFromUtf8String(&hStructName, nullptr, "Record");
    StringCreateFromUtf8String(&hOwn, nullptr, "entry");
    ASSERT_EQ(StructureSetName(hStructure, hStructName), 0u);
    HRESULT hA = nullptr, hB = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(r, hStructure, 0, 0, nullptr, TRUE, &hA), 0u);
    ASSERT_EQ(ResultsAddStructureEnd(r, 0, nullptr), 0u);
    ASSERT_EQ(ResultsAddStructureStart(r, hStructure, 0, 0, hOwn, TRUE, &hB), 0u);
    HSTRING hName = nullptr;
    ASSERT_EQ(ResultQueryName(hA, &hName), 0u);
    EXPECT_STREQ(StringGetUtf8String(hName), "Record");
    ASSERT_EQ(ResultQueryName(hB, &hName), 0u);
    EXPECT_STREQ(StringGetUtf8String(hName), "entry");
    StringDestroy(hStructName);
    StringDestroy(hOwn);
    ASSERT_EQ(ResultsCut(r, nullptr), 0u);
    StructureDestroy(hStructure);
}

struct WrapperLog {
    std::vector<void *> released;
    static RC Release(void *p)
    {
        s_pLog->released.push_back(p);
        return 0;
    }
    static WrapperLog *s_pLog;
};
WrapperLog *WrapperLog::s_pLog = nullptr;

TEST(Results, NodesHeldOutsideOutliveTheirCutAndTheResults)
{
    WrapperLog log;
    WrapperLog::s_pLog = &log;
    HRESULTS hResults = nullptr;
    ASSERT_EQ(ResultsCreate(&hResults), 0u);
    HSTRUCTUREELEMENT hE = NewElement("x");
    HVALUE hV = NewNumber(3);
    HRESULT hA = nullptr, hB = nullptr;
    ASSERT_EQ(ResultsAddStructureElement(hResults, hE, 8, 0, hV, &hA), 0u);
    ASSERT_EQ(ResultsAddStructureElement(hResults, hE, 8, 1, hV, &hB), 0u);
    int marker = 0;
    ASSERT_EQ(ResultSetWrapper(hA, &marker, WrapperLog::Release), 0u);
    HRESULT hHeld = nullptr;
    ASSERT_EQ(ResultCreateReference(&hHeld, hA), 0u);
    ASSERT_EQ(ResultsCut(hResults, hA), 0u);
    EXPECT_TRUE(log.released.empty());
    // Still answers, out of the tree.
    FILEPOS n = 0;
    ASSERT_EQ(ResultQueryLengthBits(hHeld, &n), 0u);
    EXPECT_EQ(n, 8);
    HRESULTS hOwner = nullptr;
    ASSERT_EQ(ResultQueryResults(hHeld, &hOwner), 0u);
    EXPECT_EQ(hOwner, hResults);
    HRESULT hPrev = nullptr;
    BOOL bFound = TRUE;
    ASSERT_EQ(ResultsQueryPrev(hResults, hHeld, &hPrev, &bFound), 0u);
    EXPECT_FALSE(bFound);
    HRESULT hParent = hB;
    int index = -1;
    ASSERT_EQ(ResultQueryParent(hHeld, &hParent, &index), 0u);
    EXPECT_EQ(hParent, nullptr);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(ResultsCut(hResults, hHeld), 8u); // no longer in the tree
    ASSERT_EQ(ResultsDestroy(hResults), 0u);
    ASSERT_EQ(ResultDestroy(hHeld), 0u); // frees the node and then the Results
    ASSERT_EQ(log.released.size(), 1u);
    EXPECT_EQ(log.released[0], &marker);
    ValueDestroy(hV);
    StructureElementDestroy(hE);
}

// The tree holds what its nodes name (one reference per object, not per
// node): the caller may drop its own references at once, cuts leave the
// objects alone, and the tree gives them back when it goes (the sanitizer
// build catches a reference kept or given back twice).
TEST(Results, TheTreeKeepsWhatItsNodesNameUntilItGoes)
{
    HSTRUCTURE hS = nullptr;
    ASSERT_EQ(StructureCreate(&hS, nullptr), 0u);
    HSTRUCTUREELEMENT hE = NewElement("kept");
    HRESULTS hResults = nullptr;
    ASSERT_EQ(ResultsCreate(&hResults), 0u);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(ResultsAddStructureStart(hResults, hS, FILEPOS{k} * 1000 * 8, k, nullptr, FALSE, nullptr), 0u);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(ResultsAddStructureElement(hResults, hE, 8, i, nullptr, nullptr), 0u);
        ASSERT_EQ(ResultsAddStructureEnd(hResults, (FILEPOS{k} * 1000 + 400) * 8, nullptr), 0u);
    }
    StructureElementDestroy(hE);
    StructureDestroy(hS);
    HRESULT hSecond = ResultChildOf(Root(hResults), 1);
    HRESULT hHeld = nullptr;
    ASSERT_EQ(ResultCreateReference(&hHeld, ResultChildOf(hSecond, 299)), 0u);
    ASSERT_EQ(ResultsCut(hResults, hSecond), 0u);
    HRESULT hFirst = ResultChildOf(Root(hResults), 0);
    for (HRESULT h : {ResultChildOf(hFirst, 0), ResultChildOf(hFirst, 299), hHeld}) {
        HSTRING hName = nullptr;
        ASSERT_EQ(ResultQueryName(h, &hName), 0u);
        const char *psz = nullptr;
        StringQueryUTF8String(hName, &psz);
        EXPECT_STREQ(psz, "kept");
    }
    HSTRUCTURE hNamed = nullptr;
    int iteration = -1;
    ASSERT_EQ(ResultTypeOf(ResultChildOf(hFirst, 300)), RESULT_STRUCTURE_END_TYPE);
    ASSERT_EQ(ResultQueryStructure(ResultChildOf(hFirst, 300), &hNamed, &iteration), 0u);
    EXPECT_EQ(hNamed, hS);
    ASSERT_EQ(ResultsDestroy(hResults), 0u);
    ASSERT_EQ(ResultDestroy(hHeld), 0u);
}

TEST(Results, ReleasingTheTreesOwnReferenceCutsTheNode)
{
    ResultsHolder r;
    HRESULT hA = nullptr, hB = nullptr;
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, &hA), 0u);
    ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, &hB), 0u);
    ASSERT_EQ(ResultDestroy(hA), 0u);
    EXPECT_EQ(Count(r), 1);
    EXPECT_EQ(LengthBits(Root(r)), 0);
}

TEST(Results, BlocksGoOnceOnlyTheRootIsLeft)
{
    ResultsHolder r;
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, i, nullptr, nullptr), 0u);
    int cFree = 0, cBlocks = 0;
    ResultsQueryRecordPool(r, &cFree, &cBlocks);
    EXPECT_EQ(cBlocks, 3);
    HRESULT hRoot = Root(r);
    HRESULT hFirst = nullptr;
    ResultQueryChildByIndex(hRoot, 0, &hFirst);
    HRESULT h1000 = nullptr;
    ResultQueryChildByIndex(hRoot, 1000, &h1000);
    ASSERT_EQ(ResultsCut(r, h1000), 0u);
    ResultsQueryRecordPool(r, &cFree, &cBlocks);
    EXPECT_EQ(cBlocks, 3); // freed records are kept for reuse
    EXPECT_EQ(cFree, 3 * 1024 - 1000);
    ASSERT_EQ(ResultsCut(r, nullptr), 0u);
    ResultsQueryRecordPool(r, &cFree, &cBlocks);
    EXPECT_EQ(cBlocks, 0);
    EXPECT_EQ(cFree, 0);
}

// ---- A whole tree dropped at once ---------------------------------------------

// What a tree's nodes hold outside their records: Values (of elements, of
// masks, and made on request from a number the node held), own names of
// structures, long texts, child lists of their own.  Every Value carries a
// wrapper whose destroy callback logs it, so a Value whose reference the
// tree never gives back is missed.
struct HoldingTree {
    std::vector<int> gone; // the Values' numbers, in the order they went
    int cValues = 0;
    int cRootWrapperReleases = 0;

    static RC ValueGone(void *p)
    {
        auto *pEntry = static_cast<std::pair<HoldingTree *, int> *>(p);
        pEntry->first->gone.push_back(pEntry->second);
        return 0;
    }
    static RC RootWrapperRelease(void *p)
    {
        ++static_cast<HoldingTree *>(p)->cRootWrapperReleases;
        return 0;
    }
    std::vector<std::unique_ptr<std::pair<HoldingTree *, int>>> tags;

    // Watches the Value (a reference the tree holds or borrows).
    void Watch(HVALUE hValue)
    {
        tags.push_back(std::make_unique<std::pair<HoldingTree *, int>>(this, cValues++));
        EXPECT_EQ(ValueSetWrapper(hValue, tags.back().get(), ValueGone), 0u);
    }
    HVALUE NewWatched(UINT64 n)
    {
        HVALUE h = NewNumber(n);
        Watch(h);
        return h;
    }

    void Build(HRESULTS r, HSTRUCTUREELEMENT hE, HMASK hM)
    {
        // Past the small record blocks into page-mapped ones, with a
        // structure whose children need an array of their own.
        constexpr int kRecords = 6000;
        FILEPOS at = 0;
        const std::string longText = "a text longer than the node holds";
        for (int k = 0; k < kRecords; ++k) {
            HSTRING hName = nullptr;
            ASSERT_EQ(StringCreateFromUtf8String(&hName, nullptr, ("record " + std::to_string(k)).c_str()), 0u);
            ASSERT_EQ(ResultsAddStructureStart(r, nullptr, at, k, hName, FALSE, nullptr), 0u);
            StringDestroy(hName);
            HVALUE hV = NewWatched(k);
            ASSERT_EQ(ResultsAddStructureElement(r, hE, 8, 0, hV, nullptr), 0u);
            ValueDestroy(hV);
            HVALUE hMaskValue = NewWatched(k);
            ASSERT_EQ(ResultsAddStructureElementMask(r, hM, hMaskValue), 0u);
            ValueDestroy(hMaskValue);
            VALUE_NUMBER number = {VALUE_TYPE_UNSIGNED, static_cast<UINT64>(k), 16};
            HRESULT hNumber = nullptr;
            ASSERT_EQ(ResultsAddElementNumberAt(r, hE, at + 8, 16, 1, &number, &hNumber), 0u);
            if (k % 3 == 0) {
                HVALUE hMade = nullptr;
                ASSERT_EQ(ResultQueryValueObject(hNumber, &hMade), 0u);
                Watch(hMade);
            }
            RESULT_TEXT_VIEW text = {nullptr, ENCODING_ISO_8859_1, longText.data(),
                                     static_cast<int32_t>(longText.size())};
            HRESULT hText = nullptr;
            ASSERT_EQ(ResultsAddElementTextAt(r, hE, at + 24, FILEPOS{8} * 33, 2, &text, &hText), 0u);
            const int cMore = k == kRecords / 2 ? 300 : 0;
            for (int i = 0; i < cMore; ++i) {
                HVALUE hMoreValue = NewWatched(i);
                ASSERT_EQ(ResultsAddStructureElement(r, hE, 8, 3 + i, hMoreValue, nullptr), 0u);
                ValueDestroy(hMoreValue);
            }
            at += FILEPOS{8} * (1 + 2 + 33 + cMore) + 40;
            ASSERT_EQ(ResultsAddStructureEnd(r, at, nullptr), 0u);
        }
    }
};

// What is left of a tree dropped one of three ways, and of its memory.
struct DropOutcome {
    std::vector<int> gone;
    int cValues;
    int cRootWrapperReleases;
    UINT64 cbUsage;
    int cFree, cBlocks, cCount, cRootChildren;
    FILEPOS rootLength;
    size_t cbRecycled;
};

enum class DropWay { Destroy, CutToTheRoot, CutTheRoot };

// Drops the tree the given way; r is NULL after ResultsDestroy.
void DropTree(HRESULTS &r, DropWay way)
{
    switch (way) {
    case DropWay::Destroy:
        EXPECT_EQ(ResultsDestroy(r), 0u);
        r = nullptr;
        break;
    case DropWay::CutToTheRoot:
        EXPECT_EQ(ResultsCut(r, nullptr), 0u);
        break;
    case DropWay::CutTheRoot:
        EXPECT_EQ(ResultsCut(r, Root(r)), 0u);
        break;
    }
}

// The tree dropped whole, or with a wrapper to release on the root (which
// keeps every drop on the way that takes the nodes out one by one, newest
// first).
DropOutcome DropHoldingTree(DropWay way, bool bWrapperOnTheRoot)
{
    vx::ReleaseRecycledPages();
    HoldingTree tree;
    HSTRUCTUREELEMENT hE = NewElement("held");
    HMASK hM = nullptr;
    EXPECT_EQ(MaskCreate(&hM), 0u);
    HRESULTS r = nullptr;
    EXPECT_EQ(ResultsCreate(&r), 0u);
    tree.Build(r, hE, hM);
    // A wrapper without a release does not count.
    EXPECT_EQ(ResultSetWrapper(Root(r), &tree, bWrapperOnTheRoot ? HoldingTree::RootWrapperRelease : nullptr), 0u);
    DropOutcome o = {};
    DropTree(r, way);
    o.gone = tree.gone;
    o.cValues = tree.cValues;
    o.cRootWrapperReleases = tree.cRootWrapperReleases;
    if (r != nullptr) {
        o.cbUsage = ResultsQueryMemoryUsage(r);
        ResultsQueryRecordPool(r, &o.cFree, &o.cBlocks);
        o.cCount = Count(r);
        if (HRESULT hRoot = Root(r); hRoot != nullptr) {
            o.cRootChildren = ResultChildCountOf(hRoot);
            o.rootLength = LengthBits(hRoot);
            // The tree takes a new run where the old one began.
            HRESULT hNew = nullptr, hAt = nullptr;
            EXPECT_EQ(ResultsAddStructureElement(r, hE, 8, 0, nullptr, &hNew), 0u);
            BOOL bFound = FALSE;
            EXPECT_EQ(ResultsQueryResultByPosition(r, 0, &hAt, nullptr, &bFound), 0u);
            EXPECT_EQ(hAt, hNew);
            HRESULT hNewest = nullptr;
            EXPECT_EQ(ResultsFindNewestElementResultByName(r, "held", 4, &hNewest), 0u);
            EXPECT_EQ(hNewest, hNew);
        }
        EXPECT_EQ(ResultsDestroy(r), 0u);
    }
    o.cbRecycled = vx::QueryRecycledPages();
    vx::ReleaseRecycledPages();
    MaskDestroy(hM);
    StructureElementDestroy(hE);
    return o;
}

// A tree that only its own thread can reach goes whole, in one pass over
// its nodes; every Value its nodes held goes with it, and what is left (of
// the tree after a cut, of the memory after either) is what taking the
// nodes out one by one leaves.
TEST(Results, ATreeDroppedWholeReleasesWhatEveryNodeHeld)
{
    const struct {
        const char *what;
        DropWay way;
    } cases[] = {
        {"ResultsDestroy", DropWay::Destroy},
        {"a cut back to the root", DropWay::CutToTheRoot},
        {"a cut of the root", DropWay::CutTheRoot},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const DropOutcome whole = DropHoldingTree(c.way, false);
        const DropOutcome oneByOne = DropHoldingTree(c.way, true);
        ASSERT_GT(whole.cValues, 12000);
        ASSERT_EQ(whole.cValues, oneByOne.cValues);
        // Each Value went once: in creation order when the tree went whole,
        // newest first when its nodes went one by one.
        ASSERT_EQ(static_cast<int>(whole.gone.size()), whole.cValues);
        ASSERT_EQ(static_cast<int>(oneByOne.gone.size()), whole.cValues);
        EXPECT_TRUE(std::is_sorted(whole.gone.begin(), whole.gone.end()));
        EXPECT_TRUE(std::is_sorted(oneByOne.gone.rbegin(), oneByOne.gone.rend()));
        EXPECT_EQ(oneByOne.cRootWrapperReleases, c.way == DropWay::CutToTheRoot ? 0 : 1);
        EXPECT_EQ(whole.cbUsage, oneByOne.cbUsage);
        EXPECT_EQ(whole.cFree, oneByOne.cFree);
        EXPECT_EQ(whole.cBlocks, oneByOne.cBlocks);
        EXPECT_EQ(whole.cCount, oneByOne.cCount);
        EXPECT_EQ(whole.cRootChildren, oneByOne.cRootChildren);
        EXPECT_EQ(whole.rootLength, oneByOne.rootLength);
        EXPECT_GE(whole.cbRecycled, size_t{2} << 20) << "the page-mapped blocks come back";
        EXPECT_EQ(whole.cbRecycled, oneByOne.cbRecycled);
    }
}

// A node that lives outside the tree (made apart from it, or cut while
// held) keeps the tree's blocks: the tree then goes node by node, and the
// node stays usable until its holder lets it go.
TEST(Results, ANodeOutsideTheTreeOutlivesTheResults)
{
    for (bool bCutWhileHeld : {false, true}) {
        SCOPED_TRACE(bCutWhileHeld ? "cut while held" : "made apart");
        HRESULTS hResults = nullptr;
        ASSERT_EQ(ResultsCreate(&hResults), 0u);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(ResultsAddStructureElement(hResults, nullptr, 8, i, nullptr, nullptr), 0u);
        HRESULT hOutside = nullptr;
        if (bCutWhileHeld) {
            HRESULT hLast = ResultChildOf(Root(hResults), 1999);
            ASSERT_EQ(ResultCreateReference(&hOutside, hLast), 0u);
            ASSERT_EQ(ResultsCut(hResults, hLast), 0u);
        } else {
            ASSERT_EQ(ResultCreate(&hOutside, hResults, RESULT_STRUCTURE_ELEMENT_TYPE), 0u);
        }
        HVALUE hV = NewNumber(7);
        ASSERT_EQ(ResultSetValue(hOutside, hV), 0u);
        ValueDestroy(hV);
        ASSERT_EQ(ResultsDestroy(hResults), 0u);
        HRESULTS hOwner = nullptr;
        ASSERT_EQ(ResultQueryResults(hOutside, &hOwner), 0u);
        EXPECT_EQ(hOwner, hResults);
        HVALUE hHeld = nullptr;
        ASSERT_EQ(ResultQueryValue(hOutside, &hHeld), 0u);
        UINT64 n = 0;
        ASSERT_EQ(ValueQueryNumberUnsigned(hHeld, &n), 0u);
        EXPECT_EQ(n, 7u);
        ASSERT_EQ(ResultDestroy(hOutside), 0u);
    }
}

// A child list grows from the record blocks to the heap and on to mapped
// pages (as the position index does); through every move the children keep
// their order, their parent and their place in the index.
TEST(Results, LongChildListsKeepTheirOrderThroughEveryMove)
{
    ResultsHolder r;
    HRESULT hS = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, 0, nullptr, FALSE, &hS), 0u);
    constexpr int kChildren = 200000; // 1.6 MB of child pointers
    for (int i = 0; i < kChildren; ++i)
        ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, i, nullptr, nullptr), 0u);
    auto check = [&](int cExpected) {
        ASSERT_EQ(ResultChildCountOf(hS), cExpected);
        for (int i = 0; i < cExpected; ++i) {
            HRESULT c = ResultChildOf(hS, i);
            ASSERT_EQ(c->iteration, i % kChildren);
            ASSERT_EQ(c->indexInParent, i);
            ASSERT_EQ(ResultParentOf(c), hS);
        }
        HRESULT hAt = nullptr;
        BOOL bFound = FALSE;
        ASSERT_EQ(ResultsQueryResultByPosition(r, FILEPOS{cExpected - 1} * 8, &hAt, nullptr, &bFound), 0u);
        EXPECT_EQ(hAt, ResultChildOf(hS, cExpected - 1));
    };
    check(kChildren);
    ASSERT_EQ(ResultsCut(r, ResultChildOf(hS, 150000)), 0u);
    check(150000);
    for (int i = 150000; i < kChildren + 10; ++i)
        ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, i % kChildren, nullptr, nullptr), 0u);
    check(kChildren + 10);
    EXPECT_EQ(Count(r), kChildren + 10); // the root, the structure and its first element share an entry
    ASSERT_EQ(ResultsCut(r, nullptr), 0u);
    int cFree = -1, cBlocks = -1;
    ResultsQueryRecordPool(r, &cFree, &cBlocks);
    EXPECT_EQ(cBlocks, 0);
    EXPECT_EQ(cFree, 0);
}

// Structures take their side records and child lists from the record
// blocks; what a cut gives back serves the next structures alike, so a
// tree cut and mapped again needs no further block.
TEST(Results, CutStructuresLeaveRoomForTheirLikes)
{
    ResultsHolder r;
    auto addRecords = [&](int kFirst, int kEnd) {
        for (int k = kFirst; k < kEnd; ++k) {
            ASSERT_EQ(ResultsAddStructureStart(r, nullptr, FILEPOS{k} * 25 * 8, k, nullptr, TRUE, nullptr), 0u);
            for (int i = 0; i < 25; ++i)
                ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, 0, nullptr, nullptr), 0u);
            ASSERT_EQ(ResultsAddStructureEnd(r, 0, nullptr), 0u);
        }
    };
    addRecords(0, 4000);
    int cFree = 0, cBlocks = 0;
    ResultsQueryRecordPool(r, &cFree, &cBlocks);
    HRESULT hHalf = ResultChildOf(Root(r), 2000);
    EXPECT_EQ(StartBits(hHalf), 2000 * 25 * 8);
    ASSERT_EQ(ResultsCut(r, hHalf), 0u);
    addRecords(2000, 4000);
    int cFreeAgain = 0, cBlocksAgain = 0;
    ResultsQueryRecordPool(r, &cFreeAgain, &cBlocksAgain);
    EXPECT_EQ(cBlocksAgain, cBlocks);
    EXPECT_EQ(cFreeAgain, cFree);
    EXPECT_EQ(ResultChildCountOf(Root(r)), 4000);
    EXPECT_EQ(LengthBits(Root(r)), 4000 * 25 * 8);
    for (int k = 0; k < 4000; k += 333) {
        HRESULT hRecord = ResultChildOf(Root(r), k);
        ASSERT_EQ(ResultChildCountOf(hRecord), 25);
        EXPECT_EQ(StartBits(ResultChildOf(hRecord, 24)), (k * 25 + 24) * 8);
    }
}

// A big tree's page-mapped record blocks outlive it in the process's store
// of recycled blocks, and the next tree of its size takes them back instead
// of fresh pages; the records it makes there hold its own values, not what
// the tree before left in those bytes.
TEST(Results, TheNextTreeTakesTheBlocksABigTreeLeft)
{
    vx::ReleaseRecycledPages();
    // Past the small blocks: record blocks of 2 and 4 MiB, and the root's
    // child list of 131,072 entries (1 MiB) in pages.
    constexpr int kElements = 100000;
    auto build = [&](HRESULTS r, int shift) {
        for (int i = 0; i < kElements; ++i)
            ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8 + shift, i + shift, nullptr, nullptr), 0u);
    };
    {
        ResultsHolder r;
        build(r, 0);
    }
    // The blocks, the 8 MiB block kept ready for the next one, the child list.
    const size_t cbKept = vx::QueryRecycledPages();
    EXPECT_EQ(cbKept, size_t{15} << 20);
    {
        ResultsHolder r;
        build(r, 1);
        EXPECT_EQ(vx::QueryRecycledPages(), 0u);
        ASSERT_EQ(ResultChildCountOf(Root(r)), kElements);
        for (int i = 0; i < kElements; ++i) {
            HRESULT h = ResultChildOf(Root(r), i);
            ASSERT_EQ(h->iteration, i + 1);
            ASSERT_EQ(StartBits(h), FILEPOS{i} * 9);
            ASSERT_EQ(ResultChildCountOf(h), 0);
            ASSERT_EQ(ResultParentOf(h), Root(r));
        }
        EXPECT_EQ(LengthBits(Root(r)), FILEPOS{kElements} * 9);
    }
    EXPECT_EQ(vx::QueryRecycledPages(), cbKept);
    vx::ReleaseRecycledPages();
    EXPECT_EQ(vx::QueryRecycledPages(), 0u);
}

// ---- The next block faulted in ahead ---------------------------------------------

// Appends elements, one byte each from *pNext on, until the record pool
// holds cBlocks blocks.
void AppendUntilBlocks(HRESULTS r, int cBlocks, int *pNext)
{
    for (;;) {
        int cFree = 0, cHave = 0;
        ResultsQueryRecordPool(r, &cFree, &cHave);
        if (cHave >= cBlocks)
            return;
        ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, *pNext, nullptr, nullptr), 0u);
        ++*pNext;
    }
}

void *SpareOf(HRESULTS r, size_t *pcb = nullptr)
{
    void *pv = nullptr;
    size_t cb = 0;
    ResultsQuerySpareBlock(r, &pv, &cb);
    if (pcb != nullptr)
        *pcb = cb;
    return pv;
}

// Whether every page of the block is resident.
bool AllResident(void *pv, size_t cb)
{
    const size_t cbPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((cb + cbPage - 1) / cbPage);
    if (mincore(pv, cb, resident.data()) != 0)
        return false;
    return std::all_of(resident.begin(), resident.end(), [](unsigned char c) { return (c & 1) != 0; });
}

bool KernelPopulatesPages()
{
    void *pv = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const bool bPopulates = madvise(pv, 4096, MADV_POPULATE_WRITE) == 0;
    munmap(pv, 4096);
    return bPopulates;
}

// A small tree (the heap blocks alone) gets no spare block and hands
// nothing to the prefault thread.
TEST(ResultsSpareBlock, ASmallTreeHasNone)
{
    size_t cHanded = 0;
    (void)vx::QueryPrefaultWorker(&cHanded, nullptr);
    ResultsHolder r;
    int next = 0;
    AppendUntilBlocks(r, 32, &next);
    EXPECT_EQ(SpareOf(r), nullptr);
    size_t cHandedAfter = 0;
    (void)vx::QueryPrefaultWorker(&cHandedAfter, nullptr);
    EXPECT_EQ(cHandedAfter, cHanded);
}

// From the first paged block on, the tree holds the next block ready, of
// the size the pool will want, its pages made present by the prefault
// thread before the walk writes a byte there; the next new block is that
// block, and a new spare follows it.
TEST(ResultsSpareBlock, TheNextBlockComesWithItsPagesPresent)
{
    if (!KernelPopulatesPages())
        GTEST_SKIP() << "the kernel cannot populate pages";
    vx::ReleaseRecycledPages();
    {
        ResultsHolder r;
        int next = 0;
        AppendUntilBlocks(r, 33, &next);
        size_t cb = 0;
        void *pSpare = SpareOf(r, &cb);
        ASSERT_NE(pSpare, nullptr);
        EXPECT_EQ(cb, size_t{4} << 20);
        EXPECT_TRUE(vx::QueryPrefaultWorker(nullptr, nullptr));
        vx::PrefaultWaitFor(pSpare);
        EXPECT_TRUE(AllResident(pSpare, cb));

        AppendUntilBlocks(r, 34, &next);
        HRESULT hNewest = ResultChildOf(Root(r), next - 1);
        EXPECT_GE(reinterpret_cast<char *>(hNewest), static_cast<char *>(pSpare));
        EXPECT_LT(reinterpret_cast<char *>(hNewest), static_cast<char *>(pSpare) + cb);
        size_t cbNext = 0;
        EXPECT_NE(SpareOf(r, &cbNext), nullptr);
        EXPECT_EQ(cbNext, size_t{8} << 20);
        // What was written into the faulted-in block reads back.
        ASSERT_EQ(ResultChildCountOf(Root(r)), next);
        for (int i = 0; i < next; ++i)
            ASSERT_EQ(StartBits(ResultChildOf(Root(r), i)), FILEPOS{i} * 8);
    }
    vx::ReleaseRecycledPages();
}

// The spare goes with the blocks, however the tree goes, recycled like
// them, also while the prefault thread still has it queued or is
// populating it (under the thread sanitizer this shows a race, if any).
TEST(ResultsSpareBlock, GoesWithTheTreeAtOnce)
{
    for (DropWay way : {DropWay::Destroy, DropWay::CutToTheRoot, DropWay::CutTheRoot}) {
        for (int round = 0; round < 8; ++round) {
            // Fresh pages each round: the thread has most of the work ahead
            // of it when the tree goes.
            vx::ReleaseRecycledPages();
            HRESULTS r = nullptr;
            ASSERT_EQ(ResultsCreate(&r), 0u);
            int next = 0;
            AppendUntilBlocks(r, 33, &next);
            ASSERT_NE(SpareOf(r), nullptr);
            DropTree(r, way);
            if (r != nullptr) {
                EXPECT_EQ(SpareOf(r), nullptr);
                int cFree = -1, cBlocks = -1;
                ResultsQueryRecordPool(r, &cFree, &cBlocks);
                EXPECT_EQ(cBlocks, 0);
            }
            // The 2 MiB block and the 4 MiB spare, both kept for the next tree.
            EXPECT_EQ(vx::QueryRecycledPages(), size_t{6} << 20) << static_cast<int>(way) << " " << round;
            if (way == DropWay::CutToTheRoot) {
                // The tree grows again from small blocks and gets a spare anew.
                next = 0;
                AppendUntilBlocks(r, 33, &next);
                EXPECT_NE(SpareOf(r), nullptr);
            }
            if (r != nullptr)
                EXPECT_EQ(ResultsDestroy(r), 0u);
        }
    }
    vx::ReleaseRecycledPages();
}

// A spare that cannot be had leaves the append that wanted it as it would
// be without one: it succeeds or reports the lack of memory, the tree stays
// whole, and the appends after it go on.
TEST(ResultsSpareBlock, FailingItsAllocationLeavesTheTreeWhole)
{
    vx::ReleaseRecycledPages();
    for (long long failAfter = 0; failAfter < 6; ++failAfter) {
        ResultsHolder r;
        int next = 0;
        AppendUntilBlocks(r, 32, &next);
        int cFree = 0, cBlocks = 0;
        // Up to the append that takes the first paged block.
        for (;;) {
            ResultsQueryRecordPool(r, &cFree, &cBlocks);
            if (cFree == 0)
                break;
            ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, next, nullptr, nullptr), 0u);
            ++next;
        }
        MemorySetFailAfter(failAfter);
        const RC rc = ResultsAddStructureElement(r, nullptr, 8, next, nullptr, nullptr);
        MemorySetFailAfter(-1);
        ASSERT_TRUE(rc == RC_SUCCESS || rc == RC_OUT_OF_MEMORY) << rc;
        if (rc == RC_SUCCESS)
            ++next;
        AppendUntilBlocks(r, 35, &next);
        ASSERT_EQ(ResultChildCountOf(Root(r)), next) << failAfter;
        for (int i = 0; i < next; ++i)
            ASSERT_EQ(StartBits(ResultChildOf(Root(r), i)), FILEPOS{i} * 8) << failAfter;
        EXPECT_EQ(LengthBits(Root(r)), FILEPOS{next} * 8);
    }
    vx::ReleaseRecycledPages();
}

// A structure's elements follow one another in the record blocks and are
// kept as a run without a child array; the first child that does not follow
// (a nested structure's, a cut one held from outside) turns the run into an
// array.  In every form the children keep their order, their parent and
// their place, and a cut gives the run back.
TEST(Results, ChildrenThatFollowOneAnotherNeedNoArray)
{
    ResultsHolder r;
    HRESULT hS = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, 0, nullptr, FALSE, &hS), 0u);
    std::vector<HRESULT> expected;
    auto addElements = [&](int c) {
        for (int i = 0; i < c; ++i) {
            HRESULT h = nullptr;
            ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, int(expected.size()), nullptr, &h), 0u);
            expected.push_back(h);
        }
    };
    auto check = [&]() {
        ASSERT_EQ(ResultChildCountOf(hS), int(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            HRESULT c = ResultChildOf(hS, int(i));
            ASSERT_EQ(c, expected[i]);
            HRESULT hParent = nullptr;
            int index = -1;
            ASSERT_EQ(ResultQueryParent(c, &hParent, &index), 0u);
            ASSERT_EQ(hParent, hS);
            ASSERT_EQ(index, int(i));
            HRESULT hChild = nullptr;
            ASSERT_EQ(ResultQueryChildByIndex(hS, int(i), &hChild), 0u);
            ASSERT_EQ(hChild, c);
            if (i > 0 && ResultChildCountOf(expected[i - 1]) == 0)
                ASSERT_EQ(ResultNextInOrder(expected[i - 1]), c);
        }
    };
    addElements(10);
    check();
    EXPECT_EQ(ResultAuxOf(hS)->cAllocChildren, RESULT_CHILDREN_RUN);
    // A nested structure and its elements, then one more element of hS.
    HRESULT hT = nullptr;
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, 0, nullptr, TRUE, &hT), 0u);
    expected.push_back(hT);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(ResultsAddStructureElement(r, nullptr, 8, i, nullptr, nullptr), 0u);
    ASSERT_EQ(ResultAuxOf(hT)->cAllocChildren, RESULT_CHILDREN_RUN);
    ASSERT_EQ(ResultsAddStructureEnd(r, 0, nullptr), 0u);
    EXPECT_EQ(ResultNextInOrder(expected[9]), hT);
    addElements(5);
    check();
    EXPECT_GT(ResultAuxOf(hS)->cAllocChildren, 0);
    EXPECT_EQ(LengthBits(hS), (10 + 3 + 5) * 8);
    // Cut back into the first run: the array stays and takes new children.
    ASSERT_EQ(ResultsCut(r, expected[10]), 0u);
    expected.resize(10);
    check();
    addElements(4);
    check();
    // A new structure: a run again, until its last child is cut while held
    // from outside and another is appended in its place.
    ASSERT_EQ(ResultsAddStructureEnd(r, 0, nullptr), 0u);
    ASSERT_EQ(ResultsAddStructureStart(r, nullptr, 0, 1, nullptr, FALSE, &hS), 0u);
    expected.clear();
    addElements(6);
    check();
    ASSERT_EQ(ResultAuxOf(hS)->cAllocChildren, RESULT_CHILDREN_RUN);
    HRESULT hHeld = nullptr;
    ASSERT_EQ(ResultCreateReference(&hHeld, expected.back()), 0u);
    ASSERT_EQ(ResultsCut(r, expected.back()), 0u);
    expected.pop_back();
    check();
    addElements(2);
    check();
    EXPECT_GT(ResultAuxOf(hS)->cAllocChildren, 0);
    EXPECT_EQ(LengthBits(hS), 7 * 8);
    ASSERT_EQ(ResultDestroy(hHeld), 0u);
    ASSERT_EQ(ResultsCut(r, nullptr), 0u);
    int cFree = -1, cBlocks = -1;
    ResultsQueryRecordPool(r, &cFree, &cBlocks);
    EXPECT_EQ(cBlocks, 0);
}

// What a structure's length must be: its elements, and its inline
// structures with their gaps.
FILEPOS ContentLength(HRESULT h)
{
    FILEPOS sum = 0;
    for (int i = 0; i < ResultChildCountOf(h); ++i) {
        HRESULT c = ResultChildOf(h, i);
        if (ResultTypeOf(c) == RESULT_STRUCTURE_ELEMENT_TYPE)
            sum += ResultLengthOf(c);
        else if (ResultTypeOf(c) == RESULT_STRUCTURE_START_TYPE && (c->packed & RESULT_FLAG_INLINE) != 0)
            sum += ContentLength(c) + ResultGapOf(c);
    }
    return sum;
}

TEST(Results, FailingAllocationsLeaveAConsistentTree)
{
    HSTRUCTUREELEMENT hE = NewElement("n");
    for (long long failAfter = 0; failAfter < 40; ++failAfter) {
        HRESULTS hResults = nullptr;
        MemorySetFailAfter(failAfter);
        RC rc = ResultsCreate(&hResults);
        std::vector<RC> codes;
        if (rc == RC_SUCCESS) {
            HRESULT hFound = nullptr;
            codes.push_back(ResultsFindNewestElementResultByName(hResults, "n", 1, &hFound));
            codes.push_back(ResultsAddStructureStart(hResults, nullptr, 0, 0, nullptr, TRUE, nullptr));
            for (int i = 0; i < 20; ++i)
                codes.push_back(ResultsAddStructureElement(hResults, hE, 8, i, nullptr, nullptr));
            codes.push_back(ResultsAddStructureStart(hResults, nullptr, 0, 0, nullptr, FALSE, nullptr));
            RC rcEnd = ResultsAddStructureEnd(hResults, 1000, nullptr);
            // Closing finds only the root open when the nested start failed.
            codes.push_back(rcEnd == RC_WRONG_CONTEXT ? RC_OUT_OF_MEMORY : rcEnd);
        }
        MemorySetFailAfter(-1);
        for (RC c : codes)
            EXPECT_TRUE(c == RC_SUCCESS || c == RC_OUT_OF_MEMORY) << c;
        if (hResults == nullptr)
            continue;
        // Whatever got in is consistent: each structure holds what its
        // elements and inline structures add up to.
        for (HRESULT h = Root(hResults); h != nullptr; h = ResultNextInOrder(h)) {
            if (ResultTypeOf(h) == RESULT_STRUCTURE_START_TYPE) {
                EXPECT_EQ(ResultLengthOf(h), ContentLength(h)) << "after " << failAfter;
            }
        }
        HRESULT hFound = nullptr;
        EXPECT_EQ(ResultsFindNewestElementResultByName(hResults, "n", 1, &hFound), 0u);
        ASSERT_EQ(ResultsDestroy(hResults), 0u);
    }
    StructureElementDestroy(hE);
}

// ---- Model-based random test -------------------------------------------------------

struct ModelNode {
    int type;
    int parent;
    FILEPOS start;
    FILEPOS ownLength; // elements and end results
    FILEPOS gap;
    bool isInline;
    int iteration;
    int element; // index into the element pool, -1 for none
    std::vector<int> children;
    HRESULT h;
    FILEPOS leadIn = 0;
};

class Model {
public:
    std::vector<ModelNode> nodes; // creation order
    std::vector<int> open;

    FILEPOS Length(int i) const
    {
        const ModelNode &n = nodes[i];
        if (n.type != RESULT_STRUCTURE_START_TYPE)
            return n.ownLength;
        FILEPOS sum = 0;
        for (int c : n.children) {
            const ModelNode &child = nodes[c];
            if (child.type == RESULT_STRUCTURE_ELEMENT_TYPE)
                sum += child.ownLength + child.leadIn;
            else if (child.type == RESULT_STRUCTURE_START_TYPE && child.isInline)
                sum += Length(c) + child.gap + child.leadIn;
        }
        return sum;
    }
    int Level(int i) const { return nodes[i].parent < 0 ? 0 : Level(nodes[i].parent) + 1; }
    void CutFrom(int i)
    {
        for (int k = static_cast<int>(nodes.size()) - 1; k >= i; --k) {
            ModelNode &n = nodes[k];
            if (n.parent >= 0) {
                nodes[n.parent].children.pop_back();
                if (n.type == RESULT_STRUCTURE_END_TYPE)
                    nodes[n.parent].gap = 0;
            }
            if (!open.empty() && open.back() == k)
                open.pop_back();
        }
        nodes.resize(i);
    }
};

TEST(Results, RandomOperationsMatchAModel)
{
    unsigned seed = std::random_device{}();
    std::printf("RandomOperationsMatchAModel seed %u\n", seed);
    std::mt19937 rng(seed);
    const char *names[] = {"a", "b", "c", "a", "len"};
    std::vector<HSTRUCTUREELEMENT> pool;
    for (const char *n : names)
        pool.push_back(NewElement(n));
    HMASK hMask = nullptr;
    ASSERT_EQ(MaskCreate(&hMask), 0u);

    for (int round = 0; round < 20; ++round) {
        ResultsHolder r;
        Model m;
        m.nodes.push_back({RESULT_STRUCTURE_START_TYPE, -1, 0, 0, 0, false, 0, -1, {}, Root(r)});
        m.open.push_back(0);
        // Ask for names and elements early, so that later appends and cuts are
        // followed incrementally; one name is asked late to test the scan.
        HRESULT hDummy = nullptr;
        ASSERT_EQ(ResultsFindNewestElementResultByName(r, "a", 1, &hDummy), 0u);
        ASSERT_EQ(ResultsQueryResultByElement(r, pool[1], &hDummy), 0u);
        for (int step = 0; step < 300; ++step) {
            int op = static_cast<int>(rng() % 100);
            int parent = m.open.empty() ? -1 : m.open.back();
            if (op < 15 && parent >= 0) {
                bool bInline = rng() % 3 != 0;
                FILEPOS start = bInline && rng() % 2 == 0 ? 0 : static_cast<FILEPOS>(rng() % 400);
                HRESULT h = nullptr;
                ASSERT_EQ(ResultsAddStructureStart(r, nullptr, start, step, nullptr, bInline ? TRUE : FALSE, &h), 0u);
                if (bInline && start == 0)
                    start = m.nodes[parent].start + m.Length(parent);
                int i = static_cast<int>(m.nodes.size());
                m.nodes.push_back({RESULT_STRUCTURE_START_TYPE, parent, start, 0, 0, bInline, step, -1, {}, h});
                m.nodes[parent].children.push_back(i);
                m.open.push_back(i);
            } else if (op < 27) {
                HRESULT h = reinterpret_cast<HRESULT>(0x1);
                if (m.open.size() < 2) {
                    EXPECT_EQ(ResultsAddStructureEnd(r, 5, &h), 11u);
                    continue;
                }
                int s = m.open.back();
                FILEPOS contentEnd = m.nodes[s].start + m.Length(s);
                FILEPOS end = contentEnd + static_cast<FILEPOS>(rng() % 40) - 10;
                ASSERT_EQ(ResultsAddStructureEnd(r, end, &h), 0u);
                m.open.pop_back();
                if (end > contentEnd) {
                    ASSERT_NE(h, nullptr);
                    int i = static_cast<int>(m.nodes.size());
                    m.nodes.push_back(
                        {RESULT_STRUCTURE_END_TYPE, s, contentEnd, end - contentEnd, 0, false, 0, -1, {}, h});
                    m.nodes[s].children.push_back(i);
                    m.nodes[s].gap = end - contentEnd;
                } else {
                    EXPECT_EQ(h, nullptr);
                }
            } else if (op < 60 && parent >= 0) {
                // Elements and inline structures after bits nothing records.
                FILEPOS end = m.nodes[parent].start + m.Length(parent);
                FILEPOS gap = static_cast<FILEPOS>(rng() % 12);
                HRESULT h = nullptr;
                int i = static_cast<int>(m.nodes.size());
                if (rng() % 2 == 0) {
                    int e = static_cast<int>(rng() % pool.size());
                    FILEPOS len = static_cast<FILEPOS>(rng() % 33);
                    ASSERT_EQ(ResultsAddStructureElementAt(r, pool[e], end + gap, len, step, nullptr, &h), 0u);
                    m.nodes.push_back({RESULT_STRUCTURE_ELEMENT_TYPE, parent, end + gap, len, 0, false, step, e, {}, h});
                } else {
                    ASSERT_EQ(ResultsAddInlineStructureStartAt(r, nullptr, end + gap, step, nullptr, &h), 0u);
                    m.nodes.push_back({RESULT_STRUCTURE_START_TYPE, parent, end + gap, 0, 0, true, step, -1, {}, h});
                    m.open.push_back(i);
                }
                m.nodes.back().leadIn = gap;
                m.nodes[parent].children.push_back(i);
            } else if (op < 75 && parent >= 0) {
                int e = static_cast<int>(rng() % pool.size());
                FILEPOS len = static_cast<FILEPOS>(rng() % 33);
                HRESULT h = nullptr;
                ASSERT_EQ(ResultsAddStructureElement(r, pool[e], len, step, nullptr, &h), 0u);
                int i = static_cast<int>(m.nodes.size());
                m.nodes.push_back({RESULT_STRUCTURE_ELEMENT_TYPE, parent, m.nodes[parent].start + m.Length(parent), len,
                                   0, false, step, e, {}, h});
                m.nodes[parent].children.push_back(i);
            } else if (op < 82) {
                int k = static_cast<int>(m.nodes.size()) - 1;
                while (k >= 0 && m.nodes[k].type == RESULT_MASK_TYPE)
                    k = m.nodes[k].parent;
                RC rc = ResultsAddStructureElementMask(r, hMask, nullptr);
                if (m.open.empty()) {
                    EXPECT_EQ(rc, 11u);
                } else if (k < 0 || m.nodes[k].type != RESULT_STRUCTURE_ELEMENT_TYPE) {
                    EXPECT_EQ(rc, 9u);
                } else {
                    ASSERT_EQ(rc, 0u);
                    int i = static_cast<int>(m.nodes.size());
                    HRESULT h = nullptr;
                    ResultQueryChildByIndex(m.nodes[k].h, static_cast<int>(m.nodes[k].children.size()), &h);
                    m.nodes.push_back({RESULT_MASK_TYPE, k, 0, 0, 0, false, 0, -1, {}, h});
                    m.nodes[k].children.push_back(i);
                }
            } else if (op < 90 && m.nodes.size() > 1) {
                int i = 1 + static_cast<int>(rng() % (m.nodes.size() - 1));
                ASSERT_EQ(ResultsCut(r, m.nodes[i].h), 0u);
                m.CutFrom(i);
            } else if (op < 91) {
                ASSERT_EQ(ResultsCut(r, nullptr), 0u);
                m.CutFrom(1);
                m.open = {0};
            } else if (op < 93 && m.nodes.size() > 1) {
                // A late look-up of a name scans what is there.
                HRESULT hFound = nullptr;
                ASSERT_EQ(ResultsFindNewestElementResultByName(r, "len", 3, &hFound), 0u);
            }
            // Compare.
            size_t k = 0;
            for (HRESULT h = Root(r); h != nullptr; h = ResultNextInOrder(h), ++k) {
                ASSERT_LT(k, m.nodes.size()) << "seed " << seed;
                const ModelNode &n = m.nodes[k];
                ASSERT_EQ(h, n.h) << "seed " << seed << " step " << step;
                ASSERT_EQ(ResultTypeOf(h), n.type);
                ASSERT_EQ(StartBits(h), n.start) << "seed " << seed << " step " << step;
                ASSERT_EQ(LengthBits(h), m.Length(static_cast<int>(k)) + n.gap) << "seed " << seed << " step " << step;
                ASSERT_EQ(ResultLevelOf(h), m.Level(static_cast<int>(k)));
                HRESULT hParent = h;
                int index = -1;
                ASSERT_EQ(ResultQueryParent(h, &hParent, &index), 0u);
                if (n.parent < 0) {
                    ASSERT_EQ(hParent, nullptr);
                    ASSERT_EQ(index, 0);
                } else {
                    ASSERT_EQ(hParent, m.nodes[n.parent].h) << "seed " << seed << " step " << step;
                    ASSERT_LT(size_t(index), m.nodes[n.parent].children.size());
                    ASSERT_EQ(m.nodes[n.parent].children[index], int(k)) << "seed " << seed << " step " << step;
                }
                HRESULT hPrev = nullptr;
                BOOL bFound = FALSE;
                ResultsQueryPrev(r, h, &hPrev, &bFound);
                ASSERT_EQ(hPrev, k == 0 ? nullptr : m.nodes[k - 1].h);
            }
            ASSERT_EQ(k, m.nodes.size()) << "seed " << seed;
            HRESULT hNewest = nullptr;
            BOOL bFound = FALSE;
            ResultsQueryPrev(r, nullptr, &hNewest, &bFound);
            ASSERT_EQ(hNewest, m.nodes.back().h);
            // Position index.
            std::map<UINT64, std::vector<int>> byStart;
            for (size_t i = 0; i < m.nodes.size(); ++i)
                if (m.nodes[i].type != RESULT_MASK_TYPE)
                    byStart[static_cast<UINT64>(m.nodes[i].start)].push_back(static_cast<int>(i));
            ASSERT_EQ(Count(r), static_cast<int>(byStart.size()));
            for (int probe = 0; probe < 5; ++probe) {
                FILEPOS pos = static_cast<FILEPOS>(rng() % 600);
                auto it = byStart.upper_bound(static_cast<UINT64>(pos));
                ASSERT_NE(it, byStart.begin());
                --it;
                const std::vector<int> &bucket = it->second;
                int want = bucket.back();
                bool bDone = false;
                for (int t : {RESULT_STRUCTURE_ELEMENT_TYPE, RESULT_STRUCTURE_END_TYPE}) {
                    for (auto b = bucket.rbegin(); b != bucket.rend() && !bDone; ++b) {
                        if (m.nodes[*b].type == t) {
                            want = *b;
                            bDone = true;
                        }
                    }
                }
                HRESULT hFound = nullptr;
                int index = -1;
                ASSERT_EQ(ResultsQueryResultByPosition(r, pos, &hFound, &index, nullptr), 0u);
                ASSERT_EQ(hFound, m.nodes[want].h) << "seed " << seed << " pos " << pos;
                ASSERT_EQ(index, static_cast<int>(std::distance(byStart.begin(), it)));
            }
            // Look-ups by name and element.
            for (const char *name : {"a", "b", "len"}) {
                int want = -1;
                for (size_t i = 0; i < m.nodes.size(); ++i)
                    if (m.nodes[i].element >= 0 && std::string(names[m.nodes[i].element]) == name)
                        want = static_cast<int>(i);
                HRESULT hFound = nullptr;
                ASSERT_EQ(ResultsFindNewestElementResultByName(r, name, std::strlen(name), &hFound), 0u);
                ASSERT_EQ(hFound, want < 0 ? nullptr : m.nodes[want].h) << "seed " << seed << " name " << name;
            }
            for (int e = 0; e < static_cast<int>(pool.size()); ++e) {
                int want = -1;
                for (size_t i = 0; i < m.nodes.size(); ++i)
                    if (m.nodes[i].element == e)
                        want = static_cast<int>(i);
                HRESULT hFound = nullptr;
                ASSERT_EQ(ResultsQueryResultByElement(r, pool[e], &hFound), 0u);
                ASSERT_EQ(hFound, want < 0 ? nullptr : m.nodes[want].h) << "seed " << seed << " element " << e;
            }
        }
    }
    for (HSTRUCTUREELEMENT h : pool)
        StructureElementDestroy(h);
    MaskDestroy(hMask);
}

// A small index holds no spare chunk; once its first chunk is a whole
// one, the next chunk is ready with its pages present before the first
// entry is written there, and the next chunk the index takes is that one.
// The spare goes with the index, recycled with the chunks.
TEST(ResultsIndex, TheNextChunkComesWithItsPagesPresent)
{
    if (!KernelPopulatesPages())
        GTEST_SKIP() << "the kernel cannot populate pages";
    vx::ReleaseRecycledPages();
    constexpr size_t kChunkBytes = RESULTS_INDEX_CHUNK * sizeof(RESULT_INDEX_ENTRY);
    {
        ResultsIndexArray index;
        for (size_t i = 0; i < RESULTS_INDEX_CHUNK / 2; ++i)
            ASSERT_EQ(index.insert(i, static_cast<RESULT_INDEX_ENTRY>(i)), 0u);
        EXPECT_EQ(index.spare(), nullptr);
        for (size_t i = RESULTS_INDEX_CHUNK / 2; i < RESULTS_INDEX_CHUNK; ++i)
            ASSERT_EQ(index.insert(i, static_cast<RESULT_INDEX_ENTRY>(i)), 0u);
        auto *pSpare = const_cast<RESULT_INDEX_ENTRY *>(index.spare());
        ASSERT_NE(pSpare, nullptr);
        vx::PrefaultWaitFor(pSpare);
        EXPECT_TRUE(AllResident(pSpare, kChunkBytes));
        ASSERT_EQ(index.insert(RESULTS_INDEX_CHUNK, 7), 0u);
        EXPECT_EQ(&index[RESULTS_INDEX_CHUNK], pSpare);
        EXPECT_NE(index.spare(), nullptr);
        EXPECT_NE(index.spare(), pSpare);
        EXPECT_EQ(index[RESULTS_INDEX_CHUNK], 7u);
        EXPECT_EQ(index[RESULTS_INDEX_CHUNK - 1], RESULTS_INDEX_CHUNK - 1);
        index.release();
        EXPECT_EQ(index.spare(), nullptr);
        // The second chunk and the spare after it.
        EXPECT_EQ(vx::QueryRecycledPages(), 2 * kChunkBytes);
    }
    vx::ReleaseRecycledPages();
}

// A spare chunk that cannot be had leaves the insert that wanted it as it
// would be without one, and the inserts after it go on.
TEST(ResultsIndex, FailingTheSpareChunkLeavesTheIndexWhole)
{
    vx::ReleaseRecycledPages();
    for (long long failAfter = 0; failAfter < 4; ++failAfter) {
        ResultsIndexArray index;
        std::vector<RESULT_INDEX_ENTRY> model;
        auto insert = [&](size_t i, RC *pRc) {
            *pRc = index.insert(i, static_cast<RESULT_INDEX_ENTRY>(i * 3));
            if (*pRc == RC_SUCCESS)
                model.push_back(static_cast<RESULT_INDEX_ENTRY>(i * 3));
        };
        RC rc = RC_SUCCESS;
        // The first chunk is full at half a whole chunk: the next insert
        // makes it whole and wants the spare.
        while (model.size() < RESULTS_INDEX_CHUNK / 2) {
            insert(model.size(), &rc);
            ASSERT_EQ(rc, 0u);
        }
        MemorySetFailAfter(failAfter);
        insert(model.size(), &rc);
        MemorySetFailAfter(-1);
        ASSERT_TRUE(rc == RC_SUCCESS || rc == RC_OUT_OF_MEMORY) << rc;
        while (model.size() < RESULTS_INDEX_CHUNK + 10) {
            insert(model.size(), &rc);
            ASSERT_EQ(rc, 0u) << failAfter;
        }
        ASSERT_EQ(index.size(), model.size());
        bool bSame = true;
        for (size_t k = 0; k < model.size() && bSame; ++k)
            bSame = index[k] == model[k];
        EXPECT_TRUE(bSame) << failAfter;
    }
    vx::ReleaseRecycledPages();
}

TEST(ResultsIndex, EntriesShiftAcrossChunks)
{
    // A big index is a row of chunks: inserting or erasing anywhere moves
    // the entries after it across the chunks' borders in order.
    ResultsIndexArray index;
    std::vector<RESULT_INDEX_ENTRY> model;
    const size_t n = RESULTS_INDEX_CHUNK * 2 + 5;
    for (size_t i = 0; i < n; ++i) {
        if (index.insert(i, static_cast<RESULT_INDEX_ENTRY>(i * 2)) != RC_SUCCESS)
            FAIL() << "insert " << i;
        model.push_back(static_cast<RESULT_INDEX_ENTRY>(i * 2));
    }
    const size_t edge = RESULTS_INDEX_CHUNK;
    struct Step {
        bool bInsert;
        size_t at;
    };
    for (Step step : {Step{true, 0}, Step{true, edge - 1}, Step{true, edge}, Step{true, 2 * edge + 1},
                      Step{false, 0}, Step{false, edge - 1}, Step{false, edge}, Step{true, model.size()},
                      Step{false, model.size() - 1}, Step{false, 2 * edge - 2}}) {
        if (step.bInsert) {
            ASSERT_EQ(index.insert(step.at, 1), 0u);
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(step.at), 1);
        } else {
            index.erase(step.at);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(step.at));
        }
        ASSERT_EQ(index.size(), model.size());
        for (size_t k : {size_t{0}, edge - 2, edge - 1, edge, edge + 1, 2 * edge - 1, 2 * edge, model.size() - 1})
            ASSERT_EQ(index[k], model[k]) << "entry " << k << " after " << (step.bInsert ? "insert" : "erase")
                                          << " at " << step.at;
    }
    bool bSame = true;
    for (size_t k = 0; k < model.size() && bSame; ++k)
        bSame = index[k] == model[k];
    EXPECT_TRUE(bSame);
    EXPECT_GE(index.capacity(), index.size());
    EXPECT_LT(index.capacity() - index.size(), RESULTS_INDEX_CHUNK);
    index.release();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.capacity(), 0u);
}

} // namespace

namespace {

// A look-up that hands out a stand-in for one structure and one element and
// counts its calls and releases.
struct StandIns {
    HSTRUCTURE hStructure = nullptr, hStructureStandIn = nullptr;
    HSTRUCTUREELEMENT hElement = nullptr, hElementStandIn = nullptr;
    std::vector<int> types;
    int cReleased = 0;

    static void *LookUp(void *pUserData, int type, void *pObject)
    {
        auto *p = static_cast<StandIns *>(pUserData);
        p->types.push_back(type);
        if (pObject == p->hStructure)
            return p->hStructureStandIn;
        if (pObject == p->hElement)
            return p->hElementStandIn;
        return pObject;
    }
    static void Release(void *pUserData) { ++static_cast<StandIns *>(pUserData)->cReleased; }
};

HSTRUCTURE NewStructure(const char *pszName)
{
    HSTRUCTURE h = nullptr;
    EXPECT_EQ(StructureCreate(&h, nullptr), 0u);
    HSTRING hName = nullptr;
    EXPECT_EQ(StringCreateFromUtf8String(&hName, nullptr, pszName), 0u);
    EXPECT_EQ(StructureSetName(h, hName), 0u);
    StringDestroy(hName);
    return h;
}

std::string NameOf(HRESULT h)
{
    HSTRING hName = nullptr;
    EXPECT_EQ(ResultQueryName(h, &hName), 0u);
    const char *psz = nullptr;
    if (hName != nullptr)
        StringQueryUTF8String(hName, &psz);
    return psz != nullptr ? psz : "";
}

} // namespace

TEST(Results, QueriesHandOutWhatTheObjectLookUpGives)
{
    StandIns standIns;
    standIns.hStructure = NewStructure("mapped");
    standIns.hStructureStandIn = NewStructure("shown");
    standIns.hElement = NewElement("a");
    standIns.hElementStandIn = NewElement("b");
    HSTRUCTUREELEMENT hOther = NewElement("c");
    {
        ResultsHolder r;
        HRESULT hS = nullptr, hA = nullptr, hC = nullptr;
        ASSERT_EQ(ResultsAddStructureStart(r, standIns.hStructure, 0, 0, nullptr, FALSE, &hS), 0u);
        ASSERT_EQ(ResultsAddStructureElement(r, standIns.hElement, 8, 0, nullptr, &hA), 0u);
        ASSERT_EQ(ResultsAddStructureElement(r, hOther, 8, 0, nullptr, &hC), 0u);
        EXPECT_EQ(NameOf(hA), "a"); // no look-up yet: the own objects

        ASSERT_EQ(ResultsSetObjectLookup(r, &StandIns::LookUp, &standIns, &StandIns::Release), 0u);
        HSTRUCTURE hStructure = nullptr;
        ASSERT_EQ(ResultQueryStructure(hS, &hStructure, nullptr), 0u);
        EXPECT_EQ(hStructure, standIns.hStructureStandIn);
        HSTRUCTUREELEMENT hElement = nullptr;
        ASSERT_EQ(ResultQueryStructureElement(hA, &hElement, nullptr, nullptr), 0u);
        EXPECT_EQ(hElement, standIns.hElementStandIn);
        ASSERT_EQ(ResultQueryStructureElement(hC, &hElement, nullptr, nullptr), 0u);
        EXPECT_EQ(hElement, hOther);
        EXPECT_EQ(NameOf(hS), "shown");
        EXPECT_EQ(NameOf(hA), "b");
        EXPECT_EQ(NameOf(hC), "c");
        EXPECT_EQ(std::count(standIns.types.begin(), standIns.types.end(), RESULT_STRUCTURE_START_TYPE), 2);
        EXPECT_EQ(std::count(standIns.types.begin(), standIns.types.end(), RESULT_STRUCTURE_ELEMENT_TYPE), 4);
        // The look-up by element keeps to the results' own objects.
        HRESULT hFound = nullptr;
        ASSERT_EQ(ResultsQueryResultByElement(r, standIns.hElement, &hFound), 0u);
        EXPECT_EQ(hFound, hA);
        // The root holds no structure: nothing to look up.
        const size_t cCalls = standIns.types.size();
        ASSERT_EQ(ResultQueryStructure(Root(r), &hStructure, nullptr), 0u);
        EXPECT_EQ(hStructure, nullptr);
        EXPECT_EQ(standIns.types.size(), cCalls);

        // Replacing the look-up releases the old user data; NULL removes it.
        StandIns second;
        ASSERT_EQ(ResultsSetObjectLookup(r, &StandIns::LookUp, &second, &StandIns::Release), 0u);
        EXPECT_EQ(standIns.cReleased, 1);
        ASSERT_EQ(ResultsSetObjectLookup(r, nullptr, &second, &StandIns::Release), 0u);
        EXPECT_EQ(second.cReleased, 1);
        EXPECT_EQ(NameOf(hA), "a");
        ASSERT_EQ(ResultsSetObjectLookup(r, &StandIns::LookUp, &standIns, &StandIns::Release), 0u);
        EXPECT_EQ(standIns.cReleased, 1);
    }
    // The last reference's release frees the records and the user data.
    EXPECT_EQ(standIns.cReleased, 2);
    EXPECT_EQ(ResultsSetObjectLookup(nullptr, nullptr, nullptr, nullptr), 8u);
    StructureElementDestroy(hOther);
    StructureElementDestroy(standIns.hElement);
    StructureElementDestroy(standIns.hElementStandIn);
    StructureDestroy(standIns.hStructure);
    StructureDestroy(standIns.hStructureStandIn);
}
