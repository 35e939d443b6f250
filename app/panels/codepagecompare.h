#pragma once
// The code-page comparison of a binary document: one sequence of bytes
// (by default the start of the selection) decoded in every code page, with
// the hex each code page gives for the same text, coloured by how likely
// charset detection finds it.  The hex and the text in the current code
// page are linked: the one edited last stays when the code page changes.
// Double-clicking a code page makes it the program's ("encoding").
#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <QWidget>

#include "basetypes.h"
#include "ownership.h"
#include "text/codepages.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace vx::panels {

class CodepageCompareModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Encoding, Text, Hex, Confidence, ColumnCount };
    // Which field the user edited: the one that stays on a code-page change.
    enum Field { NoField = 0, HexField = 1, TextField = 2 };
    // The number behind each cell, for sorting.
    static constexpr int SortRole = Qt::UserRole;

    explicit CodepageCompareModel(QObject *parent = nullptr);
    ~CodepageCompareModel() override;

    QString hexValue() const { return m_hexValue; }
    QString stringValue() const { return m_stringValue; }
    QString currentEncoding() const { return m_currentEncoding; }
    // The language of the most likely code page; null when none.
    QString language() const { return m_language; }
    int lastChange() const { return m_lastChange; }

    // Edits of the two linked fields and the code page (rules of the
    // observer: a change made while another is passed on is not passed on).
    void setHexValue(const QString &hex);
    void setStringValue(const QString &text);
    void setCurrentEncoding(const QString &encoding);

    QString encodingAt(int row) const;
    QString textRepresentation(const QString &encoding) const;
    QString hexRepresentation(const QString &encoding) const;
    float confidence(const QString &encoding) const;
    // Red for 0, green for 100.
    static QColor confidenceColor(float confidence);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

Q_SIGNALS:
    void hexValueChanged(const QString &hex);
    void stringValueChanged(const QString &text);
    void languageChanged(const QString &language);

private:
    // The other field follows `kept` in the current code page; the fields
    // that changed are told (`kept` only when it was edited, which also
    // counts the bytes again for the detector when they are the hex), and
    // the table is read again.
    void followField(Field kept, bool keptEdited);
    void updateCodepageDetector(const QString &hex);
    void rowsChanged();

    StringFactory m_factory;
    QStringList m_encodings;
    Ref<HENCODINGDETECTOR> m_detector;
    QString m_hexValue;
    QString m_stringValue;
    QString m_currentEncoding;
    QString m_language;
    int m_changingState = NoField;
    int m_lastChange = HexField;
};

// The "CodepageCompareDialog" tool window.
class CodepageCompareDialog : public QWidget {
    Q_OBJECT
public:
    explicit CodepageCompareDialog(QWidget *parent = nullptr);

    CodepageCompareModel *model() const { return m_model; }
    QLineEdit *hexField() const { return m_hexField; }
    QLineEdit *textField() const { return m_textField; }
    QTableView *table() const { return m_table; }
    QPushButton *helpButton() const { return m_help; }
    // Stores the first selected row's code page as the user default
    // "encoding"; nothing without a selected row.
    void encodingDoubleClicked();
    void showWindow();

private:
    CodepageCompareModel *m_model;
    QSortFilterProxyModel *m_sorted;
    QLineEdit *m_hexField;
    QLineEdit *m_textField;
    QLabel *m_encoding;
    QLabel *m_language;
    QTableView *m_table;
    QPushButton *m_help;
};

} // namespace vx::panels
