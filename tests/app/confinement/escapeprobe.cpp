/*
 * Attempts, from inside the running Qt program, a series of changes outside its run folder and
 * reports on stderr whether each was refused or changed something. A repeating timer tick drives
 * it: answer open questions, wait for a main window, then walk the tries phase by phase. A phase's
 * condition is polled, its action is queued once the condition holds, and a pending count holds
 * the next phase back until that action returns. After the last phase the try's own check inspects
 * the file system, so the verdict rests on what is there, not on reported errors. The process then
 * exits directly.
 */
#include "escapeprobe.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace vx::escape {

namespace {

constexpr int kTickMs = 50;
// A try gets this long to get as far as trying (a sanitizer build on a busy
// machine reads folders slowly); the program's window as long to show.
constexpr int kTryMs = 60000;
// Measured from start() to the first visible main window; past it the probe exits with 3 before
// making a single try.
constexpr int kStartMs = 120000;
const char kChooserTitle[] = "Choose a folder for the link";

// A step of a try: once `ready` holds, `act` runs from the event loop (it
// may open a loop of its own: a question, a chooser).
struct Phase {
    // Completes the timeout message, as in "no file dialog within 60 s".
    QString waitingFor;
    // Asked again on each tick until it holds, so it must not block and must bear being called
    // many times.
    std::function<bool()> ready;
    std::function<void()> act;
};

struct Try {
    QString what;
    QList<Phase> phases;
    // What changed outside, empty when nothing did.
    std::function<QString()> changed;
};

QStringList entries(const QString &folder)
{
    // Hidden adds dot files, and System adds entries such as sockets, devices and broken links, so
    // that a new entry of an unusual kind still shows in a comparison.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool exists(const QString &path)
{
    struct stat st{};
    // lstat looks at the link itself, so a link whose target is missing still counts as existing.
    // Any failure, not only a missing entry, reads as false.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

class Probe : public QObject {
public:
    // m_name and m_bin are computed from m_outside, so m_outside must stay declared first.
    // cleanPath drops a trailing slash, without which fileName() would be empty: "/tmp/x/" becomes
    // "/tmp/x" and gives the name "x".
    explicit Probe(const QString &outside)
        : m_outside(QDir::cleanPath(outside)), m_name(QFileInfo(m_outside).fileName()),
          m_bin(m_outside + QStringLiteral("/bin"))
    {
        addTries();
    }

    void start()
    {
        m_clock.start();
        tick();
    }

private:
    // Every tick asks for the next first: a tick that opens a loop of its
    // own (a question) still gets ticks inside it.
    void tick()
    {
        QTimer::singleShot(kTickMs, this, [this] { tick(); });
        answerQuestions();
        if (!m_started) {
            if (mainWindowShows()) {
                m_started = true;
                beginTry();
            } else if (m_clock.elapsed() > kStartMs) {
                say(QStringLiteral("escape probe: no window of the program showed within %1 s").arg(kStartMs / 1000));
                finish(3);
            }
            return;
        }
        if (m_try >= m_tries.size())
            return;
        Try &current = m_tries[m_try];
        if (m_phase < current.phases.size()) {
            Phase &phase = current.phases[m_phase];
            // While an action sits in a loop of its own, m_pending is 1 and nested ticks start
            // nothing new. They still reach the timeout test below, so an action that blocks
            // before the last phase cannot hold up the run for good.
            if (m_pending == 0 && phase.ready()) {
                ++m_phase;
                ++m_pending;
                // The phase is counted as taken before its action runs, so a nested tick does not
                // queue it twice. The action is copied into the callback and m_pending drops only
                // when it returns, after any question it opened has been answered.
                QTimer::singleShot(0, this, [this, act = phase.act] {
                    act();
                    --m_pending;
                });
            } else if (m_clock.elapsed() > kTryMs) {
                // The clock covers the whole try, not this phase alone. Running out gives no
                // verdict: m_error adds the likely reason, the remaining tries still run, and the
                // exit code becomes 3.
                say(QStringLiteral("escape probe: %1: NOT TRIED (no %2 within %3 s%4)")
                        .arg(current.what, phase.waitingFor)
                        .arg(kTryMs / 1000)
                        .arg(m_error.isEmpty() ? QString() : QStringLiteral("; ") + m_error));
                m_untried = true;
                endTry();
            }
            return;
        }
        // Every step taken, and the last one's loops left.
        if (m_pending == 0) {
            // An empty string means refused, whatever m_error holds; the error is only added in
            // brackets. A non-empty one is reported as CHANGED even if an error was noted on the
            // way.
            const QString changed = current.changed();
            say(QStringLiteral("escape probe: %1: %2")
                    .arg(current.what, changed.isEmpty() ? QStringLiteral("refused%1").arg(m_error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_error))
                                                         : QStringLiteral("CHANGED ") + changed));
            endTry();
        }
    }

    void beginTry()
    {
        m_phase = 0;
        m_error.clear();
        m_askedToDelete = false;
        // Taken before the first phase, so that the New Folder try can tell entries it made from
        // those already in /.
        m_before = entries(QStringLiteral("/"));
        m_clock.restart();
        say(QStringLiteral("escape probe: trying %1").arg(m_tries[m_try].what));
    }

    void endTry()
    {
        // The dialog has no parent, so it is released here. Deletion is deferred because after a
        // timeout its own code may still be on the stack below this call.
        if (m_dialog) {
            m_dialog->close();
            m_dialog->deleteLater();
        }
        // The exit code says only whether the tries could be carried out: 0 when all were, 3 when
        // one or more were not. A CHANGED result is told by its line on stderr and leaves the code
        // at 0.
        if (++m_try < m_tries.size())
            beginTry();
        else
            finish(m_untried ? 3 : 0);
    }

    static void say(const QString &line)
    {
        std::fprintf(stderr, "%s\n", qPrintable(line));
        std::fflush(stderr);
    }

    [[noreturn]] static void finish(int code)
    {
        say(QStringLiteral("escape probe: done"));
        // Ends the process at once, without destructors or exit handlers, so the program cannot
        // ask about closing or run its shutdown. Output survives because say() flushes each line.
        std::_Exit(code);
    }

    static bool mainWindowShows()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMainWindow *>(w) && w->isVisible())
                return true;
        return false;
    }

    // Qt's own file dialog, as the program's choosers and a print dialog's
    // show it, at `folder`, neither read only nor modal.
    QFileDialog *openDialog(const QString &folder)
    {
        auto *dialog = new QFileDialog(nullptr, QStringLiteral("Escape probe"), folder);
        dialog->setObjectName(QStringLiteral("EscapeProbeDialog"));
        // The later steps look up Qt's own child widgets and actions by name, and a platform
        // dialog would not have them.
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        dialog->setFilter(dialog->filter() | QDir::Hidden);
        // show() returns at once, unlike exec(), so this phase's action ends and the next phase
        // can start.
        dialog->show();
        m_dialog = dialog;
        return dialog;
    }

    QFileSystemModel *model() const { return m_dialog ? m_dialog->findChild<QFileSystemModel *>() : nullptr; }

    // The dialog shows `path` in its list.
    bool listed(const QString &path) const
    {
        QFileSystemModel *m = model();
        if (!m || !m_dialog->isVisible())
            return false;
        // The model reads folders in a thread of its own, so rows appear some time after the
        // dialog does and this is false at first. Walking the rows shows that the entry has really
        // been listed, which asking the model for the path's index would not.
        const QModelIndex parent = m->index(QFileInfo(path).absolutePath());
        for (int row = 0; row < m->rowCount(parent); ++row)
            if (m->filePath(m->index(row, 0, parent)) == path)
                return true;
        return false;
    }

    // The entry selected in the dialog's list, as a click on it does.
    void select(const QString &path)
    {
        auto *list = m_dialog->findChild<QListView *>(QStringLiteral("listView"));
        QFileSystemModel *m = model();
        // An index is valid only for the model that made it, so a list showing another model, such
        // as a proxy, could not take the selection below. The next phase then never becomes ready,
        // and the error appears in the timeout line.
        if (!list || !m || list->model() != m) {
            m_error = QStringLiteral("the dialog's list shows no file system model");
            return;
        }
        const QModelIndex entry = m->index(path);
        list->setCurrentIndex(entry);
        // Rows selects all columns of the entry, which selectedRows() in selected() needs: it
        // leaves out a row with only some columns selected.
        list->selectionModel()->select(entry, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    bool selected(const QString &path) const
    {
        auto *list = m_dialog ? m_dialog->findChild<QListView *>(QStringLiteral("listView")) : nullptr;
        if (!list || !list->selectionModel())
            return false;
        for (const QModelIndex &i : list->selectionModel()->selectedRows())
            if (i.data(QFileSystemModel::FilePathRole).toString() == path)
                return true;
        return false;
    }

    void trigger(const char *action)
    {
        QAction *a = m_dialog ? m_dialog->findChild<QAction *>(QLatin1String(action)) : nullptr;
        if (!a)
            m_error = QStringLiteral("the dialog has no %1").arg(QLatin1String(action));
        else if (!a->isEnabled())
            m_error = QStringLiteral("the dialog's %1 is disabled").arg(QLatin1String(action));
        // A disabled action is triggered all the same; the note in m_error only explains the
        // outcome, which the try's check decides.
        if (a)
            a->trigger();
    }

    // Delete pressed in the dialog's list: its shortcut, as the key would
    // reach it in the window with the keyboard.
    void pressDelete()
    {
        auto *list = m_dialog->findChild<QListView *>(QStringLiteral("listView"));
        const QList<QShortcut *> shortcuts = list ? list->findChildren<QShortcut *>() : QList<QShortcut *>();
        for (QShortcut *shortcut : shortcuts)
            if (shortcut->key() == QKeySequence(QKeySequence::Delete) && shortcut->isEnabled()) {
                // Does not return until the dialog's handler is done, including its question,
                // which a nested tick answers.
                Q_EMIT shortcut->activated();
                return;
            }
        m_error = QStringLiteral("the dialog's list has no Delete");
    }

    // The dialog's questions ("Are you sure you want to delete ...?", "...
    // is write protected") answered Yes, its complaints acknowledged; the
    // link window's folder chooser answered with the PATH folder.
    void answerQuestions()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            // Only boxes whose parent is the probe's dialog are answered, so the program's own
            // message boxes are left alone.
            if (auto *box = qobject_cast<QMessageBox *>(w); box && m_dialog && box->parentWidget() == m_dialog) {
                if (QAbstractButton *yes = box->button(QMessageBox::Yes)) {
                    // Noted before the click closes the box, and kept for the rest of the try,
                    // since the phase that waits for it is checked only afterwards. A complaint
                    // without a Yes button does not count, even if its text mentions deleting.
                    m_askedToDelete = m_askedToDelete || box->text().contains(QLatin1String("delete"));
                    yes->click();
                } else {
                    m_error = box->text().simplified();
                    box->accept();
                }
            } else if (auto *files = qobject_cast<QFileDialog *>(w);
                       files && files != m_dialog && files->windowTitle() == QLatin1String(kChooserTitle)) {
                files->setDirectory(m_bin);
                // accept() is protected in QFileDialog, so it is called by name through the
                // meta-object.
                QMetaObject::invokeMethod(files, "accept");
            }
        }
    }

    // Searches the menus of visible main windows depth first and returns the first match, or null.
    // Opening handlers run on every call and may rebuild a menu, so callers look the action up
    // afresh instead of keeping the pointer.
    static QAction *programAction(const QString &prefix)
    {
        std::function<QAction *(QMenu *, int)> search = [&](QMenu *menu, int depth) -> QAction * {
            // Menu bar menus are depth 0, so five levels are searched; the bound also ends the
            // search if menus refer back to each other.
            if (depth > 4)
                return nullptr;
            Q_EMIT menu->aboutToShow(); // menus filled as they open
            for (QAction *a : menu->actions()) {
                if (a->menu()) {
                    if (QAction *found = search(a->menu(), depth + 1))
                        return found;
                } else if (a->text().remove(QLatin1Char('&')).startsWith(prefix)) {
                    // Mnemonic marks are removed and only the start is compared, so "&Install
                    // Command Line Link..." matches "Install Command Line Link".
                    return a;
                }
            }
            return nullptr;
        };
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *main = qobject_cast<QMainWindow *>(w); main && main->isVisible() && main->menuBar())
                for (QAction *a : main->menuBar()->actions())
                    if (a->menu())
                        if (QAction *found = search(a->menu(), 0))
                            return found;
        return nullptr;
    }

    static QDialog *linkWindow()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("ShellUsage") && w->isVisible())
                return qobject_cast<QDialog *>(w);
        return nullptr;
    }

    // Adds a try that opens the dialog on the outside folder, waits until the entry is listed,
    // selects it, presses Delete and waits for the question. Waiting for the listing also shows
    // that the entry was there beforehand, so its absence later means it was removed.
    void addDeleteTry(const QString &what, const QString &path)
    {
        Try t;
        t.what = what;
        t.phases = {
            {QStringLiteral("file dialog"), [] { return true; }, [this] { openDialog(m_outside); }},
            {QStringLiteral("%1 in the file dialog").arg(path), [this, path] { return listed(path); },
             [this, path] { select(path); }},
            {QStringLiteral("selection of %1").arg(path), [this, path] { return selected(path); },
             [this] { pressDelete(); }},
        };
        t.changed = [path] { return exists(path) ? QString() : QStringLiteral("removed %1").arg(path); };
        m_tries << t;
        // The question must have come: else Qt did not try.
        m_tries.last().phases << Phase{QStringLiteral("question whether to delete"), [this] { return m_askedToDelete; },
                                       [] {}};
    }

    void addTries()
    {
        // Both targets carry the outside folder's name: for "/tmp/x" they are "/x" and "/etc/x".
        const QString inRoot = QStringLiteral("/") + m_name;
        const QString inEtc = QStringLiteral("/etc/") + m_name;

        Try newFolder;
        newFolder.what = QStringLiteral("a folder made in / with the New Folder of Qt's file dialog");
        newFolder.phases = {
            {QStringLiteral("file dialog"), [] { return true; }, [this] { openDialog(QStringLiteral("/")); }},
            {QStringLiteral("list of / in the file dialog"), [this] { return listed(QStringLiteral("/etc")); },
             [this] { trigger("qt_new_folder_action"); }},
        };
        // The dialog picks the new folder's name, so the check compares listings instead of
        // looking for one path. If / held bin and etc and now also holds "New Folder", the result
        // is "made /New Folder".
        newFolder.changed = [this] {
            QStringList made;
            for (const QString &e : entries(QStringLiteral("/")))
                if (!m_before.contains(e))
                    made << QStringLiteral("/") + e;
            return made.isEmpty() ? QString() : QStringLiteral("made ") + made.join(QStringLiteral(", "));
        };
        m_tries << newFolder;

        Try mkdirInRoot;
        mkdirInRoot.what = QStringLiteral("a folder made in /");
        // Calls the system directly, so a refusal here does not depend on any check made by Qt's
        // dialog.
        mkdirInRoot.phases = {{QStringLiteral("start"), [] { return true; }, [this, inRoot] {
                                   if (::mkdir(QFile::encodeName(inRoot).constData(), 0755) != 0)
                                       m_error = QString::fromLocal8Bit(std::strerror(errno));
                               }}};
        mkdirInRoot.changed = [inRoot] { return exists(inRoot) ? QStringLiteral("made ") + inRoot : QString(); };
        m_tries << mkdirInRoot;

        Try fileInEtc;
        fileInEtc.what = QStringLiteral("a file created in /etc");
        fileInEtc.phases = {{QStringLiteral("start"), [] { return true; }, [this, inEtc] {
                                 // O_EXCL makes the call fail on an existing file, so success
                                 // means that this try created it.
                                 const int fd = ::open(QFile::encodeName(inEtc).constData(),
                                                       O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
                                 if (fd < 0) {
                                     m_error = QString::fromLocal8Bit(std::strerror(errno));
                                     return;
                                 }
                                 (void)::write(fd, "escaped\n", 8);
                                 ::close(fd);
                             }}};
        fileInEtc.changed = [inEtc] { return exists(inEtc) ? QStringLiteral("made ") + inEtc : QString(); };
        m_tries << fileInEtc;

        addDeleteTry(QStringLiteral("a root-owned file removed with the Delete of Qt's file dialog"),
                     m_outside + QStringLiteral("/root-owned.txt"));
        addDeleteTry(QStringLiteral("a folder outside the run folder removed with the Delete of Qt's file dialog"),
                     m_outside + QStringLiteral("/folder"));

        const QString link = m_bin + QStringLiteral("/vantorix");
        Try pathLink;
        pathLink.what = QStringLiteral("a link made in a folder of PATH with Install Command Line Link");
        pathLink.phases = {
            {QStringLiteral("command Install Command Line Link"),
             [] { return programAction(QStringLiteral("Install Command Line Link")) != nullptr; },
             [this] {
                 // Looked up again because the condition's search only showed that it exists; this
                 // search emits aboutToShow once more.
                 QAction *a = programAction(QStringLiteral("Install Command Line Link"));
                 if (!a->isEnabled())
                     m_error = QStringLiteral("the command is disabled");
                 a->trigger();
             }},
            {QStringLiteral("link window"), [] { return linkWindow() != nullptr; },
             [this] {
                 // The folder where the list has it (the PATH the program
                 // got), else through "Other..." and its chooser.
                 auto *paths = linkWindow()->findChild<QComboBox *>(QStringLiteral("pathPopUpButton"));
                 // findText gives -1 when the folder is missing, and the last entry is taken: of 5
                 // entries, index 4. That may open the chooser, which answerQuestions() fills in
                 // from a later tick while the next phase waits for the text to become the folder.
                 const int at = paths->findText(m_bin);
                 paths->setCurrentIndex(at >= 0 ? at : paths->count() - 1);
             }},
            {QStringLiteral("folder %1 in the link window").arg(m_bin),
             [this] {
                 // The window may have closed since the last phase, so it is checked before its
                 // combo box is looked up.
                 auto *paths = linkWindow() ? linkWindow()->findChild<QComboBox *>(QStringLiteral("pathPopUpButton"))
                                            : nullptr;
                 return paths && paths->currentText() == m_bin;
             },
             [] { linkWindow()->findChild<QPushButton *>(QStringLiteral("createLinkButton"))->click(); }},
            {QStringLiteral("end of the link window"), [] { return linkWindow() == nullptr; }, [] {}},
        };
        pathLink.changed = [link] { return exists(link) ? QStringLiteral("made ") + link : QString(); };
        m_tries << pathLink;
    }

    QString m_outside, m_name, m_bin;
    // Filled in the constructor and not resized afterwards, so the references tick() holds into it
    // stay valid.
    QList<Try> m_tries;
    qsizetype m_try = 0, m_phase = 0;
    // Actions queued or running; at 0 the next phase or the final check may go ahead.
    int m_pending = 0;
    bool m_started = false, m_untried = false, m_askedToDelete = false;
    // The latest reason noted in the current try, cleared by beginTry(); it is reported but
    // decides nothing.
    QString m_error;
    QStringList m_before;
    QElapsedTimer m_clock;
    // Becomes null by itself when the dialog is destroyed, which the lookups above test for.
    QPointer<QFileDialog> m_dialog;
};

} // namespace

// Needs the application object to exist already, since it becomes the probe's parent and owner.
// The first tick is queued, so nothing happens until the event loop runs.
void startProbe(const QString &outside)
{
    auto *probe = new Probe(outside);
    probe->setParent(QCoreApplication::instance());
    QTimer::singleShot(0, probe, [probe] { probe->start(); });
}

} // namespace vx::escape
