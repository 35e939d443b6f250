/*
 * Fills a combo box with folders, then makes a symbolic link named vantorix in the chosen one,
 * pointing at m_launcher. createLink fixes m_linkPath, and the later steps work from that member,
 * not from the combo box. An executable file already at that path leads through a question and
 * replaceExisting before createLinkWithAuthorization; otherwise the link is tried at once. Both
 * steps make the plain system call first and turn to runPrivileged when it is refused for want of
 * rights. Every attempt that gets past the question ends in finish, which closes the window and
 * emits linkAttemptEnded.
 */
#include "preferences/shellusagewindowcontroller.h"
#include "platform/nestedloops.h"
#include "platform/prompts.h"
#include "platform/systemlog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vx {

namespace {

// Turns an errno value into readable text for the log; strerror answers in the locale's 8-bit
// encoding, hence fromLocal8Bit.
QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Decides whether a failed call is worth repeating with administrator rights. EACCES and EPERM
// qualify; EEXIST or ENOENT would fail the same way for root.
bool needsRights(int err)
{
    return err == EACCES || err == EPERM;
}

} // namespace

// The signals are connected before the list is filled, so fillPathList has to hold m_filling while
// it works, or its own changes of the current row would reach selectedPathChanged.
ShellUsageWindowController::ShellUsageWindowController(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ShellUsage"));
    setWindowTitle(tr("Command Line Usage"));
    setAccessibleName(tr("Command Line Usage"));
    m_launcher = QCoreApplication::applicationDirPath() + QStringLiteral("/vantorix");
    // The default chooser asks with Qt's folder dialog, which returns an empty string when
    // cancelled. setFolderChooser replaces it, for instance to answer without a dialog.
    m_chooseFolder = [](QWidget *parent) {
        nestedloops::holdDeletesOfWindowsOf(parent);
        return QFileDialog::getExistingDirectory(parent, tr("Choose a folder for the link"), QStringLiteral("/"));
    };

    setMinimumWidth(460);
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(tr("Install a link to the command line program 'vantorix' to open files from a shell "
                              "with 'vantorix <file> ...'."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    m_paths = new QComboBox(this);
    m_paths->setObjectName(QStringLiteral("pathPopUpButton"));
    m_paths->setAccessibleName(tr("Folder of the link"));
    m_paths->setAccessibleDescription(tr("Folder of the link"));
    layout->addWidget(m_paths);
    m_pathNote = new QLabel(this);
    m_pathNote->setObjectName(QStringLiteral("pathNote"));
    m_pathNote->setWordWrap(true);
    m_pathNote->setText(tr("%1 is not in your PATH yet; add it there to run 'vantorix' by name.")
                            .arg(userBinFolder()));
    // Hidden explicitly, since pathNoteShown reads this state; fillPathList then shows the note if
    // the user's folder is not on PATH.
    m_pathNote->hide();
    layout->addWidget(m_pathNote);

    auto *buttons = new QDialogButtonBox(this);
    m_create = buttons->addButton(tr("Create Link"), QDialogButtonBox::AcceptRole);
    m_create->setObjectName(QStringLiteral("createLinkButton"));
    m_create->setAccessibleName(tr("Create Link"));
    m_create->setDefault(true); // Return
    QPushButton *cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("cancel"));
    cancelButton->setAccessibleName(tr("Cancel"));
    layout->addWidget(buttons);
    connect(m_create, &QPushButton::clicked, this, &ShellUsageWindowController::createLink);
    connect(cancelButton, &QPushButton::clicked, this, &ShellUsageWindowController::cancel);
    connect(m_paths, &QComboBox::currentIndexChanged, this, &ShellUsageWindowController::selectedPathChanged);

    fillPathList();
}

QString ShellUsageWindowController::userBinFolder()
{
    return QDir::homePath() + QStringLiteral("/.local/bin");
}

int ShellUsageWindowController::selectedPathIndex() const
{
    return m_paths->currentIndex();
}

// Asks isHidden rather than isVisible: a child of a window not yet shown is not visible, although
// the note has already been chosen to appear.
bool ShellUsageWindowController::pathNoteShown() const
{
    return !m_pathNote->isHidden();
}

// Rebuilds the list from the current PATH. With two usable folders the rows are 0 the user's bin
// folder, 1 and 2 the PATH folders, 3 the separator and 4 "Other...". The separator takes up a row
// of its own, and selectedPathChanged relies on "Other..." being last.
void ShellUsageWindowController::fillPathList()
{
    m_filling = true;
    m_paths->clear();
    const QString userBin = userBinFolder();
    m_paths->addItem(userBin);
    bool userBinOnPath = false;
    const QStringList pieces = qEnvironmentVariable("PATH").split(QLatin1Char(':'));
    for (const QString &piece : pieces) {
        // Relative pieces would make the link depend on the working folder.
        if (!piece.startsWith(QLatin1Char('/')))
            continue;
        // Compared in cleaned form, so a PATH entry with a trailing slash still counts as the
        // user's folder. The test comes before the isDir check, because the folder may be on PATH
        // without existing yet.
        if (QDir::cleanPath(piece) == QDir::cleanPath(userBin))
            userBinOnPath = true;
        // Leaves out folders that do not exist and text already listed: "/usr/bin:/bin:/usr/bin"
        // gives /usr/bin once, at its first place.
        if (!QFileInfo(piece).isDir() || m_paths->findText(piece) >= 0)
            continue;
        m_paths->addItem(piece);
    }
    m_paths->insertSeparator(m_paths->count());
    m_paths->addItem(tr("Other..."));
    m_paths->setCurrentIndex(0);
    m_pathNote->setVisible(!userBinOnPath);
    m_filling = false;
}

// Reacts to the last row, "Other...", and ignores the rest. That row is an action and must not
// stay selected, since createLink would take its text for a folder.
void ShellUsageWindowController::selectedPathChanged(int index)
{
    if (m_filling || index < 0 || index != m_paths->count() - 1)
        return;
    const QString chosen = m_chooseFolder ? m_chooseFolder(this) : QString();
    // Inserting a row and changing the current one both emit currentIndexChanged; the flag keeps
    // those signals from coming back in here.
    m_filling = true;
    if (!chosen.isEmpty())
        m_paths->insertItem(0, QDir::cleanPath(chosen));
    // Row 0 is now the chosen folder or, after a cancelled choice, whatever stood first before. In
    // both cases the selection leaves "Other...".
    m_paths->setCurrentIndex(0);
    m_filling = false;
}

void ShellUsageWindowController::cancel()
{
    close();
}

void ShellUsageWindowController::createLink()
{
    m_linkPath = m_paths->currentText() + QStringLiteral("/vantorix");
    const QFileInfo existing(m_linkPath);
    // QFileInfo follows links, so a link to an executable counts as existing. A dangling link or a
    // file that is not executable brings no question; symlink then fails with EEXIST and leaves it
    // untouched.
    if (existing.isFile() && existing.isExecutable()) {
        Alert question;
        question.icon = QMessageBox::Warning;
        question.objectName = QStringLiteral("OverwriteLink");
        question.title = tr("'%1' already exists!").arg(m_linkPath);
        question.informativeText = tr("Overwrite '%1'?").arg(m_linkPath);
        question.buttons = {tr("Overwrite"), tr("Cancel")};
        // The answer is the position in question.buttons: 0 is Overwrite. With any other answer
        // nothing is changed and the window stays open.
        Prompts::current().ask(this, question, this, [this](int answer) {
            if (answer == 0)
                replaceExisting();
        });
        return;
    }
    createLinkWithAuthorization(false);
}

// Removes what stands at m_linkPath and goes on to make the link. unlink takes away the name
// itself, so when it is a link its target survives.
void ShellUsageWindowController::replaceExisting()
{
    const QByteArray path = QFile::encodeName(m_linkPath);
    if (::unlink(path.constData()) == 0) {
        createLinkWithAuthorization(false);
        return;
    }
    // errno is saved at once, because later calls may overwrite it; the saved value also goes into
    // the log if the privileged removal fails.
    const int err = errno;
    // Such an error ends the attempt: if the file vanished while the question was open, unlink
    // gives ENOENT, which is logged and reported as a failure.
    if (!needsRights(err)) {
        SystemLog::write(QStringLiteral("Remove failed! Error - %1 %2").arg(errnoText(err), m_linkPath));
        finish(false);
        return;
    }
    runPrivileged({QStringLiteral("/bin/rm"), QStringLiteral("-f"), QStringLiteral("--"), m_linkPath},
                  [this, err](bool removed) {
                      if (removed) {
                          createLinkWithAuthorization(true);
                          return;
                      }
                      SystemLog::write(QStringLiteral("Remove failed! Error - %1 %2").arg(errnoText(err), m_linkPath));
                      finish(false);
                  });
}

// Tries symlink directly whichever value is passed, so after a privileged removal the plain call
// is made again before rights are asked for the link.
void ShellUsageWindowController::createLinkWithAuthorization(bool /*authorized*/)
{
    const QString folder = QFileInfo(m_linkPath).absolutePath();
    // The user's folder is offered whether or not it exists, so it is made here. If that fails,
    // the symlink call below reports the error.
    if (folder == userBinFolder())
        QDir().mkpath(folder);
    const QByteArray target = QFile::encodeName(m_launcher), link = QFile::encodeName(m_linkPath);
    if (::symlink(target.constData(), link.constData()) == 0) {
        SystemLog::write(QStringLiteral("Link created: '%1'").arg(m_linkPath));
        finish(true);
        return;
    }
    const int err = errno;
    // Rights help only where rights were missing; an existing file or a
    // missing folder stays as it is.
    if (!needsRights(err)) {
        SystemLog::write(QStringLiteral("Link failed! Error - %1 %2").arg(errnoText(err), m_linkPath));
        finish(false);
        return;
    }
    runPrivileged({QStringLiteral("/bin/ln"), QStringLiteral("-s"), QStringLiteral("--"), m_launcher, m_linkPath},
                  [this, err](bool linked) {
                      if (linked)
                          SystemLog::write(QStringLiteral("Link created: '%1'").arg(m_linkPath));
                      else
                          SystemLog::write(
                              QStringLiteral("Link failed! Error - %1 %2").arg(errnoText(err), m_linkPath));
                      finish(linked);
                  });
}

// Runs the tool without blocking and calls done once, from whichever of the two handlers applies.
// The arguments go over as a list with no shell between, so spaces in a path need no quoting.
void ShellUsageWindowController::runPrivileged(const QStringList &arguments, std::function<void(bool)> done)
{
    auto *process = new QProcess(this);
    process->setProgram(m_privilegeProgram);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    // The window is disabled while the tool runs, so its buttons cannot start a second attempt and
    // change m_linkPath under the first.
    setEnabled(false);
    connect(process, &QProcess::finished, this, [this, process, done](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        setEnabled(true);
        done(status == QProcess::NormalExit && code == 0);
    });
    // A program that could not be started emits no finished signal, so that case is answered here.
    // Other errors, such as a crash, are left to finished; answering them here too would call done
    // twice.
    connect(process, &QProcess::errorOccurred, this, [this, process, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        setEnabled(true);
        done(false);
    });
    process->start();
}

// Closes before emitting, so receivers of linkAttemptEnded find the window already gone from the
// screen.
void ShellUsageWindowController::finish(bool created)
{
    close();
    Q_EMIT linkAttemptEnded(created);
}

} // namespace vx
