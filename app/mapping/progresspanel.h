// The progress sheet of a mapping run ("ProgressPanel"): a window-modal
// dialog over the document's window with the run's text, a bar and a Stop
// button.  Writes of the document's files show the same sheet.  After a failed mapping it keeps the failure text up with "OK"
// until the user closes it.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vx::mapping {

class ProgressPanel : public QDialog {
    Q_OBJECT
public:
    // The sheet of a mapping run ("Mapping progress"), or of another job
    // under its own title.
    explicit ProgressPanel(QWidget *parentWindow, const QString &title = QString());

    // The sheet on the parent window (once; a visible sheet stays), with
    // the keyboard: a sheet shown quietly before takes it now.
    void showSheet();
    // The sheet on the parent window without taking the keyboard from the
    // window the user is in (once; a visible sheet stays).  It blocks its
    // window only once it takes the keyboard.
    void showSheetQuietly();
    // A sheet shown quietly takes the keyboard, now window-modal.
    void takeKeyboard();
    // Ends the sheet.
    void done();
    using QDialog::done;
    bool sheetVisible() const { return m_sheetVisible; }
    bool inProgress() const { return m_inProgress; }

    void setProgressPercent(double percent);
    double progressPercent() const { return m_percent; }
    int percentUpdates() const { return m_percentUpdates; }
    void setProgressText(const QString &text);
    QString progressText() const;
    // A failed run: no bar, and "OK" in place of "Stop".
    void setFailed(bool failed);
    bool failed() const { return m_failed; }
    QString buttonTitle() const;
    QPushButton *stopButton() const { return m_button; }

Q_SIGNALS:
    // Stop was pressed while the run went on.
    void stopRequested();

protected:
    void reject() override; // Escape is Stop

private:
    void openSheet(bool takesKeyboard);
    void buttonPressed();

    QLabel *m_text = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_button = nullptr;
    double m_percent = 0;
    int m_percentUpdates = 0;
    bool m_failed = false;
    bool m_inProgress = false;
    bool m_sheetVisible = false;
};

} // namespace vx::mapping
