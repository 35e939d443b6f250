// GrammarManager: the registry of grammars in memory and the issuer of
// unique IDs.
//
// Mapping runs look grammars up (and may read and register one) on their own
// thread while the main thread registers documents' grammars, so every
// operation holds the manager's recursive lock (recursive because a lookup
// by file name reads the file, which creates a grammar, which registers
// itself) and IDs come from an atomic counter.  Reading a file alone holds
// it only around its registry steps.  The lock is never held while the query callback runs, so
// the application may call back into the manager from it.
#include "grammarmanager.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "grammar.h"
#include "grammar_int.h"
#include "grammarmanager_int.h"
#include "log.h"
#include "rc.h"
#include "sortcol.h"
#include "structurereader.h"
#include "trace.h"
#include "wykstring.h"
#include "ownership_int.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>

struct _GrammarManager {
    uint32_t tag; // "GRMA"
    std::atomic<int32_t> cReferences{1};
    std::atomic<int32_t> lastID{0};
    HSTRING schema;
    HLOG log;
    FNQUERYGRAMMAR pfQuery;
    void *pQueryUserData;
    GROWARRAY grammars; // HGRAMMAR, one external reference each
    HSORTCOL nameIndex; // copy of the file name -> grammar (borrowed)
    std::recursive_mutex lock;
};

namespace {

constexpr uint32_t GRAMMAR_MANAGER_TAG = MakeRecordTag('G', 'R', 'M', 'A');

// The grammar file reader, called directly so that every program that reads
// through the registry links it in.
RC _BuiltinReader(HGRAMMAR hGrammar, char *pszVersion, HSTRING hPath, const char *pszSchema, HLOG hLog,
                  BOOL bHeaderOnly)
{
    return GrammarReadFromFile(hGrammar, pszVersion, hPath, pszSchema, hLog, bHeaderOnly);
}

std::atomic<FNGRAMMARREADFROMFILE> s_pfReader{_BuiltinReader};

RC _DestroyGrammarEntry(void *pEntry)
{
    return GrammarDestroyCallback(*static_cast<HGRAMMAR *>(pEntry));
}

HGRAMMAR *_Grammars(HGRAMMARMANAGER h)
{
    return static_cast<HGRAMMAR *>(h->grammars.pEntries);
}

int _FindGrammar(HGRAMMARMANAGER h, HGRAMMAR hGrammar)
{
    for (int i = 0; i < h->grammars.cUsedEntries; ++i) {
        if (_Grammars(h)[i] == hGrammar)
            return i;
    }
    return -1;
}

// The name index compares file names in a form both strings have; one that
// cannot be built would compare as "equal".  So every key and probe gets its
// UTF-8 form before it meets the index, where running out of memory can
// still be reported.
RC _PrepareNameKey(HSTRING hFileName)
{
    const char *psz = nullptr;
    RC rc = StringQueryUTF8String(hFileName, &psz);
    return rc == RC_SUCCESS ? RC_SUCCESS : TRACE_RC(rc);
}

// Unregisters under the lock already held.
RC _Unregister(HGRAMMARMANAGER h, HSTRING hFileName, HGRAMMAR hGrammar)
{
    RC rc;
    if (hFileName != nullptr) {
        BOOL bFound = FALSE;
        if ((rc = _PrepareNameKey(hFileName)) != RC_SUCCESS)
            return rc;
        rc = SortColDeleteElementByKey(h->nameIndex, hFileName, nullptr, &bFound);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (hGrammar != nullptr) {
        BOOL bFound = FALSE;
        rc = SortColDeleteElementByValue(h->nameIndex, hGrammar, nullptr, &bFound);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        int i = _FindGrammar(h, hGrammar);
        if (i >= 0) {
            HGRAMMAR *ph = _Grammars(h);
            for (int j = i; j + 1 < h->grammars.cUsedEntries; ++j)
                ph[j] = ph[j + 1];
            --h->grammars.cUsedEntries;
            // May release the grammar, which lets go of this manager: the
            // caller still holds its own manager reference.
            if (GrammarDestroy(hGrammar) != RC_SUCCESS)
                TRACE_DESTROY_ERROR("Grammar", "GrammarManagerUnregisterGrammar");
        }
    }
    return RC_SUCCESS;
}

// Keeps the manager alive across an operation that may release grammars,
// whose release may drop the last other reference to the manager.  Declared
// before the lock guard, it lets go after the lock is released.
class ManagerHold {
public:
    explicit ManagerHold(HGRAMMARMANAGER h) : m_h(h) { m_h->cReferences.fetch_add(1); }
    ~ManagerHold() { GrammarManagerDestroy(m_h); }
    ManagerHold(const ManagerHold &) = delete;
    ManagerHold &operator=(const ManagerHold &) = delete;

private:
    HGRAMMARMANAGER m_h;
};

using QueryProperty = RC (*)(HGRAMMAR, HSTRING *);

// A URL of another scheme than file ("http://...", "ftp://..."), which the
// XML library would fetch over the network.
bool _IsRemoteName(HSTRING hName)
{
    const char *psz = StringGetUtf8String(hName);
    if (psz == nullptr || !std::isalpha(static_cast<unsigned char>(psz[0])))
        return false;
    size_t n = 1;
    while (std::isalnum(static_cast<unsigned char>(psz[n])) || psz[n] == '+' || psz[n] == '-' || psz[n] == '.')
        ++n;
    if (std::strncmp(psz + n, "://", 3) != 0)
        return false;
    return !(n == 4 && strncasecmp(psz, "file", 4) == 0);
}

RC _QueryByProperty(HGRAMMARMANAGER hManager, HSTRING hValue, HGRAMMAR *phGrammar, QueryProperty pfQuery,
                    bool bUTI)
{
    if (hManager == nullptr || hValue == nullptr || phGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    FNQUERYGRAMMAR pfCallback = nullptr;
    void *pUserData = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(hManager->lock);
        for (int i = 0; i < hManager->grammars.cUsedEntries; ++i) {
            HGRAMMAR hGrammar = _Grammars(hManager)[i];
            HSTRING hProperty = nullptr;
            RC rc = pfQuery(hGrammar, &hProperty);
            if (rc != RC_SUCCESS) {
                TRACE_RC(rc);
                break;
            }
            if (hProperty != nullptr && StringCompare(hProperty, hValue) == 0) {
                *phGrammar = hGrammar;
                return RC_SUCCESS;
            }
        }
        pfCallback = hManager->pfQuery;
        pUserData = hManager->pQueryUserData;
    }
    HSTRING hFile = nullptr;
    if (pfCallback != nullptr) {
        RC rc = bUTI ? pfCallback(pUserData, hValue, nullptr, &hFile) : pfCallback(pUserData, nullptr, hValue, &hFile);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    if (hFile == nullptr) {
        *phGrammar = nullptr;
        return RC_SUCCESS;
    }
    RC rc = GrammarManagerQueryGrammarByFileName(hManager, hFile, phGrammar);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

} // namespace

void GrammarManagerSetFileReader(FNGRAMMARREADFROMFILE pfRead)
{
    s_pfReader.store(pfRead != nullptr ? pfRead : _BuiltinReader);
}

RC GrammarManagerCreate(HGRAMMARMANAGER *phManager)
{
    if (phManager == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HGRAMMARMANAGER h = vx::New<_GrammarManager>();
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    h->tag = GRAMMAR_MANAGER_TAG;
    GrowArrayInit(&h->grammars, sizeof(HGRAMMAR), GROWARRAY_DEFAULT_INCREMENT, _DestroyGrammarEntry);
    RC rc = SortColCreate(&h->nameIndex, CompareStringHandles, StringDestroyCallback, nullptr);
    if (rc != RC_SUCCESS) {
        vx::Delete(h);
        return TRACE_RC(rc);
    }
    *phManager = h;
    return RC_SUCCESS;
}

RC GrammarManagerCreateReference(HGRAMMARMANAGER *phManager, HGRAMMARMANAGER hManager)
{
    if (hManager == nullptr || phManager == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    hManager->cReferences.fetch_add(1);
    *phManager = hManager;
    return RC_SUCCESS;
}

RC GrammarManagerDestroy(HGRAMMARMANAGER hManager)
{
    if (hManager == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hManager->cReferences.fetch_sub(1) != 1)
        return RC_SUCCESS;
    if (hManager->schema != nullptr && StringDestroy(hManager->schema) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "GrammarManagerDestroy");
    if (SortColDestroy(hManager->nameIndex) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("SortCol", "GrammarManagerDestroy");
    if (hManager->log != nullptr && LogDestroy(hManager->log) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Log", "GrammarManagerDestroy");
    // Each release is traced by the array's callback; the rest goes on.
    GROWARRAY grammars = hManager->grammars;
    for (int i = 0; i < grammars.cUsedEntries; ++i) {
        if (GrammarDestroy(static_cast<HGRAMMAR *>(grammars.pEntries)[i]) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("Grammar", "GrammarManagerDestroy");
    }
    Free(grammars.pEntries);
    hManager->tag = 0;
    vx::Delete(hManager);
    return RC_SUCCESS;
}

RC GrammarManagerSetQueryCallback(HGRAMMARMANAGER hManager, FNQUERYGRAMMAR pfQuery, void *pUserData)
{
    if (hManager == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::recursive_mutex> guard(hManager->lock);
    hManager->pfQuery = pfQuery;
    hManager->pQueryUserData = pUserData;
    return RC_SUCCESS;
}

RC GrammarManagerSetGrammarSchema(HGRAMMARMANAGER hManager, HSTRING hSchemaPath)
{
    if (hManager == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTRING hCopy = nullptr;
    if (hSchemaPath != nullptr) {
        RC rc = StringCreateCopy(&hCopy, hSchemaPath);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    std::lock_guard<std::recursive_mutex> guard(hManager->lock);
    if (hManager->schema != nullptr && StringDestroy(hManager->schema) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "GrammarManagerSetGrammarSchema");
    hManager->schema = hCopy;
    return RC_SUCCESS;
}

RC GrammarManagerSetLog(HGRAMMARMANAGER hManager, HLOG hLog)
{
    if (hManager == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HLOG hRef = nullptr;
    if (hLog != nullptr) {
        RC rc = LogCreateReference(&hRef, hLog);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    }
    std::lock_guard<std::recursive_mutex> guard(hManager->lock);
    if (hManager->log != nullptr && LogDestroy(hManager->log) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("Log", "GrammarManagerSetLog");
    hManager->log = hRef;
    return RC_SUCCESS;
}

RC GrammarManagerQueryUniqueID(HGRAMMARMANAGER hManager, UNIQUE_ID *pID)
{
    if (hManager == nullptr || pID == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pID = hManager->lastID.fetch_add(1) + 1;
    return RC_SUCCESS;
}

RC GrammarManagerRegisterGrammar(HGRAMMARMANAGER hManager, HSTRING hFileName, HGRAMMAR hGrammar)
{
    if (hManager == nullptr || hGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    ManagerHold hold(hManager);
    std::lock_guard<std::recursive_mutex> guard(hManager->lock);
    // Keep the grammar alive while it is taken out and put back.
    HGRAMMAR hHold = nullptr;
    RC rc = GrammarCreateReference(&hHold, hGrammar);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = _Unregister(hManager, hFileName, hGrammar);
    if (rc == RC_SUCCESS && GrowArrayEnsure(&hManager->grammars, hManager->grammars.cUsedEntries + 1) != RC_SUCCESS)
        rc = RC_OUT_OF_MEMORY;
    if (rc != RC_SUCCESS) {
        GrammarDestroy(hHold);
        return TRACE_RC(rc);
    }
    // The hold becomes the registry's reference.
    _Grammars(hManager)[hManager->grammars.cUsedEntries++] = hHold;
    if (hFileName != nullptr) {
        HSTRING hKey = nullptr;
        rc = StringCreateCopy(&hKey, hFileName);
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        if ((rc = _PrepareNameKey(hKey)) == RC_SUCCESS)
            rc = SortColInsertElement(hManager->nameIndex, hKey, hGrammar, nullptr);
        if (rc != RC_SUCCESS) {
            StringDestroy(hKey);
            return TRACE_RC(rc);
        }
    }
    return RC_SUCCESS;
}

RC GrammarManagerUnregisterGrammar(HGRAMMARMANAGER hManager, HSTRING hFileName, HGRAMMAR hGrammar)
{
    if (hManager == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    ManagerHold hold(hManager);
    std::lock_guard<std::recursive_mutex> guard(hManager->lock);
    RC rc = _Unregister(hManager, hFileName, hGrammar);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC GrammarManagerQueryGrammarCount(HGRAMMARMANAGER hManager, int *pcGrammars)
{
    if (hManager == nullptr || pcGrammars == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::recursive_mutex> guard(hManager->lock);
    RC rc = SortColQueryElementCount(hManager->nameIndex, pcGrammars);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

RC GrammarManagerQueryGrammarByIndex(HGRAMMARMANAGER hManager, int index, HGRAMMAR *phGrammar)
{
    if (hManager == nullptr || phGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::recursive_mutex> guard(hManager->lock);
    void *pValue = nullptr;
    RC rc = SortColQueryElementByIndex(hManager->nameIndex, index, &pValue);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *phGrammar = static_cast<HGRAMMAR>(pValue);
    return RC_SUCCESS;
}

RC GrammarManagerQueryFileNameOfGrammar(HGRAMMARMANAGER hManager, HGRAMMAR hGrammar, HSTRING *phFileName)
{
    if (hManager == nullptr || hGrammar == nullptr || phFileName == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phFileName = nullptr;
    // A copy: the main thread may unregister the name while a run asks.
    std::lock_guard<std::recursive_mutex> guard(hManager->lock);
    int cNames = 0;
    RC rc = SortColQueryElementCount(hManager->nameIndex, &cNames);
    for (int i = 0; rc == RC_SUCCESS && i < cNames; ++i) {
        void *pValue = nullptr;
        void *pKey = nullptr;
        if ((rc = SortColQueryElementByIndex(hManager->nameIndex, i, &pValue)) != RC_SUCCESS || pValue != hGrammar)
            continue;
        if ((rc = SortColQueryKeyByIndex(hManager->nameIndex, i, &pKey)) == RC_SUCCESS)
            rc = StringCreateCopy(phFileName, static_cast<HSTRING>(pKey));
        break;
    }
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC GrammarManagerReadGrammarFile(HGRAMMARMANAGER hManager, char *pszVersion, HSTRING hPath, HLOG hLog,
                                 HGRAMMAR *phGrammar)
{
    if (hManager == nullptr || hPath == nullptr || phGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    ManagerHold hold(hManager);
    // The file is read outside the lock: a large grammar takes a while, and
    // meanwhile other threads (the window's among them) go on registering
    // and looking up grammars.  So the schema's path is taken now, and the
    // new grammar leaves the registry until it has read: a lookup must
    // never find a grammar that is still being filled.
    std::string schema;
    bool bSchema = false;
    RC rc = RC_SUCCESS;
    try {
        std::lock_guard<std::recursive_mutex> guard(hManager->lock);
        const char *pszSchema = nullptr;
        if (hManager->schema != nullptr && (rc = StringQueryUTF8String(hManager->schema, &pszSchema)) == RC_SUCCESS &&
            pszSchema != nullptr) {
            schema = pszSchema;
            bSchema = true;
        }
    } catch (const std::bad_alloc &) {
        rc = RC_OUT_OF_MEMORY;
    }
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    HGRAMMAR hGrammar = nullptr;
    rc = GrammarCreate(&hGrammar, hManager);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    rc = GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
    if (rc == RC_SUCCESS)
        rc = s_pfReader.load()(hGrammar, pszVersion, hPath, bSchema ? schema.c_str() : nullptr, hLog, FALSE);
    if (rc == RC_SUCCESS)
        rc = GrammarManagerRegisterGrammar(hManager, hPath, hGrammar);
    if (rc != RC_SUCCESS) {
        GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
        GrammarDestroy(hGrammar);
        return TRACE_RC(rc);
    }
    *phGrammar = hGrammar;
    return RC_SUCCESS;
}

RC GrammarManagerQueryGrammarByFileName(HGRAMMARMANAGER hManager, HSTRING hFileName, HGRAMMAR *phGrammar)
{
    if (hManager == nullptr || hFileName == nullptr || phGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::recursive_mutex> guard(hManager->lock);
    void *pValue = nullptr;
    BOOL bFound = FALSE;
    RC rc = _PrepareNameKey(hFileName);
    if (rc == RC_SUCCESS)
        rc = SortColQueryElementByKey(hManager->nameIndex, hFileName, &pValue, nullptr, &bFound);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    if (bFound) {
        *phGrammar = static_cast<HGRAMMAR>(pValue);
        return RC_SUCCESS;
    }
    // Grammars run scripts, and a file name from a grammar reference (or an
    // application's answer to a lookup) is outside input: only local files
    // are read here.  Fetching a grammar from the network is the user's
    // action (installing it), never a side effect of mapping a file.
    if (_IsRemoteName(hFileName)) {
        TRACE_FATAL("Grammar '%s' is not a local file - not fetched", StringGetUtf8String(hFileName));
        *phGrammar = nullptr;
        return RC_SUCCESS;
    }
    char szVersion[256] = {0};
    HGRAMMAR hGrammar = nullptr;
    rc = GrammarManagerReadGrammarFile(hManager, szVersion, hFileName, nullptr, &hGrammar);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    // The registry keeps it; the creation reference is not handed on.
    GrammarDestroy(hGrammar);
    *phGrammar = hGrammar;
    return RC_SUCCESS;
}

RC GrammarManagerQueryGrammarByUTI(HGRAMMARMANAGER hManager, HSTRING hUTI, HGRAMMAR *phGrammar)
{
    return _QueryByProperty(hManager, hUTI, phGrammar, GrammarQueryUTI, true);
}

RC GrammarManagerQueryGrammarByFileExtension(HGRAMMARMANAGER hManager, HSTRING hExtension, HGRAMMAR *phGrammar)
{
    return _QueryByProperty(hManager, hExtension, phGrammar, GrammarQueryFileExtension, false);
}

RC GrammarManagerReadUnregisteredGrammarFile(HGRAMMARMANAGER hManager, char *pszVersion, HSTRING hPath, HLOG hLog,
                                             HGRAMMAR *phGrammar)
{
    if (hManager == nullptr || hPath == nullptr || phGrammar == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phGrammar = nullptr;
    if (_IsRemoteName(hPath)) {
        TRACE_FATAL("Grammar '%s' is not a local file - not fetched", StringGetUtf8String(hPath));
        return RC_SUCCESS;
    }
    ManagerHold hold(hManager);
    HSTRING hSchema = nullptr;
    RC rc = RC_SUCCESS;
    {
        std::lock_guard<std::recursive_mutex> guard(hManager->lock);
        if (hManager->schema != nullptr)
            rc = StringCreateCopy(&hSchema, hManager->schema);
    }
    const char *pszSchema = nullptr;
    if (rc == RC_SUCCESS && hSchema != nullptr)
        rc = StringQueryUTF8String(hSchema, &pszSchema);
    HGRAMMAR hGrammar = nullptr;
    if (rc == RC_SUCCESS)
        rc = GrammarCreate(&hGrammar, hManager);
    // Out of the registry before anything is read into it: no look-up of
    // another thread sees it half-read.
    if (rc == RC_SUCCESS)
        rc = GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
    if (rc == RC_SUCCESS)
        rc = s_pfReader.load()(hGrammar, pszVersion, hPath, pszSchema, hLog, FALSE);
    if (hSchema != nullptr && StringDestroy(hSchema) != RC_SUCCESS)
        TRACE_DESTROY_ERROR("String", "GrammarManagerReadUnregisteredGrammarFile");
    if (rc != RC_SUCCESS) {
        if (hGrammar != nullptr) {
            GrammarManagerUnregisterGrammar(hManager, nullptr, hGrammar);
            GrammarDestroy(hGrammar);
        }
        return TRACE_RC(rc);
    }
    *phGrammar = hGrammar;
    return RC_SUCCESS;
}

RC GrammarManagerQueryGrammarFile(HGRAMMARMANAGER hManager, HSTRING hUTI, HSTRING hExtension, HSTRING *phFile)
{
    if (hManager == nullptr || phFile == nullptr || (hUTI == nullptr && hExtension == nullptr))
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phFile = nullptr;
    FNQUERYGRAMMAR pfCallback = nullptr;
    void *pUserData = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(hManager->lock);
        pfCallback = hManager->pfQuery;
        pUserData = hManager->pQueryUserData;
    }
    if (pfCallback == nullptr)
        return RC_SUCCESS;
    HSTRING hAnswer = nullptr;
    RC rc = hUTI != nullptr ? pfCallback(pUserData, hUTI, nullptr, &hAnswer)
                            : pfCallback(pUserData, nullptr, hExtension, &hAnswer);
    if (rc == RC_SUCCESS && hAnswer != nullptr)
        rc = StringCreateCopy(phFile, hAnswer);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC GrammarManagerQueryRegisteredGrammars(HGRAMMARMANAGER hManager, GROWARRAY *pArray)
{
    if (hManager == nullptr || pArray == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    std::lock_guard<std::recursive_mutex> guard(hManager->lock);
    int n = hManager->grammars.cUsedEntries;
    if (GrowArrayEnsure(pArray, pArray->cUsedEntries + n) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    for (int i = 0; i < n; ++i)
        static_cast<HGRAMMAR *>(pArray->pEntries)[pArray->cUsedEntries++] = _Grammars(hManager)[i];
    return RC_SUCCESS;
}
