// A randomized exercise of the whole program.  From a seed it opens real
// documents and takes thousands of steps a careless user might take:
// enabled commands of the active window's menus and tool bars, keys, clicks
// and drags at random points, context menus, window sizes, panels and
// documents opened and closed, prompts answered any way.  It fails on a
// crash or sanitizer report (the sanitizer build runs it), on a window
// thread that stops answering for 10 s, on an undo history that does not
// give back the bytes it started from, on a file that holds neither its
// original nor a completed save, and on a file left behind.  A failure
// prints the seed and the last 100 steps; `scripts/monkey --seed N` runs
// the same steps again.
//
// The exercise runs confined to its run folder (confine.h): a process of
// its own, in a mount namespace where everything else is read only, with
// the run folder as its working folder and a PATH of its own; this process
// waits for it and removes the run folder after.  Run as root and not
// confinable, it fails at once; an ordinary user whom the system allows no
// namespace gets the user's own rights, and a line that says so.
//
//   vx_monkey [--seed N] [--steps M] [--seconds S] [--dir FOLDER]
//             [--try-outside FOLDER]
// Without --steps or --seconds it runs for VX_MONKEY_SECONDS (20 s unless
// set); VX_MONKEY_VERBOSE=1 prints every step.  --dir runs in FOLDER (kept
// after the run).  --try-outside makes, instead of the steps, the tries of
// escapeprobe.h against the test's FOLDER (escape_test.py).
#include "monkeyworld.h"

#include "confine.h"
#include "escapeprobe.h"
#include "guitest.h"

#include "bytearray.h"
#include "document/referencedocument.h"
#include "lifecycle/openrequests.h"
#include "lifecycle/vantorixitapplication.h"
#include "mapping/progresspanel.h"
#include "platform/prompts.h"
#include "preferences/preferencescommands.h"
#include "undo/undomanager.h"
#include "window/documentwindow.h"
#include "window/grammardocument.h"
#include "window/grammarwindow.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QWheelEvent>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The sanitizer build prints the last steps when it reports.
#include "sanitizers.h"
#if VX_UNDER_ASAN
#define VX_MONKEY_SANITIZER_CALLBACK 1
#include <sanitizer/common_interface_defs.h>

// A leak report lists the direct leaks first (blocks nothing points to,
// each with the stack that made it), then every block they hold.  Only the
// first few are printed, so that a log read from its end still shows what
// leaked; LSAN_OPTIONS=max_leaks=0 prints them all.
extern "C" const char *__lsan_default_options()
{
    return "max_leaks=3";
}
#endif

namespace vx::monkey {

namespace {

constexpr int kKeptSteps = 100;
constexpr int kHeartbeatMs = 100;
constexpr int kStuckSeconds = 10;
constexpr int kQuitSeconds = 60;
// Rounds of the quit answered at random before every answer lets it go on.
constexpr int kRandomQuitRounds = 3;
constexpr int kTeardownSeconds = 120;
constexpr int kMaxNesting = 4;
constexpr int kStepMs = 5;

// The last steps, printed when the run fails.  Written on the window's
// thread, read by the watchdog and the crash handlers.
class StepLog {
public:
    void add(quint64 step, const QString &what)
    {
        std::lock_guard lock(m_mutex);
        const QByteArray line = QStringLiteral("%1 %2").arg(step).arg(what).toUtf8();
        m_lines[m_next % kKeptSteps] = line;
        ++m_next;
    }
    // Prints with write(2) only: also called from a crash.  Once: a
    // sanitizer's report, then the abort it ends with, would print them
    // twice and push the report out of a log read from its end.
    void print(quint64 seed)
    {
        if (m_printed.exchange(true))
            return;
        char head[96];
        const int n = std::snprintf(head, sizeof head, "monkey: seed %llu, the last steps:\n",
                                    static_cast<unsigned long long>(seed));
        writeAll(head, n);
        const quint64 from = m_next > kKeptSteps ? m_next - kKeptSteps : 0;
        for (quint64 i = from; i < m_next; ++i) {
            const QByteArray &line = m_lines[i % kKeptSteps];
            writeAll(line.constData(), int(line.size()));
            writeAll("\n", 1);
        }
    }

private:
    static void writeAll(const char *data, int n)
    {
        while (n > 0) {
            const ssize_t w = ::write(2, data, size_t(n));
            if (w <= 0)
                return;
            data += w;
            n -= int(w);
        }
    }
    std::atomic_bool m_printed{false};
    std::mutex m_mutex;
    QByteArray m_lines[kKeptSteps];
    quint64 m_next = 0;
};

// Never destroyed: the leak check runs after the static destructors, and
// its report prints the steps too.
StepLog &g_log = *new StepLog;
quint64 g_seed = 0;
// Found before the exercise gets a PATH of its own.
QByteArray g_gdb;
std::atomic<qint64> g_lastBeat{0};
std::atomic<bool> g_watching{true};

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "monkey: FAILED: %s\n", qPrintable(why));
    std::fflush(stderr);
    g_log.print(g_seed);
    std::fprintf(stderr, "monkey: replay with scripts/monkey --seed %llu\n", static_cast<unsigned long long>(g_seed));
    std::fflush(stderr);
    std::_Exit(1);
}

void onCrash(int signal)
{
    g_log.print(g_seed);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

#ifdef VX_MONKEY_SANITIZER_CALLBACK
void onSanitizerDeath()
{
    g_log.print(g_seed);
}
#endif

// The window's thread must answer within kStuckSeconds; if it does not, the
// threads' stacks are printed and the run fails.
void watchdog()
{
    while (g_watching.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const qint64 last = g_lastBeat.load();
        if (last != 0 && nowMs() - last > kStuckSeconds * 1000) {
            std::fprintf(stderr, "monkey: the window's thread did not answer for %d s\n", kStuckSeconds);
            const QByteArray command = QStringLiteral("'%1' -p %2 -batch -ex 'thread apply all bt' 1>&2 2>/dev/null")
                                           .arg(QString::fromLocal8Bit(g_gdb))
                                           .arg(::getpid())
                                           .toUtf8();
            if (g_gdb.isEmpty() || std::system(command.constData()) != 0)
                std::fprintf(stderr, "monkey: (no stacks: gdb could not attach)\n");
            g_log.print(g_seed);
            std::_Exit(2);
        }
    }
}

// Answers the program's file, font and colour questions inside the test's
// folders; alerts and questions show as the desktop's dialogs, which the
// exercise answers like any other window.
class MonkeyPrompts : public DesktopPrompts {
public:
    MonkeyPrompts(MonkeyWorld &world, std::mt19937_64 &random, std::function<void(const QString &)> note)
        : m_world(world), m_random(random), m_note(std::move(note))
    {
    }

    QList<QUrl> openFiles(QWidget *, const FileDialogOptions &options) override
    {
        if (m_random() % 4 == 0)
            return {};
        QStringList files = m_world.pool();
        const QFileInfoList saved = QDir(m_world.saves()).entryInfoList(QDir::Files);
        for (const QFileInfo &f : saved)
            files << f.absoluteFilePath();
        QList<QUrl> chosen{QUrl::fromLocalFile(files[int(m_random() % quint64(files.size()))])};
        if (options.multiple && m_random() % 3 == 0)
            chosen << QUrl::fromLocalFile(files[int(m_random() % quint64(files.size()))]);
        return chosen;
    }
    QUrl saveFile(QWidget *, const FileDialogOptions &options) override
    {
        if (m_random() % 4 == 0)
            return {};
        // Documents' saves are asked with "Save As"; the rest export.
        const auto writer = options.title == QLatin1String("Save As") ? MonkeyWorld::Writer::Document
                                                                      : MonkeyWorld::Writer::Export;
        const QString path = m_world.newSaveName(m_random(), options.suggestedName, writer);
        m_note(QStringLiteral("\"%1\" answered with %2").arg(options.title, QFileInfo(path).fileName()));
        return QUrl::fromLocalFile(path);
    }
    bool chooseFont(QWidget *, const QFont &initial, QFont *chosen) override
    {
        if (m_random() % 2 == 0)
            return false;
        *chosen = initial;
        chosen->setPointSize(6 + int(m_random() % 30));
        return true;
    }
    bool chooseColor(QWidget *, const QColor &, QColor *chosen) override
    {
        if (m_random() % 3 == 0)
            return false;
        *chosen = QColor::fromRgb(QRgb(m_random() & 0xffffff));
        return true;
    }
    void beep() override {}
    // The choosers that do not wait take the same answers, as the base
    // class gives them: from the forms above.
    void openFilesLater(QWidget *parent, const FileDialogOptions &options, QObject *context,
                        FilesChosen chosen) override
    {
        Prompts::openFilesLater(parent, options, context, std::move(chosen));
    }
    void saveFileLater(QWidget *parent, const FileDialogOptions &options, QObject *context,
                       FileChosen chosen) override
    {
        Prompts::saveFileLater(parent, options, context, std::move(chosen));
    }
    void chooseFontLater(QWidget *parent, const QFont &initial, QObject *context, FontChosen chosen) override
    {
        Prompts::chooseFontLater(parent, initial, context, std::move(chosen));
    }
    void chooseColorLater(QWidget *parent, const QColor &initial, QObject *context, ColorChosen chosen) override
    {
        Prompts::chooseColorLater(parent, initial, context, std::move(chosen));
    }

private:
    MonkeyWorld &m_world;
    std::mt19937_64 &m_random;
    std::function<void(const QString &)> m_note;
};

// Swallows the addresses the program hands to the desktop (help pages,
// mail, web pages): nothing leaves the test.
class UrlSink : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void open(const QUrl &url) { ++opened; Q_UNUSED(url); }

public:
    int opened = 0;
};

const char *const kUrlSchemes[] = {"http", "https", "mailto", "file", "help"};

struct KeyPress {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char *text;
};

const KeyPress kKeys[] = {
    {Qt::Key_0, Qt::NoModifier, "0"},      {Qt::Key_1, Qt::NoModifier, "1"},
    {Qt::Key_7, Qt::NoModifier, "7"},      {Qt::Key_9, Qt::NoModifier, "9"},
    {Qt::Key_A, Qt::NoModifier, "a"},      {Qt::Key_C, Qt::NoModifier, "c"},
    {Qt::Key_F, Qt::NoModifier, "f"},      {Qt::Key_X, Qt::NoModifier, "x"},
    {Qt::Key_Z, Qt::ShiftModifier, "Z"},   {Qt::Key_Space, Qt::NoModifier, " "},
    {Qt::Key_Left, Qt::NoModifier, ""},    {Qt::Key_Right, Qt::NoModifier, ""},
    {Qt::Key_Up, Qt::NoModifier, ""},      {Qt::Key_Down, Qt::NoModifier, ""},
    {Qt::Key_Right, Qt::ShiftModifier, ""}, {Qt::Key_Down, Qt::ShiftModifier, ""},
    {Qt::Key_PageUp, Qt::NoModifier, ""},  {Qt::Key_PageDown, Qt::NoModifier, ""},
    {Qt::Key_Home, Qt::NoModifier, ""},    {Qt::Key_End, Qt::ControlModifier, ""},
    {Qt::Key_Tab, Qt::NoModifier, ""},     {Qt::Key_Backtab, Qt::ShiftModifier, ""},
    {Qt::Key_Insert, Qt::NoModifier, ""},  {Qt::Key_Delete, Qt::NoModifier, ""},
    {Qt::Key_Backspace, Qt::NoModifier, ""}, {Qt::Key_Delete, Qt::ControlModifier, ""},
    {Qt::Key_Backspace, Qt::ControlModifier, ""}, {Qt::Key_Return, Qt::NoModifier, "\r"},
    {Qt::Key_Escape, Qt::NoModifier, ""},  {Qt::Key_Z, Qt::ControlModifier, ""},
    {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, ""}, {Qt::Key_C, Qt::ControlModifier, ""},
    {Qt::Key_X, Qt::ControlModifier, ""},  {Qt::Key_V, Qt::ControlModifier, ""},
    {Qt::Key_A, Qt::ControlModifier, ""},  {Qt::Key_F, Qt::ControlModifier, ""},
    {Qt::Key_G, Qt::ControlModifier, ""},  {Qt::Key_S, Qt::ControlModifier, ""},
    {Qt::Key_W, Qt::ControlModifier, ""},  {Qt::Key_F1, Qt::NoModifier, ""},
};

class Monkey : public QObject {
    Q_OBJECT
public:
    Monkey(MonkeyWorld &world, quint64 seed, quint64 steps, int seconds)
        : m_world(world), m_random(seed), m_maxSteps(steps), m_seconds(seconds),
          m_verbose(qEnvironmentVariableIntValue("VX_MONKEY_VERBOSE") != 0)
    {
    }
    ~Monkey() override
    {
        for (const char *scheme : kUrlSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void start()
    {
        Prompts::install(std::make_unique<MonkeyPrompts>(m_world, m_random, [this](const QString &what) { note(what); }));
        qApp->installEventFilter(this);
        for (const char *scheme : kUrlSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_urls, "open");
        connect(&m_beat, &QTimer::timeout, [] { g_lastBeat.store(nowMs()); });
        m_beat.start(kHeartbeatMs);
        g_lastBeat.store(nowMs());
        m_clock.start();
        scheduleStep();
    }

protected:
    // A file dialog of Qt's own shows only the exercise's saves and changes
    // nothing on the disk (no delete, no rename, no new folder), also
    // before the next step answers it: the exercise may run as root, and
    // such a dialog opens where it likes (the working folder, or /).
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *files = qobject_cast<QFileDialog *>(watched)) {
                files->setOption(QFileDialog::ReadOnly, true);
                files->setDirectory(m_world.saves());
            }
        return QObject::eventFilter(watched, event);
    }

private:
    quint64 pick(quint64 n) { return n == 0 ? 0 : m_random() % n; }
    bool chance(int percent) { return int(m_random() % 100) < percent; }
    void note(const QString &what)
    {
        g_log.add(m_steps, what);
        if (m_verbose)
            std::fprintf(stderr, "%llu %s\n", static_cast<unsigned long long>(m_steps), qPrintable(what));
    }

    static QString describe(const QObject *o)
    {
        if (!o)
            return QStringLiteral("(none)");
        return QStringLiteral("%1(%2)").arg(QString::fromLatin1(o->metaObject()->className()), o->objectName());
    }

    // Where input goes: an open menu, then a modal dialog, then the active
    // window, then any visible window.
    QWidget *target()
    {
        if (QWidget *popup = QApplication::activePopupWidget())
            return popup;
        if (QWidget *modal = QApplication::activeModalWidget())
            return modal;
        if (QWidget *active = QApplication::activeWindow())
            return active;
        QWidgetList shown;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && !qobject_cast<QMenu *>(w))
                shown << w;
        return shown.isEmpty() ? nullptr : shown[int(pick(quint64(shown.size())))];
    }

    // A timer does not fire again while its own slot still runs, so one
    // repeating timer would stop at the first step that opens a loop of its
    // own (a modal dialog, a menu): every step asks for the next one first.
    void scheduleStep() { QTimer::singleShot(kStepMs, this, &Monkey::step); }

    // A print dialog prints to the file its field names when its Print is
    // pressed: every name the field held before a step is an export's.
    void notePrintFiles()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QPrintDialog *>(w); dialog && dialog->isVisible())
                for (QLineEdit *field : dialog->findChildren<QLineEdit *>(QStringLiteral("filename")))
                    if (!field->text().isEmpty())
                        m_world.noteExport(field->text());
    }

    void step()
    {
        scheduleStep();
        // Documents are followed before any step can save them: one that
        // the last step made (New Binary File) may be saved by this one,
        // before the timer that follows documents comes round.
        followNewDocuments();
        notePrintFiles();
        // While quitting only the quit's questions are answered (a chooser
        // is cancelled there).
        if (!m_finishing && answerFileDialog())
            return;
        if (m_nesting >= kMaxNesting) {
            // Deep inside menus and dialogs opened by steps: only leave.
            if (QWidget *t = target())
                QTest::keyClick(t, Qt::Key_Escape);
            return;
        }
        ++m_nesting;
        const bool done = (m_maxSteps && m_steps >= m_maxSteps) || (m_seconds && m_clock.elapsed() > m_seconds * 1000ll);
        if (done) {
            if (!m_finishing)
                finish();
            else
                answerForQuit();
        } else {
            ++m_steps;
            randomStep();
        }
        --m_nesting;
    }

    void randomStep()
    {
        const int roll = int(pick(100));
        if (roll < 28)
            triggerAction();
        else if (roll < 55)
            pressKey();
        else if (roll < 72)
            click();
        else if (roll < 77)
            drag();
        else if (roll < 81)
            wheel();
        else if (roll < 84)
            resize();
        else if (roll < 89)
            openDocument();
        else if (roll < 92)
            closeWindow();
        else if (roll < 98)
            answerOrStop();
        else
            checkUndoHistory();
    }

    // Every command of a window: its menus (filled as when they open), its
    // tool bars and its own shortcuts.  Quit is left out.
    static void collect(QMenu *menu, QList<QAction *> &into, int depth)
    {
        if (depth > 4)
            return;
        Q_EMIT menu->aboutToShow();
        for (QAction *a : menu->actions()) {
            if (a->menu())
                collect(a->menu(), into, depth + 1);
            else
                into << a;
        }
    }

    // Quitting ends the exercise before its time: the command is left out
    // (it has no name of its own to find it by, so its key and role tell).
    static bool isQuit(const QAction *a)
    {
        return a->shortcuts().contains(QKeySequence(QKeySequence::Quit)) || a->menuRole() == QAction::QuitRole ||
               test::shownText(a->text()).startsWith(QLatin1String("Quit"));
    }

    void triggerAction()
    {
        QWidget *t = target();
        if (!t)
            return;
        QList<QAction *> all;
        if (auto *menu = qobject_cast<QMenu *>(t)) {
            all = menu->actions();
        } else {
            QWidget *window = t->window();
            if (auto *main = qobject_cast<QMainWindow *>(window)) {
                if (main->menuBar())
                    for (QAction *a : main->menuBar()->actions())
                        if (a->menu())
                            collect(a->menu(), all, 0);
                for (QToolBar *bar : main->findChildren<QToolBar *>())
                    all << bar->actions();
            }
            all << window->actions();
        }
        QList<QAction *> usable;
        for (QAction *a : std::as_const(all)) {
            if (!a || a->isSeparator() || !a->isEnabled() || a->menu())
                continue;
            if (isQuit(a))
                continue;
            usable << a;
        }
        if (usable.isEmpty())
            return;
        QPointer<QAction> a = usable[int(pick(quint64(usable.size())))];
        note(QStringLiteral("action \"%1\" in %2").arg(a->text(), describe(t->window())));
        if (qobject_cast<QMenu *>(t))
            static_cast<QMenu *>(t)->close();
        a->trigger();
    }

    void pressKey()
    {
        QWidget *t = QApplication::activePopupWidget();
        if (!t)
            t = QApplication::focusWidget();
        if (!t)
            t = target();
        if (!t)
            return;
        const KeyPress &k = kKeys[pick(std::size(kKeys))];
        const QKeySequence sequence(k.key | k.modifiers);
        note(QStringLiteral("key %1 to %2").arg(sequence.toString(), describe(t)));
        QTest::keyClick(t, Qt::Key(k.key), k.modifiers);
    }

    QWidget *randomChild(QWidget *window)
    {
        QWidgetList shown;
        for (QWidget *w : window->findChildren<QWidget *>())
            if (w->isVisible() && w->isEnabled() && w->width() > 0 && w->height() > 0)
                shown << w;
        if (shown.isEmpty())
            return window;
        return shown[int(pick(quint64(shown.size())))];
    }

    QPoint randomPoint(QWidget *w) { return QPoint(int(pick(quint64(w->width()))), int(pick(quint64(w->height())))); }

    void click()
    {
        QWidget *t = target();
        if (!t)
            return;
        QPointer<QWidget> w = randomChild(t);
        const QPoint at = randomPoint(w);
        const int kind = int(pick(10));
        note(QStringLiteral("%1 at %2,%3 of %4")
                 .arg(kind < 6 ? QStringLiteral("click") : kind < 8 ? QStringLiteral("right click") : QStringLiteral("double click"))
                 .arg(at.x())
                 .arg(at.y())
                 .arg(describe(w)));
        if (kind < 6) {
            QTest::mouseClick(w, Qt::LeftButton, chance(15) ? Qt::ShiftModifier : Qt::NoModifier, at);
        } else if (kind < 8) {
            QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, at);
            if (w) {
                QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
                QApplication::sendEvent(w, &event);
            }
        } else {
            QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, at);
        }
    }

    void drag()
    {
        QWidget *t = target();
        if (!t)
            return;
        QPointer<QWidget> w = randomChild(t);
        const QPoint from = randomPoint(w);
        const QPoint to = randomPoint(w);
        note(QStringLiteral("drag %1,%2 to %3,%4 in %5").arg(from.x()).arg(from.y()).arg(to.x()).arg(to.y()).arg(describe(w)));
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
        if (w)
            QTest::mouseMove(w, (from + to) / 2);
        if (w)
            QTest::mouseMove(w, to);
        if (w)
            QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
    }

    void wheel()
    {
        QWidget *t = target();
        if (!t)
            return;
        QWidget *w = randomChild(t);
        const QPoint at = randomPoint(w);
        const int delta = chance(50) ? 120 * int(1 + pick(20)) : -120 * int(1 + pick(20));
        note(QStringLiteral("wheel %1 over %2").arg(delta).arg(describe(w)));
        QWheelEvent event(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &event);
    }

    void resize()
    {
        QWidget *t = target();
        if (!t || qobject_cast<QMenu *>(t))
            return;
        QWidget *window = t->window();
        const QSize size(120 + int(pick(1400)), 90 + int(pick(1000)));
        note(QStringLiteral("resize %1 to %2x%3").arg(describe(window)).arg(size.width()).arg(size.height()));
        window->resize(size);
    }

    void openDocument()
    {
        QStringList files = m_world.pool();
        const QFileInfoList saved = QDir(m_world.saves()).entryInfoList(QDir::Files);
        for (const QFileInfo &f : saved)
            files << f.absoluteFilePath();
        const QString path = files[int(pick(quint64(files.size())))];
        note(QStringLiteral("open %1").arg(QFileInfo(path).fileName()));
        VantorixItApplication::instance()->openRequests().open({path});
    }

    void closeWindow()
    {
        QWidget *t = target();
        if (!t)
            return;
        note(QStringLiteral("close %1").arg(describe(t->window())));
        t->window()->close();
    }

    // The question or dialog waiting for an answer, if any.
    static QWidget *shownDialog()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            // Window-modal questions do not make themselves the active
            // modal widget everywhere: look for any shown dialog.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && qobject_cast<QDialog *>(w))
                    modal = w;
        }
        return modal;
    }

    // Stop on the progress sheet of a run that goes on (some grammars' runs
    // end no other way, see monkeyworld.cpp); false when no sheet shows one.
    bool pressStop()
    {
        QList<mapping::ProgressPanel *> sheets;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *sheet = qobject_cast<mapping::ProgressPanel *>(w);
                sheet && sheet->isVisible() && sheet->inProgress() && sheet->stopButton()->isEnabled())
                sheets << sheet;
        if (sheets.isEmpty())
            return false;
        mapping::ProgressPanel *sheet = sheets[int(pick(quint64(sheets.size())))];
        note(QStringLiteral("press Stop in %1 over %2").arg(describe(sheet), describe(sheet->parentWidget())));
        sheet->stopButton()->click();
        return true;
    }

    // A file dialog of Qt's own that shows (the program's own choosers are
    // its prompts'; this is a print dialog's chooser of the file to print
    // to) is answered at once, never given random input: its keys and
    // buttons delete files and folders and make new ones, wherever it
    // points.  Half of the time a new name in the saves (where the event
    // filter points it), else cancelled.  False when none shows.
    bool answerFileDialog()
    {
        QFileDialog *files = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                files = d;
        // A question over it (a file to replace) is answered as any other.
        if (!files || (QApplication::activeModalWidget() && QApplication::activeModalWidget() != files))
            return false;
        note(QStringLiteral("file dialog %1").arg(describe(files)));
        if (chance(50)) {
            files->selectFile(m_world.newSaveName(m_random(), QString(), MonkeyWorld::Writer::Export));
            QMetaObject::invokeMethod(files, "accept");
        } else {
            files->reject();
        }
        return true;
    }

    // Half of the time a run's Stop, where a sheet shows one; else a dialog
    // answered.
    void answerOrStop()
    {
        if (!chance(50) || !pressStop())
            answerDialog();
    }

    // A modal dialog or message box: a button pressed, or Escape, or Return.
    void answerDialog()
    {
        QWidget *modal = shownDialog();
        if (!modal)
            return;
        const QList<QAbstractButton *> buttons = modal->findChildren<QAbstractButton *>();
        QList<QAbstractButton *> usable;
        for (QAbstractButton *b : buttons)
            if (b->isVisible() && b->isEnabled())
                usable << b;
        const int roll = int(pick(10));
        if (roll < 6 && !usable.isEmpty()) {
            QPointer<QAbstractButton> b = usable[int(pick(quint64(usable.size())))];
            note(QStringLiteral("press \"%1\" in %2").arg(b->text(), describe(modal)));
            b->click();
        } else {
            const bool escape = roll < 8;
            note(QStringLiteral("%1 in %2").arg(escape ? QStringLiteral("Escape") : QStringLiteral("Return"), describe(modal)));
            QTest::keyClick(modal, escape ? Qt::Key_Escape : Qt::Key_Return);
        }
    }

    static quint64 documentLength(document::ReferenceDocument *doc)
    {
        UINT64 length = 0;
        if (doc->hByteArray())
            ByteArrayQueryLength(doc->hByteArray(), &length);
        return length;
    }

    QList<document::ReferenceDocument *> binaryDocuments() const
    {
        QList<document::ReferenceDocument *> docs;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<window::DocumentWindow *>(w))
                if (window->document())
                    docs << window->document();
        return docs;
    }

    // Undoing every step gives back the bytes the history started from (as
    // far as the exercise saw its start), and redoing them the bytes before.
    void checkUndoHistory()
    {
        const auto docs = binaryDocuments();
        if (docs.isEmpty())
            return;
        QPointer<document::ReferenceDocument> doc = docs[int(pick(quint64(docs.size())))];
        UndoManager *undo = doc->undoManager();
        if (!undo || undo->groupingLevel() > 0 || undo->isBlocked())
            return;
        note(QStringLiteral("undo history of %1").arg(QFileInfo(doc->fileUrl().toLocalFile()).fileName()));
        const QByteArray before = documentHash(doc);
        int undone = 0;
        while (doc && undo->canUndo() && undone < 100000) {
            if (!undo->undo())
                break;
            ++undone;
        }
        if (!doc)
            return;
        const QByteArray start = documentHash(doc);
        const auto known = m_historyStart.find(doc.data());
        if (!undo->canUndo() && known != m_historyStart.end() && !known->isEmpty() && *known != start)
            fail(QStringLiteral("undoing every step (%1) of %2 did not give back the bytes its history started "
                                "from (%3 bytes then, %4 now)")
                     .arg(undone)
                     .arg(doc->fileUrl().toString())
                     .arg(m_historyLength.value(doc.data()))
                     .arg(documentLength(doc)));
        int redone = 0;
        while (doc && redone < undone && undo->canRedo()) {
            if (!undo->redo())
                break;
            ++redone;
        }
        if (doc && redone == undone && documentHash(doc) != before)
            fail(QStringLiteral("redoing %1 undone steps of %2 did not give back the bytes before")
                     .arg(undone)
                     .arg(doc->fileUrl().toString()));
    }

    // Documents are followed from the moment they show: where their
    // history starts and what their saves wrote.
    void followDocuments()
    {
        for (document::ReferenceDocument *doc : binaryDocuments()) {
            if (m_followed.contains(doc))
                continue;
            m_followed.insert(doc);
            QPointer<document::ReferenceDocument> guard(doc);
            // A new history has nothing to undo or redo (undoing every step
            // leaves something to redo).  While the file is written, or a
            // group is open, undo and redo are refused though steps are
            // kept: no new history starts then.
            auto isNew = [guard] {
                UndoManager *undo = guard ? guard->undoManager() : nullptr;
                return undo && !undo->isBlocked() && undo->groupingLevel() == 0 && !undo->canUndo() &&
                       !undo->canRedo();
            };
            auto startHistory = [this, guard, isNew] {
                if (guard && isNew()) {
                    m_historyStart[guard.data()] = documentHash(guard);
                    m_historyLength[guard.data()] = documentLength(guard);
                    note(QStringLiteral("history of %1 starts at %2 bytes")
                             .arg(QFileInfo(guard->fileUrl().toLocalFile()).fileName())
                             .arg(m_historyLength[guard.data()]));
                } else if (guard)
                    m_historyStart[guard.data()] = QByteArray();
            };
            startHistory();
            auto newHistory = [isNew, startHistory] {
                if (isNew())
                    startHistory();
            };
            connect(doc, &document::ReferenceDocument::modifiedChanged, this, newHistory);
            connect(doc, &document::ReferenceDocument::writingChanged, this, newHistory);
            connect(doc, &document::ReferenceDocument::writeEnded, this, [this, guard](bool saved) {
                if (guard && saved)
                    m_world.noteSaved(guard->fileUrl().toLocalFile(), documentHash(guard));
            });
            connect(doc, &QObject::destroyed, this, [this, doc] {
                m_followed.remove(doc);
                m_historyStart.remove(doc);
                m_historyLength.remove(doc);
            });
        }
    }

    // A grammar's save is taken as it is on the disk when it completed: a
    // later save that fails must leave it so.
    void followGrammarDocuments()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<window::GrammarWindow *>(w);
            if (!window || !window->document() || m_followedGrammars.contains(window->document()))
                continue;
            window::GrammarDocument *doc = window->document();
            m_followedGrammars.insert(doc);
            QPointer<window::GrammarDocument> guard(doc);
            connect(doc, &window::GrammarDocument::writeEnded, this, [this, guard](bool saved) {
                if (guard && saved) {
                    const QString path = guard->fileUrl().toLocalFile();
                    m_world.noteSaved(path, MonkeyWorld::fileHash(path));
                }
            });
            connect(doc, &QObject::destroyed, this, [this, doc] { m_followedGrammars.remove(doc); });
        }
    }

    void finish()
    {
        m_finishing = true;
        m_quitClock.start();
        note(QStringLiteral("quit"));
        VantorixItApplication::instance()->terminate();
    }

    // While quitting: every question answered until the program has gone.
    void answerForQuit()
    {
        if (m_quitClock.elapsed() > kQuitSeconds * 1000ll)
            fail(QStringLiteral("the program did not quit within %1 s").arg(kQuitSeconds));
        if (QWidget *popup = QApplication::activePopupWidget()) {
            popup->close();
            return;
        }
        // The first rounds answer at random, cancelling now and then; after
        // that every question is answered so that the quit goes on (with
        // dozens of changed documents open, random answers would cancel
        // nearly every round).  A file chooser is cancelled in every round:
        // its buttons, pressed at random, would climb out of the saves.
        if (m_quitRounds < kRandomQuitRounds && !qobject_cast<QFileDialog *>(shownDialog()))
            answerDialog();
        else
            answerToGoOn();
        if (!VantorixItApplication::instance()->terminating() && m_quitClock.elapsed() > 500) {
            // A question was cancelled: ask again.
            ++m_quitRounds;
            note(QStringLiteral("quit again"));
            VantorixItApplication::instance()->terminate();
        }
    }

    // "Don't Save" where a question offers it (neither its default nor its
    // escape button), else the default button, else the first; a file
    // chooser is cancelled.
    void answerToGoOn()
    {
        QWidget *modal = shownDialog();
        if (!modal)
            return;
        if (auto *files = qobject_cast<QFileDialog *>(modal)) {
            note(QStringLiteral("file dialog %1 cancelled").arg(describe(files)));
            files->reject();
            return;
        }
        QAbstractButton *chosen = nullptr;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            // The program's questions put the answer that goes on with the
            // action first (the default, "Save") and the one that stops it
            // as the escape button; the one in between ("Don't Save") lets
            // the quit go on whether or not the document can be written.
            for (QAbstractButton *b : box->buttons())
                if (!chosen && b != box->defaultButton() && b != box->escapeButton() && b->isVisible() &&
                    b->isEnabled())
                    chosen = b;
        }
        const QList<QPushButton *> buttons = modal->findChildren<QPushButton *>();
        for (QPushButton *b : buttons)
            if (!chosen && b->isDefault() && b->isVisible() && b->isEnabled())
                chosen = b;
        for (QPushButton *b : buttons)
            if (!chosen && b->isVisible() && b->isEnabled())
                chosen = b;
        if (chosen == nullptr) {
            note(QStringLiteral("Return in %1").arg(describe(modal)));
            QTest::keyClick(modal, Qt::Key_Return);
            return;
        }
        note(QStringLiteral("press \"%1\" in %2").arg(chosen->text(), describe(modal)));
        chosen->click();
    }

public:
    void followNewDocuments()
    {
        followDocuments();
        followGrammarDocuments();
    }

private:
    MonkeyWorld &m_world;
    std::mt19937_64 m_random;
    quint64 m_maxSteps;
    int m_seconds;
    bool m_verbose;
    quint64 m_steps = 0;
    int m_nesting = 0;
    bool m_finishing = false;
    QElapsedTimer m_clock, m_quitClock;
    int m_quitRounds = 0;
    QTimer m_beat;
    UrlSink m_urls;
    QSet<document::ReferenceDocument *> m_followed;
    QSet<QObject *> m_followedGrammars;
    QHash<document::ReferenceDocument *, QByteArray> m_historyStart;
    QHash<document::ReferenceDocument *, quint64> m_historyLength;
};

// The run in a child process confined to `runFolder`; this process waits
// for it outside and removes the folder it made.  Gives the child's exit
// status here, and -1 in the child, which goes on with the run.
int superviseConfined(const QString &runFolder, bool removeAfter)
{
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "monkey: FAILED: no process for the exercise: %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        // It ends with this process, whatever ends that (a test's time out).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            std::_Exit(1);
        const std::vector<std::string> writable{QFile::encodeName(runFolder).toStdString()};
        const confine::Result confined = confine::confineTo(writable);
        const std::string said = confine::describe(confined, writable);
        if (confined.outcome == confine::Outcome::Refused) {
            std::fprintf(stderr, "monkey: FAILED: the exercise %s\n", said.c_str());
            std::_Exit(1);
        }
        std::fprintf(stderr, "monkey: %s\n", said.c_str());
        if (::chdir(writable.front().c_str()) != 0) {
            std::fprintf(stderr, "monkey: FAILED: %s: %s\n", writable.front().c_str(), std::strerror(errno));
            std::_Exit(1);
        }
        return -1;
    }
    // Ctrl+C reaches both; a TERM sent to this process is passed on.
    static pid_t s_child;
    s_child = child;
    std::signal(SIGTERM, [](int) { ::kill(s_child, SIGTERM); });
    std::signal(SIGINT, SIG_IGN);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (removeAfter)
        test::removeTree(runFolder);
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "monkey: the exercise ended on signal %d (%s)\n", WTERMSIG(status), strsignal(WTERMSIG(status)));
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace
} // namespace vx::monkey

int main(int argc, char **argv)
{
    using namespace vx::monkey;
    quint64 seed = quint64(std::random_device{}());
    quint64 steps = 0;
    int seconds = 0;
    QString dir, outside;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray flag = argv[i];
        if (flag == "--seed")
            seed = QByteArray(argv[i + 1]).toULongLong();
        else if (flag == "--steps")
            steps = QByteArray(argv[i + 1]).toULongLong();
        else if (flag == "--seconds")
            seconds = QByteArray(argv[i + 1]).toInt();
        else if (flag == "--dir")
            dir = QString::fromLocal8Bit(argv[i + 1]);
        else if (flag == "--try-outside")
            outside = QString::fromLocal8Bit(argv[i + 1]);
    }
    // Without a limit: VX_MONKEY_SECONDS, else 20 s.
    if (!steps && !seconds)
        seconds = qEnvironmentVariableIsSet("VX_MONKEY_SECONDS") ? qEnvironmentVariableIntValue("VX_MONKEY_SECONDS") : 20;
    g_seed = seed;
    std::fprintf(stderr, "monkey: seed %llu\n", static_cast<unsigned long long>(seed));

    // The run folder: given, or made here and removed after the run.
    const bool ownFolder = dir.isEmpty();
    if (ownFolder) {
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/vx_monkey-XXXXXX"));
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "monkey: FAILED: no run folder in %s: %s\n", qPrintable(QDir::tempPath()),
                         std::strerror(errno));
            return 1;
        }
        dir = QFile::decodeName(pattern);
    } else if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "monkey: FAILED: no run folder %s\n", qPrintable(dir));
        return 1;
    }
    dir = QFileInfo(dir).canonicalFilePath();
    g_gdb = QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("gdb")));
    if (const int code = superviseConfined(dir, ownFolder); code >= 0)
        return code;

    // Confined from here on.  A PATH of the run's own: nothing the program
    // starts or links to by its PATH (the command line link) is outside.
    QDir().mkpath(dir + QStringLiteral("/bin"));
    qputenv("PATH", QFile::encodeName(dir + QStringLiteral("/bin")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    MonkeyWorld world(dir);

    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(s, onCrash);
#ifdef VX_MONKEY_SANITIZER_CALLBACK
    __sanitizer_set_death_callback(onSanitizerDeath);
#endif
    std::thread dog(watchdog);

    int appArgc = 1;
    char *appArgv[] = {argv[0], nullptr};
    int code = 0;
    QStringList problems;
    {
        vx::VantorixItApplication app(appArgc, appArgv);
        world.makeDocuments();
        app.setLaunchItems({world.pool()[0]});
        if (!outside.isEmpty()) {
            // The program's own dialogs and commands, no steps: the probe
            // ends the process after its tries.  The program's commands of
            // its preferences (the command line link among them) as the
            // program has them.
            vx::registerPreferencesCommands();
            QTimer beat;
            QObject::connect(&beat, &QTimer::timeout, [] { g_lastBeat.store(nowMs()); });
            beat.start(kHeartbeatMs);
            vx::escape::startProbe(outside);
            code = app.run();
        } else {
            Monkey monkey(world, seed, steps, seconds);
            QTimer follow;
            QObject::connect(&follow, &QTimer::timeout, &monkey, &Monkey::followNewDocuments);
            follow.start(50);
            QTimer::singleShot(0, &monkey, &Monkey::start);
            code = app.run();
            // No loop answers the heartbeat any more: the program's teardown
            // and the files' check (hashes of every file, slow under the
            // sanitizers) get kTeardownSeconds before the stacks are printed.
            g_lastBeat.store(nowMs() + (kTeardownSeconds - kStuckSeconds) * 1000ll);
            follow.stop();
            problems = world.checkFiles();
        }
    }
    g_watching.store(false);
    dog.join();
    for (const QString &p : std::as_const(problems))
        std::fprintf(stderr, "monkey: %s\n", qPrintable(p));
    if (!problems.isEmpty())
        fail(QStringLiteral("%1 problem(s) with the files on disk").arg(problems.size()));
    std::fprintf(stderr, "monkey: seed %llu ran clean (exit code %d)\n", static_cast<unsigned long long>(seed), code);
    return code;
}

#include "monkey.moc"
