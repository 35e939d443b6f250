// What Strings need of their factory: the default factory, references, the
// pool and the converters.  C++ only; the public side is stringfactory.h.
#pragma once

#include "stringfactory.h"
#include "wykstring.h"

#include <unicode/ucnv.h>

struct StringFactoryConverterEntry;

// NULL stands for the default factory, made on first use.  The failure to
// make it is traced and returned.
RC StringFactoryResolve(HSTRINGFACTORY hFactory, HSTRINGFACTORY *phFactory);
void StringFactoryAddReferenceInt(HSTRINGFACTORY hFactory);
// Drops a reference taken with StringFactoryAddReferenceInt (or at creation).
void StringFactoryReleaseInt(HSTRINGFACTORY hFactory);
bool StringFactoryWantsStringLocking(HSTRINGFACTORY hFactory);
bool StringFactoryIsPooling(HSTRINGFACTORY hFactory);
// The most recently pooled String, or NULL.  The factory reference of the
// String is not taken here.
HSTRING StringFactoryPopPooled(HSTRINGFACTORY hFactory);
// Parks an emptied String; 1 (untraced) when the pool cannot grow.
RC StringFactoryPushPooled(HSTRINGFACTORY hFactory, HSTRING hString);

// Frees a String that holds no factory reference (pooled ones).
void StringFreePooledInt(HSTRING hString);

// Exclusive use of the factory's converter for one encoding while the object
// lives.  The factory's lock is held only to hand the converter out and to
// take it back, so conversions of different threads run side by side: a
// converter that is already lent out is stood in for by a fresh one.
class StringConverterLease {
public:
    StringConverterLease() = default;
    ~StringConverterLease() { Release(); }
    StringConverterLease(const StringConverterLease &) = delete;
    StringConverterLease &operator=(const StringConverterLease &) = delete;

    // Looks the encoding up (see the converter lookup of stringfactory.cpp):
    // 8 for a NULL name, 30 when ICU cannot open it (traced), 1 when the
    // table cannot grow.  The converter is reset.
    RC Acquire(HSTRINGFACTORY hFactory, const char *pszEncoding);
    void Release();
    UConverter *Get() const { return m_pConverter; }
    StringFactoryConverterEntry *Entry() const { return m_pEntry; }
    // ENCODING_TYPE_ of the converter.
    int Type() const;

private:
    HSTRINGFACTORY m_hFactory = nullptr;
    StringFactoryConverterEntry *m_pEntry = nullptr;
    UConverter *m_pConverter = nullptr;
    bool m_bOwned = false;
};

// Opens a converter of its own for the caller (closed with ucnv_close).  A
// name the factory's table holds is opened under the stored spelling, since
// converter files are found case-sensitively.  30 (traced) on failure.
RC StringFactoryOpenConverter(HSTRINGFACTORY hFactory, const char *pszEncoding, UConverter **ppConverter);
// The table's stored spelling of a name, or the name itself.  The pointer
// lives as long as the factory (or the caller's text).
const char *StringFactoryStoredName(HSTRINGFACTORY hFactory, const char *pszEncoding);
