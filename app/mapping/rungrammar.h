// The grammars a mapping run maps with: a copy of the document's grammar,
// and of every open grammar its grammar references may reach, that belong
// to the run alone.
//
// A grammar is used by one thread at a time (grammar.h), and the grammar
// editor changes a document's grammar, and every other open grammar, on the
// window's thread whenever the user types.  So a run never reads an open
// grammar: when the run is queued, the window's thread writes the
// grammar's file form into memory (what saving it would write), and the
// run's worker reads that into a new grammar of its own before it maps.  An
// edit then changes a grammar that no other thread reads and needs to wait
// for nothing; the document maps again when the edit asks for it.  The
// file form is the copy because writing and reading it is what every saved
// grammar goes through: the copy maps exactly as the saved grammar would
// (links between structures, derived elements, scripts and all), and the
// reading, the larger part of the cost, is done on the worker.  The copy is
// registered nowhere, so no grammar reference of another run finds it.
//
// Grammar references of the run find their grammars here, never in the
// grammar manager's registry (whose grammars the window's thread edits):
// the window's thread follows the references from the document's grammar
// through the open grammars they may name (by file, type identifier or
// extension, each name in effect at a reference) and writes the file form
// of each one reached; a grammar referring to itself, directly or round a
// ring, finds the run's own copy.  On the worker a reference is looked up
// as the manager would: by file name, type identifier, then extension; the
// open grammars first (the copies, in the order the grammars were opened),
// then the files this run read, then for a type or extension the installed
// grammar the catalogue names.  A file that is no open grammar is read by
// the worker into a grammar of the run's own, once per run.  A grammar that
// only such a file reaches is no open grammar of the run: its references
// find files and installed grammars, never a grammar opened in the program,
// which the worker could not copy without reading it while the user edits.
//
// The results of the run point into the copies.  Once the run has ended,
// the window's thread sees the open grammars' own structures, elements and
// masks in their place (the results' object look-up, results.h), found by
// their place in the grammar: the same index in the same enclosing
// structure, the same mask of the same element.  That holds while the
// original has had no change that needs a new mapping since the run was
// queued (for the document's grammar: it is still the document's grammar
// and had no such change, not even the one that started the next run, which
// may have deleted what the results stood for; for another one: it is still
// open and unchanged);
// otherwise, and on any other thread, the results show the copy's own
// objects, as they were when the run mapped.  Results of grammars the run
// read from files show those, which nothing but the run ever sees.
#pragma once

#include <QPointer>
#include <QThread>

#include <memory>
#include <optional>
#include <vector>

#include "basetypes.h"
#include "document/documentservices.h"
#include "ownership.h"

namespace vx::document {
class ReferenceDocument;
class OpenedGrammars;
}

namespace vx::mapping {

class RunGrammar {
public:
    // Window thread: the file forms of the document's grammar and of the
    // open grammars its references reach, written now.  A failed write is
    // kept and given by build() (or by the look-up of that grammar).
    static std::shared_ptr<RunGrammar> take(HGRAMMAR hGrammar, document::ReferenceDocument *document);
    ~RunGrammar();
    RunGrammar(const RunGrammar &) = delete;
    RunGrammar &operator=(const RunGrammar &) = delete;

    // The run's thread: reads the copy of the document's grammar (once;
    // later calls give the first outcome).  The copies live as long as this
    // object.
    RC build();
    HGRAMMAR hCopy() const;
    HGRAMMAR hOriginal() const;
    // How many grammars were copied for the run (the document's included).
    int copyCount() const { return int(m_copies.size()); }

    // The run's thread: the look-up of grammar references
    // (StructureMapperSetGrammarLookup, user data this object).
    static RC findGrammar(void *pUserData, HSTRING hFileName, HSTRING hUTI, HSTRING hExtension, HGRAMMAR *phGrammar);
    // The run's thread: the file one of the run's grammars was read from
    // (the look-up's file names), for the script gate, which lets the
    // scripts of a downloaded grammar run only with the user's consent.
    static RC fileNameOf(void *pUserData, HGRAMMAR hGrammar, HSTRING *phFileName);

    // Window thread, once the run has ended: lets the results hand out the
    // open grammars' own objects (see above).  The results keep this object
    // and the copies alive for as long as they live.
    static RC showOriginalsIn(const std::shared_ptr<RunGrammar> &grammar, HRESULTS hResults);

    // Window thread, once the run has ended: the open grammar's own
    // structure, element or mask that one of a copy stands for; nullptr when
    // there is none (the grammar was changed since, or the place is empty
    // now).  A handle of any other grammar is its own answer.
    HSTRUCTURE originalOf(HSTRUCTURE hStructure);
    HSTRUCTUREELEMENT originalOf(HSTRUCTUREELEMENT hElement);
    HMASK originalOf(HMASK hMask);

private:
    struct Copy;
    struct FileGrammar;
    struct Cache;

    RunGrammar();
    Copy *copyOf(HGRAMMAR hCopy) const;
    bool originalsValid(const Copy &copy) const;
    // The first steps to the original of `h`, whose grammar is `hGrammar`:
    // `h` itself when that is no copy, nullptr when the copy's originals no
    // longer hold, the original found before; nothing when it is still to
    // be found in `*copy`.
    template <typename H>
    std::optional<H> knownOriginal(H h, HGRAMMAR hGrammar, const Copy **copy) const;
    RC find(HSTRING hFileName, HSTRING hUTI, HSTRING hExtension, HGRAMMAR *phGrammar);
    RC readFile(HSTRING hPath, HGRAMMAR *phGrammar);
    static void *lookUp(void *pUserData, int type, void *pObject);
    static void release(void *pUserData);

    QThread *m_thread = nullptr; // the window's
    QPointer<document::ReferenceDocument> m_document;
    QPointer<const document::OpenedGrammars> m_opened; // the document's list when the run was queued
    HGRAMMARMANAGER m_hManager = nullptr; // the document grammar's (it outlives every run)
    // In the order the grammars were opened (the document's where it stands
    // among them, else first).  Made on the window's thread; each copy is
    // read on the worker.
    std::vector<std::unique_ptr<Copy>> m_copies;
    Copy *m_own = nullptr; // the document's grammar's
    quint64 m_ownRemapCount = 0; // the document's grammarRemapCount() when queued
    // Grammar files the run read (worker), in the order it read them.
    std::vector<std::unique_ptr<FileGrammar>> m_files;
    // Copy handle -> original handle, filled as they are asked for (window
    // thread; only used while the copy's originals are valid).
    std::unique_ptr<Cache> m_cache;
};

} // namespace vx::mapping
