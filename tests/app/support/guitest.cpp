/*
 * Keeps GUI tests away from the user's desktop and settings, answers the program's dialogs from
 * queues, and inspects the windows it shows. prepareProcess() has to run before the application
 * object exists; it sets a temporary root that FreshFolders swaps for its own and puts back, both
 * through pointXdgAt(). While a PromptsScope lives, questions reach RecordingPrompts, which logs
 * them and takes the next queued answer, delivering it or parking it in `pending`. The remaining
 * helpers wait for focus, flush deferred deletions, save screenshots and list widgets lacking
 * accessible names.
 */
#include "guitest.h"

#include "platform/settings.h"

#include "stringfactory.h"
#include "trace.h"
#include "xmlwriter.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QHeaderView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>

namespace vx::test {

namespace {
// The folders of the whole process; empty before prepareProcess().
QString &processRoot()
{
    // Built on first use, so it is ready whichever caller comes first; the FreshFolders destructor
    // and the clean-up at application exit read this same string.
    static QString root;
    return root;
}
} // namespace

QString fixturePath(const char *relative)
{
    return QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/") + QString::fromLatin1(relative);
}

void pointXdgAt(const QString &root)
{
    const QStringList names = {QStringLiteral("config"), QStringLiteral("data"), QStringLiteral("cache"),
                               QStringLiteral("runtime")};
    for (const QString &n : names)
        QDir().mkpath(root + QLatin1Char('/') + n);
    ::chmod(QFile::encodeName(root + QStringLiteral("/runtime")).constData(), 0700);
    // The folders are made before the variables name them, and the runtime one is narrowed to its
    // owner because the XDG rules demand mode 0700.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/runtime")));
    // Qt works out its per-user INI location once, so changing XDG_CONFIG_HOME alone would not
    // move a QSettings created later in the process.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root + QStringLiteral("/config"));
    // Comes last, so that settings opened after the reset find the new locations already in force.
    Settings::resetShared();
}

void prepareProcess()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives for the whole process; each FreshFolders replaces it per test.
    static QTemporaryDir processDir;
    // The exit routine below must be a plain function pointer and can capture nothing, so the path
    // reaches it through processRoot().
    processRoot() = processDir.path();
    pointXdgAt(processRoot());
    // It goes with the application, what was written to it last included
    // (a settings store left to write when the process ends would make it
    // again).
    qAddPostRoutine([] {
        Settings::shared().sync();
        removeTree(processRoot());
    });
}

FreshFolders::FreshFolders()
{
    pointXdgAt(m_dir.path());
}

FreshFolders::~FreshFolders()
{
    // What is written after the test (windows that close in its clean-up
    // keep their settings) goes to the process's folders, not to a folder
    // made again where this one was.
    if (processRoot().isEmpty())
        Settings::resetShared();
    else
        pointXdgAt(processRoot());
    // Runs only after the switch above, while m_dir still exists; the QTemporaryDir destructor
    // follows this body and finds the tree already cleared.
    removeTree(m_dir.path());
}

void removeTree(const QString &path)
{
    // Deepest first, links removed as themselves; an entry that will not go
    // does not stop the rest.
    const auto removeEntry = [](const char *entry, const struct stat *, int, FTW *) {
        // std::remove() deletes a folder only when it is empty, which is why FTW_DEPTH must
        // deliver its contents first. FTW_PHYS keeps the walk from following a link out of the
        // tree. Returning anything but 0 would end the walk.
        std::remove(entry);
        return 0;
    };
    ::nftw(QFile::encodeName(path).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

int RecordingPrompts::alert(QWidget *, const Alert &a)
{
    alerts << a;
    // With alertAnswers {2, 1}, three alerts get 2, 1 and then 0, since an empty queue means the
    // first button.
    return alertAnswers.isEmpty() ? 0 : alertAnswers.takeFirst();
}

void RecordingPrompts::ask(QWidget *, const Alert &a, QObject *context, Answered answered)
{
    alerts << a;
    // Taken at the call even when the answer is held, so answers match questions in the order
    // asked: two held questions with alertAnswers {1} store 1 and 0.
    const int answer = alertAnswers.isEmpty() ? 0 : alertAnswers.takeFirst();
    if (holdAnswers) {
        pending.append({context, std::move(answered), answer});
        return;
    }
    // The zero timer fires from the event loop, after ask() has returned. With `context` as its
    // receiver, it is dropped if that object dies first.
    QTimer::singleShot(0, context, [answered = std::move(answered), answer] { answered(answer); });
}

bool RecordingPrompts::answerPending()
{
    if (pending.isEmpty())
        return false;
    // Removed from the list before the callback runs, so a callback that asks again can append
    // safely. A withdrawn question also uses up one call: if the first of two was withdrawn, this
    // returns false once and answers the second on the next call.
    Pending p = pending.takeFirst();
    if (p.context.isNull())
        return false;
    p.answered(p.answer);
    return true;
}

void RecordingPrompts::openSheet(QWidget *parent, QDialog *sheet)
{
    sheets << sheet;
    DesktopPrompts().openSheet(parent, sheet); // shown, but never waited for
}

QList<QUrl> RecordingPrompts::openFiles(QWidget *, const FileDialogOptions &options)
{
    openQuestions << options;
    return openAnswers.isEmpty() ? QList<QUrl>() : openAnswers.takeFirst();
}

QUrl RecordingPrompts::saveFile(QWidget *, const FileDialogOptions &options)
{
    saveQuestions << options;
    return saveAnswers.isEmpty() ? QUrl() : saveAnswers.takeFirst();
}

bool RecordingPrompts::chooseFont(QWidget *, const QFont &, QFont *)
{
    // Leaves the output font untouched and records nothing, so chooseFontLater() delivers false
    // with a default QFont.
    return false;
}

bool RecordingPrompts::chooseColor(QWidget *, const QColor &initial, QColor *chosen)
{
    colorQuestions << initial;
    if (colorAnswers.isEmpty())
        return false;
    // An invalid colour is consumed as a cancel: with {QColor(), red} the first panel is cancelled
    // and the second returns red.
    const QColor answer = colorAnswers.takeFirst();
    if (!answer.isValid())
        return false;
    if (chosen)
        *chosen = answer;
    return true;
}

void RecordingPrompts::beep()
{
    ++beeps;
}

void RecordingPrompts::chosenOrHeld(QObject *context, Answered deliver)
{
    // The choice is already bound inside `deliver`, so the 0 is only a filler for the button
    // argument. Held choosers share `pending` with held alerts, which keeps one common order.
    if (holdAnswers)
        pending.append({context, std::move(deliver), 0});
    else
        deliver(0);
}

void RecordingPrompts::openFilesLater(QWidget *parent, const FileDialogOptions &options, QObject *context,
                                      FilesChosen chosen)
{
    // Going through the waiting form logs the question and takes its answer now; the lambda keeps
    // its own copy of the list, so a later change to the queue cannot alter a held answer.
    const QList<QUrl> urls = openFiles(parent, options);
    chosenOrHeld(context, [chosen = std::move(chosen), urls](int) { chosen(urls); });
}

void RecordingPrompts::saveFileLater(QWidget *parent, const FileDialogOptions &options, QObject *context,
                                     FileChosen chosen)
{
    const QUrl url = saveFile(parent, options);
    chosenOrHeld(context, [chosen = std::move(chosen), url](int) { chosen(url); });
}

void RecordingPrompts::chooseFontLater(QWidget *parent, const QFont &initial, QObject *context, FontChosen chosen)
{
    QFont font;
    const bool ok = chooseFont(parent, initial, &font);
    chosenOrHeld(context, [chosen = std::move(chosen), ok, font](int) { chosen(ok, font); });
}

void RecordingPrompts::chooseColorLater(QWidget *parent, const QColor &initial, QObject *context, ColorChosen chosen)
{
    QColor color;
    const bool ok = chooseColor(parent, initial, &color);
    chosenOrHeld(context, [chosen = std::move(chosen), ok, color](int) { chosen(ok, ok ? color : QColor()); });
}

PromptsScope::PromptsScope()
{
    auto p = std::make_unique<RecordingPrompts>();
    // Ownership moves into Prompts::install() on the next line, so the plain pointer must be
    // fetched first. It is meant for use only while this scope lives.
    m_prompts = p.get();
    m_previous = Prompts::install(std::move(p));
}

PromptsScope::~PromptsScope()
{
    // Nested scopes have to end in reverse order, as each one reinstates what it found.
    Prompts::install(std::move(m_previous));
}

bool giveKeyboard(QWidget *window)
{
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    window->activateWindow();
    // Activation is only a request to the window system, so both Qt's focus window and the active
    // widget window are polled for up to five seconds.
    return QTest::qWaitFor(
        [window] {
            return QGuiApplication::focusWindow() == window->windowHandle() && QApplication::activeWindow() == window;
        },
        5000);
}

void drainDeferredDeletes()
{
    // processEvents() on its own skips deferred deletions posted outside a running event loop, so
    // they are sent explicitly. The second call then handles whatever the destructors posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

CoreScope::CoreScope()
{
    TRACE_PARAMS params = {nullptr, TRACE_INFO, nullptr, nullptr};
    TraceInit(nullptr, &params);
    XMLParserInit();
    StringFactoryInit(&m_stringFactory, nullptr);
}

CoreScope::~CoreScope()
{
    // The handle stays null if the factory never came up. Services are shut down in the reverse of
    // their starting order, the trace last.
    if (m_stringFactory != nullptr)
        StringFactoryTerminate(m_stringFactory);
    XMLParserTerminate();
    TraceTerminate(nullptr);
}

QImage screenshot(QWidget *widget, const QString &state)
{
    return saveScreenshot(widget->grab().toImage(), state);
}

QImage saveScreenshot(const QImage &image, const QString &state)
{
    const QString base = qEnvironmentVariableIsEmpty("VX_SCREENSHOT_DIR")
                             ? QStringLiteral(VX_BINARY_DIR "/screenshots")
                             : qEnvironmentVariable("VX_SCREENSHOT_DIR");
    const QString platform = QGuiApplication::platformName();
    // Other platforms get their own folder, so runs do not overwrite each other: a program named
    // tst_a writes to tst_a offscreen and to tst_a-xcb under xcb.
    const QString test = QFileInfo(QString::fromLocal8Bit(QTest::currentAppName())).fileName() +
                         (platform == QLatin1String("offscreen") ? QString() : QLatin1Char('-') + platform);
    const QString dir = base + QLatin1Char('/') + test;
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + state + QStringLiteral(".png"));
    return image;
}

QImage screenshotAlert(QWidget *parent, const Alert &alert, const QString &state)
{
    // A DesktopPrompts of its own brings up a real box even while a PromptsScope has recording
    // prompts installed.
    DesktopPrompts desktop;
    QObject context;
    desktop.ask(parent, alert, &context, [](int) {});
    const QString name = alert.objectName.isEmpty() ? QStringLiteral("Alert") : alert.objectName;
    QMessageBox *box = nullptr;
    // ask() does not hand back the box, so it is looked up among the visible top-level widgets by
    // object name, for up to five seconds.
    QTest::qWaitFor(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *b = qobject_cast<QMessageBox *>(w); b && b->objectName() == name && b->isVisible())
                    box = b;
            return box != nullptr;
        },
        5000);
    if (box == nullptr)
        return {};
    QTest::qWaitForWindowExposed(box);
    const QImage image = screenshot(box, state);
    // Deleted here while `desktop` and `context` are still alive, since both end with this
    // function.
    delete box;
    return image;
}

QStringList missingAccessibleNames(QWidget *window)
{
    QStringList missing;
    const auto widgets = window->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        const bool interactive = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
                                 qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractItemView *>(w) ||
                                 qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QTextEdit *>(w) ||
                                 qobject_cast<QAbstractSlider *>(w);
        if (!interactive)
            continue;
        // Parts Qt makes itself (scroll bars of views, the line edit inside
        // a spin box) are named by their owner.  The line edit of an
        // editable combo box is not: the accessibility bus shows it as a
        // field of its own.
        QWidget *parent = w->parentWidget();
        // Qt puts a view's scroll bar inside a container widget, so the scroll area is the bar's
        // grandparent and not its parent.
        QWidget *grandParent = parent ? parent->parentWidget() : nullptr;
        if (qobject_cast<QAbstractSlider *>(w) && qobject_cast<QAbstractScrollArea *>(grandParent))
            continue;
        if (qobject_cast<QLineEdit *>(w) && qobject_cast<QAbstractSpinBox *>(parent))
            continue;
        // Qt gives this prefix to the object names of its internal widgets.
        if (w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        // Headers and the corner button of a table are parts of the table.
        if (qobject_cast<QAbstractItemView *>(parent) &&
            (qobject_cast<QHeaderView *>(w) || qobject_cast<QAbstractButton *>(w)))
            continue;
        const QString id = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('(') + w->objectName() +
                           QLatin1Char(')');
        // A combo box is listed at most once: without a name as QComboBox(unit), or, when only the
        // description is absent, as "QComboBox(unit) without description".
        if (w->accessibleName().isEmpty())
            missing << id;
        else if (qobject_cast<QComboBox *>(w) && w->accessibleDescription().isEmpty())
            missing << id + QStringLiteral(" without description");
    }
    // The window's commands (menu entries with their shortcuts): a screen
    // reader reads an entry's text, code finds it by its object name.
    for (QAction *action : window->actions()) {
        if (action->isSeparator())
            continue;
        // The access marker and blanks do not count as text: "&Open" passes as "Open", while "& "
        // is reported. Only actions added to the window itself are checked.
        if (action->objectName().isEmpty() || action->text().remove(QLatin1Char('&')).trimmed().isEmpty())
            missing << QStringLiteral("QAction(%1: %2)").arg(action->objectName(), action->text());
    }
    return missing;
}

} // namespace vx::test
