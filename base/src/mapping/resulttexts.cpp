// The results tree's text store: the texts of string results live in chunks
// that the Results carves from the front; results are removed newest first,
// so a removed text is as a rule the last one carved and its room is taken
// back at once.
#include "results_int.h"

#include <cstring>

#include "stringfactory.h"
#include "trace.h"
#include "value.h"
#include "wykstring.h"

namespace {

// The smallest chunk _NextChunkBytes gives, and the one size _ResetTexts picks out of the chunk
// list to keep.
constexpr size_t kTextChunkBytes = 64 * 1024;
constexpr size_t kMaxTextChunkBytes = size_t{8} << 20;

} // namespace

struct RESULT_TEXT_CHUNK {
    RESULT_TEXT_CHUNK *pPrev;
    // Offset of the first uncarved byte behind the header. _TextSize yields multiples of 4, so
    // this stays one too and each RESULT_TEXT starts aligned.
    size_t used;
    size_t cap;
};

// Followed by cb bytes (padded to 4).
struct RESULT_TEXT {
    uint32_t iFormat;
    int32_t cb;
};

namespace {

inline char *_ChunkData(RESULT_TEXT_CHUNK *p) { return reinterpret_cast<char *>(p + 1); }
// Header plus text, rounded up to a multiple of 4: with the 8-byte header, 5 bytes of text take 8
// + 8 = 16 and an empty text takes 8.
inline size_t _TextSize(int32_t cb) { return sizeof(RESULT_TEXT) + ((static_cast<size_t>(cb) + 3) & ~size_t{3}); }
inline const char *_TextBytes(const RESULT_TEXT *p) { return reinterpret_cast<const char *>(p + 1); }

// Takes back both counts ResultsTextAlloc made for the chunk, so the sums here and there must stay
// the same.
void _FreeChunk(HRESULTS hResults, RESULT_TEXT_CHUNK *p)
{
    hResults->cbSide -= sizeof(RESULT_TEXT_CHUNK) + p->cap + RESULTS_ALLOC_OVERHEAD;
    hResults->cbTextChunks -= p->cap;
    ResultsFreeArray(p, sizeof(RESULT_TEXT_CHUNK) + p->cap);
}

// The room of the next chunk: as much as all chunks before it (up to
// kMaxTextChunkBytes), so that a big mapping's texts sit in few chunks of
// huge pages.
size_t _NextChunkBytes(HRESULTS hResults, size_t need)
{
    // Starting from nothing the chunks get 64, 64, 128 and 256 KiB, doubling until 8 MiB. A text
    // that needs more than that gets a chunk of just its own size.
    size_t cap = hResults->cbTextChunks < kMaxTextChunkBytes ? hResults->cbTextChunks : kMaxTextChunkBytes;
    if (cap < kTextChunkBytes)
        cap = kTextChunkBytes;
    return need > cap ? need : cap;
}

// Frees every chunk but one, kept empty for the next run.
void _ResetTexts(HRESULTS hResults)
{
    // The spare is never in the pTextTop list. If there is one already the loop frees the whole
    // list, else it keeps the first chunk of the smallest size.
    RESULT_TEXT_CHUNK *pKeep = hResults->pTextSpare;
    for (RESULT_TEXT_CHUNK *p = hResults->pTextTop; p != nullptr;) {
        RESULT_TEXT_CHUNK *pPrev = p->pPrev;
        if (pKeep == nullptr && p->cap == kTextChunkBytes) {
            pKeep = p;
        } else {
            _FreeChunk(hResults, p);
        }
        p = pPrev;
    }
    hResults->pTextTop = nullptr;
    if (pKeep != nullptr) {
        pKeep->used = 0;
        pKeep->pPrev = nullptr;
    }
    hResults->pTextSpare = pKeep;
}

} // namespace

void ResultsFreeTexts(HRESULTS hResults)
{
    _ResetTexts(hResults);
    // The reset has emptied the list, so the spare is the last chunk that can be left.
    if (hResults->pTextSpare != nullptr)
        _FreeChunk(hResults, hResults->pTextSpare);
    hResults->pTextSpare = nullptr;
    for (size_t i = 0; i < hResults->textFormats.size(); ++i) {
        RESULT_TEXT_FORMAT &f = hResults->textFormats[i];
        if (f.hFactory != nullptr && StringFactoryDestroy(f.hFactory) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("StringFactory", "ResultsDestroy");
        Free(f.pszGiven);
    }
    // iLastFormat may now lie past the end; _TextFormat checks it against the size before it uses
    // it.
    hResults->textFormats.release();
}

// The format entry of the factory and encoding (made on first use).
RC _TextFormat(HRESULTS hResults, HSTRINGFACTORY hFactory, ENCODING encoding, uint32_t *piFormat)
{
    PodVec<RESULT_TEXT_FORMAT> &formats = hResults->textFormats;
    // The address alone is not enough, since a caller's buffer may hold another name by the next
    // call, hence the compare with the private copy. The same name at another address gets its own
    // entry.
    auto matches = [&](const RESULT_TEXT_FORMAT &f) {
        return f.hFactory == hFactory && f.given == encoding && std::strcmp(f.pszGiven, encoding) == 0;
    };
    if (hResults->iLastFormat < formats.size() && matches(formats[hResults->iLastFormat])) {
        *piFormat = hResults->iLastFormat;
        return RC_SUCCESS;
    }
    for (size_t i = 0; i < formats.size(); ++i) {
        if (matches(formats[i])) {
            hResults->iLastFormat = static_cast<uint32_t>(i);
            *piFormat = hResults->iLastFormat;
            return RC_SUCCESS;
        }
    }
    if (formats.size() >= UINT32_MAX - 1)
        return RC_OUT_OF_RANGE;
    RESULT_TEXT_FORMAT f = {nullptr, encoding, nullptr, nullptr};
    RC rc = StringFactoryQueryUniversalEncodingString(hFactory, &f.canonical, encoding);
    if (rc != RC_SUCCESS)
        return rc;
    size_t cb = std::strlen(encoding) + 1;
    f.pszGiven = static_cast<char *>(Alloc(cb));
    if (f.pszGiven == nullptr)
        return RC_OUT_OF_MEMORY;
    std::memcpy(f.pszGiven, encoding, cb);
    // Room is reserved before the reference is taken, so a failure of either leaves just the name
    // copy to free, and push_back below needs no check.
    if ((rc = formats.reserve(formats.size() + 1)) != RC_SUCCESS ||
        (hFactory != nullptr && (rc = StringFactoryCreateReference(&f.hFactory, hFactory)) != RC_SUCCESS)) {
        Free(f.pszGiven);
        return rc;
    }
    formats.push_back(f);
    hResults->iLastFormat = static_cast<uint32_t>(formats.size() - 1);
    *piFormat = hResults->iLastFormat;
    return RC_SUCCESS;
}

RC ResultsTextAlloc(HRESULTS hResults, const RESULT_TEXT_VIEW &view, RESULT_TEXT **ppText)
{
    if (view.cb < 0 || (view.cb > 0 && view.pBytes == nullptr) || view.encoding == ENCODING_INVALID)
        return RC_INVALID_PARAMETER;
    uint32_t iFormat = 0;
    RC rc = _TextFormat(hResults, view.hFactory, view.encoding, &iFormat);
    if (rc != RC_SUCCESS)
        return rc;
    size_t need = _TextSize(view.cb);
    RESULT_TEXT_CHUNK *pTop = hResults->pTextTop;
    // Once a new chunk lies on top, the room left over in the old one is not carved until that new
    // chunk is empty again.
    if (pTop == nullptr || pTop->cap - pTop->used < need) {
        RESULT_TEXT_CHUNK *pNew = hResults->pTextSpare;
        // A spare that is too small stays the spare, and a new chunk is made beside it.
        if (pNew != nullptr && pNew->cap >= need) {
            hResults->pTextSpare = nullptr;
        } else {
            size_t cap = _NextChunkBytes(hResults, need);
            pNew = static_cast<RESULT_TEXT_CHUNK *>(ResultsGrowArray(nullptr, 0, sizeof(RESULT_TEXT_CHUNK) + cap));
            if (pNew == nullptr)
                return RC_OUT_OF_MEMORY;
            pNew->cap = cap;
            // A reused spare skips this, because it was not taken out of the counts when it became
            // the spare.
            hResults->cbSide += sizeof(RESULT_TEXT_CHUNK) + cap + RESULTS_ALLOC_OVERHEAD;
            hResults->cbTextChunks += cap;
        }
        pNew->used = 0;
        pNew->pPrev = pTop;
        hResults->pTextTop = pTop = pNew;
    }
    // Chunks are not moved or resized, so the pointer holds until the text is freed or the store
    // is reset.
    auto *p = reinterpret_cast<RESULT_TEXT *>(_ChunkData(pTop) + pTop->used);
    pTop->used += need;
    p->iFormat = iFormat;
    p->cb = view.cb;
    if (view.cb > 0)
        std::memcpy(p + 1, view.pBytes, static_cast<size_t>(view.cb));
    ++hResults->cTexts;
    *ppText = p;
    return RC_SUCCESS;
}

void ResultsDropTexts(HRESULTS hResults)
{
    // The texts handed out so far are invalid after this; the format entries stay for the next
    // run.
    hResults->cTexts = 0;
    _ResetTexts(hResults);
}

void ResultsTextFree(HRESULTS hResults, RESULT_TEXT *p)
{
    RESULT_TEXT_CHUNK *pTop = hResults->pTextTop;
    size_t size = _TextSize(p->cb);
    // True just for the text carved last. With texts of 16 and 24 bytes used is 40: freeing the
    // second (16 + 24 = 40) brings it to 16, while freeing the first (0 + 16) leaves it at 40.
    if (pTop != nullptr && reinterpret_cast<char *>(p) + size == _ChunkData(pTop) + pTop->used) {
        pTop->used -= size;
        // The emptied chunk becomes the spare in place of the older one, so adding and removing
        // texts across a chunk border does not allocate each time. The bottom chunk stays on top
        // even when empty.
        if (pTop->used == 0 && pTop->pPrev != nullptr) {
            hResults->pTextTop = pTop->pPrev;
            if (hResults->pTextSpare != nullptr)
                _FreeChunk(hResults, hResults->pTextSpare);
            pTop->pPrev = nullptr;
            hResults->pTextSpare = pTop;
        }
    }
    // Texts taken away out of order leave their room until none is left.
    if (--hResults->cTexts == 0)
        _ResetTexts(hResults);
}

RC ResultsTextMakeShort(HRESULTS hResults, const RESULT_TEXT_VIEW &view, RESULT_VALUE_SLOT *pSlot, bool *pbShort)
{
    *pbShort = false;
    if (view.cb < 0 || (view.cb > 0 && view.pBytes == nullptr) || view.encoding == ENCODING_INVALID)
        return RC_INVALID_PARAMETER;
    // Success with *pbShort false means the text doesn't fit a slot, and the caller has to store
    // it another way, as with ResultsTextAlloc.
    if (view.cb > RESULT_SHORT_TEXT_BYTES)
        return RC_SUCCESS;
    uint32_t iFormat = 0;
    RC rc = _TextFormat(hResults, view.hFactory, view.encoding, &iFormat);
    if (rc != RC_SUCCESS)
        return rc;
    if (iFormat >= RESULT_SHORT_TEXT_FORMATS)
        return RC_SUCCESS;
    RESULT_VALUE_SLOT slot;
    std::memset(&slot, 0, sizeof slot);
    if (view.cb > 0)
        std::memcpy(slot.abShortText, view.pBytes, static_cast<size_t>(view.cb));
    // Byte 6 holds the length and byte 7 the format index: "abc" with format 2 gives a, b, c, 0,
    // 0, 0, 3, 2. A format index too large for the slot was turned away above.
    slot.abShortText[6] = static_cast<unsigned char>(view.cb);
    slot.abShortText[7] = static_cast<unsigned char>(iFormat);
    *pSlot = slot;
    *pbShort = true;
    return RC_SUCCESS;
}

// The view's bytes lie inside the slot itself, so it is good only while that slot exists and is
// unchanged.
RESULT_TEXT_VIEW ResultsShortTextView(HRESULTS hResults, const RESULT_VALUE_SLOT &slot)
{
    const RESULT_TEXT_FORMAT &f = hResults->textFormats[slot.abShortText[7]];
    return RESULT_TEXT_VIEW{f.hFactory, f.canonical, reinterpret_cast<const char *>(slot.abShortText),
                            static_cast<int32_t>(slot.abShortText[6])};
}

RESULT_TEXT_VIEW ResultsTextView(HRESULTS hResults, const RESULT_TEXT *p)
{
    const RESULT_TEXT_FORMAT &f = hResults->textFormats[p->iFormat];
    return RESULT_TEXT_VIEW{f.hFactory, f.canonical, _TextBytes(p), p->cb};
}

RC ResultTextMakeValue(const RESULT_TEXT_VIEW *pText, HVALUE *phValue)
{
    HSTRING hText = nullptr;
    RC rc;
    if (pText->cb > 0 && (rc = StringCreateFromCodepageStringWithLength(&hText, pText->hFactory, pText->encoding,
                                                                       pText->pBytes, pText->cb)) != RC_SUCCESS)
        return TRACE_RC(rc);
    HVALUE hValue = nullptr;
    // ValueSetStringRef is also called with a null hText, which is how an empty text is stored.
    // Only on failure is hText released here.
    if ((rc = ValueCreate(&hValue)) != RC_SUCCESS || (rc = ValueSetStringRef(hValue, hText)) != RC_SUCCESS) {
        if (hText != nullptr)
            StringDestroy(hText);
        if (hValue != nullptr)
            ValueDestroy(hValue);
        return TRACE_RC(rc);
    }
    *phValue = hValue;
    return RC_SUCCESS;
}

RC ResultTextToString(const RESULT_TEXT_VIEW *pText, HSTRING *phString, HSTRINGFACTORY *phMadeWith)
{
    if (pText == nullptr || phString == nullptr || phMadeWith == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc;
    // The caller passes the same pair again for the next text, and the String is reused as long as
    // the factory is the same; a String of another factory has to be replaced.
    if (*phString != nullptr && *phMadeWith != pText->hFactory) {
        StringDestroy(*phString);
        *phString = nullptr;
    }
    if (*phString == nullptr) {
        if ((rc = StringCreate(phString, pText->hFactory)) != RC_SUCCESS)
            return TRACE_RC(rc);
        *phMadeWith = pText->hFactory;
    }
    // The Value a read makes of no bytes holds no String: no text.
    rc = pText->cb > 0 ? StringSetCodepageStringWithLength(*phString, pText->encoding, pText->pBytes, pText->cb)
                       : StringSetEmpty(*phString);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

