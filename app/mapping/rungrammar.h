// The grammar a mapping run maps with: a copy of the document's grammar
// that belongs to the run alone.
//
// A grammar is used by one thread at a time (grammar.h), and the grammar
// editor changes a document's grammar on the window's thread whenever the
// user types.  So a run never reads the document's grammar: when the run is
// queued, the window's thread writes the grammar's file form into memory
// (what saving it would write), and the run's worker reads that into a new
// grammar of its own before it maps.  An edit then changes a grammar that
// no other thread reads and needs to wait for nothing; the document maps
// again when the edit asks for it.  The file form is the copy because
// writing and reading it is what every saved grammar goes through: the
// copy maps exactly as the saved grammar would (links between structures,
// derived elements, scripts and all), and the reading, the larger part of
// the cost, is done on the worker.  The copy is registered nowhere, so no
// grammar reference of another run finds it.
//
// The results of the run point into the copy.  Once the run has ended, the
// window's thread sees the document's own structures and elements in their
// place (the results' object look-up, results.h), found by their place in
// the grammar: the same index in the same enclosing structure.  That holds
// while the document's grammar has not been changed in a way that needs a
// new mapping since the run was queued; after such a change (which starts a
// new run, or marks the grammar changed when runs start by hand) and on any
// other thread, the results show the copy's own objects, as they were when
// the run mapped.
#pragma once

#include <QPointer>
#include <QThread>

#include <memory>

#include "basetypes.h"
#include "ownership.h"

namespace vx::document {
class ReferenceDocument;
}

namespace vx::mapping {

class RunGrammar {
public:
    // Window thread: the file form of the document's grammar, written now.
    // A failed write is kept and given by build().
    static std::shared_ptr<RunGrammar> take(HGRAMMAR hGrammar, document::ReferenceDocument *document);
    ~RunGrammar();
    RunGrammar(const RunGrammar &) = delete;
    RunGrammar &operator=(const RunGrammar &) = delete;

    // The run's thread: reads the copy (once; later calls give the first
    // outcome).  The copy lives as long as this object.
    RC build();
    HGRAMMAR hCopy() const { return m_copy.get(); }
    HGRAMMAR hOriginal() const { return m_hOriginal; }

    // Window thread, once the run has ended: lets the results hand out the
    // document's own objects (see above).  The results keep this object and
    // the copy alive for as long as they live.
    static RC showOriginalsIn(const std::shared_ptr<RunGrammar> &grammar, HRESULTS hResults);

    // Window thread, once the run has ended: the document's own structure
    // or element that one of the copy stands for; nullptr when there is
    // none (the grammar was changed since, or the place is empty now).  A
    // handle of another grammar is its own answer.
    HSTRUCTURE originalOf(HSTRUCTURE hStructure);
    HSTRUCTUREELEMENT originalOf(HSTRUCTUREELEMENT hElement);

private:
    RunGrammar() = default;
    bool originalsValid() const;
    static void *lookUp(void *pUserData, int type, void *pObject);
    static void release(void *pUserData);

    HGRAMMAR m_hOriginal = nullptr; // compared, read on the window's thread only
    QThread *m_thread = nullptr;    // the window's
    QPointer<document::ReferenceDocument> m_document;
    Ref<HGIO> m_fileForm;
    Ref<HGRAMMAR> m_copy;
    RC m_rc = RC_SUCCESS;
    bool m_built = false;
    // Copy handle -> original handle, filled as they are asked for (window
    // thread; only used while originalsValid()).
    struct Cache;
    std::unique_ptr<Cache> m_cache;
};

} // namespace vx::mapping
