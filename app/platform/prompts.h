#pragma once
// Every alert, sheet, question, file or font dialog and beep of the program
// goes through the current Prompts object.  The desktop implementation shows
// window-modal Qt dialogs; tests install their own and answer each question,
// so no test ever waits for a modal dialog.
//
// A question over a window goes through ask(): it opens without a nested
// event loop, so the other windows stay usable and two windows' questions
// are answered in any order, each answer acting at once.  alert() waits in
// a loop of its own, which also holds back every answer given meanwhile
// to a question asked before it; it is left for what has no window.
#include <QColor>
#include <QFont>
#include <QMessageBox>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace vx {

struct Alert {
    QMessageBox::Icon icon = QMessageBox::Warning;
    QString title;             // the message text in bold ("messageText")
    QString informativeText;
    QStringList buttons;       // first is the default; empty: one "OK"
    // The button Escape presses (its index in `buttons`).  Unset, Escape
    // presses the only button other than the first, if there is just one.
    int cancelButton = -1;
    QString objectName;        // for tests; screen readers read the title
};

struct FileDialogOptions {
    QString title;
    QString directory;
    QString suggestedName;     // save dialogs
    QStringList nameFilters;
    bool multiple = false;     // open dialogs
    bool showHidden = false;
    // Open dialogs: when set, the dialog offers the "Show hidden files"
    // switch (starting at showHidden) and tells each change here.
    std::function<void(bool)> showHiddenChanged;
};

class Prompts {
public:
    virtual ~Prompts() = default;

    // The index of the pressed button (0 = first), or -1 when dismissed.
    virtual int alert(QWidget *parent, const Alert &alert) = 0;
    // Asks without waiting: the question shows window-modal over `parent`'s
    // window, and `answered` gets the index of the pressed button (-1 when
    // dismissed) later, on the window's thread.  When `context` goes first
    // the question is withdrawn and `answered` is never called.  By default
    // the answer comes from alert(), once the call has returned.
    using Answered = std::function<void(int button)>;
    virtual void ask(QWidget *parent, const Alert &alert, QObject *context, Answered answered);
    // Tells over `parent`'s window without waiting: ask() with nothing to
    // do on the answer.  With no window the notice is alert()'s and waits:
    // at launch it may be all the program shows, and what comes next (the
    // start panel, or the end of the program) follows its dismissal.
    void tell(QWidget *parent, const Alert &alert);
    // Shows a sheet (a window-modal dialog over `parent`'s window) without
    // waiting; the dialog reports its end through QDialog::finished.  A
    // sheet with Qt::WA_ShowWithoutActivating shows without taking the
    // keyboard, and not modal until it is made so.
    virtual void openSheet(QWidget *parent, QDialog *sheet) = 0;
    virtual QList<QUrl> openFiles(QWidget *parent, const FileDialogOptions &options) = 0;
    virtual QUrl saveFile(QWidget *parent, const FileDialogOptions &options) = 0;
    virtual bool chooseFont(QWidget *parent, const QFont &initial, QFont *chosen) = 0;
    // The colour panel, opened on `initial`; false when the user cancelled.
    virtual bool chooseColor(QWidget *parent, const QColor &initial, QColor *chosen) = 0;
    virtual void beep() = 0;

    // The choosers without waiting: the dialog shows window-modal over
    // `parent`'s window, with no loop of its own, and `chosen` gets the
    // answer later on the window's thread (cancelled: no URLs, an empty URL,
    // `ok` false).  When `context` goes first the dialog is withdrawn and
    // `chosen` is never called.  By default the answer comes from the
    // waiting form above, before the call returns.
    using FilesChosen = std::function<void(const QList<QUrl> &urls)>;
    virtual void openFilesLater(QWidget *parent, const FileDialogOptions &options, QObject *context,
                                FilesChosen chosen);
    using FileChosen = std::function<void(const QUrl &url)>;
    virtual void saveFileLater(QWidget *parent, const FileDialogOptions &options, QObject *context, FileChosen chosen);
    using FontChosen = std::function<void(bool ok, const QFont &font)>;
    virtual void chooseFontLater(QWidget *parent, const QFont &initial, QObject *context, FontChosen chosen);
    using ColorChosen = std::function<void(bool ok, const QColor &color)>;
    virtual void chooseColorLater(QWidget *parent, const QColor &initial, QObject *context, ColorChosen chosen);

    // The dialog (question or chooser) last opened with `context`, while it
    // is there; nullptr when none is (and always with prompts that show no
    // dialogs of their own).
    static QWidget *dialogOf(const QObject *context);

    static Prompts &current();
    // Installs `prompts` as the current object (nullptr: the desktop one
    // again) and returns the previous one.
    static std::unique_ptr<Prompts> install(std::unique_ptr<Prompts> prompts);
};

class DesktopPrompts : public Prompts {
public:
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

    // How many questions (and alerts) have been shown so far; whether one
    // shown after the `count`th is still on the screen, unanswered; and
    // those brought to the front (each over the window it belongs to), the
    // last with the keyboard.
    static quint64 questionsShown();
    static bool questionShownSince(quint64 count);
    static void raiseQuestionsShownSince(quint64 count);
    // Where the frame of a sheet goes, `sheetSize` with its frame: centred
    // over its window's frame, moved into the screen's free area (when
    // valid) as far as it fits.
    static QPoint sheetTopLeft(const QRect &windowFrame, const QSize &sheetSize, const QRect &available);
    // The text of a question with a zero-width space after every "/"
    // inside a word, so that lines break in paths only after a "/".
    static QString breakableText(const QString &text);
    // The width a question's label takes for `text`: its longest piece that
    // may not be broken, and the whole of its longest line up to `most`.
    static int textWidth(const QString &text, const QFontMetrics &metrics, int most);
};

} // namespace vx
