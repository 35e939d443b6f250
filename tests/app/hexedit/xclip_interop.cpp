// Copy and paste between the hex view and another X client (xclip): the
// other program reads the text and the raw bytes of a copy, lists the
// three forms, and what it puts on the clipboard is pasted as hex, as raw
// bytes, or not at all when it offers only a private entry of its own.

#include "hexedittest.h"

#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>

using namespace vx;
using namespace vxtest;

namespace {

class XclipTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (scripts/test --xvfb)";
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            GTEST_SKIP() << "xclip is not installed (scripts/install-deps)";
    }
    void TearDown() override
    {
        for (auto &p : m_servers) {
            p->kill();
            p->waitForFinished(2000);
        }
        m_servers.clear();
        EditorTest::TearDown();
    }

    // Reads the clipboard with xclip while this program's event loop
    // answers the request.
    QByteArray xclipRead(const QString &target)
    {
        QProcess p;
        p.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-t"), target});
        EXPECT_TRUE(p.waitForStarted(3000));
        EXPECT_TRUE(waitFor([&] { return p.state() == QProcess::NotRunning; }, 10000)) << target.toStdString();
        return p.readAllStandardOutput();
    }

    // Puts the data on the clipboard from xclip, which keeps serving it in
    // the foreground until it loses the clipboard or is stopped.
    void xclipWrite(const QString &target, const QByteArray &data, const QString &format)
    {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral("xclip"), {QStringLiteral("-i"), QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                           QStringLiteral("clipboard"), QStringLiteral("-t"), target});
        ASSERT_TRUE(p->waitForStarted(3000));
        p->write(data);
        p->closeWriteChannel();
        QClipboard *clipboard = QGuiApplication::clipboard();
        ASSERT_TRUE(waitFor([&] {
            const QMimeData *d = clipboard->mimeData();
            return d != nullptr && !clipboard->ownsClipboard() && d->hasFormat(format);
        }, 10000));
        m_servers.push_back(std::move(p));
    }

    std::vector<std::unique_ptr<QProcess>> m_servers;
};

TEST_F(XclipTest, AnotherClientReadsACopy)
{
    open(Bytes{'A', 'B', 0x00, 0xFF, 'z'});
    select(0, 3);
    key(QKeySequence::Copy);
    ASSERT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    EXPECT_EQ(xclipRead(QStringLiteral("text/plain")), QByteArray("414200FF"));
    EXPECT_EQ(xclipRead(QStringLiteral("application/octet-stream")), QByteArray("AB\x00\xFF", 4));
    const QByteArray targets = xclipRead(QStringLiteral("TARGETS"));
    EXPECT_TRUE(targets.contains("ByteArrayWrapperPBoardType")) << targets.constData();
    EXPECT_TRUE(targets.contains("application/octet-stream")) << targets.constData();

    // A larger copy goes over in pieces.
    open(Bytes(300000, 'q'), QStringLiteral("larger.bin"));
    key(Qt::Key_Tab);
    key(QKeySequence::SelectAll);
    key(QKeySequence::Copy);
    EXPECT_EQ(xclipRead(QStringLiteral("text/plain")), QByteArray(300000, 'q'));
}

TEST_F(XclipTest, PasteFromAnotherClient)
{
    open(ascii("<>"));
    insertMode(true);
    controller().gotoPosition(1);
    xclipWrite(QStringLiteral("UTF8_STRING"), QByteArray("C0FFEE"), QStringLiteral("text/plain"));
    key(QKeySequence::Paste);
    EXPECT_EQ(bytes(), (Bytes{'<', 0xC0, 0xFF, 0xEE, '>'}));

    xclipWrite(QStringLiteral("application/octet-stream"), QByteArray("\x01\x00\x02", 3),
               QStringLiteral("application/octet-stream"));
    key(QKeySequence::Paste);
    EXPECT_EQ(bytes(), (Bytes{'<', 0xC0, 0xFF, 0xEE, 0x01, 0x00, 0x02, '>'}));

    // Another program's private entry is not ours: nothing to paste.
    xclipWrite(QStringLiteral("ByteArrayWrapperPBoardType"), QByteArray("StartID=elsewhere\n"),
               QStringLiteral("ByteArrayWrapperPBoardType"));
    const int beeps = m_host->beeps;
    key(QKeySequence::Paste);
    EXPECT_EQ(m_host->beeps, beeps + 1);
    EXPECT_EQ(bytes(), (Bytes{'<', 0xC0, 0xFF, 0xEE, 0x01, 0x00, 0x02, '>'}));
}

} // namespace

VX_QT_TEST_MAIN()
