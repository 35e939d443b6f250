#pragma once
// The grammar the tests of running scripts map with: one byte, then an
// element script.
#include <QByteArray>
#include <QString>

namespace vx::test {

// A grammar named `name` for files ending in .stk: a one-byte number, then
// an element script in `language` (Lua or Python) with `source`.
inline QByteArray scriptElementGrammar(const QString &name, const QString &language, const QString &source)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
<grammar name="%1" start="id:1" author="tests" fileextension="stk" complete="yes">
<structure name="F" id="1" endian="little" signed="no">
<number name="A" id="100" type="integer" length="1"/>
<scriptelement name="S" id="101">
<script name="s" type="Element"><source language="%2">%3</source></script>
</scriptelement>
</structure>
</grammar>
</zelm>
)")
        .arg(name, language, source)
        .toUtf8();
}

} // namespace vx::test
