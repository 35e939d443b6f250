#include "window/printoptions.h"

#include "platform/urlopener.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vx::window {

PrintOptionsView::PrintOptionsView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PrintAccessoryView"));
    setWindowTitle(tr("Hex View"));
    setAccessibleName(tr("Hex view print options"));

    m_printText = new QCheckBox(tr("Print text column"), this);
    m_printText->setObjectName(QStringLiteral("printText"));
    m_printText->setAccessibleName(tr("Print text column"));
    m_colorStructures = new QCheckBox(tr("Color structures"), this);
    m_colorStructures->setObjectName(QStringLiteral("colorStructures"));
    m_colorStructures->setAccessibleName(tr("Color structures"));
    m_printSelection = new QCheckBox(tr("Print selection"), this);
    m_printSelection->setObjectName(QStringLiteral("printSelection"));
    m_printSelection->setAccessibleName(tr("Print selection"));
    m_printSelection->setEnabled(false);

    m_fromDecimal = makeField(QStringLiteral("posFromDecimal"), tr("First byte, decimal"), 10);
    m_fromHex = makeField(QStringLiteral("posFromHex"), tr("First byte, hex"), 16);
    m_toDecimal = makeField(QStringLiteral("posToDecimal"), tr("Last byte, decimal"), 10);
    m_toHex = makeField(QStringLiteral("posToHex"), tr("Last byte, hex"), 16);

    m_preview = new QPushButton(tr("Preview..."), this);
    m_preview->setObjectName(QStringLiteral("printPreviewButton"));
    m_preview->setAccessibleName(tr("Preview"));

    auto *range = new QFormLayout;
    auto row = [&](QLineEdit *decimal, QLineEdit *hex) {
        auto *box = new QHBoxLayout;
        box->addWidget(decimal);
        auto *hexLabel = new QLabel(tr("Hex:"), this);
        hexLabel->setBuddy(hex);
        box->addWidget(hexLabel);
        box->addWidget(hex);
        return box;
    };
    range->addRow(tr("From:"), row(m_fromDecimal, m_fromHex));
    range->addRow(tr("To:"), row(m_toDecimal, m_toHex));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_printText);
    layout->addWidget(m_colorStructures);
    layout->addWidget(m_printSelection);
    layout->addLayout(range);
    // The print dialog has no help of its own: its help opens from here.
    m_help = UrlOpener::makeHelpButton(this, QStringLiteral("printHelpButton"), QStringLiteral("VantorixIt_PrintHexView"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_preview);
    buttons->addStretch(1);
    buttons->addWidget(m_help);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(m_printText, &QCheckBox::toggled, this, &PrintOptionsView::setPrintText);
    connect(m_colorStructures, &QCheckBox::toggled, this, &PrintOptionsView::setColorStructures);
    connect(m_printSelection, &QCheckBox::toggled, this, &PrintOptionsView::setPrintSelection);
    connect(m_preview, &QPushButton::clicked, this, &PrintOptionsView::previewRequested);
    setPrintInfo(m_info);
}

QLineEdit *PrintOptionsView::makeField(const QString &name, const QString &accessibleName, int base)
{
    auto *field = new QLineEdit(this);
    field->setObjectName(name);
    field->setAccessibleName(accessibleName);
    // Digits only: the hex fields show no "0x" and no leading zeros.
    const QRegularExpression digits(base == 16 ? QStringLiteral("[0-9A-Fa-f]{0,16}") : QStringLiteral("[0-9]{0,19}"));
    field->setValidator(new QRegularExpressionValidator(digits, field));
    const bool from = name.startsWith(QLatin1String("posFrom"));
    connect(field, &QLineEdit::editingFinished, this, [this, field, base, from] { fieldEdited(field, base, from); });
    return field;
}

void PrintOptionsView::fieldEdited(QLineEdit *field, int base, bool from)
{
    bool ok = false;
    const qint64 value = field->text().toLongLong(&ok, base);
    if (!ok || value < 0) {
        showRange(); // back to the value the range holds
        return;
    }
    const qint64 kept = qMin(value, m_maximum);
    if (from)
        setPosFrom(kept);
    else
        setPosTo(kept);
    showRange();
}

void PrintOptionsView::showRange()
{
    m_fromDecimal->setText(QString::number(m_info.posFrom));
    m_fromHex->setText(QString::number(m_info.posFrom, 16).toUpper());
    m_toDecimal->setText(QString::number(m_info.posTo));
    m_toHex->setText(QString::number(m_info.posTo, 16).toUpper());
}

void PrintOptionsView::setPosFrom(qint64 value)
{
    setRangeEnd(value, true);
}

void PrintOptionsView::setPosTo(qint64 value)
{
    setRangeEnd(value, false);
}

void PrintOptionsView::setRangeEnd(qint64 value, bool from)
{
    (from ? m_info.posFrom : m_info.posTo) = value;
    // The other end follows, so that the range never runs backwards.
    if (m_info.posTo < m_info.posFrom)
        (from ? m_info.posTo : m_info.posFrom) = value;
    showRange();
    Q_EMIT rangeChanged(m_info.posFrom, m_info.posTo);
    Q_EMIT previewAffected();
}

void PrintOptionsView::showOption(QCheckBox *box, bool on)
{
    // The box shows the option; its own signal is for the user's clicks.
    const QSignalBlocker quiet(box);
    box->setChecked(on);
}

void PrintOptionsView::setPrintText(bool on)
{
    m_info.printText = on;
    showOption(m_printText, on);
    // The scale first: what follows printTextPublic draws with the new one.
    if (m_updater != nullptr)
        m_updater->updatePrintInfo(m_info);
    m_printTextPublic = on;
    Q_EMIT printTextPublicChanged(on);
    Q_EMIT previewAffected();
}

void PrintOptionsView::setColorStructures(bool on)
{
    m_info.colorStructures = on;
    showOption(m_colorStructures, on);
    Q_EMIT previewAffected();
}

void PrintOptionsView::setPrintSelection(bool on)
{
    m_info.printSelection = on;
    showOption(m_printSelection, on);
    Q_EMIT previewAffected();
}

void PrintOptionsView::setPrintInfo(const PrintInfo &info)
{
    m_info = info;
    // In this order, each with its own reaction.
    const qint64 from = info.posFrom;
    const qint64 to = info.posTo;
    setPosFrom(from);
    setPosTo(to);
    setPrintText(info.printText);
    setColorStructures(info.colorStructures);
    setPrintSelection(info.printSelection);
}

void PrintOptionsView::setColorStructuresEnabled(bool enabled)
{
    m_colorStructures->setEnabled(enabled);
}

void PrintOptionsView::setPrintSelectionEnabled(bool enabled)
{
    m_printSelection->setEnabled(enabled);
}

void PrintOptionsView::setFileSize(qint64 length)
{
    m_maximum = qMax<qint64>(0, length);
    setPosTo(length - 1);
}

void PrintOptionsView::setSelection(bool present, qint64 first, qint64 last)
{
    setPrintSelectionEnabled(present);
    if (present && last > first) {
        setPosFrom(first);
        setPosTo(last);
    }
}

} // namespace vx::window
