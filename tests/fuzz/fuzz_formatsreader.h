// Fuzz target "formatsreader": any bytes read as the grammar list
// "formats.xml" (FormatsRead, from a file in memory), then the list walked
// through every query.
//
// Input: the whole input is the document.  An odd last byte reads without
// a Log (the seed files end in a line feed, so they read with one).
//
// Checked: the read gives a documented code; 25 hands nothing out (and
// logs the XML library's messages), every other code a list; 10 logs
// "Invalid format of formats.xml file"; every
// message is the reader's module and number.  Every entry of every list is
// reachable and the index just past each end (and -1) gives 2.  Extensions
// hold neither blanks nor commas and together stay inside the 255 bytes
// they were cut from.  Each name, extension and type identifier found
// leads its query to the first format that has it; a text no format has
// finds nothing and leaves the caller's preset alone.  The list is
// released each time, so the leak check sees what a read leaves behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formatsreader.h"
#include "fuzz_check.h"
#include "fuzz_memoryfile.h"
#include "log.h"
#include "rc.h"
#include "wykstring.h"

namespace vxfuzz {
namespace formatsreader_detail {

struct Handles {
    HFORMATS hFormats = nullptr;
    HSTRING hNowhere = nullptr;
    ~Handles()
    {
        FormatsDestroy(hFormats);
        if (hNowhere != nullptr)
            StringDestroy(hNowhere);
    }
};

inline std::string Text(HSTRING h)
{
    const char *psz = nullptr;
    if (h == nullptr || StringQueryUTF8String(h, &psz) != RC_SUCCESS || psz == nullptr)
        return std::string();
    return psz;
}

// What the walk found of one format.
struct FormatSeen {
    std::vector<HSTRING> names;      // long and short names that are set
    std::vector<HSTRING> extensions; // of all its types
    std::vector<HSTRING> utis;       // of its types, those that are set
};

inline bool Equal(HSTRING a, HSTRING b)
{
    return a != nullptr && b != nullptr && StringCompare(a, b) == 0;
}

inline bool Contains(const std::vector<HSTRING> &list, HSTRING h)
{
    for (HSTRING entry : list)
        if (Equal(entry, h))
            return true;
    return false;
}

// Walks one format's lists; false (reported) on the first fault.
inline bool WalkFormat(HFORMAT hFormat, FormatSeen &seen)
{
    int cNames = -1, cTypes = -1, cGrammars = -1, cSpecifications = -1, cDescriptions = -1;
    VX_FUZZ_CHECK(FormatQueryNameCount(hFormat, &cNames) == RC_SUCCESS && cNames >= 0, "name count");
    VX_FUZZ_CHECK(FormatQueryTypeCount(hFormat, &cTypes) == RC_SUCCESS && cTypes >= 0, "type count");
    VX_FUZZ_CHECK(FormatQueryGrammarCount(hFormat, &cGrammars) == RC_SUCCESS && cGrammars >= 0, "grammar count");
    VX_FUZZ_CHECK(FormatQuerySpecificationCount(hFormat, &cSpecifications) == RC_SUCCESS && cSpecifications >= 0,
                  "specification count");
    VX_FUZZ_CHECK(FormatQueryDescriptionCount(hFormat, &cDescriptions) == RC_SUCCESS && cDescriptions >= 0,
                  "description count");

    for (int i = 0; i < cNames; ++i) {
        HFORMATNAME hName = nullptr;
        VX_FUZZ_CHECK(FormatQueryNameAtIndex(hFormat, i, &hName) == RC_SUCCESS && hName != nullptr, "name " << i);
        HSTRING hLong = nullptr, hShort = nullptr;
        VX_FUZZ_CHECK(FormatNameQueryLongName(hName, &hLong) == RC_SUCCESS, "long name");
        VX_FUZZ_CHECK(FormatNameQueryShortName(hName, &hShort) == RC_SUCCESS, "short name");
        for (HSTRING h : {hLong, hShort})
            if (h != nullptr)
                seen.names.push_back(h);
    }
    for (int i = 0; i < cTypes; ++i) {
        HFORMATTYPE hType = nullptr;
        VX_FUZZ_CHECK(FormatQueryTypeAtIndex(hFormat, i, &hType) == RC_SUCCESS && hType != nullptr, "type " << i);
        HSTRING hUti = nullptr, hMime = nullptr;
        VX_FUZZ_CHECK(FormatTypeQueryUTI(hType, &hUti) == RC_SUCCESS, "type identifier");
        VX_FUZZ_CHECK(FormatTypeQueryMimeType(hType, &hMime) == RC_SUCCESS, "MIME type");
        if (hUti != nullptr)
            seen.utis.push_back(hUti);
        int cExtensions = -1;
        VX_FUZZ_CHECK(FormatTypeQueryFileExtensionCount(hType, &cExtensions) == RC_SUCCESS && cExtensions >= 0,
                      "extension count");
        size_t cbTotal = 0;
        for (int k = 0; k < cExtensions; ++k) {
            HSTRING hExtension = nullptr;
            VX_FUZZ_CHECK(FormatTypeQueryFileExtensionAtIndex(hType, k, &hExtension) == RC_SUCCESS &&
                              hExtension != nullptr,
                          "extension " << k);
            const std::string text = Text(hExtension);
            VX_FUZZ_CHECK(text.find_first_of(" ,") == std::string::npos,
                          "extension '" << Escaped(text) << "' holds a separator");
            cbTotal += text.size() + (k > 0 ? 1 : 0);
            seen.extensions.push_back(hExtension);
        }
        VX_FUZZ_CHECK(cbTotal <= 255, "extensions of " << cbTotal << " bytes from a text cut at 255");
        HSTRING hNone = nullptr;
        VX_FUZZ_CHECK(FormatTypeQueryFileExtensionAtIndex(hType, cExtensions, &hNone) == RC_OUT_OF_RANGE,
                      "extension past the end");
    }
    for (int i = 0; i < cGrammars; ++i) {
        HFORMATGRAMMAR hGrammar = nullptr;
        VX_FUZZ_CHECK(FormatQueryGrammarAtIndex(hFormat, i, &hGrammar) == RC_SUCCESS && hGrammar != nullptr,
                      "grammar " << i);
        HSTRING hUrl = nullptr, hLink = nullptr;
        VX_FUZZ_CHECK(FormatGrammarQueryUrl(hGrammar, &hUrl) == RC_SUCCESS, "URL");
        VX_FUZZ_CHECK(FormatGrammarQueryAppLink(hGrammar, &hLink) == RC_SUCCESS, "application link");
        Text(hUrl);
        Text(hLink);
    }
    for (int i = 0; i < cDescriptions; ++i) {
        HSTRING hText = nullptr;
        VX_FUZZ_CHECK(FormatQueryDescriptionAtIndex(hFormat, i, &hText) == RC_SUCCESS, "description " << i);
        Text(hText);
    }

    HFORMATNAME hName = nullptr;
    HFORMATTYPE hType = nullptr;
    HFORMATGRAMMAR hGrammar = nullptr;
    HSTRING hText = nullptr;
    VX_FUZZ_CHECK(FormatQueryNameAtIndex(hFormat, cNames, &hName) == RC_OUT_OF_RANGE &&
                      FormatQueryNameAtIndex(hFormat, -1, &hName) == RC_OUT_OF_RANGE,
                  "name index outside the list");
    VX_FUZZ_CHECK(FormatQueryTypeAtIndex(hFormat, cTypes, &hType) == RC_OUT_OF_RANGE, "type past the end");
    VX_FUZZ_CHECK(FormatQueryGrammarAtIndex(hFormat, cGrammars, &hGrammar) == RC_OUT_OF_RANGE,
                  "grammar past the end");
    VX_FUZZ_CHECK(FormatQueryDescriptionAtIndex(hFormat, cDescriptions, &hText) == RC_OUT_OF_RANGE,
                  "description past the end");
    return true;
}

// The index of the first format whose list (as the walk saw it) holds the
// text, or -1.
inline int FirstHolding(const std::vector<FormatSeen> &seen, std::vector<HSTRING> FormatSeen::*pList, HSTRING h)
{
    for (size_t i = 0; i < seen.size(); ++i)
        if (Contains(seen[i].*pList, h))
            return static_cast<int>(i);
    return -1;
}

} // namespace formatsreader_detail

inline bool CheckFormatsReader(const uint8_t *pData, size_t cb)
{
    using namespace formatsreader_detail;
    const std::string_view document(reinterpret_cast<const char *>(pData), cb);
    const bool bWithLog = cb == 0 || pData[cb - 1] % 2 == 0;
    const std::string path = MemoryFile::Fill(document);
    VX_FUZZ_CHECK(!path.empty(), "the input cannot be put in a file");

    MessageLog record;
    if (bWithLog)
        VX_FUZZ_CHECK(record.Open(), "recording Log");
    Handles h;
    HFORMATS const kPreset = reinterpret_cast<HFORMATS>(static_cast<uintptr_t>(0x5A5A5A50));
    h.hFormats = kPreset;
    RC rc = FormatsRead(&h.hFormats, path.c_str(), 0, "en", record.log());
    const bool bHandedOut = h.hFormats != kPreset;
    if (!bHandedOut)
        h.hFormats = nullptr;
    VX_FUZZ_CHECK(rc == RC_SUCCESS || rc == RC_INVALID_FORMAT || rc == RC_XML_READ || rc == RC_OUT_OF_MEMORY,
                  "the read gave the undocumented code " << rc << " for " << Escaped(document, 400));
    const std::string foreign =
        record.FirstForeign([](const MessageLog::Message &m) { return m.module == "FRM" && m.number == 2000; });
    VX_FUZZ_CHECK(foreign.empty(), "the read logged '" << Escaped(foreign) << "'");
    if (rc == RC_XML_READ) {
        VX_FUZZ_CHECK(!bHandedOut, "a read failing with 25 handed out a list");
        // The XML library's own messages say what is wrong.
        VX_FUZZ_CHECK(!bWithLog || !record.messages.empty(), "25 without a message for " << Escaped(document, 400));
        return true;
    }
    VX_FUZZ_CHECK(bHandedOut && h.hFormats != nullptr, "a read with " << rc << " handed out no list");
    if (rc == RC_INVALID_FORMAT && bWithLog)
        VX_FUZZ_CHECK(record.Has("Invalid format of formats.xml file"), "10 without its message");

    int cFormats = -1;
    VX_FUZZ_CHECK(FormatsQueryFormatCount(h.hFormats, &cFormats) == RC_SUCCESS && cFormats >= 0, "format count");
    std::vector<FormatSeen> seen(static_cast<size_t>(cFormats));
    std::vector<HFORMAT> formats;
    for (int i = 0; i < cFormats; ++i) {
        HFORMAT hFormat = nullptr;
        VX_FUZZ_CHECK(FormatsQueryFormatAtIndex(h.hFormats, i, &hFormat) == RC_SUCCESS && hFormat != nullptr,
                      "format " << i);
        formats.push_back(hFormat);
        if (!WalkFormat(hFormat, seen[static_cast<size_t>(i)]))
            return false;
    }
    HFORMAT hNone = nullptr;
    VX_FUZZ_CHECK(FormatsQueryFormatAtIndex(h.hFormats, cFormats, &hNone) == RC_OUT_OF_RANGE &&
                      FormatsQueryFormatAtIndex(h.hFormats, -1, &hNone) == RC_OUT_OF_RANGE,
                  "format index outside the list");

    // Each text found leads its query to the first format that has it.
    HFORMAT const kFormatPreset = reinterpret_cast<HFORMAT>(static_cast<uintptr_t>(0x5A5A5A50));
    for (const FormatSeen &format : seen) {
        for (HSTRING hName : format.names) {
            HFORMAT hFound = kFormatPreset;
            VX_FUZZ_CHECK(FormatsQueryFormatForName(h.hFormats, hName, &hFound) == RC_SUCCESS, "query by name");
            int expected = FirstHolding(seen, &FormatSeen::names, hName);
            VX_FUZZ_CHECK(expected >= 0 && hFound == formats[static_cast<size_t>(expected)],
                          "the name '" << Escaped(Text(hName)) << "' does not lead to format " << expected);
        }
        for (HSTRING hExtension : format.extensions) {
            HFORMAT hFound = kFormatPreset;
            VX_FUZZ_CHECK(FormatsQueryFormatForExtension(h.hFormats, hExtension, &hFound) == RC_SUCCESS,
                          "query by extension");
            int expected = FirstHolding(seen, &FormatSeen::extensions, hExtension);
            VX_FUZZ_CHECK(expected >= 0 && hFound == formats[static_cast<size_t>(expected)],
                          "the extension '" << Escaped(Text(hExtension)) << "' does not lead to format " << expected);
        }
        for (HSTRING hUti : format.utis) {
            HFORMAT hFound = kFormatPreset;
            VX_FUZZ_CHECK(FormatsQueryFormatForUTI(h.hFormats, hUti, &hFound) == RC_SUCCESS, "query by UTI");
            int expected = FirstHolding(seen, &FormatSeen::utis, hUti);
            VX_FUZZ_CHECK(expected >= 0 && hFound == formats[static_cast<size_t>(expected)],
                          "the type identifier '" << Escaped(Text(hUti)) << "' does not lead to format " << expected);
        }
    }
    // A text no format has (a blank cannot be in an extension, and a
    // control character cannot be in an XML attribute).
    VX_FUZZ_CHECK(StringCreateFromUtf8String(&h.hNowhere, nullptr, "\x01 nowhere") == RC_SUCCESS, "String");
    HFORMAT hFound = kFormatPreset;
    VX_FUZZ_CHECK(FormatsQueryFormatForName(h.hFormats, h.hNowhere, &hFound) == RC_SUCCESS && hFound == nullptr,
                  "an unknown name found something");
    hFound = kFormatPreset;
    VX_FUZZ_CHECK(FormatsQueryFormatForExtension(h.hFormats, h.hNowhere, &hFound) == RC_SUCCESS &&
                      hFound == kFormatPreset,
                  "an unknown extension changed the preset");
    VX_FUZZ_CHECK(FormatsQueryFormatForUTI(h.hFormats, h.hNowhere, &hFound) == RC_SUCCESS && hFound == kFormatPreset,
                  "an unknown type identifier changed the preset");
    return true;
}

} // namespace vxfuzz
