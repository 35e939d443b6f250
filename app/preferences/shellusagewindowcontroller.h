#pragma once
// The window that links `vantorix` into a folder of the user's search path.
// ~/.local/bin comes first and is preselected (it needs no rights and is on
// the PATH of most desktops); then the existing absolute folders of PATH in
// order and "Other...".  The link is made directly; only when that is refused
// for want of rights does pkexec run /bin/ln, and the outcome is logged once
// it has ended.
#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QProcess;
class QPushButton;

namespace vx {

class ShellUsageWindowController : public QDialog {
    Q_OBJECT
public:
    explicit ShellUsageWindowController(QWidget *parent = nullptr);

    static QString userBinFolder(); // ~/.local/bin

    void fillPathList();
    void createLink();
    void cancel();

    QString linkPath() const { return m_linkPath; }
    int selectedPathIndex() const;
    QComboBox *pathPopUpButton() const { return m_paths; }
    QPushButton *createLinkButton() const { return m_create; }
    bool pathNoteShown() const;

    // Where the link points: the launcher beside the program.
    void setLauncherPath(const QString &path) { m_launcher = path; }
    // The program that grants administrator rights (pkexec).
    void setPrivilegeProgram(const QString &program) { m_privilegeProgram = program; }
    // Chooses a folder for "Other..."; empty when cancelled.
    using FolderChooser = std::function<QString(QWidget *parent)>;
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

Q_SIGNALS:
    // An attempt has ended (the window closes then).
    void linkAttemptEnded(bool created);

private:
    void selectedPathChanged(int index);
    void replaceExisting();
    void createLinkWithAuthorization(bool authorized);
    // Runs a tool with administrator rights and calls `done` with its success.
    void runPrivileged(const QStringList &arguments, std::function<void(bool)> done);
    void finish(bool created);

    QComboBox *m_paths = nullptr;
    QPushButton *m_create = nullptr;
    QLabel *m_pathNote = nullptr;
    QString m_linkPath;
    QString m_launcher;
    QString m_privilegeProgram = QStringLiteral("pkexec");
    FolderChooser m_chooseFolder;
    bool m_filling = false;
};

} // namespace vx
