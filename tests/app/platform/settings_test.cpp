/*
 * Exercises the platform layer through its public calls, from stored settings and folder paths to
 * notices, file types, the task queue and recent documents. Settings, notices and recent documents
 * live in process-wide shared objects, so tests that write settings make a test::FreshFolders
 * first and keep it until they end. A function ending in _data() supplies rows, and Qt Test runs
 * the test of the same name once per row. The queue tests run work beside the main thread, steer
 * it with atomic flags, and need the main event loop for posted notices.
 */
#include "guitest.h"

#include "platform/notificationhub.h"
#include "platform/paths.h"
#include "platform/recentdocuments.h"
#include "platform/userinfo.h"
#include "platform/serialtaskqueue.h"
#include "platform/settings.h"
#include "platform/typetable.h"

#include <QSignalSpy>

#include <atomic>

using namespace vx;

class SettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fallBacksForHostileValues_data();
    void fallBacksForHostileValues();
    void changeSignalPerKey();
    void storedInXdgConfigFolder();
    void noticesReachOnlyTheirSendersObservers();
    void typeTableRows_data();
    void typeTableRows();
    void grammarExtensionTexts();
    void taskQueueRunsInOrderAndDropsStaleNotices();
    void taskQueueCancelAllStopsRunningTask();
    void recentDocumentsNewestFirst();
    void recentDocumentsReadAtMostTheMaximum_data();
    void recentDocumentsReadAtMostTheMaximum();
    void userNameAndMail();
};

void SettingsTest::fallBacksForHostileValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");
    // Text that is not a number gives the fallback 0, whereas " 1 " further down is trimmed and
    // read as 1.
    QTest::newRow("text in an int") << "MessageDisplayOption" << QVariant("two") << 0;
    // Refused, not clamped: 7 with the range 0 to 2 gives the fallback 0, where clamping would
    // give 2.
    QTest::newRow("out of range") << "MessageDisplayOption" << QVariant(7) << 0;
    QTest::newRow("negative") << "MessageDisplayOption" << QVariant(-1) << 0;
    QTest::newRow("valid") << "MessageDisplayOption" << QVariant(2) << 2;
    QTest::newRow("number as text") << "MessageDisplayOption" << QVariant(" 1 ") << 1;
    QTest::newRow("list in an int") << "MessageDisplayOption" << QVariant(QStringList{"a", "b"}) << 0;
}

void SettingsTest::fallBacksForHostileValues()
{
    // Must come before the first setValue(), so that the hostile values land in this row's own
    // folders.
    test::FreshFolders folders;
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    Settings::shared().setValue(key, stored);
    QCOMPARE(Settings::shared().intInRange(key, 0, 2, 0), expected);
    // A boolean that is not one falls back to its default (true here).
    Settings::shared().setValue(QStringLiteral("ShowStartupPanel"), QStringLiteral("maybe"));
    // The expected true differs from the false passed in, so the key's own default takes
    // precedence over the argument.
    QCOMPARE(Settings::shared().boolValue(QStringLiteral("ShowStartupPanel"), false), true);
    Settings::shared().setValue(QStringLiteral("lineOffsetColor"), QStringLiteral("not a colour"));
    QCOMPARE(Settings::shared().colorValue(QStringLiteral("lineOffsetColor")), QColor(QStringLiteral("#eeeeee")));
}

void SettingsTest::changeSignalPerKey()
{
    test::FreshFolders folders;
    int traceChanges = 0;
    QObject receiver;
    // The callback writes to a local counter through a reference. The receiver is declared after
    // that counter and so is destroyed before it.
    Settings::shared().onChange(QStringLiteral("TraceLevel"), &receiver, [&] { ++traceChanges; });
    Settings::shared().setValue(QStringLiteral("ShowRemoteGrammars"), false);
    QCOMPARE(traceChanges, 0);
    Settings::shared().setValue(QStringLiteral("TraceLevel"), 2);
    Settings::shared().setValue(QStringLiteral("TraceLevel"), 2); // same value: no notice
    // The count stays 0 after the change to another key, becomes 1 with the first TraceLevel value
    // and is still 1 after the repeated one.
    QCOMPARE(traceChanges, 1);
}

void SettingsTest::storedInXdgConfigFolder()
{
    test::FreshFolders folders;
    Settings::shared().setValue(QStringLiteral("encoding"), QStringLiteral("UTF-8"));
    // The file is looked for only after sync(), since a value may until then exist in memory
    // alone.
    Settings::shared().sync();
    QVERIFY(QFile::exists(folders.config() + QStringLiteral("/VantorixIt/VantorixIt.ini")));
    QCOMPARE(Paths::configDir(), folders.config() + QStringLiteral("/VantorixIt"));
    QCOMPARE(Paths::grammarsDir(), folders.data() + QStringLiteral("/VantorixIt/Grammars"));
    // In the runtime folder the trace file lies at the top level. The cache folder below gets a
    // subfolder for it instead.
    QCOMPARE(Paths::tracePath(), folders.runtime() + QStringLiteral("/VantorixIt.trc"));
    // A runtime folder others can read is not used.
    QFile::setPermissions(folders.runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther);
    // The permissions are now 0705, and the second call gives another path than the first, so
    // tracePath() has to judge the folder anew and not remember its answer. This check comes last
    // because the folder stays open to others.
    QCOMPARE(Paths::tracePath(), folders.cache() + QStringLiteral("/VantorixIt/VantorixIt.trc"));
}

void SettingsTest::noticesReachOnlyTheirSendersObservers()
{
    QObject panelA, panelB, viewA, anyone;
    QList<QVariant> seenA, seenAny;
    // The second argument is the sender to listen to and the third the observing object. A null
    // sender, as in the next registration, accepts notices from any sender.
    NotificationHub::shared().observe(QString::fromLatin1(notice::SelectByteOffset), &panelA, &viewA,
                                      [&](const Notice &n) { seenA << n.object; });
    NotificationHub::shared().observe(QString::fromLatin1(notice::SelectByteOffset), nullptr, &anyone,
                                      [&](const Notice &n) { seenAny << n.object; });
    // Three posts tell the filters apart: 7 has the right name but another sender, 9 matches both,
    // and 11 has the right sender but another name.
    NotificationHub::shared().post(QString::fromLatin1(notice::SelectByteOffset), &panelB, 7);
    NotificationHub::shared().post(QString::fromLatin1(notice::SelectByteOffset), &panelA, 9);
    NotificationHub::shared().post(QString::fromLatin1(notice::SelectFinding), &panelA, 11);
    // Compared straight after the posts without running the event loop, so post() must call the
    // observers before it returns.
    QCOMPARE(seenA, QList<QVariant>{9});
    // The extra parentheses keep the comma inside the braces from being taken as a separator of
    // macro arguments.
    QCOMPARE(seenAny, (QList<QVariant>{7, 9}));
}

void SettingsTest::typeTableRows_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("mime");
    // The type of a binary document of that extension.
    QTest::addColumn<QString>("documentType");
    QTest::newRow("png") << "png" << "public.png" << "image/png" << "public.png";
    QTest::newRow("upper case") << "PNG" << "public.png" << "image/png" << "public.png";
    QTest::newRow("alias") << "jpg" << "public.jpeg" << "image/jpeg" << "public.jpeg";
    // An unlisted extension gets an identifier made from "dyn." and the extension, with no MIME
    // type. A binary document of that extension still counts as plain public.data.
    QTest::newRow("unknown") << "xyz" << "dyn.xyz" << "" << "public.data";
    QTest::newRow("grammar") << "grammar" << "net.orvandine.grammar" << "application/x-vantorix-grammar"
                             << "net.orvandine.grammar";
    // No extension at all is not the same as an unknown one: it gives public.data itself, which
    // has a MIME type and can be looked up again.
    QTest::newRow("none") << "" << "public.data" << "application/octet-stream" << "public.data";
}

void SettingsTest::typeTableRows()
{
    QFETCH(QString, extension);
    QFETCH(QString, identifier);
    QFETCH(QString, mime);
    QFETCH(QString, documentType);
    const FileType t = TypeTable::forExtension(extension);
    QCOMPARE(t.identifier, identifier);
    QCOMPARE(t.mimeType, mime);
    QCOMPARE(TypeTable::documentTypeForExtension(extension), documentType);
    // Neither every file's type nor a made-up one names a kind of file.
    QCOMPARE(TypeTable::namesAKind(identifier), identifier != QLatin1String("public.data") &&
                                                    !TypeTable::isDynamic(identifier));
    // A made-up identifier has no MIME type to lead back to it, so only the others are followed
    // both ways. For "jpg" that is public.jpeg to image/jpeg and back to public.jpeg.
    if (!TypeTable::isDynamic(identifier)) {
        QCOMPARE(TypeTable::forIdentifier(identifier).mimeType, mime);
        QCOMPARE(TypeTable::forMimeType(mime).identifier, identifier);
    }
    // Uses none of the row's columns, so it gives the same answer in each row.
    QCOMPARE(TypeTable::forOsType(QStringLiteral("PNGf")).extension, QStringLiteral("png"));
}

void SettingsTest::grammarExtensionTexts()
{
    // Blanks, commas and semicolons all separate, in any mixture, and empty pieces between them
    // vanish. A leading dot is removed, so " .gz ,,  " gives just "gz". Letter case is kept and
    // not used to merge entries: "tif" and "TIF" both stay.
    const QList<QPair<QString, QStringList>> rows = {
        {"png", {"png"}},
        {"jpg jpeg", {"jpg", "jpeg"}},
        {"tif;tiff, TIF", {"tif", "tiff", "TIF"}},
        {" .gz ,,  ", {"gz"}},
        {"", {}},
    };
    for (const auto &[text, extensions] : rows)
        QCOMPARE(TypeTable::splitExtensions(text), extensions);
}

void SettingsTest::taskQueueRunsInOrderAndDropsStaleNotices()
{
    SerialTaskQueue queue(QStringLiteral("Test Queue"));
    QObject context;
    QList<int> order;
    QList<quint64> delivered;
    // Guards the order list, which the tasks append to from outside the main thread. The delivered
    // list needs no lock, because its callbacks run in the main thread's event loop.
    std::mutex m;
    std::atomic_bool release{false}, started{false};
    // The first task runs until the main thread has cancelled it: its
    // notice must then be dropped, the second task's delivered.
    const quint64 first = queue.enqueue([&](const TaskContext &ctx) {
        // Tells the main thread that the task is past the point where cancelling would simply
        // remove it from the queue.
        started = true;
        // Waits for release and deliberately ignores ctx.isCancelled(), so the task survives its
        // cancellation and posts a notice that is already stale.
        while (!release.load())
            std::this_thread::yield();
        { std::lock_guard l(m); order << 1; }
        // The run's id is copied into the callback because the callback runs later, when ctx may
        // be gone. Everything else is captured by reference and has to outlive the event
        // processing below.
        ctx.postToMain(&context, [&, id = ctx.runId] { delivered << id; });
    });
    while (!started)
        std::this_thread::yield();
    // Called while the first task runs and before the second is queued, so it affects the first
    // alone. One line later it would cancel both.
    queue.cancelAll();
    const quint64 second = queue.enqueue([&](const TaskContext &ctx) {
        { std::lock_guard l(m); order << 2; }
        ctx.postToMain(&context, [&, id = ctx.runId] { delivered << id; });
    });
    // Released only now, so the first task's late notice is posted after both the cancellation and
    // the second enqueue().
    release = true;
    QVERIFY(queue.waitUntilEmpty(5000));
    // Posted notices wait in the main thread's event queue even when the task queue is empty.
    // Without this call the delivered list would be empty for both tasks.
    QCoreApplication::processEvents();
    QVERIFY(first < second);
    QCOMPARE(order, (QList<int>{1, 2}));
    // Both tasks ran, as the order list shows, but the first one's notice was dropped by its run
    // id.
    QCOMPARE(delivered, QList<quint64>{second});
    QCOMPARE(queue.pendingCount(), 0);
}

void SettingsTest::taskQueueCancelAllStopsRunningTask()
{
    SerialTaskQueue queue(QStringLiteral("Test Queue"));
    std::atomic_bool started{false}, sawCancel{false}, thirdRan{false};
    // This task ends only when it sees the cancellation. If the flag never reached it,
    // waitUntilEmpty() would give up after 5000 ms and fail the test.
    queue.enqueue([&](const TaskContext &ctx) {
        started = true;
        while (!ctx.isCancelled())
            std::this_thread::yield();
        sawCancel = true;
    });
    queue.enqueue([&](const TaskContext &) { thirdRan = true; });
    while (!started)
        std::this_thread::yield();
    // Has to wait for the started flag: a first task still in the queue would be dropped unrun,
    // and sawCancel would stay false.
    queue.cancelAll();
    QVERIFY(queue.waitUntilEmpty(5000));
    QVERIFY(sawCancel);
    QVERIFY(!thirdRan); // a queued task cancelled before it started never runs
}

void SettingsTest::recentDocumentsNewestFirst()
{
    test::FreshFolders folders;
    Settings::shared().setValue("MaximumRecentDocumentCount", 2);
    auto &recent = RecentDocuments::shared();
    // The blank in the second name checks that a path needing escapes comes back from the settings
    // as the same URL.
    const QUrl a = QUrl::fromLocalFile("/tmp/a.bin"), b = QUrl::fromLocalFile("/tmp/b c.bin"),
               c = QUrl::fromLocalFile("/tmp/c.bin");
    recent.note(a);
    recent.note(b);
    recent.note(a);
    // Noting a, b and a again moves a to the front instead of listing it twice: [a], [b, a], [a,
    // b].
    QCOMPARE(recent.urls(), (QList<QUrl>{a, b}));
    recent.note(c);
    // With c in front there would be three entries, so the oldest, b, is dropped for the maximum
    // of 2.
    QCOMPARE(recent.urls(), (QList<QUrl>{c, a}));
    recent.note(QUrl("http://example.invalid/x")); // only files
    QCOMPARE(recent.urls().size(), 2);
    // Hostile stored entries are passed over.
    Settings::shared().setValue("RecentDocuments", QStringList{"not a url \x01", "file:///tmp/ok.bin"});
    // The list was written past RecentDocuments, so urls() has to read the settings anew to see
    // it.
    QCOMPARE(recent.urls(), QList<QUrl>{QUrl::fromLocalFile("/tmp/ok.bin")});
    recent.clear();
    QVERIFY(recent.urls().isEmpty());
}

// A settings file with 50,000 recent documents (damaged or hostile): only
// the first maximumCount() entries are read, and the settings keep no more.
void SettingsTest::recentDocumentsReadAtMostTheMaximum_data()
{
    QTest::addColumn<QString>("entry"); // %1: the entry's number
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("listed");
    QTest::newRow("distinct files") << QStringLiteral("file:///tmp/f%1.bin") << 10 << 10;
    // The ten entries read all name one file, which is listed once.
    QTest::newRow("one file again and again") << QStringLiteral("file:///tmp/same.bin") << 10 << 1;
    // The maximum limits the entries read, not the files found: ten unusable entries give an empty
    // list and the search stops there.
    QTest::newRow("no files") << QStringLiteral("not a url \x01 %1") << 10 << 0;
    QTest::newRow("the largest maximum") << QStringLiteral("file:///tmp/f%1.bin") << 100 << 100;
    QTest::newRow("none kept") << QStringLiteral("file:///tmp/f%1.bin") << 0 << 0;
}

void SettingsTest::recentDocumentsReadAtMostTheMaximum()
{
    QFETCH(QString, entry);
    QFETCH(int, maximum);
    QFETCH(int, listed);
    test::FreshFolders folders;
    Settings::shared().setValue("MaximumRecentDocumentCount", maximum);
    QStringList hostile;
    // The number is filled in only where the text has a %1, because QString::arg() warns when
    // there is no place marker.
    for (int i = 0; i < 50000; ++i)
        hostile << (entry.contains(QLatin1String("%1")) ? entry.arg(i) : entry);
    Settings::shared().setValue("RecentDocuments", hostile);
    auto &recent = RecentDocuments::shared();
    // This call also shortens the stored list, which the comparison of the settings below relies
    // on.
    const QList<QUrl> urls = recent.urls();
    QCOMPARE(urls.size(), listed);
    // first() must not be called on an empty list, as in the rows that list nothing.
    if (listed > 0)
        QCOMPARE(urls.first(), QUrl(hostile.first()));
    // The stored list keeps the first entries as they were, including duplicates and unusable
    // ones: ten copies of one file stay ten entries though one URL is listed.
    QCOMPARE(Settings::shared().stringListValue("RecentDocuments"), hostile.mid(0, maximum));
    // Noting a document keeps the list within the maximum too.
    recent.note(QUrl::fromLocalFile("/tmp/new.bin"));
    QVERIFY(Settings::shared().stringListValue("RecentDocuments").size() <= maximum);
    recent.clear();
}

void SettingsTest::userNameAndMail()
{
    // qgetenv() gives a null array for an unset variable and an empty one for an empty variable,
    // which decides at the end whether EMAIL is put back.
    const QByteArray saved = qgetenv("EMAIL");
    qputenv("EMAIL", " someone@example.org ");
    QCOMPARE(UserInfo::email(), QStringLiteral("someone@example.org"));
    qunsetenv("EMAIL");
    QCOMPARE(UserInfo::email(), QString());
    if (!saved.isNull())
        qputenv("EMAIL", saved);
    // The names depend on the account running the test, so only their presence can be checked.
    QVERIFY(!UserInfo::fullName().isEmpty());
    QVERIFY(!UserInfo::loginName().isEmpty());
}

VX_GUI_TEST_MAIN(SettingsTest)
#include "settings_test.moc"
