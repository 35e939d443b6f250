/*
 * Builds the Page Setup dialog from a given page layout and turns its controls back into a layout
 * on request. The constructor fills the controls once, and pageLayout() reads them afresh at each
 * call, so the caller asks for it after the dialog is accepted. The layout passed in is not
 * changed. Margins are in millimetres throughout and go in the order left, top, right, bottom,
 * which the arrays, the spin boxes and the rebuilt layout share.
 */
#include "window/pagesetup.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPageSize>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vx::window {

namespace {

// The paper sizes offered; one the layout has besides them is added.
constexpr QPageSize::PageSizeId kSizes[] = {QPageSize::A3,     QPageSize::A4,    QPageSize::A5,
                                            QPageSize::B5,     QPageSize::Letter, QPageSize::Legal,
                                            QPageSize::Executive, QPageSize::Tabloid};

} // namespace

PageSetupDialog::PageSetupDialog(const QPageLayout &layout, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PageSetupDialog"));
    setWindowTitle(tr("Page Setup"));
    setAccessibleName(tr("Page Setup"));

    m_paper = new QComboBox(this);
    m_paper->setObjectName(QStringLiteral("paperSize"));
    m_paper->setAccessibleName(tr("Paper size"));
    m_paper->setAccessibleDescription(tr("The size of the paper the pages are printed on"));
    for (QPageSize::PageSizeId id : kSizes)
        m_paper->addItem(QPageSize::name(id), QVariant::fromValue(QPageSize(id)));
    const QPageSize current = layout.pageSize();
    int index = -1;
    // Sizes are compared by equivalence rather than by identifier, so a custom size with the
    // dimensions of A4 selects the A4 entry.
    for (int i = 0; i < m_paper->count(); ++i)
        if (m_paper->itemData(i).value<QPageSize>().isEquivalentTo(current))
            index = i;
    if (index < 0 && current.isValid()) {
        m_paper->addItem(current.name(), QVariant::fromValue(current));
        index = m_paper->count() - 1;
    }
    // An invalid page size is neither found nor added, which leaves index at -1; the first entry
    // is selected then.
    m_paper->setCurrentIndex(qMax(0, index));

    // Both buttons have the dialog as parent, and Qt makes radio buttons of one parent exclude
    // each other, so no button group is needed.
    m_portrait = new QRadioButton(tr("Portrait"), this);
    m_portrait->setObjectName(QStringLiteral("portrait"));
    m_portrait->setAccessibleName(tr("Portrait"));
    m_landscape = new QRadioButton(tr("Landscape"), this);
    m_landscape->setObjectName(QStringLiteral("landscape"));
    m_landscape->setAccessibleName(tr("Landscape"));
    (layout.orientation() == QPageLayout::Landscape ? m_landscape : m_portrait)->setChecked(true);
    auto *orientation = new QHBoxLayout;
    orientation->addWidget(m_portrait);
    orientation->addWidget(m_landscape);
    orientation->addStretch(1);

    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    const double values[4] = {margins.left(), margins.top(), margins.right(), margins.bottom()};
    const QString names[4] = {QStringLiteral("marginLeft"), QStringLiteral("marginTop"), QStringLiteral("marginRight"),
                              QStringLiteral("marginBottom")};
    const QString labels[4] = {tr("Left margin"), tr("Top margin"), tr("Right margin"), tr("Bottom margin")};
    auto *form = new QFormLayout;
    form->addRow(tr("Paper size:"), m_paper);
    form->addRow(tr("Orientation:"), orientation);
    for (int edge = 0; edge < 4; ++edge) {
        auto *box = new QDoubleSpinBox(this);
        box->setObjectName(names[edge]);
        box->setAccessibleName(labels[edge]);
        // Range and decimals are set before the value, because the box fits the value to both: a
        // margin of 120 mm becomes 100, and 4.23 mm becomes 4.2.
        box->setRange(0, 100);
        box->setDecimals(1);
        box->setSuffix(tr(" mm"));
        box->setValue(values[edge]);
        m_margins[edge] = box;
        form->addRow(labels[edge] + QLatin1Char(':'), box);
    }

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("pageSetupButtons"));
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layoutBox = new QVBoxLayout(this);
    layoutBox->addLayout(form);
    layoutBox->addWidget(buttons);
}

QPageLayout PageSetupDialog::pageLayout() const
{
    const QPageSize size = m_paper->currentData().value<QPageSize>();
    // The layout starts without margins so that the full paper can be measured first. Its
    // rectangle follows the orientation: A5 is 148 × 210 mm in portrait and 210 × 148 mm in
    // landscape.
    QPageLayout layout(size, m_landscape->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(),
                       QPageLayout::Millimeter);
    const QMarginsF wanted(m_margins[0]->value(), m_margins[1]->value(), m_margins[2]->value(),
                           m_margins[3]->value());
    // Margins that leave no room are cut to half the paper's side.
    const QSizeF paper = layout.fullRect(QPageLayout::Millimeter).size();
    // Each margin stops 1 mm short of the middle, so opposite margins cannot meet. On A5 portrait
    // w is 148 / 2 - 1 = 73: left and right margins of 100 mm are both cut to 73, and 2 mm of
    // width remain.
    const double w = paper.width() / 2 - 1;
    const double h = paper.height() / 2 - 1;
    layout.setMargins(QMarginsF(qMin(wanted.left(), w), qMin(wanted.top(), h), qMin(wanted.right(), w),
                                qMin(wanted.bottom(), h)));
    return layout;
}

} // namespace vx::window
