// Copy and paste between the hex view and another X client (xclip): the
// other program reads the text and the raw bytes of a copy, lists the
// three forms, and what it puts on the clipboard is pasted as hex, as raw
// bytes, or not at all when it offers only a private entry of its own.

#include "editorfixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace vx;
using namespace vx::test;

class XclipTest : public QObject, public EditorFixture {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init() { setUp(); }
    void cleanup();
    void anotherClientReadsACopy();
    void pasteFromAnotherClient();

private:
    // Reads the clipboard with xclip while this program's event loop
    // answers the request.
    QByteArray xclipRead(const QString &target);
    // Puts the data on the clipboard from xclip, which keeps serving it in
    // the foreground until it loses the clipboard or is stopped; false when
    // it did not get there.
    bool xclipWrite(const QString &target, const QByteArray &data, const QString &format);

    std::vector<std::unique_ptr<QProcess>> m_servers;
};

void XclipTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (scripts/test --xvfb)");
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        QSKIP("xclip is not installed (scripts/install-deps)");
}

void XclipTest::cleanup()
{
    for (auto &p : m_servers) {
        p->kill();
        p->waitForFinished(2000);
    }
    m_servers.clear();
    tearDown();
}

QByteArray XclipTest::xclipRead(const QString &target)
{
    QProcess p;
    p.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                      QStringLiteral("-t"), target});
    QTest::qVerify(p.waitForStarted(3000), "xclip started", qPrintable(target), __FILE__, __LINE__);
    const bool ended = QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000);
    QTest::qVerify(ended, "xclip ended", qPrintable(target), __FILE__, __LINE__);
    return p.readAllStandardOutput();
}

bool XclipTest::xclipWrite(const QString &target, const QByteArray &data, const QString &format)
{
    // The editor hears of the new owner through dataChanged, and only then
    // knows whether there is something to paste.
    QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral("xclip"), {QStringLiteral("-i"), QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                       QStringLiteral("clipboard"), QStringLiteral("-t"), target});
    if (!p->waitForStarted(3000))
        return false;
    p->write(data);
    p->closeWriteChannel();
    QClipboard *clipboard = QGuiApplication::clipboard();
    const bool offered = QTest::qWaitFor([&] {
        const QMimeData *d = clipboard->mimeData();
        return !changed.isEmpty() && d != nullptr && !clipboard->ownsClipboard() && d->hasFormat(format);
    }, 10000);
    m_servers.push_back(std::move(p));
    return offered;
}

void XclipTest::anotherClientReadsACopy()
{
    open(Bytes{'A', 'B', 0x00, 0xFF, 'z'});
    select(0, 3);
    key(QKeySequence::Copy);
    QVERIFY(QGuiApplication::clipboard()->ownsClipboard());
    QCOMPARE(xclipRead(QStringLiteral("text/plain")), QByteArray("414200FF"));
    QCOMPARE(xclipRead(QStringLiteral("application/octet-stream")), QByteArray("AB\x00\xFF", 4));
    const QByteArray targets = xclipRead(QStringLiteral("TARGETS"));
    QVERIFY2(targets.contains("ByteArrayWrapperPBoardType"), targets.constData());
    QVERIFY2(targets.contains("application/octet-stream"), targets.constData());

    // A larger copy goes over in pieces.
    open(Bytes(300000, 'q'), QStringLiteral("larger.bin"));
    key(Qt::Key_Tab);
    key(QKeySequence::SelectAll);
    key(QKeySequence::Copy);
    QCOMPARE(xclipRead(QStringLiteral("text/plain")), QByteArray(300000, 'q'));
}

void XclipTest::pasteFromAnotherClient()
{
    open(ascii("<>"));
    insertMode(true);
    controller().gotoPosition(1);
    QVERIFY(xclipWrite(QStringLiteral("UTF8_STRING"), QByteArray("C0FFEE"), QStringLiteral("text/plain")));
    key(QKeySequence::Paste);
    QCOMPARE(bytes(), (Bytes{'<', 0xC0, 0xFF, 0xEE, '>'}));

    QVERIFY(xclipWrite(QStringLiteral("application/octet-stream"), QByteArray("\x01\x00\x02", 3),
                       QStringLiteral("application/octet-stream")));
    key(QKeySequence::Paste);
    QCOMPARE(bytes(), (Bytes{'<', 0xC0, 0xFF, 0xEE, 0x01, 0x00, 0x02, '>'}));

    // Another program's private entry is not ours: nothing to paste.
    QVERIFY(xclipWrite(QStringLiteral("ByteArrayWrapperPBoardType"), QByteArray("StartID=elsewhere\n"),
                       QStringLiteral("ByteArrayWrapperPBoardType")));
    const int beeps = m_host->beeps;
    key(QKeySequence::Paste);
    QCOMPARE(m_host->beeps, beeps + 1);
    QCOMPARE(bytes(), (Bytes{'<', 0xC0, 0xFF, 0xEE, 0x01, 0x00, 0x02, '>'}));
}

VX_CORE_TEST_MAIN(XclipTest)
#include "xclip_interop.moc"
