// The XML export of the benchmark records (bench/benchrecords.h) as it must
// read, made from the records' bytes: the check of every exporter of them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "benchrecords.h"
#include "results_int.h"

namespace vxbench::records {

// The XML export of the records as it must read, made from their bytes as
// the export is written and compared with it on the fly.
class ExpectedXml : public GioSink {
public:
    explicit ExpectedXml(const std::vector<BYTE> &data) : m_data(data)
    {
        m_expected = kHead;
    }

    // What the export writes before the first record and after the last.
    static constexpr const char *kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                         "<structure name=\"File\" iteration=\"0\" startpos=\"0\">\n";
    static constexpr const char *kTail = "</structure>\n";

    // Appends what the export writes for the record at its place.
    static void AppendRecord(std::string &text, const BYTE *pRecord, size_t iRecord)
    {
        static const char *const s_apszNames[kFieldsPerRecord] = {
            "b0", "b1", "b2", "taglen", "w0", "w1", "w2", "w3", "d0", "d1", "d2", "d3", "d4",
            "d5", "d6", "d7", "q0",     "q1", "q2", "q3", "s0", "s1", "s2", "s3", "tag"};
        char sz[160];
        std::snprintf(sz, sizeof sz, "    <structure name=\"Record\" iteration=\"%zu\" startpos=\"%zu\">\n", iRecord,
                      iRecord * kRecordSize);
        text += sz;
        size_t at = 0;
        for (int f = 0; f < kFieldsPerRecord; ++f) {
            const int cb = f == kFieldsPerRecord - 1 ? pRecord[3] : kFieldSizes[f];
            if (f < 20) {
                const bool bHex = f == 7 || f == 15;
                const UINT64 v = _Number(pRecord + at, cb);
                std::snprintf(sz, sizeof sz,
                              bHex ? "        <number name=\"%s\" iteration=\"0\" display=\"hex\" value=\"0x%llX\"/>\n"
                                   : "        <number name=\"%s\" iteration=\"0\" display=\"decimal\" value=\"%llu\"/>\n",
                              s_apszNames[f], static_cast<unsigned long long>(v));
            } else {
                // The strings' bytes are lower-case letters: the same in
                // Latin-1 and UTF-8, nothing to escape.
                std::snprintf(sz, sizeof sz, "        <string name=\"%s\" iteration=\"0\" value=\"%.*s\"/>\n",
                              s_apszNames[f], cb, reinterpret_cast<const char *>(pRecord + at));
            }
            text += sz;
            at += static_cast<size_t>(cb);
        }
        text += "    </structure>\n";
    }

    void Take(const char *p, UINT64 cb) override
    {
        if (m_bDiffers)
            return;
        while (m_expected.size() - m_at < cb && !m_bEnded)
            _MakeMore();
        const size_t cbHave = std::min<size_t>(m_expected.size() - m_at, cb);
        const char *pExpected = m_expected.data() + m_at;
        const size_t cbSame = static_cast<size_t>(std::mismatch(p, p + cbHave, pExpected).first - p);
        if (cbSame < cb) {
            m_bDiffers = true;
            const size_t from = cbSame > 80 ? cbSame - 80 : 0;
            m_difference = "the export differs at byte " + std::to_string(m_cbDone + cbSame) + ": it has \"" +
                           _OneLine(std::string_view(p + from, std::min<size_t>(cb - from, 160))) + "\", expected \"" +
                           _OneLine(std::string_view(pExpected + from, std::min<size_t>(cbHave - from, 160))) + "\"";
            return;
        }
        m_at += cb;
        m_cbDone += cb;
        if (m_at > (1u << 20)) {
            m_expected.erase(0, m_at);
            m_at = 0;
        }
    }

    // Empty when the export was written as expected to its end.
    std::string Difference()
    {
        if (!m_bDiffers) {
            while (!m_bEnded)
                _MakeMore();
            if (m_at != m_expected.size())
                return "the export ends " + std::to_string(m_expected.size() - m_at) + " bytes early";
        }
        return m_difference;
    }

private:
    // The text with its line ends shown as \n.
    static std::string _OneLine(std::string_view text)
    {
        std::string line;
        for (char c : text)
            line += c == '\n' ? std::string_view("\\n") : std::string_view(&c, 1);
        return line;
    }

    static UINT64 _Number(const BYTE *p, int cb)
    {
        UINT64 v = 0;
        for (int b = cb - 1; b >= 0; --b)
            v = (v << 8) | p[b];
        return v;
    }

    // One record more, or the end of the document after the last.
    void _MakeMore()
    {
        const size_t cRecords = m_data.size() / kRecordSize;
        if (m_iRecord == cRecords) {
            m_expected += kTail;
            m_bEnded = true;
            return;
        }
        AppendRecord(m_expected, &m_data[m_iRecord * kRecordSize], m_iRecord);
        ++m_iRecord;
    }

    const std::vector<BYTE> &m_data;
    std::string m_expected;
    size_t m_at = 0;
    UINT64 m_cbDone = 0;
    size_t m_iRecord = 0;
    bool m_bEnded = false;
    bool m_bDiffers = false;
    std::string m_difference;
};

// Why the results' XML export is not that of the records' bytes; empty
// when it is.
inline std::string ExportDifference(HRESULTS hResults, const std::vector<BYTE> &data)
{
    ExpectedXml expected(data);
    HGIO hGio = OpenSinkGio(expected);
    const RC rc = ResultsExportToFile(hResults, hGio, RESULTS_EXPORT_FORMAT_XML);
    GioDestroy(hGio);
    const std::string difference = expected.Difference();
    if (rc != RC_SUCCESS)
        return "the export failed with code " + std::to_string(rc);
    return difference;
}

// The results of the tree, the root included.
inline int CountResults(HRESULTS hResults)
{
    HRESULT hRoot = nullptr;
    ResultsQueryRootResult(hResults, &hRoot);
    int cResults = 0;
    for (HRESULT h = hRoot; h != nullptr; h = ResultNextInOrder(h))
        ++cResults;
    return cResults;
}

} // namespace vxbench::records
