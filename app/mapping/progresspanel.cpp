/*
 * Shows the text, percentage and Stop button of a running job in one reusable dialog. openSheet()
 * puts it into the running state and shows it, done() ends it, and m_sheetVisible keeps the two in
 * step, so a second call of either neither shows nor closes it again. setFailed() turns the same
 * dialog into a failure notice, and m_failed with m_inProgress decides whether the button, or
 * Escape, also emits stopRequested().
 */
#include "mapping/progresspanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/frontwindow.h"
#include "platform/prompts.h"

namespace vx::mapping {

ProgressPanel::ProgressPanel(QWidget *parentWindow, const QString &title) : QDialog(parentWindow)
{
    setObjectName(QStringLiteral("ProgressPanel"));
    const QString shownTitle = title.isEmpty() ? tr("Mapping progress") : title;
    setAccessibleName(shownTitle);
    setWindowTitle(shownTitle);
    setFixedWidth(300);
    setMinimumHeight(109);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("progressText"));
    // A value: read by its text (a name would be read in its place).
    m_text->setAccessibleDescription(tr("progress text"));
    m_text->setWordWrap(true);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progressIndicator"));
    m_bar->setAccessibleName(tr("Progress"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_button = new QPushButton(tr("Stop"), this);
    m_button->setObjectName(QStringLiteral("stopButton"));
    m_button->setAccessibleName(tr("Stop"));
    m_button->setDefault(true);
    connect(m_button, &QPushButton::clicked, this, &ProgressPanel::buttonPressed);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_button);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    layout->addLayout(buttons);
}

void ProgressPanel::showSheet()
{
    openSheet(true);
}

void ProgressPanel::showSheetQuietly()
{
    openSheet(false);
}

void ProgressPanel::openSheet(bool takesKeyboard)
{
    // Clears what the last use left behind, the OK title of a failure and the bar that
    // buttonPressed() hid, also when the sheet is already up.
    setFailed(false);
    m_inProgress = true;
    if (m_sheetVisible) {
        // Shown quietly before: now it takes the keyboard.
        if (takesKeyboard)
            takeKeyboard();
        return;
    }
    m_sheetVisible = true;
    // Qt looks at this attribute when the window is shown, so it has to be set before the sheet
    // opens.
    setAttribute(Qt::WA_ShowWithoutActivating, !takesKeyboard);
    Prompts::current().openSheet(parentWidget(), this);
}

void ProgressPanel::takeKeyboard()
{
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (!m_sheetVisible)
        return;
    if (windowModality() != Qt::WindowModal) {
        // A window's modality changes only while it is hidden.
        hide();
        setWindowModality(Qt::WindowModal);
        show();
    }
    FrontWindow::activate(this);
}

void ProgressPanel::done()
{
    m_inProgress = false;
    if (!m_sheetVisible)
        return;
    // Cleared before the base call, so a done() that comes in while the dialog closes returns
    // early.
    m_sheetVisible = false;
    QDialog::done(QDialog::Accepted);
}

void ProgressPanel::setProgressPercent(double percent)
{
    m_percent = percent;
    ++m_percentUpdates;
    // The bar takes whole numbers and the fraction is cut off: 99.7 shows as 99, while m_percent
    // keeps 99.7.
    m_bar->setValue(int(percent));
}

void ProgressPanel::setProgressText(const QString &text)
{
    m_text->setText(text);
}

QString ProgressPanel::progressText() const
{
    return m_text->text();
}

void ProgressPanel::setFailed(bool failed)
{
    m_failed = failed;
    m_bar->setVisible(!failed);
    m_button->setText(failed ? tr("OK") : tr("Stop"));
    m_button->setAccessibleName(m_button->text());
}

QString ProgressPanel::buttonTitle() const
{
    return m_button->text();
}

// Reads the state first, because done() clears m_inProgress. The signal goes out last, when the
// sheet is already closed, so a slot may show it again.
void ProgressPanel::buttonPressed()
{
    // After a failure the button only closes the sheet.
    const bool stopRun = !m_failed && m_inProgress;
    m_bar->setVisible(false);
    done();
    if (stopRun)
        Q_EMIT stopRequested();
}

void ProgressPanel::reject()
{
    buttonPressed();
}

} // namespace vx::mapping
