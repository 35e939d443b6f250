// GrammarManager: IDs from several threads, registration by file name,
// lookups by file name, type identifier and extension, the query callback,
// and the reader seam (unavailable reader, failing and succeeding fakes).
#include "grammar_testutil.h"

#include "grammarmanager_int.h"
#include "testsupport.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace gtest_grammar;
using vxtest::TempDir;

namespace {

// A reader that fills the grammar's header from the path's text:
// "uti:<x>" sets the type identifier, "fail" fails with 25.
struct FakeReader {
    static std::atomic<int> &Reads()
    {
        static std::atomic<int> s_reads{0};
        return s_reads;
    }
    static RC Read(HGRAMMAR hGrammar, char *pszVersion, HSTRING hPath, const char *, HLOG, BOOL bHeaderOnly)
    {
        ++Reads();
        EXPECT_FALSE(bHeaderOnly);
        std::string path = Text(hPath);
        if (pszVersion != nullptr)
            std::snprintf(pszVersion, 20, "1.0");
        if (path.rfind("uti:", 0) == 0) {
            Str uti(path.substr(4).c_str());
            GrammarSetUTI(hGrammar, uti);
        }
        if (path == "fail") {
            Str uti("half.read");
            GrammarSetUTI(hGrammar, uti); // found by no lookup afterwards
            return 25;
        }
        return 0;
    }
};

// A reader that stops in the middle of its read until the test lets it
// go: it gives the grammar the type identifier "being.read", says it is
// inside and waits (at most 20 s, then it fails the read, so that a lock
// held around it shows as a failure instead of a hang).
struct PausedReader {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool go = false;
    bool timedOut = false;

    static PausedReader &current()
    {
        static PausedReader s_reader;
        return s_reader;
    }
    static RC Read(HGRAMMAR hGrammar, char *, HSTRING, const char *, HLOG, BOOL)
    {
        Str uti("being.read");
        GrammarSetUTI(hGrammar, uti);
        PausedReader &r = current();
        std::unique_lock lock(r.mutex);
        r.inside = true;
        r.changed.notify_all();
        if (!r.changed.wait_for(lock, std::chrono::seconds(20), [&r] { return r.go; })) {
            r.timedOut = true;
            return 25;
        }
        return 0;
    }
    void waitUntilInside()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return inside; });
    }
    void letGo()
    {
        std::lock_guard lock(mutex);
        go = true;
        changed.notify_all();
    }
};

// The application's answer to the manager's query: what it was asked, and
// the file it names (the String stays the catalogue's).
struct Catalogue {
    std::vector<std::pair<std::string, std::string>> asked;
    HSTRING answer = nullptr;
    RC rc = 0;
    static RC Query(void *pUser, HSTRING hUTI, HSTRING hExtension, HSTRING *phFile)
    {
        Catalogue *p = static_cast<Catalogue *>(pUser);
        EXPECT_EQ(*phFile, nullptr);
        p->asked.push_back({Text(hUTI), Text(hExtension)});
        *phFile = p->answer;
        return p->rc;
    }
};

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GrammarManagerCreate(&manager), 0u);
        FakeReader::Reads() = 0;
    }
    void TearDown() override
    {
        GrammarManagerSetFileReader(nullptr);
        // Unregister whatever is left (named or not) before the manager goes.
        for (HGRAMMAR h : created) {
            GrammarDestroy(h);
            GrammarManagerUnregisterGrammar(manager, nullptr, h);
        }
        for (HGRAMMAR h : read)
            GrammarManagerUnregisterGrammar(manager, nullptr, h);
        GrammarManagerDestroy(manager);
    }
    HGRAMMAR Create()
    {
        HGRAMMAR h = nullptr;
        EXPECT_EQ(GrammarCreate(&h, manager), 0u);
        created.push_back(h);
        return h;
    }
    HGRAMMARMANAGER manager = nullptr;
    std::vector<HGRAMMAR> created; // our creation references
    std::vector<HGRAMMAR> read;    // registered by lookups, released by unregistering
};

TEST_F(ManagerTest, IdsAreUniqueAcrossThreads)
{
    std::vector<std::vector<UNIQUE_ID>> perThread(4);
    std::vector<std::thread> threads;
    for (auto &ids : perThread) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                UNIQUE_ID id = 0;
                GrammarManagerQueryUniqueID(manager, &id);
                ids.push_back(id);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    std::set<UNIQUE_ID> all;
    for (const auto &ids : perThread)
        all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), 20000u);
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), 20000);
}

TEST_F(ManagerTest, ReadingAMissingFileFailsAndLeavesNothing)
{
    TempDir dir;
    Str path(dir.file("missing.grammar").c_str());
    HGRAMMAR hGrammar = nullptr;
    EXPECT_NE(GrammarManagerReadGrammarFile(manager, nullptr, path, nullptr, &hGrammar), 0u);
    EXPECT_EQ(hGrammar, nullptr);
    int count = -1;
    GrammarManagerQueryGrammarCount(manager, &count);
    EXPECT_EQ(count, 0);
    EXPECT_NE(GrammarManagerQueryGrammarByFileName(manager, path, &hGrammar), 0u);
}

TEST_F(ManagerTest, FailedReadIsNotFoundAfterwards)
{
    GrammarManagerSetFileReader(FakeReader::Read);
    Str path("fail");
    HGRAMMAR hGrammar = nullptr;
    EXPECT_EQ(GrammarManagerReadGrammarFile(manager, nullptr, path, nullptr, &hGrammar), 25u);
    Str uti("half.read");
    HGRAMMAR hFound = reinterpret_cast<HGRAMMAR>(1);
    ASSERT_EQ(GrammarManagerQueryGrammarByUTI(manager, uti, &hFound), 0u);
    EXPECT_EQ(hFound, nullptr);
}

TEST_F(ManagerTest, FileNameLookupReadsOnceAndKeepsTheGrammar)
{
    GrammarManagerSetFileReader(FakeReader::Read);
    Str path("uti:com.example.b");
    HGRAMMAR hFirst = nullptr;
    HGRAMMAR hSecond = nullptr;
    ASSERT_EQ(GrammarManagerQueryGrammarByFileName(manager, path, &hFirst), 0u);
    ASSERT_EQ(GrammarManagerQueryGrammarByFileName(manager, path, &hSecond), 0u);
    read.push_back(hFirst);
    EXPECT_EQ(hFirst, hSecond);
    EXPECT_EQ(FakeReader::Reads(), 1);
    int count = 0;
    GrammarManagerQueryGrammarCount(manager, &count);
    EXPECT_EQ(count, 1);
    Str uti("com.example.b");
    HGRAMMAR hByUti = nullptr;
    GrammarManagerQueryGrammarByUTI(manager, uti, &hByUti);
    EXPECT_EQ(hByUti, hFirst);
}

// The name a grammar is registered under, as a copy that outlives the
// registration; none for a grammar registered without one or no longer
// under it.
TEST_F(ManagerTest, FileNameOfAGrammarIsACopyOfItsRegisteredName)
{
    GrammarManagerSetFileReader(FakeReader::Read);
    Str first("uti:com.example.first");
    Str second("uti:com.example.second");
    HGRAMMAR hFirst = nullptr;
    HGRAMMAR hSecond = nullptr;
    ASSERT_EQ(GrammarManagerQueryGrammarByFileName(manager, first, &hFirst), 0u);
    ASSERT_EQ(GrammarManagerQueryGrammarByFileName(manager, second, &hSecond), 0u);
    read.push_back(hFirst);
    read.push_back(hSecond);
    HGRAMMAR hUnnamed = Create();
    for (const auto &[hGrammar, expected] : {std::pair<HGRAMMAR, const char *>{hFirst, "uti:com.example.first"},
                                             {hSecond, "uti:com.example.second"},
                                             {hUnnamed, nullptr}}) {
        HSTRING hName = reinterpret_cast<HSTRING>(1);
        ASSERT_EQ(GrammarManagerQueryFileNameOfGrammar(manager, hGrammar, &hName), 0u);
        if (expected == nullptr) {
            EXPECT_EQ(hName, nullptr);
            continue;
        }
        ASSERT_NE(hName, nullptr);
        EXPECT_EQ(Text(hName), expected);
        StringDestroy(hName);
    }
    HSTRING hKept = nullptr;
    ASSERT_EQ(GrammarManagerQueryFileNameOfGrammar(manager, hFirst, &hKept), 0u);
    ASSERT_EQ(GrammarManagerUnregisterGrammar(manager, first, nullptr), 0u);
    EXPECT_EQ(Text(hKept), "uti:com.example.first");
    StringDestroy(hKept);
    HSTRING hName = reinterpret_cast<HSTRING>(1);
    ASSERT_EQ(GrammarManagerQueryFileNameOfGrammar(manager, hFirst, &hName), 0u);
    EXPECT_EQ(hName, nullptr);
    EXPECT_EQ(GrammarManagerQueryFileNameOfGrammar(manager, nullptr, &hName), RC_INVALID_PARAMETER);
    EXPECT_EQ(GrammarManagerQueryFileNameOfGrammar(nullptr, hFirst, &hName), RC_INVALID_PARAMETER);
}

// Only local files are read by lookups: a URL of another scheme (named by
// a grammar reference, or answered by the application's callback) is never
// handed to the reader, which would fetch it over the network.
TEST_F(ManagerTest, FileNameLookupsReadNoRemoteUrls)
{
    GrammarManagerSetFileReader(FakeReader::Read);
    for (const char *psz : {"http://127.0.0.1:1/a.grammar", "HTTPS://example.invalid/b.grammar",
                            "ftp://example.invalid/c.grammar", "svn+ssh://host/d.grammar"}) {
        Str name(psz);
        HGRAMMAR hFound = reinterpret_cast<HGRAMMAR>(1);
        EXPECT_EQ(GrammarManagerQueryGrammarByFileName(manager, name, &hFound), 0u) << psz;
        EXPECT_EQ(hFound, nullptr) << psz;
    }
    EXPECT_EQ(FakeReader::Reads(), 0);
    // A file URL, or a name that only looks like a scheme, is read.
    for (const char *psz : {"file:///tmp/e.grammar", "uti:com.example.f", "data/http://x.grammar"}) {
        Str name(psz);
        HGRAMMAR hFound = nullptr;
        EXPECT_EQ(GrammarManagerQueryGrammarByFileName(manager, name, &hFound), 0u) << psz;
        EXPECT_NE(hFound, nullptr) << psz;
        if (hFound != nullptr)
            read.push_back(hFound);
    }
    EXPECT_EQ(FakeReader::Reads(), 3);
}

TEST_F(ManagerTest, ReadGrammarFileHandsOutTheCreationReference)
{
    GrammarManagerSetFileReader(FakeReader::Read);
    Str pathB("b.grammar");
    Str pathA("a.grammar");
    char szVersion[32] = {0};
    HGRAMMAR hB = nullptr;
    HGRAMMAR hA = nullptr;
    ASSERT_EQ(GrammarManagerReadGrammarFile(manager, szVersion, pathB, nullptr, &hB), 0u);
    ASSERT_EQ(GrammarManagerReadGrammarFile(manager, nullptr, pathA, nullptr, &hA), 0u);
    created.push_back(hB);
    created.push_back(hA);
    EXPECT_STREQ(szVersion, "1.0");
    int count = 0;
    GrammarManagerQueryGrammarCount(manager, &count);
    EXPECT_EQ(count, 2);
    // Sorted by the reversed-sign string compare: descending byte order.
    HGRAMMAR hAt0 = nullptr;
    HGRAMMAR hAt1 = nullptr;
    GrammarManagerQueryGrammarByIndex(manager, 0, &hAt0);
    GrammarManagerQueryGrammarByIndex(manager, 1, &hAt1);
    EXPECT_EQ(hAt0, hB);
    EXPECT_EQ(hAt1, hA);
    HGRAMMAR hOut = nullptr;
    EXPECT_EQ(GrammarManagerQueryGrammarByIndex(manager, 2, &hOut), 2u);
    // Unregistering by name drops the entry but keeps the registration.
    ASSERT_EQ(GrammarManagerUnregisterGrammar(manager, pathA, nullptr), 0u);
    GrammarManagerQueryGrammarCount(manager, &count);
    EXPECT_EQ(count, 1);
    Str unknown("nothing");
    EXPECT_EQ(GrammarManagerUnregisterGrammar(manager, unknown, nullptr), 0u);
}

TEST_F(ManagerTest, SecondRegistrationUnderANameReplacesTheEntry)
{
    HGRAMMAR hFirst = Create();
    HGRAMMAR hSecond = Create();
    Str uti("com.example.same");
    GrammarSetUTI(hFirst, uti);
    GrammarSetUTI(hSecond, uti);
    Str name("shared.grammar");
    ASSERT_EQ(GrammarManagerRegisterGrammar(manager, name, hFirst), 0u);
    ASSERT_EQ(GrammarManagerRegisterGrammar(manager, name, hSecond), 0u);
    HGRAMMAR hFound = nullptr;
    GrammarManagerQueryGrammarByFileName(manager, name, &hFound);
    EXPECT_EQ(hFound, hSecond);
    int count = 0;
    GrammarManagerQueryGrammarCount(manager, &count);
    EXPECT_EQ(count, 1);
    // Both are in memory; the one registered earlier wins by identifier.
    GrammarManagerQueryGrammarByUTI(manager, uti, &hFound);
    EXPECT_EQ(hFound, hFirst);
}

TEST_F(ManagerTest, LookupsAskTheApplicationLast)
{
    Catalogue catalogue;
    Str uti("com.example.none");
    Str extension("xyz");
    HGRAMMAR hFound = reinterpret_cast<HGRAMMAR>(1);
    ASSERT_EQ(GrammarManagerQueryGrammarByUTI(manager, uti, &hFound), 0u);
    EXPECT_EQ(hFound, nullptr);
    ASSERT_EQ(GrammarManagerSetQueryCallback(manager, Catalogue::Query, &catalogue), 0u);
    hFound = reinterpret_cast<HGRAMMAR>(1);
    ASSERT_EQ(GrammarManagerQueryGrammarByUTI(manager, uti, &hFound), 0u);
    EXPECT_EQ(hFound, nullptr);
    ASSERT_EQ(GrammarManagerQueryGrammarByFileExtension(manager, extension, &hFound), 0u);
    EXPECT_EQ(hFound, nullptr);
    ASSERT_EQ(catalogue.asked.size(), 2u);
    EXPECT_EQ(catalogue.asked[0], (std::pair<std::string, std::string>{"com.example.none", "<null>"}));
    EXPECT_EQ(catalogue.asked[1], (std::pair<std::string, std::string>{"<null>", "xyz"}));

    // In memory first: the callback is not asked.
    HGRAMMAR hGrammar = Create();
    Str ext("bin");
    GrammarSetFileExtension(hGrammar, ext);
    ASSERT_EQ(GrammarManagerQueryGrammarByFileExtension(manager, ext, &hFound), 0u);
    EXPECT_EQ(hFound, hGrammar);
    EXPECT_EQ(catalogue.asked.size(), 2u);

    // The callback names a file: it is read through the reader.
    GrammarManagerSetFileReader(FakeReader::Read);
    Str file("uti:com.example.file");
    catalogue.answer = file;
    Str wanted("com.example.file");
    ASSERT_EQ(GrammarManagerQueryGrammarByUTI(manager, wanted, &hFound), 0u);
    ASSERT_NE(hFound, nullptr);
    read.push_back(hFound);
    HSTRING hUti = nullptr;
    GrammarQueryUTI(hFound, &hUti);
    EXPECT_EQ(Text(hUti), "com.example.file");

    catalogue.answer = nullptr;
    catalogue.rc = 12;
    EXPECT_EQ(GrammarManagerQueryGrammarByUTI(manager, uti, &hFound), 12u);
}

// A read for a caller that searches its own grammars: through the reader,
// never registered (no look-up finds it, the registry stays empty), the
// caller's reference the only one; remote names and failures as the
// registry's own reads.
TEST_F(ManagerTest, UnregisteredReadsAreFoundByNoLookup)
{
    GrammarManagerSetFileReader(FakeReader::Read);
    struct Case {
        const char *path;
        RC rc;
        bool grammar;
        int reads;
    };
    const Case cases[] = {{"uti:com.example.private", 0, true, 1},
                          {"fail", 25, false, 1},
                          {"https://example.invalid/r.grammar", 0, false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        FakeReader::Reads() = 0;
        Str path(c.path);
        HGRAMMAR hGrammar = reinterpret_cast<HGRAMMAR>(1);
        char szVersion[32] = {0};
        EXPECT_EQ(GrammarManagerReadUnregisteredGrammarFile(manager, szVersion, path, nullptr, &hGrammar), c.rc);
        EXPECT_EQ(FakeReader::Reads(), c.reads);
        EXPECT_EQ(hGrammar != nullptr, c.grammar);
        int count = -1;
        GrammarManagerQueryGrammarCount(manager, &count);
        EXPECT_EQ(count, 0);
        if (hGrammar == nullptr)
            continue;
        EXPECT_STREQ(szVersion, "1.0");
        Str uti("com.example.private");
        HGRAMMAR hFound = reinterpret_cast<HGRAMMAR>(1);
        ASSERT_EQ(GrammarManagerQueryGrammarByUTI(manager, uti, &hFound), 0u);
        EXPECT_EQ(hFound, nullptr);
        HGRAMMARMANAGER hOwner = nullptr;
        ASSERT_EQ(GrammarQueryGrammarManager(hGrammar, &hOwner), 0u);
        EXPECT_EQ(hOwner, manager);
        EXPECT_EQ(GrammarDestroy(hGrammar), 0u); // the last reference
    }
    HGRAMMAR hGrammar = nullptr;
    Str path("uti:x");
    EXPECT_EQ(GrammarManagerReadUnregisteredGrammarFile(nullptr, nullptr, path, nullptr, &hGrammar), 8u);
    EXPECT_EQ(GrammarManagerReadUnregisteredGrammarFile(manager, nullptr, nullptr, nullptr, &hGrammar), 8u);
}

// Asking only the application: the grammars in memory are not looked at,
// the answer is a copy of the callback's.
TEST_F(ManagerTest, TheQueryCallbackAloneNamesAFile)
{
    Str uti("com.example.q");
    Str extension("q");
    HSTRING hFile = reinterpret_cast<HSTRING>(1);
    ASSERT_EQ(GrammarManagerQueryGrammarFile(manager, uti, nullptr, &hFile), 0u);
    EXPECT_EQ(hFile, nullptr); // no callback
    Catalogue catalogue;
    ASSERT_EQ(GrammarManagerSetQueryCallback(manager, Catalogue::Query, &catalogue), 0u);
    HGRAMMAR hInMemory = Create();
    GrammarSetUTI(hInMemory, uti);
    ASSERT_EQ(GrammarManagerQueryGrammarFile(manager, uti, nullptr, &hFile), 0u);
    EXPECT_EQ(hFile, nullptr);
    {
        Str answer("/grammars/q.grammar");
        catalogue.answer = answer;
        ASSERT_EQ(GrammarManagerQueryGrammarFile(manager, nullptr, extension, &hFile), 0u);
    }
    ASSERT_NE(hFile, nullptr);
    EXPECT_EQ(Text(hFile), "/grammars/q.grammar");
    StringDestroy(hFile);
    ASSERT_EQ(catalogue.asked.size(), 2u);
    EXPECT_EQ(catalogue.asked[0], (std::pair<std::string, std::string>{"com.example.q", "<null>"}));
    EXPECT_EQ(catalogue.asked[1], (std::pair<std::string, std::string>{"<null>", "q"}));
    catalogue.answer = nullptr;
    catalogue.rc = 12;
    EXPECT_EQ(GrammarManagerQueryGrammarFile(manager, uti, nullptr, &hFile), 12u);
    EXPECT_EQ(GrammarManagerQueryGrammarFile(manager, nullptr, nullptr, &hFile), 8u);
    EXPECT_EQ(GrammarManagerQueryGrammarFile(nullptr, uti, nullptr, &hFile), 8u);
}

TEST_F(ManagerTest, NullManagerAndGrammarChecks)
{
    HGRAMMAR hGrammar = nullptr;
    EXPECT_EQ(GrammarCreate(&hGrammar, nullptr), 8u);
    int count = 0;
    EXPECT_EQ(GrammarManagerQueryGrammarCount(nullptr, &count), 8u);
    EXPECT_EQ(GrammarManagerCreateReference(&manager, nullptr), 8u);
    EXPECT_EQ(GrammarDestroy(nullptr), 8u);
}

TEST_F(ManagerTest, ManagerReleasedByItsLastGrammar)
{
    // The caller lets go of the manager first; the grammar still holds it,
    // and unregistering (which releases the grammar) must not touch a freed
    // manager.
    HGRAMMARMANAGER hManager = nullptr;
    ASSERT_EQ(GrammarManagerCreate(&hManager), 0u);
    HGRAMMAR hGrammar = nullptr;
    ASSERT_EQ(GrammarCreate(&hGrammar, hManager), 0u);
    GrammarDestroy(hGrammar);
    HGRAMMARMANAGER hBorrowed = hManager;
    GrammarManagerDestroy(hManager);
    EXPECT_EQ(GrammarManagerUnregisterGrammar(hBorrowed, nullptr, hGrammar), 0u);
}

} // namespace

// A file name kept in one form and looked up with a name in another must be
// converted to be compared; when that conversion runs out of memory the
// lookup fails with a code and never finds a grammar registered under some
// other name.
TEST_F(ManagerTest, LookupsUnderMemoryFailureNeverFindAnotherName)
{
    HGRAMMAR hGrammar = Create();
    Str registered("registered.grammar");
    ASSERT_EQ(GrammarManagerRegisterGrammar(manager, registered, hGrammar), 0u);
    // A reader that allocates nothing, so every injected failure is the lookup's.
    GrammarManagerSetFileReader([](HGRAMMAR, char *, HSTRING, const char *, HLOG, BOOL) -> RC { return 25; });
    bool bCompleted = false;
    for (long long n = 0; n < 200 && !bCompleted; ++n) {
        HSTRING hProbe = nullptr;
        // The probe's only form is the native code page.
        ASSERT_EQ(StringCreateFromNativeString(&hProbe, nullptr, "fail"), 0u);
        HGRAMMAR hFound = nullptr;
        MemorySetFailAfter(n);
        RC rc = GrammarManagerQueryGrammarByFileName(manager, hProbe, &hFound);
        const bool bInjected = MemoryQueryInjectedFailures() > 0;
        MemorySetFailAfter(-1);
        StringDestroy(hProbe);
        EXPECT_NE(hFound, hGrammar) << "after " << n << " allocations";
        if (rc == 0) {
            ADD_FAILURE() << "the reader fails every read";
            break;
        }
        bCompleted = !bInjected;
    }
    EXPECT_TRUE(bCompleted);
    HGRAMMAR hFound = nullptr;
    ASSERT_EQ(GrammarManagerQueryGrammarByFileName(manager, registered, &hFound), 0u);
    EXPECT_EQ(hFound, hGrammar);
}

// While one thread reads a file, the others still register, look up and
// unregister grammars (the window's thread does so while a large grammar
// reads on a worker); the grammar being read is found by no lookup.
TEST_F(ManagerTest, OtherThreadsUseTheRegistryWhileAFileIsRead)
{
    HGRAMMAR hKnown = Create();
    Str knownUti("known.uti");
    GrammarSetUTI(hKnown, knownUti);
    Str knownName("known.grammar");
    ASSERT_EQ(GrammarManagerRegisterGrammar(manager, knownName, hKnown), 0u);
    struct Step {
        const char *what;
        std::function<void()> run;
    };
    const std::vector<Step> steps = {
        {"create a grammar", [&] { EXPECT_NE(Create(), nullptr); }},
        {"register one under a name",
         [&] {
             Str name("other.grammar");
             EXPECT_EQ(GrammarManagerRegisterGrammar(manager, name, Create()), 0u);
         }},
        {"find by type identifier",
         [&] {
             HGRAMMAR h = nullptr;
             EXPECT_EQ(GrammarManagerQueryGrammarByUTI(manager, knownUti, &h), 0u);
             EXPECT_EQ(h, hKnown);
         }},
        {"miss the grammar being read",
         [&] {
             Str uti("being.read");
             HGRAMMAR h = reinterpret_cast<HGRAMMAR>(1);
             EXPECT_EQ(GrammarManagerQueryGrammarByUTI(manager, uti, &h), 0u);
             EXPECT_EQ(h, nullptr);
         }},
        {"find by file name",
         [&] {
             HGRAMMAR h = nullptr;
             EXPECT_EQ(GrammarManagerQueryGrammarByFileName(manager, knownName, &h), 0u);
             EXPECT_EQ(h, hKnown);
         }},
        {"count the names",
         [&] {
             int count = 0;
             EXPECT_EQ(GrammarManagerQueryGrammarCount(manager, &count), 0u);
             EXPECT_EQ(count, 2); // known.grammar, other.grammar
         }},
        {"unregister one", [&] { EXPECT_EQ(GrammarManagerUnregisterGrammar(manager, nullptr, created.back()), 0u); }},
    };
    PausedReader &reader = PausedReader::current();
    GrammarManagerSetFileReader(PausedReader::Read);
    HGRAMMAR hRead = nullptr;
    RC rcRead = RC_SUCCESS;
    std::thread worker([&] {
        Str path("large.grammar");
        rcRead = GrammarManagerReadGrammarFile(manager, nullptr, path, nullptr, &hRead);
    });
    reader.waitUntilInside();
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
    }
    reader.letGo();
    worker.join();
    EXPECT_FALSE(reader.timedOut);
    ASSERT_EQ(rcRead, 0u);
    created.push_back(hRead);
    // Once read, it is registered and found.
    Str uti("being.read");
    HGRAMMAR hFound = nullptr;
    EXPECT_EQ(GrammarManagerQueryGrammarByUTI(manager, uti, &hFound), 0u);
    EXPECT_EQ(hFound, hRead);
    Str path("large.grammar");
    hFound = nullptr;
    EXPECT_EQ(GrammarManagerQueryGrammarByFileName(manager, path, &hFound), 0u);
    EXPECT_EQ(hFound, hRead);
}
