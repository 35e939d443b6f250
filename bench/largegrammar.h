// The large grammar of the grammar-editor benchmarks: the core set up once
// (trace off, XML library, string layer, one grammar manager), and grammars
// of `structures` top-level structures with `elements` number elements each,
// made in that manager and let go of again with their wrappers.
#pragma once

#include "grammar/structurenode.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdarg>
#include <string>

#include <grammar.h>
#include <grammarmanager.h>
#include <stringfactory.h>
#include <structure.h>
#include <trace.h>
#include <wykstring.h>
#include <xmlwriter.h>

namespace vxbench {

struct LargeGrammarCore {
    HSTRINGFACTORYMODULE hModule = nullptr;
    HGRAMMARMANAGER hManager = nullptr;

    static LargeGrammarCore &shared()
    {
        static LargeGrammarCore core;
        return core;
    }

    HGRAMMAR make(int structures, int elements) const
    {
        HGRAMMAR h = nullptr;
        GrammarCreate(&h, hManager);
        for (int s = 0; s < structures; ++s) {
            HSTRUCTURE hStructure = nullptr;
            StructureCreate(&hStructure, h);
            HSTRING hName = nullptr;
            const std::string name = "structure " + std::to_string(s);
            StringCreateFromUtf8String(&hName, nullptr, name.c_str());
            StructureSetName(hStructure, hName);
            StringDestroy(hName);
            for (int e = 0; e < elements; ++e) {
                int index = 0;
                StructureAppendElementOfType(hStructure, ELEMENT_NUMBER, "field", &index);
            }
            GrammarAddNode(h, hStructure);
            StructureDestroy(hStructure);
        }
        return h;
    }

    void drop(HGRAMMAR h) const
    {
        vx::grammar::detachGrammarWrappers(h);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        GrammarManagerUnregisterGrammar(hManager, nullptr, h);
        GrammarDestroy(h);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    static RC traceSink(void *, const char *, va_list) { return 0; }

    LargeGrammarCore()
    {
        TRACE_PARAMS trace = {nullptr, TRACE_OFF, traceSink, nullptr};
        TraceInit(nullptr, &trace);
        XMLParserInit();
        StringFactoryInit(&hModule, nullptr);
        GrammarManagerCreate(&hManager);
    }
};

} // namespace vxbench
