#pragma once
// The grammar of the tests that change a file while it is mapped: a first
// number, an element script run after it, then records of a kind, a size
// and 92 bytes of payload as long as the file lasts.
#include <string>

namespace vxtest {

// That grammar with `script` in `pszLanguage` (Lua or Python).
inline std::string RecordsGrammar(const char *pszLanguage, const std::string &script)
{
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
<grammar name="Records" start="id:1" author="t" complete="yes">
<structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
<number name="Kind0" id="100" type="integer" length="4"/>
<scriptelement name="S" id="101">
<script name="s" type="Element"><source language=")") +
           pszLanguage + "\">" + script + R"(</source></script>
</scriptelement>
<structref name="Record" id="102" structure="id:2" repeatmax="unlimited"/>
</structure>
<structure name="Record" id="2" endian="little" signed="no" encoding="ISO-8859-1">
<number name="Kind" id="201" type="integer" length="4"/>
<number name="Size" id="202" type="integer" length="4"/>
<binary name="Payload" id="203" length="92"/>
</structure>
</grammar>
</zelm>
)";
}

} // namespace vxtest
