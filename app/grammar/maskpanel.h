// The sheet "MaskPanel", in which a number element's bit mask is added or
// changed together with its fixed values.  It edits a working copy of the
// mask: the value as hex digits and as binary digits kept in step (the
// `changing` marker stops the echo between the two), the name, and the
// fixed values in place.  Apply hands the copy to the number element (a
// copy without fixed values first gets one named like the mask with the
// mask's value); discard drops the copy and changes nothing.
#pragma once

#include <QDialog>
#include <QPointer>

class QLineEdit;
class QPushButton;
class QTableView;

namespace vx::grammar {

class BitMask;
class FixedValuesModel;
class StructureElementNumberNode;

class MaskPanel : public QDialog {
    Q_OBJECT

public:
    // What `changing` holds while one text form is turned into the other.
    enum Changing { Idle = 0, BinaryToHex = 1, HexToBinary = 2 };

    explicit MaskPanel(QWidget *parent = nullptr);
    ~MaskPanel() override;

    // Opens the sheet over `parent`'s window (through the prompts) on a
    // working copy of `mask`.  Add mode: `mask` is a new mask of the number
    // element that the element does not hold yet; the panel lets go of it
    // when the sheet ends.  Change mode: `mask` is one of the element's.
    void showSheet(QWidget *parent, StructureElementNumberNode *model, BitMask *mask, bool addMode);

    bool addMode() const { return m_addMode; }
    BitMask *bitMask() const { return m_bitMask; }
    BitMask *tempBitMask() const { return m_tempBitMask; }
    QString hexString() const { return m_hexString; }
    void setHexString(const QString &hex);
    QString binaryString() const { return m_binaryString; }
    void setBinaryString(const QString &binary);
    int changing() const { return m_changing; }
    QString okButtonTooltip() const;
    QString cancelButtonTooltip() const;

    // The sheet's buttons.
    void addFixedValue();
    void removeFixedValue();
    // Apply (return code 0) and discard (1).
    void closeSheet();
    void performClose();

Q_SIGNALS:
    // After an apply that the number element took.
    void applied();

protected:
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void endSheet(int code);
    void commitName();
    void showMaskValue();

    QLineEdit *m_name;
    QLineEdit *m_hex;
    QLineEdit *m_binary;
    QTableView *m_table;
    FixedValuesModel *m_values;
    QPushButton *m_add;
    QPushButton *m_remove;
    QPushButton *m_ok;
    QPushButton *m_cancel;

    QPointer<StructureElementNumberNode> m_model;
    QPointer<BitMask> m_bitMask;
    QPointer<BitMask> m_tempBitMask;
    bool m_addMode = false;
    QString m_hexString;
    QString m_binaryString;
    int m_changing = Idle;
    bool m_ending = false;
};

} // namespace vx::grammar
