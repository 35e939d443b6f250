/*
 * Gives a mapping run private copies of the grammars it needs and leads its results back to the
 * originals. take() writes the document's grammar and the open grammars its references can reach
 * into memory; build() and find() later read those forms back on the run's thread, and find()
 * falls back to grammar files. After showOriginalsIn(), lookUp() turns an object of a copy into
 * its counterpart in the original by its position, as long as the original has not changed since
 * take(). The list of copies is fixed once take() returns, while the list of files grows during
 * the run.
 */
#include "mapping/rungrammar.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QThread>

#include <functional>

#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "text/stringbridge.h"
#include "elementgrammarref.h"
#include "elementnumber.h"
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
#include "wykstring.h"

namespace vx::mapping {

namespace {

// The position is what ties a copy to its original, as both hold the same elements in the same
// order until the original is edited. Gives -1 when the element is not in the structure.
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

// Every element of the grammar, structures embedded in structures included
// (the top-level ones are embedded in the hidden root).
void forEachElement(HGRAMMAR hGrammar, const std::function<void(HSTRUCTUREELEMENT)> &visit)
{
    HSTRUCTURE hRoot = nullptr;
    if (GrammarQueryRootNode(hGrammar, &hRoot) != RC_SUCCESS || hRoot == nullptr)
        return;
    QList<HSTRUCTURE> pending{hRoot};
    while (!pending.isEmpty()) {
        // A work list in place of recursion, so deep nesting costs no stack. The structure found
        // last is taken first, so elements are not visited in document order.
        HSTRUCTURE hStructure = pending.takeLast();
        int count = 0;
        StructureQueryElementCount(hStructure, &count);
        for (int i = 0; i < count; ++i) {
            HSTRUCTUREELEMENT h = nullptr;
            if (StructureQueryElementByIndex(hStructure, i, &h) != RC_SUCCESS || h == nullptr)
                continue;
            visit(h);
            HSTRUCTURE hOwn = nullptr;
            if (kindOf(h) == ELEMENT_STRUCTURE && StructureElementStructureQueryStructure(h, &hOwn) == RC_SUCCESS &&
                hOwn != nullptr)
                pending.append(hOwn);
        }
    }
}

// A failed query gives an empty string, which same() matches with nothing.
QString text(RC (*query)(HGRAMMAR, HSTRING *), HGRAMMAR hGrammar)
{
    HSTRING h = nullptr;
    return query(hGrammar, &h) == RC_SUCCESS ? StringBridge::stringFromHandle(h) : QString();
}

QString text(RC (*query)(HSTRUCTUREELEMENT, HSTRING *), HSTRUCTUREELEMENT hElement)
{
    HSTRING h = nullptr;
    return query(hElement, &h) == RC_SUCCESS ? StringBridge::stringFromHandle(h) : QString();
}

// The names a grammar reference looks a grammar up by; empty: none.
struct Names {
    QString fileName;
    QString uti;
    QString extension;
};

// An empty name means that none is set. Without this check two grammars that both lack a type
// identifier would match each other.
bool same(const QString &name, const QString &other)
{
    return !name.isEmpty() && name == other;
}

} // namespace

// One open grammar copied for the run.
struct RunGrammar::Copy {
    HGRAMMAR hOriginal = nullptr; // compared, read on the window's thread only
    quint64 stamp = 0;            // the original's edit stamp when taken
    // What a reference may find it by (the file name it is registered
    // under, the file the window shows, its type identifier and extension).
    QString registeredName;
    QString path;
    QString uti;
    QString extension;
    Ref<HGIO> fileForm;
    Ref<HGRAMMAR> copy;
    Ref<HSTRING> fileName; // made when the gate asks (worker)
    // The first failure, from writing in take() or from reading in build(). It stays, so every
    // later reference to this grammar gets the same code.
    RC rc = RC_SUCCESS;
    bool built = false;
    // Mask of the copy -> its number element and index (window's thread,
    // made on first use).
    QHash<const void *, QPair<HSTRUCTUREELEMENT, int>> maskPlaces;
    bool masksIndexed = false;

    bool named(const QString &fileName) const { return same(fileName, registeredName) || same(fileName, path); }

    // The run's thread: reads the copy (once).
    RC build(HGRAMMARMANAGER hManager)
    {
        // Set before the work starts, so a failed read is not tried again: the memory form is gone
        // by then.
        if (built)
            return rc;
        built = true;
        // take() could not write this grammar, so there is no memory form to read.
        if (rc != RC_SUCCESS)
            return rc;
        RC result = GrammarCreate(copy.out(), hManager);
        // Out of the registry before anything is read into it: no look-up of
        // another thread ever sees the copy.
        if (result == RC_SUCCESS)
            result = GrammarManagerUnregisterGrammar(hManager, nullptr, copy.get());
        if (result == RC_SUCCESS)
            result = GioReopen(fileForm.get(), GIO_READ);
        if (result == RC_SUCCESS)
            result = GrammarRead(copy.get(), nullptr, fileForm.get(), nullptr, nullptr);
        fileForm.reset();
        if (result != RC_SUCCESS) {
            // A copy that was read only in part is dropped. hCopy() and copyOf() then treat this
            // grammar as having no copy.
            rc = TRACE_RC(result);
            copy.reset();
        }
        return rc;
    }
};

// A grammar file the run read for a reference (none: not a local file).
struct RunGrammar::FileGrammar {
    QString path;
    Ref<HSTRING> hPath;
    Ref<HGRAMMAR> grammar;
};

struct RunGrammar::Cache {
    // An object of a copy to the same object of the original. Structures, elements and masks share
    // the table, as their addresses differ while they live. An entry may be used only after
    // originalsValid() has agreed, because an edit can delete the original behind it.
    QHash<const void *, void *> originals;
};

RunGrammar::RunGrammar() : m_cache(std::make_unique<Cache>()) {}

// Defined here because the unique_ptr members need the complete Copy, FileGrammar and Cache types
// to delete them.
RunGrammar::~RunGrammar() = default;

// Must run on the window's thread, since it reads the originals; that thread is also the one
// lookUp() translates for. It works in three passes: list the candidates with their names, follow
// the references to find those that can be reached, then write these to memory.
std::shared_ptr<RunGrammar> RunGrammar::take(HGRAMMAR hGrammar, document::ReferenceDocument *document)
{
    std::shared_ptr<RunGrammar> grammar(new RunGrammar);
    grammar->m_document = document;
    // Kept to tell later whether the document's own grammar changed in a way that called for a new
    // mapping.
    grammar->m_ownRemapCount = document != nullptr ? document->grammarRemapCount() : 0;
    grammar->m_thread = QThread::currentThread();
    GrammarQueryGrammarManager(hGrammar, &grammar->m_hManager);

    // The open grammars a reference may name, in the order they were opened.
    const document::OpenedGrammars &opened =
        document != nullptr ? document->services().grammars() : document::DocumentServices().grammars();
    grammar->m_opened = &opened;
    std::vector<std::unique_ptr<Copy>> candidates;
    auto candidate = [&](HGRAMMAR h) {
        auto c = std::make_unique<Copy>();
        c->hOriginal = h;
        c->stamp = opened.editStampOf(h);
        Ref<HSTRING> name;
        if (grammar->m_hManager != nullptr &&
            GrammarManagerQueryFileNameOfGrammar(grammar->m_hManager, h, name.out()) == RC_SUCCESS && name)
            c->registeredName = StringBridge::stringFromHandle(name.get());
        c->path = opened.pathOf(h);
        c->uti = text(&GrammarQueryUTI, h);
        c->extension = text(&GrammarQueryFileExtension, h);
        return c;
    };
    bool ownListed = false;
    for (int i = 0; i < opened.count(); ++i) {
        HGRAMMAR h = opened.grammarAt(i);
        if (h == nullptr)
            continue;
        ownListed = ownListed || h == hGrammar;
        candidates.push_back(candidate(h));
    }
    // The document's grammar has to be a candidate even when it is not among the opened ones.
    // Otherwise nothing would be reached, m_own would stay null and build() would fail.
    if (!ownListed)
        candidates.insert(candidates.begin(), candidate(hGrammar));

    // Followed from the document's grammar: every open grammar that any name
    // in effect at a reference may find (the run's look-up decides later
    // which one it does).
    QList<Copy *> reached;
    for (const auto &c : candidates) {
        if (c->hOriginal == hGrammar)
            reached.append(c.get());
    }
    // The list grows while it is walked, hence the index and not iterators. If A refers to B and B
    // to C, it goes from A to A, B and then A, B, C. A reference from C back to A adds nothing, so
    // cycles end.
    for (qsizetype next = 0; next < reached.size(); ++next) {
        QList<Names> references;
        forEachElement(reached.at(next)->hOriginal, [&](HSTRUCTUREELEMENT h) {
            if (kindOf(h) == ELEMENT_GRAMMAR_REF)
                references.append({text(&StructureElementGrammarRefQueryFileName, h),
                                   text(&StructureElementGrammarRefQueryUTI, h),
                                   text(&StructureElementGrammarRefQueryFileExtension, h)});
        });
        for (const auto &c : candidates) {
            if (reached.contains(c.get()))
                continue;
            for (const Names &names : std::as_const(references)) {
                // One matching name is enough here, though find() may settle on another grammar. A
                // copy too many costs only memory, while one too few would send the run to a file
                // without the unsaved edits.
                if (c->named(names.fileName) || same(names.uti, c->uti) || same(names.extension, c->extension)) {
                    reached.append(c.get());
                    break;
                }
            }
        }
    }

    // Goes through the candidates and not through the reached list, so the copies keep the order
    // of opening. find() takes the first match, so of two grammars with the same extension the one
    // opened earlier wins.
    for (auto &c : candidates) {
        if (!reached.contains(c.get()))
            continue;
        RC rc = GioCreateMem(c->fileForm.out());
        if (rc == RC_SUCCESS)
            rc = GioOpen(c->fileForm.get(), GIO_WRITE, nullptr);
        // By ID: structures that share a name stay apart.
        if (rc == RC_SUCCESS)
            rc = GrammarWrite(c->hOriginal, nullptr, c->fileForm.get(), TRUE);
        // A failed write does not end take(). The code is kept and comes out when the run asks for
        // this grammar, so a broken grammar that no data leads to does not fail the mapping.
        if (rc != RC_SUCCESS) {
            c->rc = TRACE_RC(rc);
            c->fileForm.reset();
        }
        // The plain pointer stays good after the move below, because only the unique_ptr moves and
        // not the Copy it owns.
        if (c->hOriginal == hGrammar)
            grammar->m_own = c.get();
        grammar->m_copies.push_back(std::move(c));
    }
    return grammar;
}

// Null until build() has succeeded.
HGRAMMAR RunGrammar::hCopy() const
{
    return m_own != nullptr ? m_own->copy.get() : nullptr;
}

HGRAMMAR RunGrammar::hOriginal() const
{
    return m_own != nullptr ? m_own->hOriginal : nullptr;
}

// Reads only the document's own grammar. The other copies are read by find() when a reference
// first asks for them.
RC RunGrammar::build()
{
    if (m_own == nullptr || m_hManager == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return m_own->build(m_hManager);
}

// The plain function the core can call; pUserData has to be the RunGrammar itself, not the
// shared_ptr holder that lookUp() gets.
RC RunGrammar::findGrammar(void *pUserData, HSTRING hFileName, HSTRING hUTI, HSTRING hExtension, HGRAMMAR *phGrammar)
{
    return static_cast<RunGrammar *>(pUserData)->find(hFileName, hUTI, hExtension, phGrammar);
}

// Looks by file name first, then by type identifier, then by extension, and stops at the first
// match. Finding nothing is no error: the result is RC_SUCCESS with a null grammar. A failed read
// ends the search with its code and does not go on to the next name.
RC RunGrammar::find(HSTRING hFileName, HSTRING hUTI, HSTRING hExtension, HGRAMMAR *phGrammar)
{
    *phGrammar = nullptr;
    // Reads the copy on its first use. When that fails the grammar handed out is null and the code
    // tells why.
    auto found = [&](Copy &c) {
        const RC rc = c.build(m_hManager);
        *phGrammar = c.copy.get();
        return rc;
    };
    if (hFileName != nullptr) {
        const QString fileName = StringBridge::stringFromHandle(hFileName);
        for (auto &c : m_copies) {
            if (c->named(fileName))
                return found(*c);
        }
        // Success with a null grammar means that the name led to no local file, so the search goes
        // on with the other names.
        const RC rc = readFile(hFileName, phGrammar);
        if (rc != RC_SUCCESS || *phGrammar != nullptr)
            return rc;
    }
    // By type identifier, then by extension: the open grammars, the files
    // read so far, then the installed grammar the catalogue names.
    const struct {
        HSTRING hName;
        QString Copy::*field;
        RC (*query)(HGRAMMAR, HSTRING *);
    } keys[] = {{hUTI, &Copy::uti, &GrammarQueryUTI}, {hExtension, &Copy::extension, &GrammarQueryFileExtension}};
    // One key is tried in all places before the next. An installed grammar with the right type
    // identifier therefore comes before an open one that matches only by extension.
    for (const auto &key : keys) {
        if (key.hName == nullptr)
            continue;
        const QString name = StringBridge::stringFromHandle(key.hName);
        for (auto &c : m_copies) {
            if (same(name, (*c).*key.field))
                return found(*c);
        }
        for (const auto &f : m_files) {
            // A file that gave no grammar is still listed, with a null handle, and has to be
            // passed over.
            if (f->grammar && same(name, text(key.query, f->grammar.get()))) {
                *phGrammar = f->grammar.get();
                return RC_SUCCESS;
            }
        }
        Ref<HSTRING> hFile;
        // The catalogue is asked by one key at a time, with null in place of the other.
        RC rc = GrammarManagerQueryGrammarFile(m_hManager, key.query == &GrammarQueryUTI ? key.hName : nullptr,
                                               key.query == &GrammarQueryUTI ? nullptr : key.hName, hFile.out());
        if (rc == RC_SUCCESS && hFile)
            rc = readFile(hFile.get(), phGrammar);
        if (rc != RC_SUCCESS || *phGrammar != nullptr)
            return rc;
    }
    return RC_SUCCESS;
}

// Names the file of a grammar the run uses. The string handed out stays held by the entry in
// m_files or m_copies, and no reference is added here.
RC RunGrammar::fileNameOf(void *pUserData, HGRAMMAR hGrammar, HSTRING *phFileName)
{
    auto &self = *static_cast<RunGrammar *>(pUserData);
    for (const auto &f : self.m_files) {
        if (f->grammar.get() == hGrammar) {
            *phFileName = f->hPath.get();
            return RC_SUCCESS;
        }
    }
    for (const auto &c : self.m_copies) {
        if (!c->copy || c->copy.get() != hGrammar)
            continue;
        // The file the window shows goes before the registered name. The handle is made once and
        // kept in the Copy, so it lives as long as the run's grammars do.
        const QString &name = c->path.isEmpty() ? c->registeredName : c->path;
        if (!c->fileName && !name.isEmpty())
            c->fileName = StringBridge::stringHandle(name);
        *phFileName = c->fileName.get();
    }
    return RC_SUCCESS;
}

// Reads each path once, so repeated references share one grammar object. Paths are compared as
// text, so two spellings of the same file count as two files.
RC RunGrammar::readFile(HSTRING hPath, HGRAMMAR *phGrammar)
{
    const QString path = StringBridge::stringFromHandle(hPath);
    for (const auto &f : m_files) {
        if (f->path == path) {
            *phGrammar = f->grammar.get();
            return RC_SUCCESS;
        }
    }
    auto file = std::make_unique<FileGrammar>();
    file->path = path;
    // An own copy of the path, because fileNameOf() hands it out long after this call has
    // returned.
    if (const RC rc = StringCreateCopy(file->hPath.out(), hPath); rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // A failed read leaves no entry, so the next reference to the path tries again. A successful
    // call without a grammar is remembered and not repeated.
    const RC rc = GrammarManagerReadUnregisteredGrammarFile(m_hManager, nullptr, hPath, nullptr, file->grammar.out());
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *phGrammar = file->grammar.get();
    m_files.push_back(std::move(file));
    return RC_SUCCESS;
}

// The results get a shared_ptr of their own on the heap, so the copies live as long as the results
// may ask for them. release() deletes it; when the look-up could not be set, it is deleted here.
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

// Turns the object a result points to into the one the user edits. When there is no valid
// original, the object of the copy is returned, so the caller gets something to show also after an
// edit.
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
    else if (type == RESULT_MASK_TYPE)
        original = grammar.originalOf(static_cast<HMASK>(pObject));
    return original != nullptr ? original : pObject;
}

void RunGrammar::release(void *pUserData)
{
    delete static_cast<std::shared_ptr<RunGrammar> *>(pUserData);
}

// Null for a grammar that is no copy, such as one read from a file, and for a copy that was not
// read.
RunGrammar::Copy *RunGrammar::copyOf(HGRAMMAR hCopy) const
{
    for (const auto &c : m_copies) {
        if (c->copy && c->copy.get() == hCopy)
            return c.get();
    }
    return nullptr;
}

// Positions match only while the original is as it was when taken. The own grammar must still be
// the document's, with the same remap count: taken at 3 and now at 4, none of its objects is led
// back any more. The others go by their edit stamp, where 0 never counts as valid.
bool RunGrammar::originalsValid(const Copy &copy) const
{
    if (!copy.copy)
        return false;
    if (&copy == m_own)
        return m_document && m_document->hGrammar() == copy.hOriginal &&
               m_document->grammarRemapCount() == m_ownRemapCount;
    // Still open, and no change since that needs a new mapping.
    return copy.stamp != 0 && m_opened && m_opened->editStampOf(copy.hOriginal) == copy.stamp;
}

// Settles the cases that need no search. An object of no copy is its own original, a changed
// original gives a null handle, and a known one comes from the cache. An empty optional means that
// the caller has to search, and then *copy is set. A null handle is still an answer, so callers
// test the optional and not its value.
template <typename H>
std::optional<H> RunGrammar::knownOriginal(H h, HGRAMMAR hGrammar, const Copy **copy) const
{
    *copy = copyOf(hGrammar);
    if (*copy == nullptr)
        return h;
    if (!originalsValid(**copy))
        return H(nullptr);
    // Asked only after the check above, since a cached handle may point to something an edit has
    // deleted.
    if (auto it = m_cache->originals.constFind(h); it != m_cache->originals.constEnd())
        return static_cast<H>(it.value());
    return std::nullopt;
}

// Climbs from the copy to its root by recursion and comes back down the original by the same
// positions. For a structure in element 2 of the structure in element 0 of the root, it takes the
// original's root, then element 0's structure, then element 2's.
HSTRUCTURE RunGrammar::originalOf(HSTRUCTURE hStructure)
{
    HGRAMMAR hGrammar = nullptr;
    if (hStructure == nullptr || StructureQueryGrammar(hStructure, &hGrammar) != RC_SUCCESS)
        return nullptr;
    const Copy *copy = nullptr;
    if (const std::optional<HSTRUCTURE> known = knownOriginal(hStructure, hGrammar, &copy))
        return *known;
    HSTRUCTURE hOriginal = nullptr;
    HSTRUCTURE hCopyRoot = nullptr;
    HSTRUCTURE hEnclosing = nullptr;
    GrammarQueryRootNode(copy->copy.get(), &hCopyRoot);
    // The hidden root is embedded in no element, so it is matched directly. This also ends the
    // recursion.
    if (hStructure == hCopyRoot) {
        GrammarQueryRootNode(copy->hOriginal, &hOriginal);
    } else if (StructureQueryEnclosing(hStructure, &hEnclosing) == RC_SUCCESS && hEnclosing != nullptr) {
        const int index = indexOfEmbedding(hEnclosing, hStructure);
        HSTRUCTURE hOriginalEnclosing = index >= 0 ? originalOf(hEnclosing) : nullptr;
        HSTRUCTUREELEMENT hOriginalElement = nullptr;
        if (hOriginalEnclosing != nullptr &&
            StructureQueryElementByIndex(hOriginalEnclosing, index, &hOriginalElement) == RC_SUCCESS &&
            hOriginalElement != nullptr)
            StructureElementStructureQueryStructure(hOriginalElement, &hOriginal);
    }
    // Only a structure that was found is cached. After a failure the next call searches again.
    if (hOriginal != nullptr)
        m_cache->originals.insert(hStructure, hOriginal);
    return hOriginal;
}

// Finds the original of the enclosing structure and takes the element at the same position. The
// kinds must agree, so that a number, for example, is never answered with a structure.
HSTRUCTUREELEMENT RunGrammar::originalOf(HSTRUCTUREELEMENT hElement)
{
    HGRAMMAR hGrammar = nullptr;
    if (hElement == nullptr || StructureElementQueryGrammar(hElement, &hGrammar) != RC_SUCCESS)
        return nullptr;
    const Copy *copy = nullptr;
    if (const std::optional<HSTRUCTUREELEMENT> known = knownOriginal(hElement, hGrammar, &copy))
        return *known;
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

HMASK RunGrammar::originalOf(HMASK hMask)
{
    if (hMask == nullptr)
        return nullptr;
    // A mask does not know its element: each copy's masks are listed once,
    // with the first number element that shows them and their place there.
    for (const auto &c : m_copies) {
        if (!c->copy)
            continue;
        // Listing walks the whole copy, so it waits until a mask is first looked up and is done
        // once for each copy.
        if (!c->masksIndexed) {
            c->masksIndexed = true;
            forEachElement(c->copy.get(), [&](HSTRUCTUREELEMENT h) {
                int count = 0;
                if (kindOf(h) != ELEMENT_NUMBER || StructureElementNumberQueryMaskCount(h, &count) != RC_SUCCESS)
                    return;
                for (int i = 0; i < count; ++i) {
                    HMASK hOwn = nullptr;
                    if (StructureElementNumberQueryMaskByIndex(h, i, &hOwn) == RC_SUCCESS && hOwn != nullptr &&
                        !c->maskPlaces.contains(hOwn))
                        c->maskPlaces.insert(hOwn, {h, i});
                }
            });
        }
        const auto place = c->maskPlaces.constFind(hMask);
        if (place == c->maskPlaces.constEnd())
            continue;
        // The cached mask counts only while the original is unchanged. Without a cache entry,
        // originalOf() for the element makes the same check.
        if (auto it = m_cache->originals.constFind(hMask); it != m_cache->originals.constEnd())
            return originalsValid(*c) ? static_cast<HMASK>(it.value()) : nullptr;
        HSTRUCTUREELEMENT hOriginalElement = originalOf(place->first);
        HMASK hOriginal = nullptr;
        int count = 0;
        // The place has to exist in the original as well: with 3 masks there, place 3 is out of
        // range and the answer is null.
        if (hOriginalElement == nullptr ||
            StructureElementNumberQueryMaskCount(hOriginalElement, &count) != RC_SUCCESS || place->second >= count ||
            StructureElementNumberQueryMaskByIndex(hOriginalElement, place->second, &hOriginal) != RC_SUCCESS)
            return nullptr;
        m_cache->originals.insert(hMask, hOriginal);
        return hOriginal;
    }
    // In none of the copies, so the mask belongs to a grammar without an open original, such as
    // one read from a file, and stands for itself.
    return hMask;
}

} // namespace vx::mapping
