#pragma once
// The sheet that asks for a position to go to: a decimal and a hex field
// that edit the same position, limited to the file length (a position equal
// to the length is allowed: the caret after the last byte).  A refused
// keystroke beeps, and the sheet names the largest position it takes.
#include "text/decimalnumberformatter.h"
#include "text/hexnumberformatter.h"

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vx {

class GotoPositionController : public QDialog {
    Q_OBJECT
public:
    explicit GotoPositionController(QWidget *parent = nullptr);

    qint64 position() const { return m_position; }
    void setPosition(qint64 position);
    qint64 fileSize() const { return m_fileSize; }
    void setFileSize(qint64 size) { m_fileSize = size; }
    bool startEditingHex() const { return m_startEditingHex; }
    void setStartEditingHex(bool hex) { m_startEditingHex = hex; }
    QString lengthText() const { return m_lengthText; }
    // Receives the position when the user presses Go.
    void setCaller(std::function<void(qint64)> caller) { m_caller = std::move(caller); }

    // Shows the sheet on `parent`'s window; does not wait.
    void showSheet(QWidget *parent);
    void gotoPosition(); // ends the sheet with Go
    void cancel();       // ends the sheet without sending anything
    void showHelp();

    QLineEdit *decimalTextField() const { return m_decimal; }
    QLineEdit *hexTextField() const { return m_hex; }
    QLabel *lengthTextField() const { return m_length; }
    QLabel *limitTextField() const { return m_limit; }
    QPushButton *gotoButton() const { return m_goto; }

private:
    void didEndSheet(int returnCode);
    void editedDecimal(const QString &text);
    void editedHex(const QString &text);

    qint64 m_position = 0;
    qint64 m_fileSize = 0;
    bool m_startEditingHex = false;
    bool m_syncing = false;
    QString m_lengthText;
    std::function<void(qint64)> m_caller;
    DecimalNumberFormatter m_decimalFormatter;
    HexNumberFormatter m_hexFormatter;
    QLineEdit *m_decimal;
    QLineEdit *m_hex;
    QLabel *m_length;
    QLabel *m_limit;
    QPushButton *m_goto;
};

} // namespace vx
