// The thread rule of grammars (grammar.h): a mapping run reads its grammar
// on a worker while nothing changes it; an edit first stops the run and
// waits for it, edits on the main thread, then maps again.  Run under
// ThreadSanitizer (label "threaded"), a race between a run and an edit made
// this way would be reported.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>

#include "mapping_testutil.h"
#include "stringholder.h"

namespace {

// A mapping run on its own thread (large stack: 256 nested structures under
// the sanitizers), stopped through the progress callback.
class Worker {
public:
    Worker(HSTRUCTUREMAPPER hMapper, HRESULTS hResults) : m_hMapper(hMapper), m_hResults(hResults)
    {
        StructureMapperSetProgressCallback(m_hMapper, &Worker::_Progress, this);
    }
    void Start()
    {
        ResultsCut(m_hResults, nullptr);
        m_bStop.store(false);
        m_bEnded.store(false);
        m_cProgress.store(0);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 64u << 20);
        ASSERT_EQ(pthread_create(&m_thread, &attr, &Worker::_Run, this), 0);
        pthread_attr_destroy(&attr);
        m_bRunning = true;
    }
    // Stops the run once it has made some progress, and waits for its end.
    void StopAndWait(int cProgressFirst)
    {
        while (m_cProgress.load() < cProgressFirst && !m_bEnded.load())
            sched_yield();
        m_bStop.store(true);
        Wait();
    }
    void Wait()
    {
        if (!m_bRunning)
            return;
        pthread_join(m_thread, nullptr);
        m_bRunning = false;
    }
    RC rc = RC_SUCCESS;
    BOOL bFailed = FALSE;

private:
    static void *_Run(void *p)
    {
        auto *w = static_cast<Worker *>(p);
        w->rc = StructureMapperProcessFile(w->m_hMapper, w->m_hResults, &w->bFailed);
        w->m_bEnded.store(true);
        return nullptr;
    }
    static RC _Progress(void *pUserData, HSTRUCTUREMAPPER, const char *, double, BOOL *pbCancel)
    {
        auto *w = static_cast<Worker *>(pUserData);
        w->m_cProgress.fetch_add(1);
        if (w->m_bStop.load())
            *pbCancel = TRUE;
        return RC_SUCCESS;
    }

    HSTRUCTUREMAPPER m_hMapper;
    HRESULTS m_hResults;
    pthread_t m_thread{};
    bool m_bRunning = false;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bEnded{false};
    std::atomic<int> m_cProgress{0};
};

std::string Name(HSTRUCTUREELEMENT hElement)
{
    HSTRING hName = nullptr;
    StructureElementQueryName(hElement, &hName);
    return maptest::Text(hName);
}

TEST(GrammarThreads, EditsWaitForTheRunAndTheNextRunSeesThem)
{
    maptest::Mapping m(SEVERITY_MASK_FATAL | SEVERITY_MASK_ERROR);
    m.Load(R"(<grammar name="Records" start="Top">
      <structure name="Top"><structure name="Rec" repeatmax="unlimited">
        <number name="a" type="integer" length="1"/><number name="b" type="integer" length="1"/>
      </structure></structure></grammar>)");
    m.SetBytes(std::vector<BYTE>(20000, 3));
    HSTRUCTURE hTop = m.Structure("Top");
    ASSERT_NE(hTop, nullptr);
    HSTRUCTUREELEMENT hRecElement = nullptr;
    HSTRUCTURE hRec = nullptr;
    ASSERT_EQ(StructureQueryElementByIndex(hTop, 0, &hRecElement), RC_SUCCESS);
    ASSERT_EQ(StructureElementStructureQueryStructure(hRecElement, &hRec), RC_SUCCESS);
    ASSERT_NE(hRec, nullptr);
    Worker worker(m.Mapper(), m.hResults);

    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        worker.Start();
        worker.StopAndWait(round % 3 == 0 ? 1 : 20);
        ASSERT_EQ(worker.rc, RC_SUCCESS);
        // The run has ended: the main thread may change what it read.
        HSTRUCTUREELEMENT hFirst = nullptr;
        ASSERT_EQ(StructureQueryElementByIndex(hRec, 0, &hFirst), RC_SUCCESS);
        vxtest::Str name(("a" + std::to_string(round)).c_str());
        ASSERT_EQ(StructureElementSetName(hFirst, name), RC_SUCCESS);
        int index = -1;
        ASSERT_EQ(StructureAppendElementOfType(hRec, ELEMENT_NUMBER, "x", &index), RC_SUCCESS);
        ASSERT_EQ(StructureDeleteElementAtIndex(hRec, index), RC_SUCCESS);
    }

    // A last run to its end maps with the last edit.
    worker.Start();
    worker.Wait();
    ASSERT_EQ(worker.rc, RC_SUCCESS);
    EXPECT_FALSE(worker.bFailed);
    HSTRUCTUREELEMENT hFirst = nullptr;
    ASSERT_EQ(StructureQueryElementByIndex(hRec, 0, &hFirst), RC_SUCCESS);
    EXPECT_EQ(Name(hFirst), "a7");
    int cNamed = 0;
    for (const maptest::Row &row : m.Rows())
        cNamed += row.name == "a7" ? 1 : 0;
    EXPECT_EQ(cNamed, 10000);
}

} // namespace
