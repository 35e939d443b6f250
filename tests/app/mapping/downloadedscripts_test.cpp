// Scripts of a grammar that arrived by download: its mapping asks before any
// script runs, the answer is kept by the file's content, and a refusal fails
// the mapping with a message while no script runs.  A grammar the user wrote
// or opened from disk is never asked about.  Real documents, the real core
// and the Lua engine of the program.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "app/qtestmain.h"
#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "grammar.h"
#include "grammarmanager.h"
#include "guitest.h"
#include "mapping/mappingsession.h"
#include "messages/messagedialogcontroller.h"
#include "messages/logmessage.h"
#include "platform/scriptpermissions.h"
#include "rc.h"
#include "stringholder.h"

using namespace vx;
using namespace vx::document;
using vx::mapping::MappingSession;
using Outcome = MappingSession::Outcome;

namespace {

// Plays the list of opened grammars that DocumentServices hands out. readGrammar adds each handle
// to both containers, so the list grows after SetUp has already passed its address on. The handles
// are not owned here; TearDown destroys them.
class OpenedFromFiles : public OpenedGrammars {
public:
    std::vector<HGRAMMAR> grammars;
    std::map<HGRAMMAR, QString> paths;
    int count() const override { return int(grammars.size()); }
    // The test for a negative index comes before the cast, since size_t(-1) would be a huge index.
    // Anything out of range gives null.
    HGRAMMAR grammarAt(int i) const override { return i >= 0 && i < count() ? grammars[size_t(i)] : nullptr; }
    QString pathOf(HGRAMMAR h) const override
    {
        // A handle that was never recorded yields a null QString, and the lookup adds no entry to
        // the map.
        const auto it = paths.find(h);
        return it == paths.end() ? QString() : it->second;
    }
};

QByteArray fixtureBytes(const char *relative)
{
    QFile f(QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/") + QString::fromLatin1(relative));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hashes the bytes on disk at the time of the call, so the file must be written and closed first.
// A file that cannot be opened gives an empty array.
QByteArray hashOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? scriptpermissions::contentHash(f) : QByteArray();
}

// Runs the event loop until the condition holds.
bool waitFor(const std::function<bool()> &condition, int msecs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < msecs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asks once more after the loop, so a condition that became true during the last pass counts
    // even when the time has run out.
    return condition();
}

// The module must match exactly, while the text may be any part of the message.
bool logged(const MessageDialogController &messages, const QString &module, const QString &text)
{
    for (qsizetype i = 0; i < messages.countOfMessages(); ++i) {
        const LogMessage m = messages.messageAt(i);
        if (m.module == module && m.message.contains(text))
            return true;
    }
    return false;
}

// A file of the scripted records format: "VR", one record of tag 1, the
// identifier 300 as two bytes, and a payload of two bytes.
const QByteArray kRecords("VR\x01\x01\xAC\x02\x02" "ab", 9);

// Compared with the whole alert title, so the file name in it has to stay the one readGrammar
// gives to every copy.
const QString kQuestion = QStringLiteral("'records-lua.grammar' runs Lua or Python scripts. Run them?");

// Holds the manager, the grammars read through it and the documents that use them. They are torn
// down in the reverse order: documents, grammars, manager.
class DownloadedScriptsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GrammarManagerCreate(&m_hManager), RC_SUCCESS);
        DocumentServices::setGrammarManager(m_hManager);
        DocumentServices::setOpenedGrammars(&m_opened);
        mapping::DocumentMappingRunner::install();
    }
    void TearDown() override
    {
        // Documents go first because they may still refer to a grammar; draining the deferred
        // deletes finishes that before any handle is destroyed.
        m_docs.clear();
        vxtest::drainDeferredDeletes();
        for (HGRAMMAR h : m_opened.grammars) {
            GrammarManagerUnregisterGrammar(m_hManager, nullptr, h);
            GrammarDestroy(h);
        }
        // The services held a pointer to a member of this fixture, which must not outlast it.
        DocumentServices::setOpenedGrammars(nullptr);
        DocumentServices::setMappingRunner(nullptr);
        DocumentServices::setGrammarManager(nullptr);
        GrammarManagerDestroy(m_hManager);
    }

    // The scripted grammar in a folder of its own (so that every case reads
    // its own copy), with `extra` appended to change its content.
    HGRAMMAR readGrammar(const QString &folder, const QByteArray &extra, QString *path)
    {
        // Creates missing parents too, which the nested "earlier" folder relies on.
        QDir().mkpath(folder);
        *path = folder + QStringLiteral("/records-lua.grammar");
        QFile f(*path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(fixtureBytes("scripted/records-lua.grammar") + extra);
        // Closing flushes the buffered bytes; the grammar reader opens the file by its path and
        // could otherwise find it incomplete.
        f.close();
        vxtest::Str hPath(path->toUtf8().constData());
        HGRAMMAR h = nullptr;
        EXPECT_EQ(GrammarManagerReadGrammarFile(m_hManager, nullptr, hPath, nullptr, &h), RC_SUCCESS);
        if (h != nullptr) {
            m_opened.grammars.push_back(h);
            m_opened.paths[h] = *path;
        }
        return h;
    }

    // The returned pointer is borrowed: m_docs owns the document, so it is valid only until m_docs
    // is cleared. Null if the document could not be opened.
    ReferenceDocument *open(const QString &path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(kRecords);
        f.close();
        ReferenceDocument *doc = ReferenceDocument::openDocument(QUrl::fromLocalFile(path));
        if (doc != nullptr) {
            m_docs.emplace_back(doc);
            // Sends the session's messages to the controller that the test later searches with
            // logged().
            MappingSession::of(*doc)->setMessageController(doc->messageDialogController());
        }
        return doc;
    }

    QTemporaryDir m_dir;
    HGRAMMARMANAGER m_hManager = nullptr;
    OpenedFromFiles m_opened;
    std::vector<std::unique_ptr<ReferenceDocument>> m_docs;
};

TEST_F(DownloadedScriptsTest, FirstMappingAsksAndARefusalRunsNothing)
{
    enum class Origin { Disk, Download, DownloadAllowedBefore, DownloadOfOtherContentAllowedBefore };
    const struct Case {
        const char *what;
        Origin origin;
        // Scripted replies to the alert, by button index: 0 is Run, 1 is Cancel, and -1 stands for
        // closing it without a choice. Empty where no question is expected.
        QList<int> answers;
        bool asked;
        Outcome outcome;
    } cases[] = {
        {"written or opened from disk", Origin::Disk, {}, false, Outcome::Mapped},
        {"downloaded, allowed", Origin::Download, {0}, true, Outcome::Mapped},
        {"downloaded, refused", Origin::Download, {1}, true, Outcome::Failed},
        {"downloaded, question dismissed", Origin::Download, {-1}, true, Outcome::Failed},
        {"downloaded, this content allowed before", Origin::DownloadAllowedBefore, {}, false, Outcome::Mapped},
        {"downloaded again with other content", Origin::DownloadOfOtherContentAllowedBefore, {1}, true,
         Outcome::Failed},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::FreshFolders folders;
        test::PromptsScope prompts;
        // The checks below compare the total number of alerts with 0 or 1, so they rely on a
        // prompt record that starts empty for each case.
        prompts->alertAnswers = c.answers;
        const QString folder = m_dir.filePath(QStringLiteral("case%1").arg(++n));
        QString grammarPath;
        HGRAMMAR hGrammar = readGrammar(folder, QByteArray(), &grammarPath);
        ASSERT_NE(hGrammar, nullptr);
        switch (c.origin) {
        case Origin::Disk:
            break;
        case Origin::Download:
            scriptpermissions::rememberDownload(grammarPath, hashOf(grammarPath));
            break;
        case Origin::DownloadAllowedBefore:
            scriptpermissions::rememberDownload(grammarPath, hashOf(grammarPath));
            // Permission is recorded for the content hash alone, without the path.
            scriptpermissions::allow(hashOf(grammarPath));
            break;
        case Origin::DownloadOfOtherContentAllowedBefore: {
            QString earlier;
            // The appended XML comment changes the hash but not the grammar's elements. Allowing
            // this copy must therefore leave the one at grammarPath unapproved, and the question
            // still appears.
            ASSERT_NE(readGrammar(folder + QStringLiteral("/earlier"), "<!-- earlier -->", &earlier), nullptr);
            scriptpermissions::allow(hashOf(earlier));
            scriptpermissions::rememberDownload(grammarPath, hashOf(grammarPath));
            break;
        }
        }

        ReferenceDocument *doc = open(folder + QStringLiteral("/records.bin"));
        ASSERT_NE(doc, nullptr);
        MappingSession &session = *MappingSession::of(*doc);
        MessageDialogController &messages = *doc->messageDialogController();
        // Read before the switch, so that a run finishing at once is still seen as a new one.
        const int before = session.finishedRuns();
        doc->switchToGrammar(hGrammar, true);
        ASSERT_TRUE(waitFor([&] { return session.finishedRuns() > before && !session.inProgress(); }));
        EXPECT_EQ(session.lastOutcome(), c.outcome);

        // Fatal on a mismatch, because alerts[0] is read next and must exist.
        ASSERT_EQ(prompts->alerts.size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(prompts->alerts[0].title, kQuestion);
            EXPECT_EQ(prompts->alerts[0].buttons, (QStringList{QStringLiteral("Run"), QStringLiteral("Cancel")}));
        }
        // The element script of Count logs "count 1" when it runs.
        QCoreApplication::processEvents();
        // Looks for the script's own output, so the check does not depend on the outcome the
        // session reports.
        const bool ran = logged(messages, QStringLiteral("TST"), QStringLiteral("count 1"));
        if (c.outcome == Outcome::Mapped) {
            EXPECT_TRUE(ran);
            EXPECT_NE(session.hResults(), nullptr);
            EXPECT_EQ(doc->hGrammar(), hGrammar);
        } else {
            EXPECT_FALSE(ran);
            EXPECT_EQ(session.hResults(), nullptr);
            EXPECT_EQ(doc->hGrammar(), nullptr);
            EXPECT_TRUE(logged(messages, QStringLiteral("STR"),
                               QStringLiteral("The scripts of 'records-lua.grammar' were not allowed to run")));
        }
        // True only for a download that mapped. The disk case maps too but expects false, as no
        // permission was ever stored for it; a refusal leaves none either.
        EXPECT_EQ(scriptpermissions::allowed(hashOf(grammarPath)), c.outcome == Outcome::Mapped
                                                                        && c.origin != Origin::Disk);

        // The answer is kept: the next mapping of the same content does not ask.
        if (c.outcome == Outcome::Mapped) {
            const int again = session.finishedRuns();
            doc->parse();
            ASSERT_TRUE(waitFor([&] { return session.finishedRuns() > again && !session.inProgress(); }));
            EXPECT_EQ(session.lastOutcome(), Outcome::Mapped);
            // The count is a running total: an allowed download stays at 1 after the second run,
            // and the cases without a question stay at 0.
            EXPECT_EQ(prompts->alerts.size(), c.asked ? 1 : 0);
        }
        // Releases the document while this case's folders and prompts still exist. Its grammar
        // stays registered until TearDown.
        m_docs.clear();
        vxtest::drainDeferredDeletes();
    }
}

} // namespace

int main(int argc, char **argv)
{
    vx::test::prepareProcess();
    // Has to exist throughout the tests, since waitFor drives its event loop.
    vx::VantorixItApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
