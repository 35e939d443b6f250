// Page Setup: the paper size, its orientation and the margins of a
// document's printed pages.  Qt's own page setup dialog works only with a
// printer of the print system, and a machine without one still prints to
// PDF files, so the program has its own.
#pragma once

#include <QDialog>
#include <QPageLayout>

class QComboBox;
class QDoubleSpinBox;
class QRadioButton;

namespace vx::window {

class PageSetupDialog : public QDialog {
    Q_OBJECT
public:
    PageSetupDialog(const QPageLayout &layout, QWidget *parent);

    // The layout the controls describe (margins the paper cannot take are
    // cut to what it can).
    QPageLayout pageLayout() const;

    QComboBox *paperSizeBox() const { return m_paper; }
    QRadioButton *landscapeButton() const { return m_landscape; }
    QDoubleSpinBox *marginBox(int edge) const { return m_margins[edge]; } // left, top, right, bottom

private:
    QComboBox *m_paper;
    QRadioButton *m_portrait;
    QRadioButton *m_landscape;
    QDoubleSpinBox *m_margins[4];
};

} // namespace vx::window
