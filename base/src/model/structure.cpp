// Structure: lifetime, change announcements, properties and inheritance,
// base structures.  The element list is in structurelist.cpp.
//
// Cycle break: a structure and its referencing element hold each other (the
// element externally, the structure internally).  When the structure's only
// external holder left is a referencing element that nobody holds, the pair
// is garbage: the structure lets go of the element, whose release drops the
// structure.  This runs at external count 1 as well as 0, so a structure
// whose referencing element was made but never inserted is released too.
#include "structure.h"
#include "grammar.h"
#include "grammar_int.h"
#include "lengthdata_int.h"
#include "log.h"
#include "rc.h"
#include "stringfactory.h"
#include "structure_int.h"
#include "elementproperty_int.h"
#include "structureelement.h"
#include "structureelement_int.h"
#include "trace.h"
#include "wykstring.h"
#include "ownership_int.h"

#include <cmath>
#include <mutex>
#include <new>

namespace {

// A slot of the element list holds the handle itself, so the callback is given the slot's address
// and reads the handle from it.
RC _DestroyElementEntry(void *pEntry)
{
    return StructureElementDestroyCallback(*static_cast<HSTRUCTUREELEMENT *>(pEntry));
}

// Floating structures are held by internal counts, so they go back through the Internal callback.
// The plain one would take away an external count that belongs to someone else.
RC _DestroyFloatingEntry(void *pEntry)
{
    return StructureDestroyInternalCallback(*static_cast<HSTRUCTURE *>(pEntry));
}

void _ReleaseString(HSTRING *ph)
{
    if (*ph != nullptr && StringDestroy(*ph) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "StructureDestroy");
    *ph = nullptr;
}

// The member becomes null before the count is given back. The release can lead back into the
// owning structure, which must not find the link again and drop it twice.
void _DropInternal(HSTRUCTURE *ph)
{
    HSTRUCTURE h = *ph;
    *ph = nullptr;
    if (h != nullptr && StructureDestroyInternal(h) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Structure", "StructureDestroyInternal");
}

// The lists of derived structures.  A structure's contents may be released
// on the mapping thread (a result held its last reference) while the main
// thread edits, so the lists have a lock of their own.
std::mutex s_derivedLock;

// The base link, with the base's list of the structures derived from it.
void _DropBase(HSTRUCTURE h)
{
    HSTRUCTURE hBase = h->base;
    if (hBase != nullptr) {
        // The last entry takes the place of the removed one, so the list does not keep its order:
        // {A, B, C} without A becomes {C, B}.
        std::lock_guard<std::mutex> lock(s_derivedLock);
        HSTRUCTURE *p = static_cast<HSTRUCTURE *>(hBase->derived.pEntries);
        int n = hBase->derived.cUsedEntries;
        for (int i = 0; i < n; ++i) {
            if (p[i] == h) {
                p[i] = p[n - 1];
                hBase->derived.cUsedEntries = n - 1;
                break;
            }
        }
    }
    // Outside the lock on purpose. Giving up the base can release its contents, which calls
    // _DropBase for the base's own base and takes s_derivedLock again; a std::mutex locked twice
    // by one thread would hang.
    _DropInternal(&h->base);
}

// The caller has made room in the base's list (_RoomForDerived).
void _SetBase(HSTRUCTURE h, HSTRUCTURE hBase)
{
    GrammarModelChanged();
    _DropBase(h);
    if (hBase == nullptr)
        return;
    // The derived structure holds its base by an internal count, while the base's list holds plain
    // handles without a count. Counts in both directions would keep the pair alive for ever.
    StructureCreateReferenceInternal(&h->base, hBase);
    std::lock_guard<std::mutex> lock(s_derivedLock);
    // Written without a bounds check, which is why _RoomForDerived must have succeeded for this
    // base before.
    static_cast<HSTRUCTURE *>(hBase->derived.pEntries)[hBase->derived.cUsedEntries++] = h;
}

RC _RoomForDerived(HSTRUCTURE hBase)
{
    // Kept apart from _SetBase so that the step that can run out of memory comes before the first
    // change, and _SetBase need not report a failure. A null base needs no room.
    std::lock_guard<std::mutex> lock(s_derivedLock);
    if (hBase != nullptr && GrowArrayEnsure(&hBase->derived, hBase->derived.cUsedEntries + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    return RC_SUCCESS;
}

// A structure without a name of its own shows its base's, so the entry of
// its referencing element in the enclosing structure's name index follows
// every change of that name; otherwise lookups by name miss the element.
// A name another element of the enclosing structure has already becomes
// the structure's own name with a counter, as on joining.
RC _RekeyReferencing(HSTRUCTURE h)
{
    HSTRUCTUREELEMENT hReferencing = h->referencing;
    HSTRUCTURE hHost = nullptr;
    if (hReferencing != nullptr)
        StructureElementQueryEnclosingStructure(hReferencing, &hHost);
    // Without a referencing element, or with one that sits in no structure, there is no index
    // entry to move.
    if (hHost == nullptr)
        return RC_SUCCESS;
    // The old entry goes first, whatever comes after. If no name is left along the base chain, the
    // element stays out of the index.
    StructureIndexRemove(hHost, hReferencing);
    HSTRING hName = StructureElementIndexName(hReferencing);
    if (hName == nullptr)
        return RC_SUCCESS;
    HSTRUCTUREELEMENT hOther = nullptr;
    BOOL bFound = FALSE;
    RC rc = StructureQueryElementByName(hHost, hName, &hOther, &bFound);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // Finding the element itself under the name is no clash; only a different element sends us on
    // to make a unique name.
    if (!bFound || hOther == hReferencing)
        return StructureIndexInsert(hHost, hReferencing);
    const char *pszName = nullptr;
    HSTRING hUnique = nullptr;
    if ((rc = StringQueryUTF8String(hName, &pszName)) != RC_SUCCESS ||
        (rc = StructureQueryNewElementName(hHost, pszName != nullptr ? pszName : "", FALSE, &hUnique)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // StructureSetName puts the element back into the index under the new name and goes through
    // the derived structures as well, so no insert follows here.
    rc = StructureSetName(h, hUnique);
    _ReleaseString(&hUnique);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

// A list of structures for the graph walks below: the first entries in
// place, more through the allocation seam, so that walks over ordinary
// grammars (and the release of a grammar) allocate nothing.
class StructureList {
public:
    // Answers false only when the spill vector cannot grow; the first 32 entries cannot fail.
    // After a failure the list is as it was.
    bool Push(HSTRUCTURE h)
    {
        // The count alone decides where an entry lives: numbers 0 to 31 in place, number 32 as
        // m_more[0]. Pop and Contains use the same split.
        if (m_n < kInPlace) {
            m_aInPlace[m_n++] = h;
            return true;
        }
        if (m_more.push_back(h) != RC_SUCCESS)
            return false;
        ++m_n;
        return true;
    }
    // Takes the newest entry; the caller checks Empty first, as m_n is unsigned and would wrap
    // from 0. With 33 entries the count drops to 32, which is not below 32, so the entry comes
    // from m_more.
    HSTRUCTURE Pop()
    {
        --m_n;
        if (m_n < kInPlace)
            return m_aInPlace[m_n];
        HSTRUCTURE h = m_more.back();
        m_more.pop_back();
        return h;
    }
    // A linear search, so a walk that asks it for each step costs the square of the number of
    // structures visited.
    bool Contains(HSTRUCTURE h) const
    {
        for (size_t i = 0; i < m_n; ++i)
            if ((i < kInPlace ? m_aInPlace[i] : m_more[i - kInPlace]) == h)
                return true;
        return false;
    }
    bool Empty() const { return m_n == 0; }
    // Both counts have to be reset together, or the next spilled entry would not be at m_more[i -
    // kInPlace].
    void Clear()
    {
        m_n = 0;
        m_more.clear();
    }

private:
    static constexpr size_t kInPlace = 32;
    HSTRUCTURE m_aInPlace[kInPlace];
    vx::PodVec<HSTRUCTURE> m_more;
    // Entries in both parts together, not just in the array.
    size_t m_n = 0;
};

// The name of the structure has changed: so has that of every structure
// that shows it through a chain of nameless derived structures.
RC _RekeyDerived(HSTRUCTURE hStructure)
{
    // pending holds structures whose derived ones are still to be visited; derived is a snapshot
    // of one structure's list. Using lists and not recursion keeps the stack flat for long chains.
    StructureList pending;
    StructureList derived;
    if (!pending.Push(hStructure))
        return TRACE_RC(RC_OUT_OF_MEMORY);
    while (!pending.Empty()) {
        HSTRUCTURE h = pending.Pop();
        derived.Clear();
        {
            // The handles are copied under the lock and worked on after it is released, since
            // _RekeyReferencing can come back here through StructureSetName and would lock again.
            // Pushed from the last to the first, they are popped in list order.
            std::lock_guard<std::mutex> lock(s_derivedLock);
            const HSTRUCTURE *p = static_cast<HSTRUCTURE *>(h->derived.pEntries);
            for (int i = h->derived.cUsedEntries; i-- > 0;)
                if (!derived.Push(p[i]))
                    return TRACE_RC(RC_OUT_OF_MEMORY);
        }
        while (!derived.Empty()) {
            HSTRUCTURE hDerived = derived.Pop();
            // A name of its own hides the base's, from here and from what derives from it, so this
            // branch ends.
            if (hDerived->name != nullptr)
                continue;
            RC rc = _RekeyReferencing(hDerived);
            if (rc != RC_SUCCESS)
                return TRACE_RC(rc);
            // _RekeyReferencing may have given the structure a name of its own to avoid a clash.
            // StructureSetName has then gone through its derived structures already, so only one
            // that is still nameless goes on the list.
            if (hDerived->name == nullptr && !pending.Push(hDerived))
                return TRACE_RC(RC_OUT_OF_MEMORY);
        }
    }
    return RC_SUCCESS;
}

// Gives back whatever the structure holds, while the record itself stays until _FreeStructure.
// Links are taken out of the record before their release where that release can lead back here.
// Failures are only reported, as a release has no way back.
void _ReleaseContents(HSTRUCTURE h)
{
    // Entry gate: releases below can lead to this function again for the same structure, and
    // BeginCleaning decides whether there is anything to do.
    if (!h->life.BeginCleaning())
        return;
    _DropInternal(&h->enclosing);
    RecordDropWrapper(h);
    _ReleaseString(&h->name);
    _ReleaseString(&h->description);
    _DropBase(h);
    _DropInternal(&h->buildingBlock);
    HSTRUCTUREELEMENT hAlignment = h->alignment;
    h->alignment = nullptr;
    if (hAlignment != nullptr && StructureElementDestroy(hAlignment) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("StructureElement", "StructureDestroy");
    HSTRUCTUREELEMENT hCount = h->repeatCountElement;
    h->repeatCountElement = nullptr;
    // The repeat count element is held by a strong reference (StructureSetRepeatCountElement), so
    // it needs the matching strong destroy and not the one used for the alignment element.
    if (hCount != nullptr && StructureElementDestroyStrong(hCount) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("StructureElement", "StructureDestroy");
    if (h->nameIndex != nullptr && SortColDestroy(h->nameIndex) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("SortCol", "StructureDestroy");
    h->nameIndex = nullptr;
    HGRAMMAR hGrammar = h->grammar;
    h->grammar = nullptr;
    if (hGrammar != nullptr && GrammarDestroyInternal(hGrammar) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Grammar", "StructureDestroy");
    // Elements can outlive the structure when someone else holds them. Their wrappers and their
    // links to this structure are cut first, so that a surviving element does not point to a
    // structure without contents.
    int n = StructureElementCountOf(h);
    for (int i = 0; i < n; ++i) {
        HSTRUCTUREELEMENT hElement = StructureElements(h)[i];
        if (StructureElementSetWrapper(hElement, nullptr, nullptr, nullptr) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("wrapper", "StructureDestroy");
        StructureElementSetEnclosingLink(hElement, nullptr);
    }
    // Take the list out first: releasing an element may re-enter this
    // structure (a nested structure drops its enclosing link).
    GROWARRAY elements = h->elements;
    GrowArrayInit(&h->elements, sizeof(HSTRUCTUREELEMENT), GROWARRAY_DEFAULT_INCREMENT, _DestroyElementEntry);
    if (GrowArrayClear(&elements, TRUE) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("StructureElement", "StructureDestroy");
    GROWARRAY floatings = h->floatings;
    GrowArrayInit(&h->floatings, sizeof(HSTRUCTURE), GROWARRAY_DEFAULT_INCREMENT, _DestroyFloatingEntry);
    if (GrowArrayClear(&floatings, TRUE) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Structure", "StructureDestroy");
    _ReleaseString(&h->comment);
    LengthDataClean(&h->length);
    RepeatDataRelease(&h->repeatMin, "StructureDestroy");
    RepeatDataRelease(&h->repeatMax, "StructureDestroy");
    // The referencing element goes last and only by an internal count. _ReleaseStep has often
    // taken it out already, and then this is null.
    HSTRUCTUREELEMENT hReferencing = h->referencing;
    h->referencing = nullptr;
    if (hReferencing != nullptr && StructureElementDestroyInternal(hReferencing) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("StructureElement", "StructureDestroy");
    h->life.EndCleaning();
}

// The release step, run inside the caller's busy bracket.
void _ReleaseStep(HSTRUCTURE h)
{
    HSTRUCTUREELEMENT hReferencing = h->referencing;
    // An element that somebody holds externally can still lead to the structure, so the pair is
    // left together.
    if (hReferencing != nullptr && StructureElementExternalCount(hReferencing) == 0) {
        // With a count of 1 the last holder must be proved to be this very element: it has to
        // refer to h. If it refers to another structure, the 1 belongs to a real user and the
        // structure stays.
        int32_t ext = h->life.cExternal.load();
        if (ext <= 0 || (ext == 1 && StructureElementOwnStructure(hReferencing) == h)) {
            h->referencing = nullptr;
            if (StructureElementDestroyInternal(hReferencing) != RC_SUCCESS)
                TRACE_DESTROY_ERROR("StructureElement", "StructureDestroy");
        }
    }
    // Read again and not taken from ext: releasing the element may have given back its count of
    // this structure, 1 becoming 0 in the meantime.
    if (h->life.cExternal.load() <= 0)
        _ReleaseContents(h);
}

void _FreeStructure(HSTRUCTURE h)
{
    // Empty by now: a derived structure leaves the list when it drops its
    // base link, and it holds the base until then.
    GrowArrayClear(&h->derived, FALSE);
    h->tag = STRUCTURE_FREED_TAG;
    vx::Delete(h);
}

// Grammar event and flags of a structure code.
struct STRUCTURE_EVENT {
    GRAMMAR_CHANGE event;
    // Or-ed with the caller's extra flags before the grammar is told.
    UINT64 flags;
};

STRUCTURE_EVENT _EventOf(STRUCTURE_CHANGE change)
{
    // A code without a case of its own lands in the default and makes the grammar map again. A new
    // code that only affects the display needs its own case to avoid that.
    switch (change) {
    case STRUCTURE_CHANGE_COMMENT:
        // A comment changes neither what is mapped nor how results look, hence no flags.
        return {GRAMMAR_CHANGE_OTHER, 0};
    case STRUCTURE_CHANGE_DESCRIPTION:
    case STRUCTURE_CHANGE_ELEMENT_LABEL:
        return {GRAMMAR_CHANGE_STRUCTURE_LABEL, GRAMMAR_CHANGE_FLAG_RESULTS};
    case STRUCTURE_CHANGE_NAME:
        // Shown like a label, but expressions and references look structures
        // up by name: what maps with the grammar must map again.
        return {GRAMMAR_CHANGE_STRUCTURE_LABEL, GRAMMAR_CHANGE_FLAG_RESULTS | GRAMMAR_CHANGE_FLAG_REMAP};
    case STRUCTURE_CHANGE_FILL_COLOR:
    case STRUCTURE_CHANGE_FILL_COLOR_INHERITED:
    case STRUCTURE_CHANGE_STROKE_COLOR:
    case STRUCTURE_CHANGE_STROKE_COLOR_INHERITED:
    case STRUCTURE_CHANGE_ELEMENT_COLOR:
        // Own and inherited colour codes share one event, so the grammar does not see which of the
        // two setters was used.
        return {GRAMMAR_CHANGE_COLORS, GRAMMAR_CHANGE_FLAG_COLORS};
    case STRUCTURE_CHANGE_ELEMENTS:
        return {GRAMMAR_CHANGE_STRUCTURES, GRAMMAR_CHANGE_FLAG_REMAP};
    default:
        return {GRAMMAR_CHANGE_STRUCTURE_DEFINITION, GRAMMAR_CHANGE_FLAG_REMAP};
    }
}

bool _ValidChange(STRUCTURE_CHANGE change)
{
    // Relies on the order of the enumeration: codes outside these two ends are refused by the
    // announcements.
    return change >= STRUCTURE_CHANGE_FLOATING_STRUCTURE && change <= STRUCTURE_CHANGE_ELEMENT_DEFINITION;
}

// Brackets a change with the structure's announcements.
template <typename F>
RC _Change(HSTRUCTURE h, STRUCTURE_CHANGE change, F &&apply)
{
    // Setters pass the change itself as apply, which returns a code so that a failing copy inside
    // the bracket reaches the caller.
    return AnnouncedChange(h, change, StructureWillChange, StructureDidChange, apply);
}

// The text belongs to the String held by the structure or one of its bases, so it is for immediate
// use in a message. Falls back to "unknown" when no name is found along the chain.
const char *_NameForMessage(HSTRUCTURE h)
{
    HSTRING hName = nullptr;
    StructureQueryName(h, &hName);
    const char *psz = hName != nullptr ? StringGetUtf8String(hName) : nullptr;
    return psz != nullptr ? psz : "unknown";
}

bool _ColorsEqual(const RGB_COLOR &a, const RGB_COLOR &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// ---- Own-or-inherited properties ------------------------------------------------------------
//
// A structure property is the structure's own once set here; otherwise the
// base structure's value answers, and for the defaults, colours and debug
// flag then the enclosing structure's.  Each property is described once:
// where its set-here flag is kept, which links make it count as inherited,
// and how its setters announce.  The public query and set functions go
// through the functions below, so announcements follow the descriptor.

// When the Inherited query answers true for a property not set here.
enum class InheritsFrom {
    kBase,              // a base structure exists
    kBaseOrEnclosing,   // a base or an enclosing structure exists (colours)
    kBaseOrNotTopLevel, // a base exists or the structure is not top-level (defaults)
    kAlways,            // whenever not set here (the debug flag)
};

// How the Inherited setter announces.
enum class StructureInheritedRule {
    // Only the flag flips; nothing is announced.
    kSilent,
    // Nothing only when asked to inherit while not set here; otherwise the
    // flip is announced, also when the property is already its own.
    kUnlessAlreadyInherited,
    // Nothing for the state it has; otherwise the flip is announced.
    kUnlessSameState,
};

struct StructureFlag {
    // Answers a reference, so one entry serves for reading and for writing the flag, and it can
    // reach a flag inside a nested record such as length.setHere.
    BOOL &(*pfSetHere)(HSTRUCTURE h);
    // Only used by the Inherited query; where a value really comes from is decided by the query
    // functions of the property.
    InheritsFrom from;
    // Announced when the Inherited setter flips the flag; the silent rule does not use it.
    STRUCTURE_CHANGE inheritedChange;
    StructureInheritedRule inheritedRule;
    // Run inside the bracket before the property becomes the structure's
    // own, for a property that keeps the value then in effect; NULL keeps
    // the stored value.
    void (*pfKeepEffective)(HSTRUCTURE h);
};

// A property held in one member.  Its value setter announces always or,
// with kAnnounceUnlessHeld, not for the value it holds while set here (an
// equal stored value that is not set here is not in effect: setting it
// makes it the structure's own).
template <typename T>
struct StructureProperty {
    StructureFlag flag;
    // Which member holds the stored value. That value survives when the property becomes inherited
    // and counts again once the flag is set.
    T _Structure::*pValue;
    // Announced by the value setter, in contrast to flag.inheritedChange.
    STRUCTURE_CHANGE valueChange;
    // Says whether setting the value already held is passed over or announced again.
    OwnValueRule ownRule;
};

// Turns a pointer to a member into a plain function, so that flags kept directly in _Structure fit
// the same pfSetHere as those in nested records.
template <BOOL _Structure::*pMember>
BOOL &_Flag(HSTRUCTURE h)
{
    return h->*pMember;
}

// Top-level means directly below the root. The root itself and a structure that is enclosed by
// nothing do not count.
bool _IsTopLevel(HSTRUCTURE h)
{
    return h->enclosing != nullptr && h->enclosing->root;
}

// Answers from links and flag alone and does not look whether a base really sets the property. A
// structure with a base that sets nothing still counts as inheriting.
bool _Inherits(HSTRUCTURE h, const StructureFlag &f)
{
    if (f.pfSetHere(h))
        return false;
    switch (f.from) {
    case InheritsFrom::kBase:
        return h->base != nullptr;
    case InheritsFrom::kBaseOrEnclosing:
        return h->base != nullptr || h->enclosing != nullptr;
    case InheritsFrom::kBaseOrNotTopLevel:
        // A structure below the root without a base has nothing to inherit defaults from, so the
        // answer is false. The same structure nested one level deeper answers true.
        return h->base != nullptr || !_IsTopLevel(h);
    case InheritsFrom::kAlways:
        break;
    }
    return true;
}

RC _QueryInherited(HSTRUCTURE h, const StructureFlag &f, BOOL *pbInherited)
{
    if (h == nullptr || pbInherited == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbInherited = _Inherits(h, f) ? TRUE : FALSE;
    return RC_SUCCESS;
}

RC _SetInherited(HSTRUCTURE h, const StructureFlag &f, BOOL bInherited)
{
    if (h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The flag is the opposite of what the caller passes, and any non-zero bInherited counts as
    // TRUE.
    const BOOL bSetHere = bInherited ? FALSE : TRUE;
    switch (f.inheritedRule) {
    case StructureInheritedRule::kSilent:
        f.pfSetHere(h) = bSetHere;
        // This path skips the bracket, whose announcements otherwise call GrammarModelChanged, so
        // it has to do so itself.
        GrammarModelChanged();
        return RC_SUCCESS;
    case StructureInheritedRule::kUnlessAlreadyInherited:
        if (bInherited && !f.pfSetHere(h))
            return RC_SUCCESS;
        break;
    case StructureInheritedRule::kUnlessSameState:
        if (f.pfSetHere(h) == bSetHere)
            return RC_SUCCESS;
        break;
    }
    return _Change(h, f.inheritedChange, [&]() -> RC {
        // Has to run before the flag flips: _KeepEncoding asks for the encoding in effect, and
        // with the flag already set it would get the stored value back.
        if (bSetHere && f.pfKeepEffective != nullptr)
            f.pfKeepEffective(h);
        f.pfSetHere(h) = bSetHere;
        return RC_SUCCESS;
    });
}

template <typename T>
RC _SetValue(HSTRUCTURE h, const StructureProperty<T> &p, std::type_identity_t<T> value)
{
    if (h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Holding the same number is not enough. If 4 is stored but inherited, setting 4 goes on and
    // makes it the structure's own. Colours do not come here; _SetColor compares them by
    // component.
    if (p.ownRule != OwnValueRule::kAlwaysAnnounce && p.flag.pfSetHere(h) && h->*p.pValue == value)
        return RC_SUCCESS;
    return _Change(h, p.valueChange, [&]() -> RC {
        h->*p.pValue = value;
        p.flag.pfSetHere(h) = TRUE;
        return RC_SUCCESS;
    });
}

// The nearest structure of the base chain, from h itself, that sets the
// property here; NULL when none does.
HSTRUCTURE _OwnerAlongBase(HSTRUCTURE h, const StructureFlag &f)
{
    return ChainFind(h, &_Structure::base, [&](HSTRUCTURE p) { return f.pfSetHere(p) != FALSE; });
}

// Own when set here, else the nearest base structure's; the fallback at
// the end of the chain.
template <typename T>
RC _QueryAlongBase(HSTRUCTURE h, const StructureProperty<T> &p, std::type_identity_t<T> fallback, T *pValue)
{
    if (h == nullptr || pValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The flag decides and not the value, so a stored 0 that is set here hides a base's value.
    // Enclosing structures are not asked for these properties.
    HSTRUCTURE hOwner = _OwnerAlongBase(h, p.flag);
    *pValue = hOwner != nullptr ? hOwner->*p.pValue : fallback;
    return RC_SUCCESS;
}

// A default for elements in effect: own when set here (and, unless
// bUnsetIsOwn, not the unset value), else what the base structure has in
// effect, without base the enclosing structure's, else the last default;
// the unset value for no structure.
template <typename T>
struct StructureDefault {
    const StructureProperty<T> &property;
    // Doubles as the answer "nothing found" in the recursion, so pfLast should give something
    // else.
    T unset;
    // TRUE lets a structure answer with the unset value on purpose, as the encoding does.
    bool bUnsetIsOwn;
    // Called for the structure on which the search found nothing, so it can depend on it, as the
    // native encoding does through the grammar.
    T (*pfLast)(HSTRUCTURE h);
};

template <typename T>
T _DefaultInEffect(HSTRUCTURE h, const StructureDefault<T> &d)
{
    // Ends the recursion at a missing base or enclosing structure and tells the caller to look
    // further.
    if (h == nullptr)
        return d.unset;
    const StructureProperty<T> &p = d.property;
    if (p.flag.pfSetHere(h) && (d.bUnsetIsOwn || h->*p.pValue != d.unset))
        return h->*p.pValue;
    // The base answers completely, with its own bases, enclosing structures and last default. Take
    // D with base B inside E: E sets little endian, B sets nothing and stands alone. B ends at
    // _BigEndian, so D is big endian and E is not asked.
    T value = _DefaultInEffect(h->base, d);
    // Reached with the unset value when there is no base, or when a base answers it on purpose
    // (bUnsetIsOwn).
    if (value == d.unset)
        value = _DefaultInEffect(h->enclosing, d);
    return value != d.unset ? value : d.pfLast(h);
}

ENCODING _Encoding(HSTRUCTURE h);

// The encoding in effect is kept when the structure stops inheriting it.
void _KeepEncoding(HSTRUCTURE h)
{
    // Called while the flag is still off, so _Encoding looks past the stored value to what base,
    // enclosing structure or grammar give.
    h->encoding = _Encoding(h);
}

// Length and repeat counts keep their flags inside their own records, where _Flag cannot point;
// these three functions reach in for the descriptors.
BOOL &_LengthSetHere(HSTRUCTURE h)
{
    return h->length.setHere;
}
BOOL &_RepeatMinSetHere(HSTRUCTURE h)
{
    return h->repeatMin.setHere;
}
BOOL &_RepeatMaxSetHere(HSTRUCTURE h)
{
    return h->repeatMax.setHere;
}

// Only a flag and no StructureProperty: a length also has an expression, an evaluator and a unit,
// which StructureSetLength and StructureQueryLength handle as a whole.
constexpr StructureFlag kLength = {_LengthSetHere, InheritsFrom::kBase, STRUCTURE_CHANGE_LENGTH_INHERITED,
                                   StructureInheritedRule::kSilent, nullptr};
constexpr StructureFlag kRepeatMin = {_RepeatMinSetHere, InheritsFrom::kBase, STRUCTURE_CHANGE_REPEAT_MIN,
                                      StructureInheritedRule::kUnlessAlreadyInherited, nullptr};
constexpr StructureFlag kRepeatMax = {_RepeatMaxSetHere, InheritsFrom::kBase, STRUCTURE_CHANGE_REPEAT_MAX,
                                      StructureInheritedRule::kUnlessAlreadyInherited, nullptr};
constexpr StructureProperty<UINT64> kAlignment = {
    {_Flag<&_Structure::alignmentSetHere>, InheritsFrom::kBase, STRUCTURE_CHANGE_ALIGNMENT_INHERITED,
     StructureInheritedRule::kUnlessAlreadyInherited, nullptr},
    &_Structure::alignmentBytes, STRUCTURE_CHANGE_ALIGNMENT, OwnValueRule::kAnnounceUnlessHeld};
// The length offset has no Inherited setter.
constexpr StructureProperty<int32_t> kLengthOffset = {
    {_Flag<&_Structure::lengthOffsetSetHere>, InheritsFrom::kBase, STRUCTURE_CHANGE_LENGTH_OFFSET_INHERITED,
     StructureInheritedRule::kUnlessSameState, nullptr},
    &_Structure::lengthOffset, STRUCTURE_CHANGE_LENGTH_OFFSET, OwnValueRule::kAnnounceUnlessHeld};
// The only property here with kAlwaysAnnounce: setting the order it already has is announced
// again.
constexpr StructureProperty<ORDER_TYPE> kOrder = {
    {_Flag<&_Structure::orderSetHere>, InheritsFrom::kBase, STRUCTURE_CHANGE_ORDER_INHERITED,
     StructureInheritedRule::kUnlessSameState, nullptr},
    &_Structure::order, STRUCTURE_CHANGE_ORDER, OwnValueRule::kAlwaysAnnounce};
// The debug flag's Inherited setter follows a rule of its own
// (StructureSetDebugInherited).
constexpr StructureProperty<BOOL> kDebug = {
    {_Flag<&_Structure::debugSetHere>, InheritsFrom::kAlways, STRUCTURE_CHANGE_DEBUG,
     StructureInheritedRule::kUnlessSameState, nullptr},
    &_Structure::debug, STRUCTURE_CHANGE_DEBUG, OwnValueRule::kAnnounceUnlessHeld};
constexpr StructureProperty<ENDIAN_TYPE> kEndian = {
    {_Flag<&_Structure::endianSetHere>, InheritsFrom::kBaseOrNotTopLevel, STRUCTURE_CHANGE_DEFAULT_ENDIAN,
     StructureInheritedRule::kUnlessSameState, nullptr},
    &_Structure::endian, STRUCTURE_CHANGE_DEFAULT_ENDIAN, OwnValueRule::kAnnounceUnlessHeld};
constexpr StructureProperty<SIGNED_TYPE> kSigned = {
    {_Flag<&_Structure::signSetHere>, InheritsFrom::kBaseOrNotTopLevel, STRUCTURE_CHANGE_DEFAULT_SIGNED,
     StructureInheritedRule::kUnlessSameState, nullptr},
    &_Structure::sign, STRUCTURE_CHANGE_DEFAULT_SIGNED, OwnValueRule::kAnnounceUnlessHeld};
// The only descriptor with pfKeepEffective. The others let the stored value come back into force
// when inheritance is turned off.
constexpr StructureProperty<ENCODING> kEncoding = {
    {_Flag<&_Structure::encodingSetHere>, InheritsFrom::kBaseOrNotTopLevel, STRUCTURE_CHANGE_DEFAULT_ENCODING,
     StructureInheritedRule::kUnlessSameState, _KeepEncoding},
    &_Structure::encoding, STRUCTURE_CHANGE_DEFAULT_ENCODING, OwnValueRule::kAnnounceUnlessHeld};
constexpr StructureProperty<RGB_COLOR> kStroke = {
    {_Flag<&_Structure::strokeSetHere>, InheritsFrom::kBaseOrEnclosing, STRUCTURE_CHANGE_STROKE_COLOR_INHERITED,
     StructureInheritedRule::kUnlessSameState, nullptr},
    &_Structure::stroke, STRUCTURE_CHANGE_STROKE_COLOR, OwnValueRule::kAnnounceUnlessHeld};
constexpr StructureProperty<RGB_COLOR> kFill = {
    {_Flag<&_Structure::fillSetHere>, InheritsFrom::kBaseOrEnclosing, STRUCTURE_CHANGE_FILL_COLOR_INHERITED,
     StructureInheritedRule::kUnlessSameState, nullptr},
    &_Structure::fill, STRUCTURE_CHANGE_FILL_COLOR, OwnValueRule::kAnnounceUnlessHeld};

ENDIAN_TYPE _BigEndian(HSTRUCTURE)
{
    return ENDIAN_TYPE_BIG;
}
SIGNED_TYPE _Unsigned(HSTRUCTURE)
{
    return SIGNED_TYPE_UNSIGNED;
}

// The native encoding of the grammar's string factory (the default
// factory's without grammar).
ENCODING _NativeEncoding(HSTRUCTURE h)
{
    HGRAMMAR hGrammar = StructureLiveGrammar(h);
    HSTRINGFACTORY hFactory = nullptr;
    if (hGrammar != nullptr)
        GrammarQueryStringFactory(hGrammar, &hFactory);
    ENCODING e = ENCODING_INVALID;
    // The lookup needs no grammar: hFactory is then null. If it fails, the name ENCODING_NATIVE
    // itself is the answer, so a caller gets an encoding in any case.
    if (StringFactoryQueryUniversalEncodingString(hFactory, &e, ENCODING_NATIVE) != RC_SUCCESS)
        return ENCODING_NATIVE;
    return e;
}

ENDIAN_TYPE _Endian(HSTRUCTURE h)
{
    // With bUnsetIsOwn false, a structure set to ENDIAN_TYPE_UNDEFINED is passed over as if it had
    // set nothing.
    return _DefaultInEffect(h, StructureDefault<ENDIAN_TYPE>{kEndian, ENDIAN_TYPE_UNDEFINED, false, _BigEndian});
}

SIGNED_TYPE _Signed(HSTRUCTURE h)
{
    return _DefaultInEffect(h, StructureDefault<SIGNED_TYPE>{kSigned, SIGNED_TYPE_NONE, false, _Unsigned});
}

// An encoding set here answers as it is.
ENCODING _Encoding(HSTRUCTURE h)
{
    return _DefaultInEffect(h, StructureDefault<ENCODING>{kEncoding, ENCODING_INVALID, true, _NativeEncoding});
}

BOOL _Debug(HSTRUCTURE h)
{
    if (h == nullptr)
        return FALSE;
    if (h->debugSetHere)
        return h->debug;
    // Either side is enough, unlike the defaults, where a base's answer wins. A base with its own
    // FALSE inside an enclosing structure with TRUE gives TRUE.
    return (_Debug(h->base) || _Debug(h->enclosing)) ? TRUE : FALSE;
}

// A colour has no unset value: own when set here, else the base's, else the
// enclosing structure's; NULL when none.
const RGB_COLOR *_Color(HSTRUCTURE h, const StructureProperty<RGB_COLOR> &p)
{
    if (h == nullptr)
        return nullptr;
    // The pointer leads into the structure that owns the colour. It shows later changes of that
    // colour and ends with that structure.
    if (p.flag.pfSetHere(h))
        return &(h->*p.pValue);
    const RGB_COLOR *pColor = _Color(h->base, p);
    // Null stands for "no colour", so a base without any passes the question on to the enclosing
    // structure; a last default as for the other defaults does not exist.
    return pColor != nullptr ? pColor : _Color(h->enclosing, p);
}

RC _QueryColor(HSTRUCTURE h, const StructureProperty<RGB_COLOR> &p, const RGB_COLOR **ppColor)
{
    if (h == nullptr || ppColor == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppColor = _Color(h, p);
    return RC_SUCCESS;
}

// NULL makes the colour inherited.
RC _SetColor(HSTRUCTURE h, const StructureProperty<RGB_COLOR> &p, const RGB_COLOR *pNew)
{
    if (h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    BOOL &bSetHere = p.flag.pfSetHere(h);
    // Nothing to do in two cases: null for a colour that is inherited already, and an equal colour
    // that is set here. An equal colour that is not set here still becomes the structure's own.
    if (pNew == nullptr ? !bSetHere : (bSetHere && _ColorsEqual(h->*p.pValue, *pNew)))
        return RC_SUCCESS;
    return _Change(h, p.valueChange, [&]() -> RC {
        // Null only drops the flag. The stored colour stays and is in force again after the
        // Inherited setter is called with FALSE.
        if (pNew != nullptr)
            h->*p.pValue = *pNew;
        bSetHere = pNew != nullptr ? TRUE : FALSE;
        return RC_SUCCESS;
    });
}

// A default in effect: the out is written also for a NULL structure (with
// what no structure answers), which then gives 8.
template <typename T>
RC _QueryDefault(HSTRUCTURE h, T (*pfEffective)(HSTRUCTURE), T *pValue)
{
    // The out pointer is checked alone and first; the effective functions accept a null structure
    // and answer the unset value, or FALSE.
    if (pValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pValue = pfEffective(h);
    if (h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return RC_SUCCESS;
}

RC _SetRepeat(HSTRUCTURE h, REPEAT_DATA _Structure::*pField, INT64 number, HSTRING hExpression,
              STRUCTURE_CHANGE change)
{
    if (h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The shared repeat code gets the record together with the structure's own announcement
    // functions and log source, so minimum and maximum differ only in the member and the change
    // code.
    return RepeatDataSet(h, &(h->*pField), number, hExpression, change, StructureWillChange, StructureDidChange,
                         StructureLogSrc(h), "StructureDestroy");
}

RC _QueryRepeat(HSTRUCTURE h, const StructureFlag &f, REPEAT_DATA _Structure::*pField, INT64 *pNumber,
                HSTRING *phExpression, HEXPRESSIONEVALUATOR *phEvaluator)
{
    if (h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Number, expression and evaluator come from one owner and are not mixed between structures.
    // Without an owner a null record is passed on, and RepeatDataAnswer fills the outs.
    HSTRUCTURE hOwner = _OwnerAlongBase(h, f);
    RepeatDataAnswer(hOwner != nullptr ? &(hOwner->*pField) : nullptr, pNumber, phExpression, phEvaluator);
    return RC_SUCCESS;
}

} // namespace

// ---- Internal helpers ------------------------------------------------------------

HGRAMMAR StructureLiveGrammar(HSTRUCTURE hStructure)
{
    // The structure's count keeps the grammar record but not its contents, so a grammar that is no
    // longer live is treated as none. Use this and not the member before calling into the grammar.
    if (hStructure == nullptr || hStructure->grammar == nullptr || !GrammarIsLive(hStructure->grammar))
        return nullptr;
    return hStructure->grammar;
}

bool StructureIsLive(HSTRUCTURE hStructure)
{
    return hStructure != nullptr && hStructure->life.IsLive();
}

// Answers null without a live grammar, so callers have to expect a null log source.
HLOGSRC StructureLogSrc(HSTRUCTURE hStructure)
{
    HGRAMMAR hGrammar = StructureLiveGrammar(hStructure);
    HLOGSRC hLogSrc = nullptr;
    if (hGrammar != nullptr)
        GrammarQueryLogSrc(hGrammar, &hLogSrc);
    return hLogSrc;
}

RC StructureFindLoop(HSTRUCTURE hFrom, HSTRUCTURE hTarget, bool *pbLoop)
{
    // Is hFrom reachable from hTarget through base and enclosing links?
    *pbLoop = false;
    // Example: A is enclosed by B, and B is now to be enclosed by A. The walk starts at A, pushes
    // its enclosing B, meets hFrom and reports a loop.
    StructureList pending;
    StructureList seen;
    pending.Push(hTarget);
    while (!pending.Empty()) {
        HSTRUCTURE p = pending.Pop();
        if (p == nullptr)
            continue;
        if (p == hFrom) {
            *pbLoop = true;
            return RC_SUCCESS;
        }
        // Two paths can lead to the same structure, for example a base and an enclosing structure
        // with a common base. It is followed once only, which also ends the walk if links should
        // run in a circle.
        if (seen.Contains(p))
            continue;
        // Null links are pushed too and dropped on the way out, which saves a test per link.
        // Running out of memory is returned as such, as the walk then cannot tell whether there is
        // a loop.
        if (!seen.Push(p) || !pending.Push(p->base) || !pending.Push(p->enclosing))
            return RC_OUT_OF_MEMORY;
    }
    return RC_SUCCESS;
}

void StructureClearCrossLinks(HSTRUCTURE hStructure)
{
    // Runs while releasing, where a failure has no one to go to: when memory
    // runs out, a structure that cannot wait in the list is cleared at once
    // (recursing), and one that cannot be noted as seen is not noted (the
    // grammar graph has no embedding loops: setters and the reader refuse
    // them, so this costs repeated work at worst).
    GrammarModelChanged();
    StructureList pending;
    StructureList seen;
    pending.Push(hStructure);
    while (!pending.Empty()) {
        HSTRUCTURE h = pending.Pop();
        // Structures already released are passed over, as their contents have been given back.
        if (h == nullptr || seen.Contains(h) || !h->life.IsLive())
            continue;
        seen.Push(h);
        // Taken out before the destroy, so that code reached from the release no longer finds the
        // element here.
        HSTRUCTUREELEMENT hCount = h->repeatCountElement;
        h->repeatCountElement = nullptr;
        if (hCount != nullptr && StructureElementDestroyStrong(hCount) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("StructureElement", "StructureClearCrossLinks");
        // The count is read in each round, since clearing an element's links can release things
        // and this list may change meanwhile.
        for (int i = 0; i < StructureElementCountOf(h); ++i) {
            HSTRUCTUREELEMENT hElement = StructureElements(h)[i];
            StructureElementClearLinks(hElement);
            HSTRUCTURE hOwn = StructureElementOwnStructure(hElement);
            // The push failed, so this structure is done right away by a nested call with lists of
            // its own.
            if (hOwn != nullptr && !pending.Push(hOwn))
                StructureClearCrossLinks(hOwn);
        }
    }
}

// Moves a structure and the structures of its elements, at any depth, to another grammar; null
// takes them out of the present one. Bases and building blocks are not followed. A failure below
// ends the walk with the part before it already moved.
RC StructureRebindGrammar(HSTRUCTURE hStructure, HGRAMMAR hGrammar)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hStructure->grammar != hGrammar) {
        HGRAMMAR hNew = nullptr;
        // The new count is taken and stored before the old grammar is let go, so the structure
        // does not point to a released grammar while that release runs.
        if (hGrammar != nullptr)
            GrammarCreateReferenceInternal(&hNew, hGrammar);
        HGRAMMAR hOld = hStructure->grammar;
        hStructure->grammar = hNew;
        if (hOld != nullptr && GrammarDestroyInternal(hOld) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("Grammar", "StructureRebindGrammar");
    }
    // Done even when this structure has the right grammar already, as one nested in it may still
    // have another.
    for (int i = 0; i < StructureElementCountOf(hStructure); ++i) {
        HSTRUCTURE hNested = StructureElementOwnStructure(StructureElements(hStructure)[i]);
        if (hNested != nullptr) {
            RC rc = StructureRebindGrammar(hNested, hGrammar);
            if (rc != RC_SUCCESS)
                return rc;
        }
    }
    return RC_SUCCESS;
}

// ---- Creation, references, release ------------------------------------------------

RC StructureCreate(HSTRUCTURE *phStructure, HGRAMMAR hGrammar)
{
    if (phStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    UNIQUE_ID id = 0;
    RC rc;
    // The ID is drawn before the allocation, so a failure here leaves nothing to release. Without
    // a grammar the ID stays 0.
    if (hGrammar != nullptr && (rc = GrammarCreateUniqueID(hGrammar, &id)) != RC_SUCCESS)
        return TRACE_RC(rc);
    HSTRUCTURE h = vx::New<_Structure>();
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    h->tag = STRUCTURE_TAG;
    // The one external count belongs to the caller and is given back with StructureDestroy.
    h->life.cExternal.store(1);
    h->id = id;
    // Stored but not yet set here: StructureQueryAlignment answers 0 for a new structure without a
    // base. The 1 comes into force when StructureSetAlignmentInherited is called with FALSE.
    h->alignmentBytes = 1;
    h->order = ORDER_TYPE_FIXED;
    GrowArrayInit(&h->elements, sizeof(HSTRUCTUREELEMENT), GROWARRAY_DEFAULT_INCREMENT, _DestroyElementEntry);
    GrowArrayInit(&h->floatings, sizeof(HSTRUCTURE), GROWARRAY_DEFAULT_INCREMENT, _DestroyFloatingEntry);
    // No destroy callback, since the entries carry no count: each derived structure takes itself
    // out in _DropBase.
    GrowArrayInit(&h->derived, sizeof(HSTRUCTURE), GROWARRAY_DEFAULT_INCREMENT, nullptr);
    rc = SortColCreate(&h->nameIndex, CompareStringHandlesUtf16, StringDestroyCallback, nullptr);
    if (rc != RC_SUCCESS) {
        // The usual release copes with the unfinished structure, because it tests its links for
        // null. The grammar is linked only after this point, so no count of it is involved.
        StructureDestroy(h);
        return TRACE_RC(rc);
    }
    if (hGrammar != nullptr)
        GrammarCreateReferenceInternal(&h->grammar, hGrammar);
    *phStructure = h;
    return RC_SUCCESS;
}

RC StructureCreateReference(HSTRUCTURE *phStructure, HSTRUCTURE hStructure)
{
    if (hStructure == nullptr || phStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // An external count keeps the contents. Users take this one, and so does the referencing
    // element; links between structures use StructureCreateReferenceInternal.
    hStructure->life.cExternal.fetch_add(1);
    *phStructure = hStructure;
    return RC_SUCCESS;
}

RC StructureCreateReferenceCallback(HSTRUCTURE *phStructure, HSTRUCTURE hStructure)
{
    return StructureCreateReference(phStructure, hStructure);
}

RC StructureCreateReferenceInternal(HSTRUCTURE *phStructure, HSTRUCTURE hStructure)
{
    if (hStructure == nullptr || phStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // An internal count keeps the record but not the contents, which go once external holders are
    // gone. It serves the enclosing, base and building block links, so these may lead to a
    // structure that is no longer live.
    hStructure->life.cInternal.fetch_add(1);
    *phStructure = hStructure;
    return RC_SUCCESS;
}

RC StructureDestroy(HSTRUCTURE hStructure)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hStructure->life.Enter();
    // fetch_sub gives the old count, so the sum is the new one. One user and the referencing
    // element make 2; the user's release gives 1 and the step runs, which finds the pair
    // abandoned. With two users 3 becomes 2 and nothing happens.
    if (hStructure->life.cExternal.fetch_sub(1) - 1 <= 1)
        _ReleaseStep(hStructure);
    // Leave tells whether the record can go now. Between Enter and here, nested calls for the same
    // structure may have come and gone, and after _FreeStructure the handle is dead.
    if (hStructure->life.Leave())
        _FreeStructure(hStructure);
    return RC_SUCCESS;
}

RC StructureDestroyCallback(void *hStructure)
{
    RC rc = StructureDestroy(static_cast<HSTRUCTURE>(hStructure));
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC StructureDestroyInternal(HSTRUCTURE hStructure)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hStructure->life.Enter();
    // Losing the last internal count does not release the contents by itself: _ReleaseStep looks
    // at the external count and leaves a structure in use alone.
    if (hStructure->life.cInternal.fetch_sub(1) - 1 <= 0)
        _ReleaseStep(hStructure);
    if (hStructure->life.Leave())
        _FreeStructure(hStructure);
    return RC_SUCCESS;
}

RC StructureDestroyInternalCallback(void *hStructure)
{
    RC rc = StructureDestroyInternal(static_cast<HSTRUCTURE>(hStructure));
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC StructureQueryUniqueID(HSTRUCTURE hStructure, UNIQUE_ID *pID)
{
    if (hStructure == nullptr || pID == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pID = hStructure->id;
    return RC_SUCCESS;
}

// Answers the member as it is, without a new count and without asking whether the grammar is live,
// unlike StructureLiveGrammar.
RC StructureQueryGrammar(HSTRUCTURE hStructure, HGRAMMAR *phGrammar)
{
    if (hStructure == nullptr || phGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phGrammar = hStructure->grammar;
    return RC_SUCCESS;
}

RC StructureQueryEnclosing(HSTRUCTURE hStructure, HSTRUCTURE *phEnclosing)
{
    if (hStructure == nullptr || phEnclosing == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phEnclosing = hStructure->enclosing;
    return RC_SUCCESS;
}

// Changes the link only: it neither puts the structure into a list of hEnclosing nor announces
// anything to grammar or wrapper. Null takes the structure out.
RC StructureSetEnclosingStructure(HSTRUCTURE hStructure, HSTRUCTURE hEnclosing)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hStructure->enclosing == hEnclosing)
        return RC_SUCCESS;
    bool bLoop = false;
    // Checked against base links as well as enclosing ones, since queries follow both and would
    // not end in a circle.
    if (hEnclosing != nullptr && StructureFindLoop(hStructure, hEnclosing, &bLoop) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    if (bLoop) {
        TRACE_FATAL("Not allowed to embed a structure in itself");
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    HSTRUCTURE hNew = nullptr;
    // Taken before the old link is dropped, whose release could otherwise take the last count that
    // holds hEnclosing.
    if (hEnclosing != nullptr)
        StructureCreateReferenceInternal(&hNew, hEnclosing);
    _DropInternal(&hStructure->enclosing);
    hStructure->enclosing = hNew;
    GrammarModelChanged();
    return RC_SUCCESS;
}

// Makes the element on first use and answers the same one afterwards, so a Query call can change
// the structure. The handle is borrowed: a caller who keeps it takes a count of its own, or the
// pair can be released as garbage.
RC StructureQueryReferencingElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT *phElement)
{
    if (hStructure == nullptr || phElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // A new element would hold a structure whose contents are gone or going, so this is refused.
    if (!hStructure->life.IsLive())
        return TRACE_RC(RC_INVALID_CONTEXT);
    HSTRUCTUREELEMENT hOld = hStructure->referencing;
    // The stored element is of no use once it is released or refers to another structure. It is
    // dropped, and a new one is made below.
    if (hOld != nullptr && (!StructureElementIsLive(hOld) || StructureElementOwnStructure(hOld) != hStructure)) {
        // A released referencing element cannot put the structure back.
        hStructure->referencing = nullptr;
        if (StructureElementDestroyInternal(hOld) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("StructureElement", "StructureQueryReferencingElement");
    }
    if (hStructure->referencing == nullptr) {
        HSTRUCTUREELEMENT hElement = nullptr;
        RC rc = StructureElementCreateInternal(&hElement, ELEMENT_STRUCTURE, nullptr, TRUE);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // Stored before the element is tied to the structure, so that code reached by the next
        // call finds this element and does not make a second one.
        hStructure->referencing = hElement; // adopts the creation's internal count
        rc = StructureElementStructureSetStructure(hElement, hStructure);
        if (rc != RC_SUCCESS) {
            // Cleared first, so that the destroy cannot lead back to a half-made element.
            hStructure->referencing = nullptr;
            StructureElementDestroyInternal(hElement);
            return TRACE_RC(rc);
        }
    }
    *phElement = hStructure->referencing;
    return RC_SUCCESS;
}

RC StructureAdoptReferencingElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement)
{
    if (hStructure == nullptr || hElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The first element stays: a later one is passed over with RC_SUCCESS. Callers who need to
    // know which one is in place have to ask for it.
    if (hStructure->referencing != nullptr || !hStructure->life.IsLive())
        return RC_SUCCESS;
    return StructureElementCreateReferenceInternal(&hStructure->referencing, hElement);
}

// Holds the element by a normal reference and tells the grammar only through GrammarModelChanged,
// not through Will and Did announcements.
RC StructureSetAlignmentElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hStructure->alignment == hElement)
        return RC_SUCCESS;
    HSTRUCTUREELEMENT hNew = nullptr;
    if (hElement != nullptr)
        StructureElementCreateReference(&hNew, hElement);
    HSTRUCTUREELEMENT hOld = hStructure->alignment;
    hStructure->alignment = hNew;
    GrammarModelChanged();
    // The old element goes after the new one is in place, so code reached by its release sees the
    // finished state.
    if (hOld != nullptr && StructureElementDestroy(hOld) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("StructureElement", "StructureSetAlignmentElement");
    return RC_SUCCESS;
}

RC StructureQueryAlignmentElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT *phElement)
{
    if (hStructure == nullptr || phElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRUCTUREELEMENT hFound = hStructure->alignment;
    // The base is asked completely, with its own base and its own enclosing structure, before this
    // structure's enclosing one gets its turn. The element found is borrowed.
    if (hFound == nullptr && hStructure->base != nullptr)
        StructureQueryAlignmentElement(hStructure->base, &hFound);
    if (hFound == nullptr && hStructure->enclosing != nullptr)
        StructureQueryAlignmentElement(hStructure->enclosing, &hFound);
    *phElement = hFound;
    return RC_SUCCESS;
}

// The flag also affects the structures directly inside: _IsTopLevel reads it, and with it the
// Inherited answers for endianness, sign and encoding change. That is not announced for them.
RC StructureSetRoot(HSTRUCTURE hStructure, BOOL bRoot)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hStructure->root = bRoot ? TRUE : FALSE;
    GrammarModelChanged();
    return RC_SUCCESS;
}

RC StructureQueryIsRoot(HSTRUCTURE hStructure, BOOL *pbRoot)
{
    if (hStructure == nullptr || pbRoot == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbRoot = hStructure->root;
    return RC_SUCCESS;
}

RC StructureSetWrapper(HSTRUCTURE hStructure, void *pWrapper, FNWRAPPERDESTROY pfDestroy, FNSTRUCTURECHANGE pfChange)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return RecordSetWrapper(hStructure, pWrapper, pfDestroy, pfChange);
}

RC StructureQueryWrapper(HSTRUCTURE hStructure, void **ppWrapper)
{
    if (hStructure == nullptr || ppWrapper == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppWrapper = hStructure->wrapper;
    return RC_SUCCESS;
}

// ---- Change announcements --------------------------------------------------------

RC StructureWillChangeWithFlags(HSTRUCTURE hStructure, STRUCTURE_CHANGE change, UINT64 extraFlags)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Called here and in StructureDidChangeWithFlags, so setters that use the bracket need not
    // call it. Setters without announcements do so themselves.
    GrammarModelChanged();
    HGRAMMAR hGrammar = StructureLiveGrammar(hStructure);
    BOOL bEnabled = FALSE;
    if (hGrammar != nullptr)
        GrammarQueryChangeCallbackEnabled(hGrammar, &bEnabled);
    RC rc;
    // Only a grammar with callbacks enabled is asked beforehand. Otherwise an unknown code goes
    // unnoticed here and is reported by StructureDidChangeWithFlags, which checks it in any case.
    if (bEnabled) {
        if (!_ValidChange(change)) {
            TRACE_FATAL("Unhandled structure change event: '%d'", static_cast<int>(change));
            return TRACE_RC(RC_OUT_OF_RANGE);
        }
        STRUCTURE_EVENT e = _EventOf(change);
        if ((rc = GrammarWillChange(hGrammar, e.event, e.flags | extraFlags)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // TRUE stands for "before the change". The grammar is asked first and the wrapper second;
    // afterwards the order is the reverse, so the two calls nest.
    if (hStructure->wrapperChange != nullptr &&
        (rc = hStructure->wrapperChange(hStructure, TRUE, change)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC StructureDidChangeWithFlags(HSTRUCTURE hStructure, STRUCTURE_CHANGE change, UINT64 extraFlags)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    GrammarModelChanged();
    RC rc;
    // The wrapper hears of the finished change before the grammar does. If it returns an error,
    // the grammar is not told.
    if (hStructure->wrapperChange != nullptr &&
        (rc = hStructure->wrapperChange(hStructure, FALSE, change)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (!_ValidChange(change)) {
        TRACE_FATAL("Unhandled structure change event: '%d'", static_cast<int>(change));
        return TRACE_RC(RC_OUT_OF_RANGE);
    }
    HGRAMMAR hGrammar = StructureLiveGrammar(hStructure);
    // Unlike beforehand, a live grammar is told without asking whether callbacks are enabled.
    if (hGrammar != nullptr) {
        STRUCTURE_EVENT e = _EventOf(change);
        if ((rc = GrammarDidChange(hGrammar, e.event, e.flags | extraFlags)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

RC StructureWillChange(HSTRUCTURE hStructure, STRUCTURE_CHANGE change)
{
    return StructureWillChangeWithFlags(hStructure, change, 0);
}

RC StructureDidChange(HSTRUCTURE hStructure, STRUCTURE_CHANGE change)
{
    return StructureDidChangeWithFlags(hStructure, change, 0);
}

// ---- Texts and name -------------------------------------------------------------------

RC StructureQueryComment(HSTRUCTURE hStructure, HSTRING *phComment)
{
    if (hStructure == nullptr || phComment == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phComment = hStructure->comment;
    return RC_SUCCESS;
}

RC StructureSetComment(HSTRUCTURE hStructure, HSTRING hComment)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Compares handles and not texts: another String with the same text still counts as a change
    // and is announced.
    if (hStructure->comment == hComment)
        return RC_SUCCESS;
    return _Change(hStructure, STRUCTURE_CHANGE_COMMENT, [&]() -> RC {
        HSTRING hCopy = nullptr;
        RC rc;
        // The copy is made before the old comment goes, so a failure keeps the old one. A null
        // hComment leaves hCopy null and so removes the comment.
        if (hComment != nullptr && (rc = StringCreateCopy(&hCopy, hComment)) != RC_SUCCESS)
            return rc;
        _ReleaseString(&hStructure->comment);
        hStructure->comment = hCopy;
        return RC_SUCCESS;
    });
}

RC StructureQueryDescription(HSTRUCTURE hStructure, HSTRING *phDescription)
{
    if (hStructure == nullptr || phDescription == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phDescription = hStructure->description;
    return RC_SUCCESS;
}

RC StructureSetDescription(HSTRUCTURE hStructure, HSTRING hDescription)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hStructure->description == hDescription)
        return RC_SUCCESS;
    return _Change(hStructure, STRUCTURE_CHANGE_DESCRIPTION, [&]() -> RC {
        HSTRING hRef = nullptr;
        RC rc;
        // Takes a reference and no copy, unlike comment and name: the String is shared with the
        // caller.
        if (hDescription != nullptr && (rc = StringCreateReference(&hRef, hDescription)) != RC_SUCCESS)
            return rc;
        _ReleaseString(&hStructure->description);
        hStructure->description = hRef;
        return RC_SUCCESS;
    });
}

RC StructureQueryName(HSTRUCTURE hStructure, HSTRING *phName)
{
    if (hStructure == nullptr || phName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The nearest name along the base chain counts. If there is none, the out handle is not
    // written, so callers set it to null before, as _NameForMessage does. The String is borrowed.
    HSTRUCTURE hOwner = ChainFind(hStructure, &_Structure::base, [](HSTRUCTURE p) { return p->name != nullptr; });
    if (hOwner != nullptr)
        *phName = hOwner->name;
    return RC_SUCCESS;
}

// A structure with neither name nor base answers FALSE: there is no name, but nothing to take one
// from either.
RC StructureQueryNameInherited(HSTRUCTURE hStructure, BOOL *pbInherited)
{
    if (hStructure == nullptr || pbInherited == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbInherited = (hStructure->name == nullptr && hStructure->base != nullptr) ? TRUE : FALSE;
    return RC_SUCCESS;
}

RC StructureSetName(HSTRUCTURE hStructure, HSTRING hName)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Compares the text as well as the handle, but only with the structure's own name. Setting the
    // name it inherits goes on and makes that name its own.
    if (hStructure->name == hName || (hStructure->name != nullptr && hName != nullptr &&
                                      StringCompare(hStructure->name, hName) == 0))
        return RC_SUCCESS;
    // The index that knows this structure's name is the one of the structure
    // its referencing element sits in.
    HSTRUCTUREELEMENT hReferencing = hStructure->referencing;
    HSTRUCTURE hHost = nullptr;
    if (hReferencing != nullptr)
        StructureElementQueryEnclosingStructure(hReferencing, &hHost);
    if (hHost != nullptr && hName != nullptr) {
        // A nameless structure shows its base's name, and its referencing
        // element is found under it: taking that name as its own is no
        // clash.
        BOOL bFound = FALSE;
        HSTRUCTUREELEMENT hSame = nullptr;
        StructureQueryElementByName(hHost, hName, &hSame, &bFound);
        // Checked before the announcement, so a refused name leaves no trace. The same name is
        // allowed in another enclosing structure, as only hHost is searched.
        if (bFound && hSame != hReferencing) {
            TRACE_HIGH("Element of that name exists already in structure");
            return TRACE_RC(RC_INVALID_CONTEXT);
        }
    }
    return _Change(hStructure, STRUCTURE_CHANGE_NAME, [&]() -> RC {
        HSTRING hCopy = nullptr;
        RC rc;
        if (hName != nullptr && (rc = StringCreateCopy(&hCopy, hName)) != RC_SUCCESS)
            return rc;
        // Out of the index, new name in, then back into the index: the element is not listed under
        // two names, and lookups do not find it under the old one.
        if (hHost != nullptr)
            StructureIndexRemove(hHost, hReferencing);
        _ReleaseString(&hStructure->name);
        hStructure->name = hCopy;
        // After a null name the structure shows its base's, and the element is entered again on
        // that ground.
        if (hHost != nullptr && (rc = StructureIndexInsert(hHost, hReferencing)) != RC_SUCCESS)
            return rc;
        // Nameless structures derived from this one show the new name too, so their index entries
        // move inside the same bracket.
        return _RekeyDerived(hStructure);
    });
}

// ---- Length -------------------------------------------------------------------------

RC StructureQueryLength(HSTRUCTURE hStructure, INT64 *pLength, HSTRING *phExpression,
                        HEXPRESSIONEVALUATOR *phEvaluator, LENGTH_UNIT *pUnit)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // The record is taken whole from one structure, so length, expression and unit belong
    // together. Without an owner NonSetLengthData answers. Each out pointer may be null.
    HSTRUCTURE hOwner = _OwnerAlongBase(hStructure, kLength);
    const LENGTH_DATA *p = hOwner != nullptr ? &hOwner->length : &NonSetLengthData;
    if (pLength != nullptr)
        *pLength = p->length;
    if (phExpression != nullptr)
        *phExpression = p->expression;
    if (phEvaluator != nullptr)
        *phEvaluator = p->evaluator;
    if (pUnit != nullptr)
        *pUnit = p->unit;
    return RC_SUCCESS;
}

// Gives the structure's own record, also when its length is inherited; StructureQueryLength is the
// one that follows the base. Writing through the pointer bypasses the announcements.
RC StructureQueryLengthData(HSTRUCTURE hStructure, LENGTH_DATA **ppLength)
{
    if (hStructure == nullptr || ppLength == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppLength = &hStructure->length;
    return RC_SUCCESS;
}

RC StructureQueryLengthInherited(HSTRUCTURE hStructure, BOOL *pbInherited)
{
    return _QueryInherited(hStructure, kLength, pbInherited);
}

// Without an expression the number counts. With one, the length parameter is ignored and the value
// comes from the expression. Either way the length becomes the structure's own.
RC StructureSetLength(HSTRUCTURE hStructure, INT64 length, HSTRING hExpression, LENGTH_UNIT unit)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = StructureWillChange(hStructure, STRUCTURE_CHANGE_LENGTH);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    LENGTH_DATA &ld = hStructure->length;
    // A plain number must also clear expression and evaluator, or queries would go on answering
    // the old expression beside the new number.
    if (hExpression == nullptr) {
        _ReleaseString(&ld.expression);
        ExpressionEvaluatorRelease(&ld.evaluator);
        ld.length = length;
    } else {
        INT64 value = 0;
        HSTRING hText = nullptr;
        HEXPRESSIONEVALUATOR hEvaluator = nullptr;
        EXPRESSION_OUTCOME outcome;
        HLOGSRC hLogSrc = StructureLogSrc(hStructure);
        rc = ExpressionSet(hExpression, hLogSrc, &hEvaluator, &value, &hText, &outcome);
        // An expression that cannot be parsed is no error for the caller: it is logged, and its
        // text is kept so that it can be shown and corrected. The length is 0 meanwhile.
        if (outcome == EXPRESSION_PARSE_FAILED) {
            const char *pszText = StringGetUtf8String(hExpression);
            if (hLogSrc != nullptr)
                LogSrcMessage(hLogSrc, 0, nullptr, LOG_MODULE_STRUCTURE, 1, SEVERITY_ERROR,
                              "Error evaluating length '%s' of structure '%s'", pszText != nullptr ? pszText : "",
                              _NameForMessage(hStructure));
            if ((rc = StringCreateCopy(&hText, hExpression)) != RC_SUCCESS)
                return TRACE_RC(rc);
            value = 0;
        } else if (rc != RC_SUCCESS) {
            return TRACE_RC(rc);
        } else if (outcome == EXPRESSION_CONSTANT && value < 0) {
            // A constant expression such as "-4" is logged and gives length 0, while its text
            // stays stored.
            if (StructureLiveGrammar(hStructure) != nullptr)
                LogSrcMessage(hLogSrc, 0, nullptr, LOG_MODULE_STRUCTURE, 2000, SEVERITY_ERROR,
                              "Length '%ld' not allowed as structure size ('%s')", static_cast<long>(value),
                              _NameForMessage(hStructure));
            value = 0;
        } else if (outcome == EXPRESSION_VARIABLES) {
            // The value depends on variables that have none yet, so 0 is stored and the evaluator
            // is kept with the text.
            value = 0;
        }
        // Only now, with the new text and evaluator at hand, does the old pair go.
        _ReleaseString(&ld.expression);
        ExpressionEvaluatorRelease(&ld.evaluator);
        ld.expression = hText;
        ld.evaluator = hEvaluator;
        ld.length = value;
    }
    ld.unit = unit;
    // Set last and before the announcement, so those who hear of it see the new length in force.
    ld.setHere = TRUE;
    return StructureDidChange(hStructure, STRUCTURE_CHANGE_LENGTH);
}

RC StructureSetLengthInherited(HSTRUCTURE hStructure, BOOL bInherited)
{
    // The length follows the silent rule: the flag flips without Will and Did calls. The stored
    // length stays and counts again when inheritance is turned off.
    return _SetInherited(hStructure, kLength, bInherited);
}

// ---- Alignment, length offset, zombie, debug ----------------------------------------------

RC StructureQueryAlignment(HSTRUCTURE hStructure, UINT64 *pAlignment)
{
    // 0 is the answer when no structure of the base chain sets an alignment.
    return _QueryAlongBase(hStructure, kAlignment, 0, pAlignment);
}

RC StructureQueryAlignmentInherited(HSTRUCTURE hStructure, BOOL *pbInherited)
{
    return _QueryInherited(hStructure, kAlignment.flag, pbInherited);
}

// Reports the flag alone. It is not the opposite of the Inherited query: without own alignment and
// without base, both answer FALSE.
RC StructureQueryAlignmentSet(HSTRUCTURE hStructure, BOOL *pbSet)
{
    if (hStructure == nullptr || pbSet == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbSet = hStructure->alignmentSetHere;
    return RC_SUCCESS;
}

RC StructureSetAlignment(HSTRUCTURE hStructure, UINT64 alignment)
{
    return _SetValue(hStructure, kAlignment, alignment);
}

RC StructureSetAlignmentInherited(HSTRUCTURE hStructure, BOOL bInherited)
{
    return _SetInherited(hStructure, kAlignment.flag, bInherited);
}

RC StructureQueryLengthOffset(HSTRUCTURE hStructure, int32_t *pOffset)
{
    return _QueryAlongBase(hStructure, kLengthOffset, 0, pOffset);
}

RC StructureSetLengthOffset(HSTRUCTURE hStructure, int32_t offset)
{
    return _SetValue(hStructure, kLengthOffset, offset);
}

RC StructureQueryZombie(HSTRUCTURE hStructure, BOOL *pbZombie)
{
    if (hStructure == nullptr || pbZombie == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbZombie = hStructure->zombie;
    return RC_SUCCESS;
}

RC StructureSetZombie(HSTRUCTURE hStructure, BOOL bZombie)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Stored as exactly TRUE or FALSE and without announcements to grammar callbacks or wrapper.
    hStructure->zombie = bZombie ? TRUE : FALSE;
    GrammarModelChanged();
    return RC_SUCCESS;
}

RC StructureQueryDebug(HSTRUCTURE hStructure, BOOL *pbDebug)
{
    if (hStructure == nullptr || pbDebug == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbDebug = _Debug(hStructure);
    return RC_SUCCESS;
}

RC StructureQueryDebugInherited(HSTRUCTURE hStructure, BOOL *pbInherited)
{
    return _QueryInherited(hStructure, kDebug.flag, pbInherited);
}

RC StructureSetDebug(HSTRUCTURE hStructure, BOOL bDebug)
{
    // Reduced to TRUE or FALSE first, because _SetValue compares with ==; a 5 would otherwise
    // count as different from a stored TRUE.
    return _SetValue(hStructure, kDebug, bDebug ? TRUE : FALSE);
}

RC StructureSetDebugInherited(HSTRUCTURE hStructure, BOOL bInherited)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    BOOL &bSetHere = kDebug.flag.pfSetHere(hStructure);
    if (bSetHere == (bInherited ? FALSE : TRUE))
        return RC_SUCCESS;
    // Announced only when the flag's value may change: turning inheritance
    // off keeps the value in effect (a change when the stored one differs);
    // turning it on makes the stored value stop counting (a change when it
    // was true).
    BOOL bStored = hStructure->*kDebug.pValue;
    // Example for turning inheritance off: stored FALSE and a base with TRUE give bNew TRUE, which
    // differs and is announced. With TRUE stored, nothing changes for those who ask, and the flag
    // flips quietly.
    BOOL bNew = bInherited ? bStored : ((_Debug(hStructure->base) || _Debug(hStructure->enclosing)) ? TRUE : FALSE);
    bool bAnnounce = bInherited ? bStored != FALSE : bNew != bStored;
    RC rc;
    if (bAnnounce && (rc = StructureWillChange(hStructure, kDebug.valueChange)) != RC_SUCCESS)
        return TRACE_RC(rc);
    // Value and flag change together, between the announcements. When turning inheritance on, bNew
    // is the stored value, so this line then changes nothing.
    hStructure->*kDebug.pValue = bNew;
    bSetHere = bInherited ? FALSE : TRUE;
    return bAnnounce ? StructureDidChange(hStructure, kDebug.valueChange) : RC_SUCCESS;
}

// ---- Repeat counts, order, floating, building block ------------------------------------------

RC StructureQueryRepeatCountElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT *phElement)
{
    if (hStructure == nullptr || phElement == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Without such an element the out handle is left as it was and the call still succeeds, so the
    // caller has to set it to null before. The base is not asked.
    if (hStructure->repeatCountElement != nullptr)
        *phElement = hStructure->repeatCountElement;
    return RC_SUCCESS;
}

RC StructureSetRepeatCountElement(HSTRUCTURE hStructure, HSTRUCTUREELEMENT hElement)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hStructure->repeatCountElement == hElement)
        return RC_SUCCESS;
    return _Change(hStructure, STRUCTURE_CHANGE_REPEAT_COUNT_ELEMENT, [&]() -> RC {
        HSTRUCTUREELEMENT hOld = hStructure->repeatCountElement;
        hStructure->repeatCountElement = nullptr;
        // The new element gets its strong reference while hOld still has one, so an element
        // reached only through the old one is not lost in between.
        if (hElement != nullptr)
            StructureElementCreateReferenceStrong(&hStructure->repeatCountElement, hElement);
        if (hOld != nullptr && StructureElementDestroyStrong(hOld) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("StructureElement", "StructureSetRepeatCountElement");
        return RC_SUCCESS;
    });
}

// Each out goes to RepeatDataAnswer as it comes; the callers in StructureSetNonSetProperties pass
// null for the evaluator.
RC StructureQueryRepeatMin(HSTRUCTURE hStructure, INT64 *pNumber, HSTRING *phExpression,
                           HEXPRESSIONEVALUATOR *phEvaluator)
{
    return _QueryRepeat(hStructure, kRepeatMin, &_Structure::repeatMin, pNumber, phExpression, phEvaluator);
}

RC StructureQueryRepeatMinInherited(HSTRUCTURE hStructure, BOOL *pbInherited)
{
    return _QueryInherited(hStructure, kRepeatMin, pbInherited);
}

RC StructureSetRepeatMin(HSTRUCTURE hStructure, INT64 number, HSTRING hExpression)
{
    return _SetRepeat(hStructure, &_Structure::repeatMin, number, hExpression, STRUCTURE_CHANGE_REPEAT_MIN);
}

RC StructureSetRepeatMinInherited(HSTRUCTURE hStructure, BOOL bInherited)
{
    return _SetInherited(hStructure, kRepeatMin, bInherited);
}

RC StructureQueryRepeatMax(HSTRUCTURE hStructure, INT64 *pNumber, HSTRING *phExpression,
                           HEXPRESSIONEVALUATOR *phEvaluator)
{
    return _QueryRepeat(hStructure, kRepeatMax, &_Structure::repeatMax, pNumber, phExpression, phEvaluator);
}

RC StructureQueryRepeatMaxInherited(HSTRUCTURE hStructure, BOOL *pbInherited)
{
    return _QueryInherited(hStructure, kRepeatMax, pbInherited);
}

RC StructureSetRepeatMax(HSTRUCTURE hStructure, INT64 number, HSTRING hExpression)
{
    return _SetRepeat(hStructure, &_Structure::repeatMax, number, hExpression, STRUCTURE_CHANGE_REPEAT_MAX);
}

RC StructureSetRepeatMaxInherited(HSTRUCTURE hStructure, BOOL bInherited)
{
    return _SetInherited(hStructure, kRepeatMax, bInherited);
}

RC StructureQueryOrder(HSTRUCTURE hStructure, ORDER_TYPE *pOrder)
{
    return _QueryAlongBase(hStructure, kOrder, ORDER_TYPE_FIXED, pOrder);
}

RC StructureQueryOrderInherited(HSTRUCTURE hStructure, BOOL *pbInherited)
{
    return _QueryInherited(hStructure, kOrder.flag, pbInherited);
}

RC StructureSetOrder(HSTRUCTURE hStructure, ORDER_TYPE order)
{
    // Announced even if the order stays the same, so callers who set it in a loop cause a remap
    // each time.
    return _SetValue(hStructure, kOrder, order);
}

RC StructureSetOrderInherited(HSTRUCTURE hStructure, BOOL bInherited)
{
    return _SetInherited(hStructure, kOrder.flag, bInherited);
}

RC StructureQueryFloating(HSTRUCTURE hStructure, BOOL *pbFloating)
{
    if (hStructure == nullptr || pbFloating == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pbFloating = hStructure->floating;
    return RC_SUCCESS;
}

RC StructureSetFloating(HSTRUCTURE hStructure, BOOL bFloating)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Brought to TRUE or FALSE before the comparison, so that any other non-zero value is seen as
    // the TRUE already stored.
    bFloating = bFloating ? TRUE : FALSE;
    if (hStructure->floating == bFloating)
        return RC_SUCCESS;
    return _Change(hStructure, STRUCTURE_CHANGE_FLOATING, [&]() -> RC {
        hStructure->floating = bFloating;
        return RC_SUCCESS;
    });
}

RC StructureQueryBuildingBlock(HSTRUCTURE hStructure, HSTRUCTURE *phBuildingBlock)
{
    if (hStructure == nullptr || phBuildingBlock == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phBuildingBlock = hStructure->buildingBlock;
    return RC_SUCCESS;
}

RC StructureSetBuildingBlock(HSTRUCTURE hStructure, HSTRUCTURE hBuildingBlock)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hStructure->buildingBlock == hBuildingBlock)
        return RC_SUCCESS;
    // Follows the building block links from hBuildingBlock. If A has the block B, making A the
    // block of B is refused.
    if (hBuildingBlock != nullptr && ChainHolds(hBuildingBlock, &_Structure::buildingBlock, hStructure)) {
        TRACE_FATAL("Not allowed to make a structure its own building block");
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    return _Change(hStructure, STRUCTURE_CHANGE_BUILDING_BLOCK, [&]() -> RC {
        HSTRUCTURE hNew = nullptr;
        // The new block is held before the old one is dropped, in case the old one was what kept
        // it.
        if (hBuildingBlock != nullptr)
            StructureCreateReferenceInternal(&hNew, hBuildingBlock);
        _DropInternal(&hStructure->buildingBlock);
        hStructure->buildingBlock = hNew;
        return RC_SUCCESS;
    });
}

// ---- Colours ------------------------------------------------------------------------------

RC StructureQueryStrokeColor(HSTRUCTURE hStructure, const RGB_COLOR **ppColor)
{
    // Answers null and RC_SUCCESS when no structure along base and enclosing links sets a colour.
    // The pointer is borrowed.
    return _QueryColor(hStructure, kStroke, ppColor);
}

RC StructureQueryStrokeColorInherited(HSTRUCTURE hStructure, BOOL *pbInherited)
{
    return _QueryInherited(hStructure, kStroke.flag, pbInherited);
}

RC StructureSetStrokeColor(HSTRUCTURE hStructure, const RGB_COLOR *pColor)
{
    return _SetColor(hStructure, kStroke, pColor);
}

RC StructureSetStrokeColorInherited(HSTRUCTURE hStructure, BOOL bInherited)
{
    // Differs from setting a null colour in the code announced, and with FALSE it brings the
    // stored colour back into force.
    return _SetInherited(hStructure, kStroke.flag, bInherited);
}

RC StructureQueryFillColor(HSTRUCTURE hStructure, const RGB_COLOR **ppColor)
{
    return _QueryColor(hStructure, kFill, ppColor);
}

RC StructureQueryFillColorInherited(HSTRUCTURE hStructure, BOOL *pbInherited)
{
    return _QueryInherited(hStructure, kFill.flag, pbInherited);
}

RC StructureSetFillColor(HSTRUCTURE hStructure, const RGB_COLOR *pColor)
{
    return _SetColor(hStructure, kFill, pColor);
}

RC StructureSetFillColorInherited(HSTRUCTURE hStructure, BOOL bInherited)
{
    return _SetInherited(hStructure, kFill.flag, bInherited);
}

// ---- Element defaults ------------------------------------------------------------------------

RC StructureQueryDefaultEndianess(HSTRUCTURE hStructure, ENDIAN_TYPE *pEndian)
{
    // Where nobody sets an endianness the answer is big endian, so an existing structure does not
    // answer ENDIAN_TYPE_UNDEFINED.
    return _QueryDefault(hStructure, _Endian, pEndian);
}

RC StructureQueryDefaultEndianessInherited(HSTRUCTURE hStructure, BOOL *pbInherited)
{
    return _QueryInherited(hStructure, kEndian.flag, pbInherited);
}

RC StructureSetDefaultEndianness(HSTRUCTURE hStructure, ENDIAN_TYPE endian)
{
    // Storing ENDIAN_TYPE_UNDEFINED still sets the flag: the Inherited query then answers FALSE,
    // while the value in effect comes from base or enclosing structure.
    return _SetValue(hStructure, kEndian, endian);
}

RC StructureSetDefaultEndianessInherited(HSTRUCTURE hStructure, BOOL bInherited)
{
    return _SetInherited(hStructure, kEndian.flag, bInherited);
}

RC StructureQueryDefaultSigned(HSTRUCTURE hStructure, SIGNED_TYPE *pSigned)
{
    // Ends at unsigned when neither this structure nor one it inherits from sets a sign.
    return _QueryDefault(hStructure, _Signed, pSigned);
}

RC StructureQueryDefaultSignedInherited(HSTRUCTURE hStructure, BOOL *pbInherited)
{
    return _QueryInherited(hStructure, kSigned.flag, pbInherited);
}

RC StructureSetDefaultSigned(HSTRUCTURE hStructure, SIGNED_TYPE sign)
{
    return _SetValue(hStructure, kSigned, sign);
}

RC StructureSetDefaultSignedInherited(HSTRUCTURE hStructure, BOOL bInherited)
{
    return _SetInherited(hStructure, kSigned.flag, bInherited);
}

RC StructureQueryDefaultEncoding(HSTRUCTURE hStructure, ENCODING *pEncoding)
{
    return _QueryDefault(hStructure, _Encoding, pEncoding);
}

RC StructureQueryDefaultEncodingInherited(HSTRUCTURE hStructure, BOOL *pbInherited)
{
    return _QueryInherited(hStructure, kEncoding.flag, pbInherited);
}

RC StructureSetDefaultEncoding(HSTRUCTURE hStructure, const char *pszEncoding)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    ENCODING encoding = ENCODING_INVALID;
    RC rc;
    // The name is translated by the default factory (null) and not by the grammar's, and an
    // unknown name is refused before anything changes. A null name stores ENCODING_INVALID as the
    // structure's own, which _Encoding answers as it is.
    if (pszEncoding != nullptr &&
        (rc = StringFactoryQueryUniversalEncodingString(nullptr, &encoding, pszEncoding)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return _SetValue(hStructure, kEncoding, encoding);
}

RC StructureSetDefaultEncodingInherited(HSTRUCTURE hStructure, BOOL bInherited)
{
    // With FALSE the encoding in effect at that moment is stored through _KeepEncoding, so later
    // changes further up no longer reach this structure.
    return _SetInherited(hStructure, kEncoding.flag, bInherited);
}

// ---- Base structure ----------------------------------------------------------------------------

RC StructureQueryParent(HSTRUCTURE hStructure, HSTRUCTURE *phBase)
{
    if (hStructure == nullptr || phBase == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phBase = hStructure->base;
    return RC_SUCCESS;
}

RC StructureSetParent(HSTRUCTURE hStructure, HSTRUCTURE hBase, BOOL bDerive)
{
    // The effects of a new base reach these properties, so each is announced. ELEMENTS has to stay
    // in front: the loop after the change starts at index 1 and announces it last.
    static const STRUCTURE_CHANGE s_aWill[] = {
        STRUCTURE_CHANGE_ELEMENTS, STRUCTURE_CHANGE_DEFAULT_ENCODING, STRUCTURE_CHANGE_ENCODING_INHERITED,
        STRUCTURE_CHANGE_DEFAULT_ENDIAN, STRUCTURE_CHANGE_ENDIAN_INHERITED, STRUCTURE_CHANGE_DEFAULT_SIGNED,
        STRUCTURE_CHANGE_SIGNED_INHERITED, STRUCTURE_CHANGE_LENGTH, STRUCTURE_CHANGE_LENGTH_INHERITED,
        STRUCTURE_CHANGE_LENGTH_OFFSET, STRUCTURE_CHANGE_LENGTH_OFFSET_INHERITED, STRUCTURE_CHANGE_REPEAT_MIN,
        STRUCTURE_CHANGE_REPEAT_MIN_INHERITED, STRUCTURE_CHANGE_REPEAT_MAX, STRUCTURE_CHANGE_REPEAT_MAX_INHERITED,
        STRUCTURE_CHANGE_FILL_COLOR, STRUCTURE_CHANGE_FILL_COLOR_INHERITED, STRUCTURE_CHANGE_STROKE_COLOR,
        STRUCTURE_CHANGE_STROKE_COLOR_INHERITED};
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hBase == hStructure) {
        TRACE_FATAL("Not allowed to set structure as its own parent");
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    if (hBase == hStructure->base)
        return RC_SUCCESS;
    bool bLoop = false;
    // Covers longer circles, also those that run through enclosing structures: a structure cannot
    // derive from one that it contains.
    if (hBase != nullptr && StructureFindLoop(hStructure, hBase, &bLoop) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    if (bLoop) {
        TRACE_FATAL("Not allowed to set structure as its own parent");
        return TRACE_RC(RC_INVALID_PARAMETER);
    }
    // Reserved before the first announcement, so running out of memory here leaves structure and
    // base unchanged. _SetBase depends on it.
    RC rc = _RoomForDerived(hBase);
    if (rc != RC_SUCCESS)
        return rc;
    // Covers the whole series of announcements below for a live grammar; Resume at the end
    // supplies the code of the call.
    ChangeSuspension suspension(StructureLiveGrammar(hStructure));
    for (STRUCTURE_CHANGE change : s_aWill) {
        if ((rc = StructureWillChange(hStructure, change)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // Must come before _SetBase, as it copies the inherited values from the base that is about to
    // go. Going from one base to another does not copy them.
    if (bDerive && hBase == nullptr && (rc = StructureUncoupleFromParent(hStructure, TRUE)) != RC_SUCCESS)
        return TRACE_RC(rc);
    _SetBase(hStructure, hBase);
    // Only a nameless structure shows a different name now. First its own index entry follows,
    // then those of the structures derived from it.
    if (hStructure->name == nullptr &&
        ((rc = _RekeyReferencing(hStructure)) != RC_SUCCESS || (rc = _RekeyDerived(hStructure)) != RC_SUCCESS))
        return TRACE_RC(rc);
    // Needs the new link in place, since the elements are derived from those of the base.
    if (bDerive && hBase != nullptr && (rc = StructureFillDerivedElements(hStructure, nullptr, nullptr)) != RC_SUCCESS)
        return TRACE_RC(rc);
    for (size_t i = 1; i < sizeof(s_aWill) / sizeof(s_aWill[0]); ++i) {
        if ((rc = StructureDidChange(hStructure, s_aWill[i])) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // Told last, when the other properties have been announced and the element list is complete.
    if ((rc = StructureDidChange(hStructure, STRUCTURE_CHANGE_ELEMENTS)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return suspension.Resume();
}

// Makes inherited values the structure's own but leaves the base link in place; StructureSetParent
// removes it afterwards. With bElements FALSE the elements keep their parents.
RC StructureUncoupleFromParent(HSTRUCTURE hStructure, BOOL bElements)
{
    if (hStructure == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc;
    if (hStructure->base != nullptr && (rc = StructureSetNonSetProperties(hStructure, hStructure->base)) != RC_SUCCESS)
        return TRACE_RC(rc);
    if (!bElements)
        return RC_SUCCESS;
    for (int i = 0; i < StructureElementCountOf(hStructure); ++i) {
        // Each element first copies what it inherits and only then loses its parent; the other way
        // round there would be nothing left to copy from.
        HSTRUCTUREELEMENT hElement = StructureElements(hStructure)[i];
        if ((rc = StructureElementUncoupleFromParent(hElement)) != RC_SUCCESS ||
            (rc = StructureElementSetParent(hElement, nullptr)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    return RC_SUCCESS;
}

// Writes the value in effect at hSource into those properties that hStructure counts as inherited,
// and leaves its own ones alone. The public setters do the work, so each copied property is
// announced. An error ends the copying with the earlier properties already set.
RC StructureSetNonSetProperties(HSTRUCTURE hStructure, HSTRUCTURE hSource)
{
    if (hStructure == nullptr || hSource == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    BOOL bInherited = FALSE;
    RC rc = RC_SUCCESS;
    StructureQueryNameInherited(hStructure, &bInherited);
    if (bInherited) {
        HSTRING hName = nullptr;
        StructureQueryName(hSource, &hName);
        // If the source has no name either, hName stays null, equals the present one, and the
        // setter returns at once.
        if ((rc = StructureSetName(hStructure, hName)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    StructureQueryLengthInherited(hStructure, &bInherited);
    if (bInherited) {
        INT64 length = 0;
        HSTRING hExpression = nullptr;
        LENGTH_UNIT unit = LENGTH_UNIT_BYTES;
        StructureQueryLength(hSource, &length, &hExpression, nullptr, &unit);
        // The expression decides if there is one: the setter evaluates it afresh for this
        // structure and ignores the number. The evaluator is not copied.
        if ((rc = StructureSetLength(hStructure, length, hExpression, unit)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    StructureQueryAlignmentInherited(hStructure, &bInherited);
    if (bInherited) {
        UINT64 alignment = 0;
        StructureQueryAlignment(hSource, &alignment);
        if ((rc = StructureSetAlignment(hStructure, alignment)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    // Asked directly because the length offset has no public Inherited query.
    if (_Inherits(hStructure, kLengthOffset.flag)) {
        int32_t offset = 0;
        StructureQueryLengthOffset(hSource, &offset);
        if ((rc = StructureSetLengthOffset(hStructure, offset)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    StructureQueryRepeatMinInherited(hStructure, &bInherited);
    if (bInherited) {
        INT64 number = 0;
        HSTRING hExpression = nullptr;
        StructureQueryRepeatMin(hSource, &number, &hExpression, nullptr);
        if ((rc = StructureSetRepeatMin(hStructure, number, hExpression)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    StructureQueryRepeatMaxInherited(hStructure, &bInherited);
    if (bInherited) {
        INT64 number = 0;
        HSTRING hExpression = nullptr;
        StructureQueryRepeatMax(hSource, &number, &hExpression, nullptr);
        if ((rc = StructureSetRepeatMax(hStructure, number, hExpression)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    StructureQueryOrderInherited(hStructure, &bInherited);
    if (bInherited) {
        ORDER_TYPE order = ORDER_TYPE_FIXED;
        StructureQueryOrder(hSource, &order);
        if ((rc = StructureSetOrder(hStructure, order)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    StructureQueryDefaultEncodingInherited(hStructure, &bInherited);
    if (bInherited) {
        // Reads the value in effect and not the stored one, so an encoding that hSource itself
        // takes from further up is copied as well.
        ENCODING encoding = _Encoding(hSource);
        if ((rc = StructureSetDefaultEncoding(hStructure, encoding)) != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    StructureQueryDefaultEndianessInherited(hStructure, &bInherited);
    if (bInherited && (rc = StructureSetDefaultEndianness(hStructure, _Endian(hSource))) != RC_SUCCESS)
        return TRACE_RC(rc);
    StructureQueryDefaultSignedInherited(hStructure, &bInherited);
    if (bInherited && (rc = StructureSetDefaultSigned(hStructure, _Signed(hSource))) != RC_SUCCESS)
        return TRACE_RC(rc);
    for (const StructureProperty<RGB_COLOR> *pColor : {&kStroke, &kFill}) {
        const RGB_COLOR *pSource = _Color(hSource, *pColor);
        // Without a colour at the source there is nothing to copy, and the property stays
        // inherited.
        if (_Inherits(hStructure, pColor->flag) && pSource != nullptr) {
            // pSource points into another structure, and _SetColor runs announcements before it
            // stores the colour; the local copy stays the same whatever they do.
            RGB_COLOR color = *pSource;
            if ((rc = _SetColor(hStructure, *pColor, &color)) != RC_SUCCESS)
                return TRACE_RC(rc);
        }
    }
    return RC_SUCCESS;
}
