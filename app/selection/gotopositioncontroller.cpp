/*
 * Asks for a byte position in a decimal and a hex field that are kept in step. An edit in either
 * field is parsed into m_position and written to the other one, so m_position holds the answer
 * whichever field was used. showSheet() fits texts and validators to m_fileSize, which therefore
 * has to be set before it is called. However the dialog is closed, its finished signal leads to
 * didEndSheet(), which hands the position to m_caller only if the dialog was accepted.
 */
#include "selection/gotopositioncontroller.h"

#include "platform/prompts.h"
#include "platform/systemlog.h"
#include "platform/urlopener.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

namespace vx {

GotoPositionController::GotoPositionController(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("GotoPositionWindow"));
    setAccessibleName(tr("GotoPositionWindow"));
    setWindowTitle(tr("Go to Position"));
    // The hex field takes plain digits, no "0x" and no leading zeros.
    m_hexFormatter.display0x = false;
    m_hexFormatter.leadingZeros = 0;

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_decimal = new QLineEdit(this);
    m_decimal->setObjectName(QStringLiteral("decimalTextField"));
    m_decimal->setAccessibleName(tr("Decimal position"));
    m_hex = new QLineEdit(this);
    m_hex->setObjectName(QStringLiteral("hexTextField"));
    m_hex->setAccessibleName(tr("Hex position"));
    form->addRow(tr("Decimal:"), m_decimal);
    form->addRow(tr("Hex:"), m_hex);
    layout->addLayout(form);
    m_length = new QLabel(this);
    m_length->setObjectName(QStringLiteral("lengthTextField"));
    m_length->setAccessibleDescription(tr("file length"));
    layout->addWidget(m_length);
    // The fields refuse what would pass the end; this line says where it is.
    m_limit = new QLabel(this);
    m_limit->setObjectName(QStringLiteral("limitTextField"));
    m_limit->setAccessibleDescription(tr("largest position"));
    layout->addWidget(m_limit);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *help = buttons->addButton(QDialogButtonBox::Help);
    help->setObjectName(QStringLiteral("helpButton"));
    help->setAccessibleName(tr("Help"));
    QPushButton *cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAccessibleName(tr("Cancel"));
    m_goto = buttons->addButton(tr("Go"), QDialogButtonBox::AcceptRole);
    m_goto->setObjectName(QStringLiteral("gotoButton"));
    m_goto->setAccessibleName(tr("Go"));
    m_goto->setDefault(true); // Return presses it
    layout->addWidget(buttons);

    connect(m_goto, &QPushButton::clicked, this, &GotoPositionController::gotoPosition);
    connect(cancelButton, &QPushButton::clicked, this, &GotoPositionController::cancel);
    connect(help, &QPushButton::clicked, this, &GotoPositionController::showHelp);
    // textEdited reports the user's typing but not setText(), so filling in one field from the
    // other does not come back as an edit.
    connect(m_decimal, &QLineEdit::textEdited, this, &GotoPositionController::editedDecimal);
    connect(m_hex, &QLineEdit::textEdited, this, &GotoPositionController::editedHex);
    // A keystroke the field refuses (a sign, a letter, a position past the
    // end) is heard, not dropped without a sound.
    for (QLineEdit *field : {m_decimal, m_hex})
        connect(field, &QLineEdit::inputRejected, this, [] { Prompts::current().beep(); });
    // Anything but Accepted becomes 1, so closing the dialog with Escape counts as a cancel just
    // like the button.
    connect(this, &QDialog::finished, this, [this](int result) { didEndSheet(result == QDialog::Accepted ? 0 : 1); });
}

void GotoPositionController::setPosition(qint64 position)
{
    // Stored before the fields are filled, so going ahead without typing anything returns this
    // position.
    m_position = position;
    m_syncing = true;
    m_decimal->setText(QString::number(position));
    m_hex->setText(m_hexFormatter.stringForObjectValue(position));
    m_syncing = false;
}

void GotoPositionController::editedDecimal(const QString &text)
{
    if (m_syncing)
        return;
    m_position = DecimalNumberFormatter::objectValueForString(text);
    m_syncing = true;
    // An emptied field empties the other one too, rather than leaving a number there that nobody
    // typed. Otherwise typing 16 here makes the hex field read 10.
    m_hex->setText(text.isEmpty() ? QString() : m_hexFormatter.stringForObjectValue(m_position));
    m_syncing = false;
}

void GotoPositionController::editedHex(const QString &text)
{
    if (m_syncing)
        return;
    // Text that gives no value counts as position 0, while 1F gives 31 and puts 31 into the
    // decimal field.
    m_position = qint64(HexNumberFormatter::objectValueForString(text).value_or(0));
    m_syncing = true;
    m_decimal->setText(text.isEmpty() ? QString() : QString::number(m_position));
    m_syncing = false;
}

void GotoPositionController::showSheet(QWidget *parent)
{
    // A size of 4096 reads as 4096 (decimal) / 1000 (hex).
    m_lengthText = tr("The file is %1 (decimal) / %2 (hex) bytes long.")
                       .arg(m_fileSize)
                       .arg(QString::number(quint64(m_fileSize), 16).toUpper());
    m_length->setText(m_lengthText);
    m_limit->setText(tr("The largest position is %1 (decimal) / %2 (hex): the caret after the last byte.")
                         .arg(m_fileSize)
                         .arg(QString::number(quint64(m_fileSize), 16).toUpper()));
    // The limit is the size itself, not the size less one: in a file of 10 bytes, position 10 is
    // still accepted. Both formatters get it before they make the validators below.
    m_decimalFormatter.maxValue = m_fileSize;
    m_hexFormatter.maxValue = m_fileSize;
    // A line edit does not delete the validator it had when it gets a new one, so without this
    // each opening would leave another pair behind. On the first opening both are null, which
    // delete ignores.
    delete m_decimal->validator();
    delete m_hex->validator();
    m_decimal->setValidator(m_decimalFormatter.makeValidator(m_decimal));
    m_hex->setValidator(m_hexFormatter.makeValidator(m_hex));
    // Rewrites both fields from the stored position, replacing whatever text an earlier opening
    // left in them.
    setPosition(m_position);
    Prompts::current().openSheet(parent, this);
    QLineEdit *first = m_startEditingHex ? m_hex : m_decimal;
    first->setFocus();
    // With the whole text selected, the first digit typed replaces the old position.
    first->selectAll();
}

void GotoPositionController::gotoPosition()
{
    // done() emits finished, so the position is delivered through didEndSheet() and must not be
    // passed on here as well.
    done(QDialog::Accepted);
}

void GotoPositionController::cancel()
{
    done(QDialog::Rejected);
}

void GotoPositionController::didEndSheet(int returnCode)
{
    // Hidden before the callback runs, so the dialog is out of the way when the caller acts on the
    // position.
    hide();
    if (returnCode != 0)
        return;
    // Without a callback an accepted position goes nowhere except for this log entry.
    if (!m_caller) {
        SystemLog::write(QStringLiteral("No goto position selector set"));
        return;
    }
    m_caller(m_position);
}

void GotoPositionController::showHelp()
{
    UrlOpener::openHelp(QStringLiteral("VantorixIt_GotoPosition"));
}

} // namespace vx
