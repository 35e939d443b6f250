#include "documentservices.h"

#include "grammarmanager.h"
#include "rc.h"
#include "trace.h"

namespace vx::document {

namespace {

HGRAMMARMANAGER g_hManager = nullptr;
OpenedGrammars *g_openedGrammars = nullptr;
MappingRunner *g_runner = nullptr;

} // namespace

HGRAMMARMANAGER DocumentServices::grammarManager()
{
    return g_hManager;
}

void DocumentServices::setGrammarManager(HGRAMMARMANAGER hManager)
{
    g_hManager = hManager;
}

OpenedGrammars &DocumentServices::openedGrammars()
{
    static OpenedGrammars empty;
    return g_openedGrammars != nullptr ? *g_openedGrammars : empty;
}

bool DocumentServices::hasOpenedGrammars()
{
    return g_openedGrammars != nullptr;
}

void DocumentServices::setOpenedGrammars(OpenedGrammars *grammars)
{
    g_openedGrammars = grammars;
}

bool OpenedGrammars::canCreateGrammarDocuments() const
{
    return bool(DocumentServices::grammarDocumentMaker());
}

HGRAMMAR OpenedGrammars::createGrammarDocument(const QString &fileExtension, const QString &fileType)
{
    const DocumentServices::GrammarDocumentMaker &make = DocumentServices::grammarDocumentMaker();
    return make ? make(fileExtension, fileType) : nullptr;
}

void OpenedGrammars::showWindowOf(HGRAMMAR hGrammar, bool activate)
{
    const DocumentServices::GrammarWindows &windows = DocumentServices::grammarWindows();
    if (hGrammar != nullptr && windows.show)
        windows.show(hGrammar, pathOf(hGrammar), activate);
}

void OpenedGrammars::hideWindowOf(HGRAMMAR hGrammar)
{
    const DocumentServices::GrammarWindows &windows = DocumentServices::grammarWindows();
    if (hGrammar != nullptr && windows.hide)
        windows.hide(hGrammar);
}

DocumentServices::GrammarWindows &DocumentServices::grammarWindows()
{
    static GrammarWindows windows;
    return windows;
}

DocumentServices::GrammarWindowShown &DocumentServices::grammarWindowShown()
{
    static GrammarWindowShown shown;
    return shown;
}

bool DocumentServices::isGrammarWindowShown(HGRAMMAR hGrammar)
{
    const GrammarWindowShown &shown = grammarWindowShown();
    return hGrammar != nullptr && shown && shown(hGrammar);
}

DocumentServices::GrammarDocumentMaker &DocumentServices::grammarDocumentMaker()
{
    static GrammarDocumentMaker maker;
    return maker;
}

MappingRunner *DocumentServices::mappingRunner()
{
    return g_runner;
}

void DocumentServices::setMappingRunner(MappingRunner *runner)
{
    g_runner = runner;
}

DocumentServices::Suggest &DocumentServices::suggestGrammar()
{
    static Suggest s;
    return s;
}

DocumentServices::Suggest &DocumentServices::suggestInstalledGrammar()
{
    static Suggest s;
    return s;
}

DocumentServices::Suggest &DocumentServices::suggestOpenedGrammar()
{
    static Suggest s;
    return s;
}

} // namespace vx::document
