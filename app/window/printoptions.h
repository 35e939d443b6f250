// The print options of a binary document, shown as a tab of the print
// dialog: whether the text column is printed, whether structures are filled
// with their colours, whether the selections are drawn, and a position
// range (first and last byte, in decimal and in hex) that the settings keep.
//
// Each change is written into the print info at once.  The text option
// changes the printed width, so the document rescales first (through its
// PrintInfoUpdater) and only then does printTextPublic follow, which is
// what a preview redraws on: it never draws with a scale that is not yet
// the new one.
#pragma once

#include <QWidget>

#include "hexview/hexpages.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace vx::window {

// How the options ask the document to recompute the scale of a print info.
class PrintInfoUpdater {
public:
    virtual ~PrintInfoUpdater() = default;
    virtual void updatePrintInfo(PrintInfo &info) = 0;
};

class PrintOptionsView : public QWidget {
    Q_OBJECT
public:
    explicit PrintOptionsView(QWidget *parent = nullptr);

    void setPrintInfoUpdater(PrintInfoUpdater *updater) { m_updater = updater; }
    // Takes the options and the range of a print info (missing keys were
    // given their defaults when it was read) and writes them back into it.
    void setPrintInfo(const PrintInfo &info);
    const PrintInfo &printInfo() const { return m_info; }
    void setColorStructuresEnabled(bool enabled);
    void setPrintSelectionEnabled(bool enabled);
    // The range ends at the last byte; the fields take at most the length.
    void setFileSize(qint64 length);
    // The selection in progress (none: first > last): a selection of more
    // than one byte becomes the range; one byte leaves it.
    void setSelection(bool present, qint64 first, qint64 last);

    qint64 posFrom() const { return m_info.posFrom; }
    qint64 posTo() const { return m_info.posTo; }
    void setPosFrom(qint64 value);
    void setPosTo(qint64 value);
    bool printText() const { return m_info.printText; }
    bool printTextPublic() const { return m_printTextPublic; }
    void setPrintText(bool on);
    bool colorStructures() const { return m_info.colorStructures; }
    void setColorStructures(bool on);
    bool printSelection() const { return m_info.printSelection; }
    void setPrintSelection(bool on);

    QCheckBox *printTextBox() const { return m_printText; }
    QCheckBox *colorStructuresBox() const { return m_colorStructures; }
    QCheckBox *printSelectionBox() const { return m_printSelection; }
    QLineEdit *fromDecimalField() const { return m_fromDecimal; }
    QLineEdit *toDecimalField() const { return m_toDecimal; }
    QLineEdit *toHexField() const { return m_toHex; }
    QPushButton *previewButton() const { return m_preview; }
    QPushButton *helpButton() const { return m_help; }

Q_SIGNALS:
    // What a preview follows: the range, the public text option, the two
    // other options, a new print info.
    void previewAffected();
    // The position range changed (first and last byte).
    void rangeChanged(qint64 from, qint64 to);
    void printTextPublicChanged(bool on);
    void previewRequested();

private:
    QLineEdit *makeField(const QString &name, const QString &accessibleName, int base);
    void fieldEdited(QLineEdit *field, int base, bool from);
    void showRange();
    void setRangeEnd(qint64 value, bool from);
    static void showOption(QCheckBox *box, bool on);

    PrintInfo m_info;
    PrintInfoUpdater *m_updater = nullptr;
    bool m_printTextPublic = true;
    qint64 m_maximum = 0;
    QCheckBox *m_printText;
    QCheckBox *m_colorStructures;
    QCheckBox *m_printSelection;
    QLineEdit *m_fromDecimal;
    QLineEdit *m_fromHex;
    QLineEdit *m_toDecimal;
    QLineEdit *m_toHex;
    QPushButton *m_preview;
    QPushButton *m_help;
};

} // namespace vx::window
