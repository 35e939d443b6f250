#pragma once
// Set-up shared by the gui tests: a fresh set of XDG folders for every test
// function (never the user's own settings), prompts that tests answer,
// screenshots for review and the accessible-name check.
#include "basetypes.h"
#include "platform/prompts.h"

#include <QApplication>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

namespace vx::test {

// Points XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR
// at new empty folders and makes the settings read from there.
class FreshFolders {
public:
    FreshFolders();
    ~FreshFolders();
    QString root() const { return m_dir.path(); }
    QString config() const { return root() + QStringLiteral("/config"); }
    QString data() const { return root() + QStringLiteral("/data"); }
    QString cache() const { return root() + QStringLiteral("/cache"); }
    QString runtime() const { return root() + QStringLiteral("/runtime"); }

private:
    QTemporaryDir m_dir;
};

// Removes `path` and everything under it, by their bytes: QDir (and so
// QTemporaryDir) leaves behind entries whose names are not valid UTF-8.
void removeTree(const QString &path);

// Makes the config, data, cache and runtime folders under `root`, points
// the XDG variables at them and makes the settings read from there.
void pointXdgAt(const QString &root);

// Prompts that record every question and answer from a queue (default:
// the first button, no file, no font).
class RecordingPrompts : public Prompts {
public:
    QList<Alert> alerts;
    QList<int> alertAnswers;
    QList<QDialog *> sheets;
    QList<QList<QUrl>> openAnswers;
    QList<FileDialogOptions> openQuestions; // what each open dialog was asked
    QList<QUrl> saveAnswers;               // answers of the save dialogs, in order (then none)
    QList<FileDialogOptions> saveQuestions; // what each save dialog was asked
    int beeps = 0;
    // The colour panel: the colour each was opened on, and the answers in
    // order (none left or an invalid colour: cancelled).
    QList<QColor> colorQuestions;
    QList<QColor> colorAnswers;
    // Questions asked without waiting get their answer from `alertAnswers`
    // too, right after the call returns; with `holdAnswers` they wait in
    // `pending` until answerPending().  The choosers without waiting take
    // their answers from the same queues as the waiting ones, at the call
    // (which they record as those do); they answer before the call returns,
    // as the waiting form would, or with `holdAnswers` wait in `pending`
    // too, in the order asked.
    bool holdAnswers = false;
    struct Pending {
        QPointer<QObject> context; // null once the question was withdrawn
        Answered answered;         // a chooser's ignores the button
        int answer = 0;
    };
    QList<Pending> pending;
    // Answers the oldest held question; false when it had been withdrawn.
    bool answerPending();

    int alert(QWidget *parent, const Alert &alert) override;
    void ask(QWidget *parent, const Alert &alert, QObject *context, Answered answered) override;
    void openSheet(QWidget *parent, QDialog *sheet) override;
    QList<QUrl> openFiles(QWidget *parent, const FileDialogOptions &options) override;
    QUrl saveFile(QWidget *parent, const FileDialogOptions &options) override;
    bool chooseFont(QWidget *parent, const QFont &initial, QFont *chosen) override;
    bool chooseColor(QWidget *parent, const QColor &initial, QColor *chosen) override;
    void beep() override;
    void openFilesLater(QWidget *parent, const FileDialogOptions &options, QObject *context,
                        FilesChosen chosen) override;
    void saveFileLater(QWidget *parent, const FileDialogOptions &options, QObject *context,
                       FileChosen chosen) override;
    void chooseFontLater(QWidget *parent, const QFont &initial, QObject *context, FontChosen chosen) override;
    void chooseColorLater(QWidget *parent, const QColor &initial, QObject *context, ColorChosen chosen) override;

private:
    // Gives a chooser its answer now, or holds it in `pending`.
    void chosenOrHeld(QObject *context, Answered deliver);
};

// Installs RecordingPrompts for the lifetime of the object.
class PromptsScope {
public:
    PromptsScope();
    ~PromptsScope();
    RecordingPrompts &operator*() { return *m_prompts; }
    RecordingPrompts *operator->() { return m_prompts; }

private:
    RecordingPrompts *m_prompts;
    std::unique_ptr<Prompts> m_previous;
};

// A file of tests/fixtures/.
QString fixturePath(const char *relative);

// Grabs `widget` to screenshots/<test>/<state>.png in the tests' output
// folder and returns the image (for pixel sampling).
QImage screenshot(QWidget *widget, const QString &state);
// Saves an image put together by the test (several windows) the same way.
QImage saveScreenshot(const QImage &image, const QString &state);
// Shows `alert` as the program shows it (a real message box over `parent`,
// or over no window), grabs it the same way and closes it; a null image
// when it did not come.
QImage screenshotAlert(QWidget *parent, const Alert &alert, const QString &state);

// A menu item's text as the menu shows it: the '&' that marks its access
// letter gone, "&&" shown as "&".
inline QString shownText(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && ++i >= text.size())
            break;
        out += text.at(i);
    }
    return out;
}

// Deletes the objects whose deleteLater() ran, as the event loop would.
void drainDeferredDeletes();

// Gives the window the keyboard and waits until the focus is really there.
// QWindow::isActive() also holds for a tool window whose owner has the
// focus, so it does not tell that a panel got it.
bool giveKeyboard(QWidget *window);

// The core's process-wide services as the program starts them (the trace,
// the XML library and the string factory with its converter tables), for
// tests that run in a plain application object.
class CoreScope {
public:
    CoreScope();
    ~CoreScope();
    CoreScope(const CoreScope &) = delete;
    CoreScope &operator=(const CoreScope &) = delete;

private:
    HSTRINGFACTORYMODULE m_stringFactory = nullptr;
};

// Interactive widgets of `window` (buttons, fields, combo boxes, tables,
// check boxes ...) without an accessible name, and combo boxes without an
// accessible description, as "Class(objectName)"; and the window's own
// actions (its menu commands) without object name or text.
QStringList missingAccessibleNames(QWidget *window);

} // namespace vx::test

// A main() for QTest classes that run inside the real application object.
#define VX_GUI_TEST_MAIN(TestClass)                                                                                   \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        vx::test::prepareProcess();                                                                                   \
        vx::VantorixItApplication app(argc, argv);                                                                     \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

// A main() for QTest classes that run in a plain application object with
// the core's services up.
#define VX_CORE_TEST_MAIN(TestClass)                                                                                  \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        vx::test::prepareProcess();                                                                                   \
        QApplication app(argc, argv);                                                                                  \
        vx::test::CoreScope core;                                                                                      \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

namespace vx::test {
// Before the application exists: offscreen unless a platform is chosen,
// and private XDG folders for the whole process.
void prepareProcess();
} // namespace vx::test

#include "lifecycle/vantorixitapplication.h"
