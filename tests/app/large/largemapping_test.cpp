// A 1 GiB file of the benchmark's records (10,737,418 records of 100 bytes,
// 279 million results) mapped from the disk and exported as XML, as
// `mapfile --xml` does it: the export must be the records' export byte for
// byte (its size and a hash of all of it, worked out from the records as
// the file is written), progress must move, the peak resident memory
// (VmHWM, the file's mapped pages included) must stay within 12 GiB, and
// Stop at a quarter of the file must end a second run (the records through
// a structure reference) cleanly: the run's code, no failure reported, and
// its memory given back once its results go.
//
// It needs 1.5 GiB of free space in its folder (VX_LARGE_DIR, else the
// build tree) and 14 GiB of memory available, and says so in one line and
// skips without them.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <string>
#include <vector>

#include "benchrecords.h"
#include "largefolder.h"
#include "recordsxml.h"
#include "structuremapper.h"

namespace {

using namespace vxbench::records;

constexpr size_t kLargeRecords = (size_t{1} << 30) / kRecordSize;
constexpr quint64 kLargeFreeSpaceNeeded = quint64{3} << 29; // 1.5 GiB
constexpr double kLargeMemoryNeeded = 14.0 * (1u << 30);
constexpr double kLargePeakAllowed = 12.0 * (1u << 30);
constexpr int kLargeStopAtPercent = 25;

double GiB(double bytes) { return bytes / double(1u << 30); }

// 64-bit FNV-1a over a stream of bytes.
struct LargeHash {
    UINT64 value = 14695981039346656037ull;
    UINT64 cb = 0;
    void Add(const char *p, size_t n)
    {
        UINT64 h = value;
        for (size_t i = 0; i < n; ++i)
            h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
        value = h;
        cb += n;
    }
};

// The export's bytes, hashed as they come.
struct LargeHashSink : GioSink {
    LargeHash hash;
    void Take(const char *p, UINT64 cb) override { hash.Add(p, static_cast<size_t>(cb)); }
};

struct LargeProgress {
    int cCalls = 0;
    double firstPercent = -1;
    double lastPercent = -1;
    int stopAt = 101; // asks to stop from this percentage on
    bool bStopAsked = false;

    static RC Report(void *pUserData, HSTRUCTUREMAPPER, const char *, double percent, BOOL *pbCancel)
    {
        auto *p = static_cast<LargeProgress *>(pUserData);
        if (p->cCalls++ == 0)
            p->firstPercent = percent;
        p->lastPercent = percent;
        if (percent >= p->stopAt) {
            *pbCancel = TRUE;
            p->bStopAsked = true;
        }
        return 0;
    }
};

} // namespace

class LargeMappingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void aGibibyteOfRecordsMapsAndExportsWithin12GiB();
    void stopEndsASecondRunAndItsMemoryGoes();
    void cleanupTestCase();

private:
    // Maps the file into a new Results with the progress; the run's code.
    RC map(HGRAMMAR hGrammar, HRESULTS *phResults, HSTRUCTUREMAPPER *phMapper, LargeProgress *pProgress,
           BOOL *pbFailed);

    QTemporaryDir *m_dir = nullptr;
    QString m_path;
    GrammarWorld *m_world = nullptr;
    HGRAMMAR m_hGrammar = nullptr;
    // The records through a structure reference: a walk per record, each
    // reporting progress (the nested grammar's one walk reports at its end).
    HGRAMMAR m_hReferenced = nullptr;
    HBYTEARRAY m_hArray = nullptr;
    LargeHash m_expected;
};

void LargeMappingTest::initTestCase()
{
    QString why;
    const QString base = vx::test::largeTestFolder(kLargeFreeSpaceNeeded, QStringLiteral("1.5 GiB"), &why);
    if (base.isEmpty())
        QSKIP(qPrintable(why));
    const double available = ProcStatusBytes("/proc/meminfo", "MemAvailable: %llu kB");
    if (available < kLargeMemoryNeeded)
        QSKIP(qPrintable(QStringLiteral("needs 14 GiB of memory available, has %1 GiB: skipped")
                             .arg(GiB(available), 0, 'f', 1)));
    m_dir = new QTemporaryDir(base + QStringLiteral("/largemapping-XXXXXX"));
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("records.bin"));

    // The file, and the export it must give, a piece at a time.
    QElapsedTimer timer;
    timer.start();
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    RecordMaker maker;
    constexpr size_t kPiece = 100000;
    std::vector<BYTE> piece(kPiece * kRecordSize);
    std::string text;
    m_expected.Add(ExpectedXml::kHead, std::strlen(ExpectedXml::kHead));
    for (size_t at = 0; at < kLargeRecords; at += kPiece) {
        const size_t c = std::min(kPiece, kLargeRecords - at);
        maker.Fill(piece.data(), c);
        const qint64 cb = qint64(c * kRecordSize);
        QCOMPARE(file.write(reinterpret_cast<const char *>(piece.data()), cb), cb);
        for (size_t k = 0; k < c; ++k) {
            text.clear();
            ExpectedXml::AppendRecord(text, &piece[k * kRecordSize], at + k);
            m_expected.Add(text.data(), text.size());
        }
    }
    m_expected.Add(ExpectedXml::kTail, std::strlen(ExpectedXml::kTail));
    QVERIFY(file.flush());
    file.close();
    QCOMPARE(QFileInfo(m_path).size(), qint64(kLargeRecords * kRecordSize));
    qInfo("the file and its expected export (%.1f GB of XML) made in %.1f s", double(m_expected.cb) / 1e9,
          double(timer.elapsed()) / 1000);

    m_world = new GrammarWorld;
    m_hGrammar = m_world->Read(NestedGrammar(), m_dir->filePath(QStringLiteral("records.grammar")).toStdString());
    QVERIFY(m_hGrammar != nullptr);
    m_hReferenced =
        m_world->Read(ReferencedGrammar(), m_dir->filePath(QStringLiteral("records2.grammar")).toStdString());
    QVERIFY(m_hReferenced != nullptr);
    HBYTESTORAGE hStorage = nullptr;
    QCOMPARE(ByteStorageCreateFromMappedFile(&hStorage, m_path.toUtf8().constData(), BYTESTORAGE_MODE_READ), 0u);
    QCOMPARE(ByteArrayCreate(&m_hArray), 0u);
    QCOMPARE(ByteArrayAppend(m_hArray, hStorage), 0u);
    ByteStorageDestroy(hStorage);
}

RC LargeMappingTest::map(HGRAMMAR hGrammar, HRESULTS *phResults, HSTRUCTUREMAPPER *phMapper, LargeProgress *pProgress,
                         BOOL *pbFailed)
{
    RC rc = ResultsCreate(phResults);
    if (rc == 0)
        rc = StructureMapperCreate(phMapper, hGrammar, m_hArray, m_world->hSrc);
    if (rc == 0)
        rc = StructureMapperSetProgressCallback(*phMapper, LargeProgress::Report, pProgress);
    if (rc == 0)
        rc = StructureMapperProcessFile(*phMapper, *phResults, pbFailed);
    return rc;
}

void LargeMappingTest::aGibibyteOfRecordsMapsAndExportsWithin12GiB()
{
    QElapsedTimer timer;
    timer.start();
    HRESULTS hResults = nullptr;
    HSTRUCTUREMAPPER hMapper = nullptr;
    LargeProgress progress;
    BOOL bFailed = TRUE;
    const RC rc = map(m_hGrammar, &hResults, &hMapper, &progress, &bFailed);
    const double tMap = double(timer.restart()) / 1000;
    QCOMPARE(rc, 0u);
    QCOMPARE(bFailed, FALSE);
    HRESULT hRoot = nullptr;
    QCOMPARE(ResultsQueryRootResult(hResults, &hRoot), 0u);
    HRESULT hFile = ResultChildOf(hRoot, 0);
    QCOMPARE(size_t(ResultChildCountOf(hFile)), kLargeRecords);
    const double treeBytes = double(ResultsQueryMemoryUsage(hResults));

    LargeHashSink sink;
    HGIO hGio = OpenSinkGio(sink);
    const RC rcExport = ResultsExportToFile(hResults, hGio, RESULTS_EXPORT_FORMAT_XML);
    GioFlush(hGio);
    GioDestroy(hGio);
    const double tExport = double(timer.restart()) / 1000;
    const double peak = ProcStatusBytes("/proc/self/status", "VmHWM: %llu kB");
    StructureMapperDestroy(hMapper);
    QCOMPARE(ResultsDestroy(hResults), 0u);
    qInfo("mapped in %.1f s, exported in %.1f s; the tree %.1f bytes per result; VmHWM %.2f GiB (at most 12)", tMap,
          tExport, treeBytes / (double(kLargeRecords) * (kFieldsPerRecord + 1) + 2), GiB(peak));

    QCOMPARE(rcExport, 0u);
    QVERIFY2(progress.cCalls > 1 && progress.lastPercent > progress.firstPercent,
             qPrintable(QStringLiteral("progress: %1 calls, from %2 to %3 %")
                            .arg(progress.cCalls)
                            .arg(progress.firstPercent)
                            .arg(progress.lastPercent)));
    QCOMPARE(sink.hash.cb, m_expected.cb);
    QCOMPARE(sink.hash.value, m_expected.value);
    QVERIFY2(peak > 0 && peak <= kLargePeakAllowed,
             qPrintable(QStringLiteral("VmHWM %1 GiB").arg(GiB(peak), 0, 'f', 2)));
}

void LargeMappingTest::stopEndsASecondRunAndItsMemoryGoes()
{
    TrimMemory();
    const double anonBefore = ProcStatusBytes("/proc/self/status", "RssAnon: %llu kB");
    HRESULTS hResults = nullptr;
    HSTRUCTUREMAPPER hMapper = nullptr;
    LargeProgress progress;
    progress.stopAt = kLargeStopAtPercent;
    BOOL bFailed = TRUE;
    const RC rc = map(m_hReferenced, &hResults, &hMapper, &progress, &bFailed);
    QCOMPARE(rc, 0u);
    QVERIFY(progress.bStopAsked);
    QCOMPARE(bFailed, FALSE); // stopped, not failed
    // The run ended at the first report past the quarter, not at the end.
    QVERIFY2(progress.lastPercent >= kLargeStopAtPercent && progress.lastPercent < 50,
             qPrintable(QStringLiteral("the run ended at %1 %").arg(progress.lastPercent)));
    int cTop = -1;
    QCOMPARE(ResultsQueryCount(hResults, &cTop), 0u);
    const double anonRun = ProcStatusBytes("/proc/self/status", "RssAnon: %llu kB");
    QCOMPARE(StructureMapperDestroy(hMapper), 0u);
    QCOMPARE(ResultsDestroy(hResults), 0u);
    TrimMemory();
    const double anonAfter = ProcStatusBytes("/proc/self/status", "RssAnon: %llu kB");
    qInfo("stopped at %.1f %% with %d results under the root; anonymous memory %.2f GiB before, %.2f GiB stopped, "
          "%.2f GiB after",
          progress.lastPercent, cTop, GiB(anonBefore), GiB(anonRun), GiB(anonAfter));
    QVERIFY2(anonAfter <= anonBefore + 64.0 * (1u << 20),
             qPrintable(QStringLiteral("%1 GiB anonymous memory left of %2 GiB")
                            .arg(GiB(anonAfter), 0, 'f', 2)
                            .arg(GiB(anonRun), 0, 'f', 2)));
}

void LargeMappingTest::cleanupTestCase()
{
    if (m_hArray != nullptr)
        ByteArrayDestroy(m_hArray);
    delete m_world;
    delete m_dir;
}

QTEST_GUILESS_MAIN(LargeMappingTest)
#include "largemapping_test.moc"
