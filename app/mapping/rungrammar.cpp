#include "mapping/rungrammar.h"

#include <QHash>
#include <QThread>

#include "document/referencedocument.h"
#include "gio.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "rc.h"
#include "results.h"
#include "structure.h"
#include "structureelement.h"
#include "structurereader.h"
#include "structurewriter.h"
#include "trace.h"

namespace vx::mapping {

namespace {

int indexOf(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement)
{
    int count = 0;
    StructureQueryElementCount(hStructure, &count);
    for (int i = 0; i < count; ++i) {
        HSTRUCTUREELEMENT h = nullptr;
        if (StructureQueryElementByIndex(hStructure, i, &h) == RC_SUCCESS && h == hElement)
            return i;
    }
    return -1;
}

// The element of the structure whose own structure is the one given.
int indexOfEmbedding(HSTRUCTURE hStructure, HSTRUCTURE hEmbedded)
{
    int count = 0;
    StructureQueryElementCount(hStructure, &count);
    for (int i = 0; i < count; ++i) {
        HSTRUCTUREELEMENT h = nullptr;
        HSTRUCTURE hOwn = nullptr;
        if (StructureQueryElementByIndex(hStructure, i, &h) == RC_SUCCESS &&
            StructureElementStructureQueryStructure(h, &hOwn) == RC_SUCCESS && hOwn == hEmbedded)
            return i;
    }
    return -1;
}

ELEMENT_TYPE kindOf(HSTRUCTUREELEMENT hElement)
{
    ELEMENT_TYPE type = ELEMENT_NONE;
    StructureElementQueryType(hElement, &type);
    return type;
}

} // namespace

struct RunGrammar::Cache {
    QHash<const void *, void *> originals;
};

std::shared_ptr<RunGrammar> RunGrammar::take(HGRAMMAR hGrammar, document::ReferenceDocument *document)
{
    std::shared_ptr<RunGrammar> grammar(new RunGrammar);
    grammar->m_hOriginal = hGrammar;
    grammar->m_document = document;
    grammar->m_thread = QThread::currentThread();
    grammar->m_cache = std::make_unique<Cache>();
    RC rc = GioCreateMem(grammar->m_fileForm.out());
    if (rc == RC_SUCCESS)
        rc = GioOpen(grammar->m_fileForm.get(), GIO_WRITE, nullptr);
    // By ID: structures that share a name stay apart.
    if (rc == RC_SUCCESS)
        rc = GrammarWrite(hGrammar, nullptr, grammar->m_fileForm.get(), TRUE);
    if (rc != RC_SUCCESS)
        grammar->m_rc = TRACE_RC(rc);
    return grammar;
}

RunGrammar::~RunGrammar() = default;

RC RunGrammar::build()
{
    if (m_built)
        return m_rc;
    m_built = true;
    if (m_rc != RC_SUCCESS)
        return m_rc;
    HGRAMMARMANAGER hManager = nullptr;
    RC rc = GrammarQueryGrammarManager(m_hOriginal, &hManager);
    if (rc == RC_SUCCESS)
        rc = GrammarCreate(m_copy.out(), hManager);
    // Out of the registry before anything is read into it: no look-up of
    // another thread ever sees the copy.
    if (rc == RC_SUCCESS)
        rc = GrammarManagerUnregisterGrammar(hManager, nullptr, m_copy.get());
    if (rc == RC_SUCCESS)
        rc = GioReopen(m_fileForm.get(), GIO_READ);
    if (rc == RC_SUCCESS)
        rc = GrammarRead(m_copy.get(), nullptr, m_fileForm.get(), nullptr, nullptr);
    m_fileForm.reset();
    if (rc != RC_SUCCESS)
        m_rc = TRACE_RC(rc);
    return m_rc;
}

RC RunGrammar::showOriginalsIn(const std::shared_ptr<RunGrammar> &grammar, HRESULTS hResults)
{
    auto *held = new std::shared_ptr<RunGrammar>(grammar);
    const RC rc = ResultsSetObjectLookup(hResults, &RunGrammar::lookUp, held, &RunGrammar::release);
    if (rc != RC_SUCCESS) {
        delete held;
        return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

void *RunGrammar::lookUp(void *pUserData, int type, void *pObject)
{
    RunGrammar &grammar = **static_cast<std::shared_ptr<RunGrammar> *>(pUserData);
    // Other threads (an export) read the results as they were mapped.
    if (QThread::currentThread() != grammar.m_thread)
        return pObject;
    void *original = nullptr;
    if (type == RESULT_STRUCTURE_START_TYPE || type == RESULT_STRUCTURE_END_TYPE)
        original = grammar.originalOf(static_cast<HSTRUCTURE>(pObject));
    else if (type == RESULT_STRUCTURE_ELEMENT_TYPE)
        original = grammar.originalOf(static_cast<HSTRUCTUREELEMENT>(pObject));
    return original != nullptr ? original : pObject;
}

void RunGrammar::release(void *pUserData)
{
    delete static_cast<std::shared_ptr<RunGrammar> *>(pUserData);
}

bool RunGrammar::originalsValid() const
{
    return m_copy && m_document && m_document->hGrammar() == m_hOriginal && !m_document->grammarChanged();
}

HSTRUCTURE RunGrammar::originalOf(HSTRUCTURE hStructure)
{
    HGRAMMAR hGrammar = nullptr;
    if (hStructure == nullptr || StructureQueryGrammar(hStructure, &hGrammar) != RC_SUCCESS)
        return nullptr;
    if (hGrammar != m_copy.get())
        return hStructure;
    if (!originalsValid())
        return nullptr;
    if (auto it = m_cache->originals.constFind(hStructure); it != m_cache->originals.constEnd())
        return static_cast<HSTRUCTURE>(it.value());
    HSTRUCTURE hOriginal = nullptr;
    HSTRUCTURE hCopyRoot = nullptr;
    HSTRUCTURE hEnclosing = nullptr;
    GrammarQueryRootNode(m_copy.get(), &hCopyRoot);
    if (hStructure == hCopyRoot) {
        GrammarQueryRootNode(m_hOriginal, &hOriginal);
    } else if (StructureQueryEnclosing(hStructure, &hEnclosing) == RC_SUCCESS && hEnclosing != nullptr) {
        const int index = indexOfEmbedding(hEnclosing, hStructure);
        HSTRUCTURE hOriginalEnclosing = index >= 0 ? originalOf(hEnclosing) : nullptr;
        HSTRUCTUREELEMENT hOriginalElement = nullptr;
        if (hOriginalEnclosing != nullptr &&
            StructureQueryElementByIndex(hOriginalEnclosing, index, &hOriginalElement) == RC_SUCCESS &&
            hOriginalElement != nullptr)
            StructureElementStructureQueryStructure(hOriginalElement, &hOriginal);
    }
    if (hOriginal != nullptr)
        m_cache->originals.insert(hStructure, hOriginal);
    return hOriginal;
}

HSTRUCTUREELEMENT RunGrammar::originalOf(HSTRUCTUREELEMENT hElement)
{
    HGRAMMAR hGrammar = nullptr;
    if (hElement == nullptr || StructureElementQueryGrammar(hElement, &hGrammar) != RC_SUCCESS)
        return nullptr;
    if (hGrammar != m_copy.get())
        return hElement;
    if (!originalsValid())
        return nullptr;
    if (auto it = m_cache->originals.constFind(hElement); it != m_cache->originals.constEnd())
        return static_cast<HSTRUCTUREELEMENT>(it.value());
    HSTRUCTURE hEnclosing = nullptr;
    if (StructureElementQueryEnclosingStructure(hElement, &hEnclosing) != RC_SUCCESS || hEnclosing == nullptr)
        return nullptr;
    const int index = indexOf(hEnclosing, hElement);
    HSTRUCTURE hOriginalEnclosing = index >= 0 ? originalOf(hEnclosing) : nullptr;
    HSTRUCTUREELEMENT hOriginal = nullptr;
    if (hOriginalEnclosing == nullptr ||
        StructureQueryElementByIndex(hOriginalEnclosing, index, &hOriginal) != RC_SUCCESS || hOriginal == nullptr ||
        kindOf(hOriginal) != kindOf(hElement))
        return nullptr;
    m_cache->originals.insert(hElement, hOriginal);
    return hOriginal;
}

} // namespace vx::mapping
