#include "changekeys.h"

namespace vx::grammar {

namespace {

// Index = STRUCTURE_CHANGE code.
const char *const kStructureKeys[kStructureChangeCodes] = {
    nullptr,                 // 0
    "floatingStructure",     // 1
    "buildingBlock",         // 2
    "floating",              // 3
    "alignment",             // 4
    nullptr,                 // 5 alignment inherited
    nullptr,                 // 6 comment
    "debug",                 // 7
    "defaultEncoding",       // 8
    "encodingInherited",     // 9
    "defaultEndian",         // 10
    "endianInherited",       // 11
    "defaultSigned",         // 12
    "signedInherited",       // 13
    "description",           // 14
    "length",                // 15
    "lengthInherited",       // 16
    "lengthOffset",          // 17
    "lengthOffsetInherited", // 18
    "name",                  // 19
    nullptr,                 // 20 repeat count element
    "repeatMin",             // 21
    "repeatMinInherited",    // 22
    "repeatMax",             // 23
    "repeatMaxInherited",    // 24
    "elementOrder",          // 25
    "elementOrderInherited", // 26
    "extends",               // 27
    "fillColor",             // 28
    "fillColorInherited",    // 29
    "strokeColor",           // 30
    "strokeColorInherited",  // 31
    "displayBold",           // 32 start structure
    "isLeaf",                // 33 elements
    nullptr,                 // 34 element colour, forwarded
    nullptr,                 // 35 element label, forwarded
    nullptr,                 // 36 element definition, forwarded
};

// Index = STRUCTURE_ELEMENT_CHANGE code.
const char *const kElementKeys[kElementChangeCodes] = {
    nullptr,               // 0 comment
    "description",         // 1
    "displayType",         // 2
    nullptr,               // 3 display inherited
    nullptr,               // 4 additional offset
    nullptr,               // 5 additional offset inherited
    nullptr,               // 6 delimiter
    nullptr,               // 7 delimiter inherited
    "encoding",            // 8
    nullptr,               // 9 encoding inherited
    "endian",              // 10
    nullptr,               // 11 endian inherited
    "followNullReference", // 12
    "length",              // 13
    nullptr,               // 14 length inherited
    "name",                // 15
    nullptr,               // 16 number type
    nullptr,               // 17 number type inherited
    "parent",              // 18
    "masks",               // 19
    "mustMatch",           // 20
    "minValue",            // 21
    "maxValue",            // 22
    "fixedValues",         // 23
    nullptr,               // 24 not used by the core
    "fixedValues",         // 25 fixed values inherited
    nullptr,               // 26 not used by the core
    "repeatMin",           // 27
    "repeatMax",           // 28
    "signed",              // 29
    nullptr,               // 30 signed inherited
    "fillColor",           // 31
    nullptr,               // 32 script source
    nullptr,               // 33 script
    "scriptEngine",        // 34
    "stringType",          // 35
    "strokeColor",         // 36
    nullptr,               // 37 type identifier
    nullptr,               // 38 file extension
    nullptr,               // 39 file name
    nullptr,               // 40 referenced size element
    nullptr,               // 41 referenced structure
    "relativeToNodeIndex", // 42
    nullptr,               // 43 result modifier
    nullptr,               // 44 type
    "unused",              // 45
};

} // namespace

const char *structureChangeKey(int code)
{
    if (code < 0 || code >= kStructureChangeCodes)
        return nullptr;
    return kStructureKeys[code];
}

const char *elementChangeKey(int code)
{
    if (code < 0 || code >= kElementChangeCodes)
        return nullptr;
    return kElementKeys[code];
}

} // namespace vx::grammar
