// Value lists: a chain of entries, newest first (the order callers iterate
// in), with a hash index once the list is more than a handful of names long,
// so that a text with thousands of variables still parses in linear time.
#include "exprint.h"

#include <cstring>

namespace {

// The ninth entry is the first to trigger an index; up to eight names are found by walking the
// chain.
constexpr size_t INDEX_FROM_COUNT = 8;
// Must be a power of two, because slots are taken with a bit mask; doubling keeps it one.
constexpr size_t FIRST_BUCKET_COUNT = 32;

size_t _Hash(const char *name, size_t length)
{
    // FNV-1a.
    size_t h = static_cast<size_t>(14695981039346656037ull);
    for (size_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(name[i]);
        h *= static_cast<size_t>(1099511628211ull);
    }
    return h;
}

// Rebuilds the index with bucketCount buckets (a power of two).  When the
// memory cannot be had the list keeps its old index (or none): lookups are
// then slower, never wrong.
void _Reindex(EXPR_VALUE_LIST *list, size_t bucketCount)
{
    // The array comes zeroed, so each bucket starts as an empty chain.
    auto **buckets = static_cast<_ExprValueEntry **>(exprAllocMem(bucketCount * sizeof(_ExprValueEntry *)));
    if (buckets == nullptr)
        return;
    // Relinking overwrites the old bucket chains in place, so it may start only once the new array
    // is in hand.
    for (_ExprValueEntry *e = list->head; e != nullptr; e = e->next) {
        // The mask keeps the low bits of the stored hash. Hashes 13 and 45 share slot 13 among 32
        // buckets, but part into slots 13 and 45 among 64.
        size_t slot = e->hash & (bucketCount - 1);
        e->nextInBucket = buckets[slot];
        buckets[slot] = e;
    }
    exprFreeMem(list->buckets);
    list->buckets = buckets;
    list->bucketCount = bucketCount;
}

void _FreeEntries(_ExprValueEntry *entry)
{
    while (entry != nullptr) {
        // The link has to be read before the entry that holds it is freed.
        _ExprValueEntry *next = entry->next;
        exprFreeMem(entry);
        entry = next;
    }
}

_ExprValueEntry *_FindNamed(EXPR_VALUE_LIST *list, const char *name)
{
    if (name == nullptr || *name == '\0')
        return nullptr;
    return exprValListFind(list, name, std::strlen(name));
}

// The order of checks matters: exprValidIdent refuses a null or empty name before strlen reads it,
// and the lookup keeps names unique, which exprValListAddEntry does not check itself.
int _AddChecked(EXPR_VALUE_LIST *list, const char *name, double value, double *address)
{
    if (list == nullptr)
        return EXPR_CODE_NULL_POINTER;
    if (!exprValidIdent(name))
        return EXPR_CODE_BAD_IDENTIFIER;
    size_t length = std::strlen(name);
    if (exprValListFind(list, name, length) != nullptr)
        return EXPR_CODE_EXISTS;
    return exprValListAddEntry(list, name, length, value, address, nullptr);
}

} // namespace

// The name is given by length and need not end in a zero byte, since the parser passes slices of
// its text. The list must not be null.
_ExprValueEntry *exprValListFind(EXPR_VALUE_LIST *list, const char *name, size_t length)
{
    if (list->buckets != nullptr) {
        size_t hash = _Hash(name, length);
        for (_ExprValueEntry *e = list->buckets[hash & (list->bucketCount - 1)]; e != nullptr; e = e->nextInBucket) {
            // Comparing the hash and the length first spares most memcmp calls, and equal lengths
            // keep memcmp inside both names.
            if (e->hash == hash && e->nameLength == length && std::memcmp(e->name, name, length) == 0)
                return e;
        }
        // An existing index holds every entry of the list, so a miss here is final and the chain
        // need not be walked.
        return nullptr;
    }
    for (_ExprValueEntry *e = list->head; e != nullptr; e = e->next) {
        if (e->nameLength == length && std::memcmp(e->name, name, length) == 0)
            return e;
    }
    return nullptr;
}

// Adds without looking for a duplicate or checking the name, so callers must do both first. The
// only failure is the entry's own allocation, which leaves the list unchanged.
int exprValListAddEntry(EXPR_VALUE_LIST *list, const char *name, size_t length, double value, double *address,
                        _ExprValueEntry **added)
{
    // The name lives right after the entry, in the same allocation.
    auto *entry = static_cast<_ExprValueEntry *>(exprAllocMem(sizeof(_ExprValueEntry) + length + 1));
    if (entry == nullptr)
        return EXPR_CODE_NO_MEMORY;
    entry->name = reinterpret_cast<char *>(entry + 1);
    // The extra byte allocated past the name is already zero, so the copy ends up as a C string.
    std::memcpy(entry->name, name, length);
    entry->nameLength = length;
    entry->value = value;
    entry->address = address;
    // Stored even while there is no index, so that _Reindex can place old entries without hashing
    // their names again.
    entry->hash = _Hash(name, length);
    entry->next = list->head;
    list->head = entry;
    ++list->count;
    if (list->buckets != nullptr) {
        size_t slot = entry->hash & (list->bucketCount - 1);
        entry->nextInBucket = list->buckets[slot];
        list->buckets[slot] = entry;
        // Keeps the average at one entry per bucket or less: the 33rd entry takes 32 buckets to
        // 64. If that allocation fails, the entry is already linked in the old index and the next
        // addition tries again.
        if (list->count > list->bucketCount)
            _Reindex(list, list->bucketCount * 2);
    } else if (list->count > INDEX_FROM_COUNT) {
        _Reindex(list, FIRST_BUCKET_COUNT);
    }
    if (added != nullptr)
        *added = entry;
    return EXPR_CODE_SUCCESS;
}

extern "C" {

// A zeroed list is a valid empty one: no head, no count and no index.
int exprValListCreate(EXPR_VALUE_LIST **list)
{
    if (list == nullptr)
        return EXPR_CODE_NULL_POINTER;
    *list = static_cast<EXPR_VALUE_LIST *>(exprAllocMem(sizeof(EXPR_VALUE_LIST)));
    return *list == nullptr ? EXPR_CODE_NO_MEMORY : EXPR_CODE_SUCCESS;
}

int exprValListAdd(EXPR_VALUE_LIST *list, const char *name, double value)
{
    return _AddChecked(list, name, value, nullptr);
}

// The entry keeps the caller's pointer rather than a copy of the number, so the variable must
// outlive its use through the list.
int exprValListAddAddress(EXPR_VALUE_LIST *list, const char *name, double *address)
{
    if (list != nullptr && address == nullptr)
        return EXPR_CODE_NULL_POINTER;
    return _AddChecked(list, name, 0.0, address);
}

int exprValListGet(EXPR_VALUE_LIST *list, const char *name, double *value)
{
    if (list == nullptr || value == nullptr)
        return EXPR_CODE_NULL_POINTER;
    _ExprValueEntry *entry = _FindNamed(list, name);
    if (entry == nullptr)
        return EXPR_CODE_NOT_FOUND;
    *value = *exprValEntryAddress(entry);
    return EXPR_CODE_SUCCESS;
}

int exprValListSet(EXPR_VALUE_LIST *list, const char *name, double value)
{
    if (list == nullptr)
        return EXPR_CODE_NULL_POINTER;
    _ExprValueEntry *entry = _FindNamed(list, name);
    if (entry == nullptr)
        return EXPR_CODE_NOT_FOUND;
    *exprValEntryAddress(entry) = value;
    return EXPR_CODE_SUCCESS;
}

// The output is set to null before the lookup, so an unknown name does not leave an old pointer
// behind.
int exprValListGetAddress(EXPR_VALUE_LIST *list, const char *name, double **address)
{
    if (list == nullptr || address == nullptr)
        return EXPR_CODE_NULL_POINTER;
    *address = nullptr;
    _ExprValueEntry *entry = _FindNamed(list, name);
    if (entry == nullptr)
        return EXPR_CODE_NOT_FOUND;
    *address = exprValEntryAddress(entry);
    return EXPR_CODE_SUCCESS;
}

// Start with a null previous and pass back each returned entry until null comes. Entries added
// during the walk go in at the head, so it does not meet them.
EXPR_VALUE_ENTRY *exprValListGetNext(EXPR_VALUE_LIST *list, const char **name, double *value, double **address,
                                     EXPR_VALUE_ENTRY *previous)
{
    if (list == nullptr)
        return nullptr;
    _ExprValueEntry *entry = previous == nullptr ? list->head : previous->next;
    if (entry == nullptr)
        return nullptr;
    if (name != nullptr)
        *name = entry->name;
    if (value != nullptr)
        *value = *exprValEntryAddress(entry);
    if (address != nullptr)
        *address = exprValEntryAddress(entry);
    return entry;
}

// Zeroes the values but keeps the entries, so names and addresses already taken by parsed trees
// stay valid. Variables supplied by address are zeroed too.
int exprValListClear(EXPR_VALUE_LIST *list)
{
    if (list != nullptr) {
        for (_ExprValueEntry *e = list->head; e != nullptr; e = e->next) {
            e->value = 0.0;
            if (e->address != nullptr)
                *e->address = 0.0;
        }
    }
    return EXPR_CODE_SUCCESS;
}

int exprValListFree(EXPR_VALUE_LIST *list)
{
    if (list != nullptr) {
        // Names go with their entries, and variables supplied by address remain the caller's.
        // Parsed trees hold addresses obtained from entries, so they must not be used with this
        // list gone.
        _FreeEntries(list->head);
        exprFreeMem(list->buckets);
        exprFreeMem(list);
    }
    return EXPR_CODE_SUCCESS;
}

} // extern "C"
