/*
 * Stands in for the optional parts of the services: a missing list, maker or window function
 * becomes an empty list, nullptr or no call, so callers need no checks.
 */
#include "documentservices.h"

namespace vx::document {

OpenedGrammars &DocumentServices::grammars() const
{
    // Static because a reference goes out; all callers without a list share this object.
    static OpenedGrammars empty;
    return openedGrammars != nullptr ? *openedGrammars : empty;
}

bool OpenedGrammars::canCreateGrammarDocuments() const
{
    return bool(m_makeGrammarDocument);
}

HGRAMMAR OpenedGrammars::createGrammarDocument(const QString &fileExtension, const QString &fileType)
{
    return m_makeGrammarDocument ? m_makeGrammarDocument(fileExtension, fileType) : nullptr;
}

void OpenedGrammars::showWindowOf(HGRAMMAR hGrammar, bool activate)
{
    if (hGrammar != nullptr && m_grammarWindows.show)
        m_grammarWindows.show(hGrammar, pathOf(hGrammar), activate);
}

void OpenedGrammars::hideWindowOf(HGRAMMAR hGrammar)
{
    if (hGrammar != nullptr && m_grammarWindows.hide)
        m_grammarWindows.hide(hGrammar);
}

} // namespace vx::document
