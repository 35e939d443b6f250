// The results tree's look-ups by element and by element name: the newest
// result of an element (or of the structure an element references) and the
// newest element result of a name, followed as results are appended and cut
// instead of scanning the tree backwards.  Made when the first look-up is
// asked; dropped when the tree is cut back to its root.
#include "results_int.h"
#include "ownership_int.h"

#include <new>
#include <string_view>
#include <unordered_map>

#include "structure.h"
#include "structureelement.h"
#include "trace.h"
#include "wykstring.h"

namespace {

struct RESULT_TRACK {
    PodVec<HRESULT> stack;
};

struct ELEMENT_INFO {
    RESULT_TRACK *pName = nullptr;
    RESULT_TRACK *pElement = nullptr;
};

// What an element result is pushed onto, as known for its element's place
// among the objects the tree holds (bKnown false: not worked out yet).
struct PLACE_TRACKS {
    RESULT_TRACK *pName;
    RESULT_TRACK *pElement;
    bool bKnown;
};

struct STRUCTURE_INFO {
    HSTRUCTUREELEMENT hReferencing = nullptr;
    RESULT_TRACK *pElement = nullptr;
};

using VxString = std::basic_string<char, std::char_traits<char>, VxAllocator<char>>;

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    size_t operator()(const VxString &s) const { return std::hash<std::string_view>{}(std::string_view(s)); }
};
struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

template <typename K, typename V>
using PtrMap = std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, VxAllocator<std::pair<const K, V>>>;

} // namespace

// The look-ups replacing backward scans.  Every appended element result
// asks for its element's entry; a small direct-mapped cache in front of the
// map answers the few elements a structure repeats without hashing through
// the map's buckets.  Entries of elementInfo are never erased one by one
// (the whole tracking goes at once), so the cached addresses stay valid.
struct RESULT_TRACKING {
    // By the place of an element among the objects the tree holds (the place
    // the node names, less 1): the tracks its results go onto, copied from
    // its entry, so that an appended element result reads one entry.  Made
    // again whenever a name or an element starts being followed.
    PodVec<PLACE_TRACKS> tracksByPlace;
    struct InfoCacheEntry {
        HSTRUCTUREELEMENT hElement;
        ELEMENT_INFO *pInfo;
    };
    static constexpr size_t kInfoCacheSlots = 64;
    InfoCacheEntry infoCache[kInfoCacheSlots] = {};
    std::unordered_map<VxString, RESULT_TRACK, NameHash, NameEqual, VxAllocator<std::pair<const VxString, RESULT_TRACK>>>
        names;
    PtrMap<HSTRUCTUREELEMENT, RESULT_TRACK> elements;
    PtrMap<HSTRUCTUREELEMENT, ELEMENT_INFO> elementInfo;
    PtrMap<HSTRUCTURE, STRUCTURE_INFO> structureInfo;
    // The name asked for last (its key in `names`, which stays where it is
    // while the tracking lives) and its track: a walk asks for the same
    // name once per iteration.
    std::string_view lastName;
    RESULT_TRACK *pLastNameTrack = nullptr;
};

namespace {

RC _ElementNameView(HSTRUCTUREELEMENT hElement, std::string_view *pName)
{
    HSTRING hName = nullptr;
    RC rc = StructureElementQueryName(hElement, &hName);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *pName = std::string_view();
    if (hName == nullptr)
        return RC_SUCCESS;
    const char *psz = nullptr;
    if ((rc = StringQueryUTF8String(hName, &psz)) != RC_SUCCESS)
        return TRACE_RC(rc);
    *pName = std::string_view(psz != nullptr ? psz : "");
    return RC_SUCCESS;
}

RESULT_TRACKING::InfoCacheEntry &_InfoCacheSlot(RESULT_TRACKING *t, HSTRUCTUREELEMENT hElement)
{
    const auto key = reinterpret_cast<uintptr_t>(hElement);
    return t->infoCache[((key >> 4) * 0x9E3779B97F4A7C15ull) >> 58];
}
static_assert(RESULT_TRACKING::kInfoCacheSlots == 64, "the slot is the hash's top 6 bits");

// The element's entry when it has one (NULL otherwise).
ELEMENT_INFO *_FindElementInfo(RESULT_TRACKING *t, HSTRUCTUREELEMENT hElement)
{
    RESULT_TRACKING::InfoCacheEntry &slot = _InfoCacheSlot(t, hElement);
    if (slot.hElement == hElement && slot.pInfo != nullptr)
        return slot.pInfo;
    auto it = t->elementInfo.find(hElement);
    if (it == t->elementInfo.end())
        return nullptr;
    slot = {hElement, &it->second};
    return &it->second;
}

// The element's entry (made on first use).  Throws std::bad_alloc.
RC _ElementInfo(RESULT_TRACKING *t, HSTRUCTUREELEMENT hElement, ELEMENT_INFO **ppInfo)
{
    if (ELEMENT_INFO *pFound = _FindElementInfo(t, hElement); pFound != nullptr) {
        *ppInfo = pFound;
        return RC_SUCCESS;
    }
    ELEMENT_INFO info;
    if (!t->names.empty()) {
        std::string_view name;
        RC rc = _ElementNameView(hElement, &name);
        if (rc != RC_SUCCESS)
            return rc;
        auto itName = t->names.find(name);
        if (itName != t->names.end())
            info.pName = &itName->second;
    }
    auto itElement = t->elements.find(hElement);
    if (itElement != t->elements.end())
        info.pElement = &itElement->second;
    *ppInfo = &t->elementInfo.emplace(hElement, info).first->second;
    _InfoCacheSlot(t, hElement) = {hElement, *ppInfo};
    return RC_SUCCESS;
}

RC _StructureInfo(RESULT_TRACKING *t, HSTRUCTURE hStructure, STRUCTURE_INFO **ppInfo)
{
    auto it = t->structureInfo.find(hStructure);
    if (it != t->structureInfo.end()) {
        *ppInfo = &it->second;
        return RC_SUCCESS;
    }
    STRUCTURE_INFO info;
    RC rc = StructureQueryReferencingElement(hStructure, &info.hReferencing);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    auto itElement = t->elements.find(info.hReferencing);
    if (itElement != t->elements.end())
        info.pElement = &itElement->second;
    *ppInfo = &t->structureInfo.emplace(hStructure, info).first->second;
    return RC_SUCCESS;
}

void _TrackPop(RESULT_TRACK *pTrack, HRESULT h)
{
    PodVec<HRESULT> &s = pTrack->stack;
    for (size_t k = s.size(); k-- > 0;) {
        if (s[k] == h) {
            s.erase(k);
            return;
        }
    }
}

} // namespace

// Follows a new node in the look-ups that exist.
RC ResultsTrackAppend(HRESULTS hResults, HRESULT h)
{
    RESULT_TRACKING *t = hResults->pTracking;
    if (t == nullptr || !ResultHasObject(h))
        return RC_SUCCESS;
    try {
        RESULT_TYPE type = ResultTypeOf(h);
        if (type == RESULT_STRUCTURE_ELEMENT_TYPE) {
            const size_t place = (h->packed & RESULT_OBJECT_MASK) - 1;
            PLACE_TRACKS tracks = place < t->tracksByPlace.size() ? t->tracksByPlace[place] : PLACE_TRACKS{};
            if (!tracks.bKnown) {
                if (t->names.empty() && t->elements.empty())
                    return RC_SUCCESS;
                ELEMENT_INFO *pInfo = nullptr;
                RC rc = _ElementInfo(t, static_cast<HSTRUCTUREELEMENT>(ResultObjectIn(hResults, h)), &pInfo);
                if (rc != RC_SUCCESS)
                    return rc;
                while (t->tracksByPlace.size() <= place)
                    if ((rc = t->tracksByPlace.push_back(PLACE_TRACKS{})) != RC_SUCCESS)
                        return rc;
                tracks = {pInfo->pName, pInfo->pElement, true};
                t->tracksByPlace[place] = tracks;
            }
            RC rc = RC_SUCCESS;
            if (tracks.pName != nullptr && (rc = tracks.pName->stack.push_back(h)) != RC_SUCCESS)
                return rc;
            if (tracks.pElement != nullptr && (rc = tracks.pElement->stack.push_back(h)) != RC_SUCCESS) {
                if (tracks.pName != nullptr)
                    tracks.pName->stack.pop_back();
                return rc;
            }
        } else if (type == RESULT_STRUCTURE_START_TYPE) {
            if (t->elements.empty())
                return RC_SUCCESS;
            STRUCTURE_INFO *pInfo = nullptr;
            RC rc = _StructureInfo(t, static_cast<HSTRUCTURE>(ResultObjectIn(hResults, h)), &pInfo);
            if (rc != RC_SUCCESS)
                return rc;
            if (pInfo->pElement != nullptr && (rc = pInfo->pElement->stack.push_back(h)) != RC_SUCCESS)
                return rc;
        }
    } catch (const std::bad_alloc &) {
        return RC_OUT_OF_MEMORY;
    }
    return RC_SUCCESS;
}

void ResultsTrackRemove(HRESULTS hResults, HRESULT h)
{
    RESULT_TRACKING *t = hResults->pTracking;
    if (t == nullptr || !ResultHasObject(h))
        return;
    RESULT_TYPE type = ResultTypeOf(h);
    if (type == RESULT_STRUCTURE_ELEMENT_TYPE) {
        ELEMENT_INFO *pInfo = _FindElementInfo(t, static_cast<HSTRUCTUREELEMENT>(ResultObjectIn(hResults, h)));
        if (pInfo == nullptr)
            return;
        if (pInfo->pName != nullptr)
            _TrackPop(pInfo->pName, h);
        if (pInfo->pElement != nullptr)
            _TrackPop(pInfo->pElement, h);
    } else if (type == RESULT_STRUCTURE_START_TYPE) {
        auto it = t->structureInfo.find(static_cast<HSTRUCTURE>(ResultObjectIn(hResults, h)));
        if (it != t->structureInfo.end() && it->second.pElement != nullptr)
            _TrackPop(it->second.pElement, h);
    }
}

namespace {

RC _Tracking(HRESULTS hResults, RESULT_TRACKING **ppTracking)
{
    if (hResults->pTracking == nullptr) {
        hResults->pTracking = vx::New<RESULT_TRACKING>();
        if (hResults->pTracking == nullptr)
            return RC_OUT_OF_MEMORY;
    }
    *ppTracking = hResults->pTracking;
    return RC_SUCCESS;
}

} // namespace

void ResultsFreeTracking(HRESULTS hResults)
{
    if (hResults->pTracking == nullptr)
        return;
    vx::Delete(hResults->pTracking);
    hResults->pTracking = nullptr;
}

namespace {

// Starts following the name: its entry, the elements seen so far that carry
// it, and the element results already in the tree, in creation order.
RC _TrackName(HRESULTS hResults, std::string_view name, RESULT_TRACK **ppTrack)
{
    RESULT_TRACKING *t = nullptr;
    RC rc = _Tracking(hResults, &t);
    if (rc != RC_SUCCESS)
        return rc;
    RESULT_TRACK *pTrack = &t->names.emplace(VxString(name.data(), name.size()), RESULT_TRACK()).first->second;
    t->tracksByPlace.clear();
    for (auto &entry : t->elementInfo) {
        std::string_view other;
        if ((rc = _ElementNameView(entry.first, &other)) != RC_SUCCESS)
            return rc;
        if (other == name)
            entry.second.pName = pTrack;
    }
    for (HRESULT h = hResults->root; h != nullptr; h = ResultNextInOrder(h)) {
        if (ResultTypeOf(h) != RESULT_STRUCTURE_ELEMENT_TYPE || !ResultHasObject(h))
            continue;
        ELEMENT_INFO *pInfo = nullptr;
        if ((rc = _ElementInfo(t, static_cast<HSTRUCTUREELEMENT>(ResultObjectIn(hResults, h)), &pInfo)) != RC_SUCCESS)
            return rc;
        if (pInfo->pName == pTrack && (rc = pTrack->stack.push_back(h)) != RC_SUCCESS)
            return rc;
    }
    *ppTrack = pTrack;
    return RC_SUCCESS;
}

RC _TrackElement(HRESULTS hResults, HSTRUCTUREELEMENT hElement, RESULT_TRACK **ppTrack)
{
    RESULT_TRACKING *t = nullptr;
    RC rc = _Tracking(hResults, &t);
    if (rc != RC_SUCCESS)
        return rc;
    RESULT_TRACK *pTrack = &t->elements.emplace(hElement, RESULT_TRACK()).first->second;
    t->tracksByPlace.clear();
    auto itInfo = t->elementInfo.find(hElement);
    if (itInfo != t->elementInfo.end())
        itInfo->second.pElement = pTrack;
    for (auto &entry : t->structureInfo)
        if (entry.second.hReferencing == hElement)
            entry.second.pElement = pTrack;
    for (HRESULT h = hResults->root; h != nullptr; h = ResultNextInOrder(h)) {
        if (!ResultHasObject(h))
            continue;
        RESULT_TYPE type = ResultTypeOf(h);
        bool bMatch = false;
        if (type == RESULT_STRUCTURE_ELEMENT_TYPE) {
            bMatch = ResultObjectIn(hResults, h) == hElement;
        } else if (type == RESULT_STRUCTURE_START_TYPE) {
            STRUCTURE_INFO *pInfo = nullptr;
            if ((rc = _StructureInfo(t, static_cast<HSTRUCTURE>(ResultObjectIn(hResults, h)), &pInfo)) != RC_SUCCESS)
                return rc;
            bMatch = pInfo->pElement == pTrack;
        }
        if (bMatch && (rc = pTrack->stack.push_back(h)) != RC_SUCCESS)
            return rc;
    }
    *ppTrack = pTrack;
    return RC_SUCCESS;
}

} // namespace

RC ResultsQueryResultByElement(HRESULTS hResults, HSTRUCTUREELEMENT hElement, HRESULT *phResult)
{
    if (hResults == nullptr || phResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phResult = nullptr;
    if (hElement == nullptr)
        return RC_SUCCESS;
    try {
        RESULT_TRACK *pTrack = nullptr;
        if (hResults->pTracking != nullptr) {
            auto it = hResults->pTracking->elements.find(hElement);
            if (it != hResults->pTracking->elements.end())
                pTrack = &it->second;
        }
        if (pTrack == nullptr) {
            RC rc = _TrackElement(hResults, hElement, &pTrack);
            if (rc != RC_SUCCESS) {
                if (hResults->pTracking != nullptr)
                    hResults->pTracking->elements.erase(hElement);
                ResultsFreeTracking(hResults);
                return TRACE_RC(rc);
            }
        }
        if (!pTrack->stack.empty())
            *phResult = pTrack->stack.back();
    } catch (const std::bad_alloc &) {
        ResultsFreeTracking(hResults);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

RC ResultsFindNewestElementResultByName(HRESULTS hResults, const char *pszName, size_t cbName, HRESULT *phResult)
{
    if (hResults == nullptr || pszName == nullptr || phResult == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phResult = nullptr;
    std::string_view name(pszName, cbName);
    try {
        RESULT_TRACK *pTrack = nullptr;
        if (RESULT_TRACKING *t = hResults->pTracking; t != nullptr) {
            if (t->pLastNameTrack != nullptr && name == t->lastName) {
                pTrack = t->pLastNameTrack;
            } else if (auto it = t->names.find(name); it != t->names.end()) {
                pTrack = &it->second;
                t->lastName = it->first;
                t->pLastNameTrack = pTrack;
            }
        }
        if (pTrack == nullptr) {
            RC rc = _TrackName(hResults, name, &pTrack);
            if (rc != RC_SUCCESS) {
                // A look-up table left half made would miss results: start
                // over the next time.
                ResultsFreeTracking(hResults);
                return TRACE_RC(rc);
            }
        }
        if (!pTrack->stack.empty())
            *phResult = pTrack->stack.back();
    } catch (const std::bad_alloc &) {
        ResultsFreeTracking(hResults);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

UINT64 ResultsLookupsMemoryUsage(HRESULTS hResults)
{
    const RESULT_TRACKING *t = hResults->pTracking;
    if (t == nullptr)
        return 0;
    // Map nodes: the entry, the next pointer and the cached hash.
    constexpr UINT64 kNode = 2 * sizeof(void *) + RESULTS_ALLOC_OVERHEAD;
    UINT64 cb = sizeof(RESULT_TRACKING) + (t->names.size() + t->elements.size()) * (sizeof(RESULT_TRACK) + 32 + kNode);
    cb += t->elementInfo.size() * (sizeof(ELEMENT_INFO) + sizeof(void *) + kNode);
    cb += t->structureInfo.size() * (sizeof(STRUCTURE_INFO) + sizeof(void *) + kNode);
    cb += (t->names.bucket_count() + t->elements.bucket_count() + t->elementInfo.bucket_count() +
           t->structureInfo.bucket_count()) *
          sizeof(void *);
    cb += t->tracksByPlace.capacity() * sizeof(PLACE_TRACKS);
    for (auto &e : t->names)
        cb += e.second.stack.capacity() * sizeof(HRESULT);
    for (auto &e : t->elements)
        cb += e.second.stack.capacity() * sizeof(HRESULT);
    return cb;
}
