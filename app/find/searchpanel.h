// The find panel of one binary document ("SearchPanel"): a tool window made
// on the document's first find and closed with it.  It edits the pattern in
// its four linked forms (find/findpattern.h), searches on its own queue
// whenever the pattern or the options change and while it shows
// (find/findsearch.h), and lists the hits with previews.  Selecting a hit
// tells this document's hex view to scroll to it, double-clicking one to
// select it; no other document's view hears either notice.
//
// The text typed last in any find panel of the program stands in for a
// shared find string: a panel that becomes active takes it over, one that
// goes inactive leaves its own text there.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "basetypes.h"
#include "find/findpattern.h"
#include "find/findsearch.h"
#include "ownership.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeView;

namespace vx::document {
class ReferenceDocument;
}

namespace vx::find {

class FindResultsModel;

class SearchPanel : public QWidget {
    Q_OBJECT

public:
    // A tool window over `parent` (the document's window).
    SearchPanel(document::ReferenceDocument *document, QWidget *parent);
    ~SearchPanel() override;

    FindPattern *pattern() const { return m_pattern; }
    FindSearch *search() const { return m_search; }
    FindResultsModel *results() const { return m_results; }

    // The document's array (own reference; nullptr: none) and code page.
    void setByteArray(HBYTEARRAY hArray);
    HBYTEARRAY byteArray() const { return m_array.get(); }
    void setCurrentEncoding(const QString &encoding);

    FindType findType() const { return m_findType; }
    void setFindType(FindType type);
    int stringSearchLength() const { return m_stringSearchLength; }
    void setStringSearchLength(int length); // 3 to 255
    bool findLongerStrings() const { return m_findLongerStrings; }
    void setFindLongerStrings(bool longer);

    // Starts a new search (the running one is dropped); nothing while the
    // panel is hidden.
    void find();
    // Ends the running search and lists what it found so far.
    void stopSearch();
    bool hasHits() const;
    // The hit after (before) the one chosen in the list, or after (before)
    // the caret when none is: chosen, scrolled to and selected in the hex
    // view; the list wraps around.
    void findNext();
    void findPrevious();
    // Chooses a hit in the list (the hex view scrolls to it).
    void selectRow(int row);
    // Selects the hit in the hex view.
    void showFinding(int row);
    // The text of the status line: how the last search ended, or why a
    // form refused what was typed.
    QString statusText() const;

    // The shared find string: a panel going inactive leaves its text there
    // (when the text stands for its bytes), one becoming active takes a
    // text another panel left since it last looked.
    static QString sharedFindString();
    static void setSharedFindString(const QString &text);
    void windowBecameActive();
    void windowBecameInactive();

    // ---- Controls ---------------------------------------------------------------------
    QComboBox *findTypeBox() const { return m_findTypeBox; }
    QLineEdit *hexField() const { return m_hexField; }
    QLineEdit *binaryField() const { return m_binaryField; }
    QLineEdit *numberField() const { return m_numberField; }
    QLineEdit *stringField() const { return m_stringField; }
    QComboBox *encodingBox() const { return m_encodingBox; }
    QComboBox *numberEndianBox() const { return m_numberEndianBox; }
    QPushButton *findButton() const { return m_findButton; }
    QPushButton *stopButton() const { return m_stopButton; }
    QPushButton *helpButton() const { return m_helpButton; }
    QProgressBar *progressBar() const { return m_progressBar; }
    QLabel *countLabel() const { return m_countLabel; }
    QLabel *statusLabel() const { return m_statusLabel; }
    QTreeView *resultsView() const { return m_resultsView; }

Q_SIGNALS:
    // The list got hits or lost them (Find Next and Previous follow it).
    void hitsChanged(bool hasHits);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildControls();
    void refreshForms();
    void formRefused(QLineEdit *field, const QString &shown, const QString &message);
    void setStatus(const QString &text);
    void searchProgressed(double percent, quint64 count);
    void searchFinished(FindEnd end);
    void hitsCleared();
    void rowSelected();
    int stepRow(bool forward) const;
    QString offsetText(quint64 position) const;

    document::ReferenceDocument *m_document;
    FindPattern *m_pattern;
    FindSearch *m_search;
    FindResultsModel *m_results;
    Ref<HBYTEARRAY> m_array;
    FindType m_findType = FindType::Hex;
    int m_stringSearchLength = 5;
    bool m_findLongerStrings = true;
    QString m_status;
    quint64 m_sharedGenerationSeen = 0;

    QComboBox *m_findTypeBox = nullptr;
    QLineEdit *m_hexField = nullptr;
    QLineEdit *m_binaryField = nullptr;
    QLineEdit *m_numberField = nullptr;
    QLineEdit *m_stringField = nullptr;
    QComboBox *m_encodingBox = nullptr;
    QComboBox *m_numberLengthBox = nullptr;
    QComboBox *m_numberSignedBox = nullptr;
    QComboBox *m_numberEndianBox = nullptr;
    QSpinBox *m_stringLengthBox = nullptr;
    QCheckBox *m_findLongerBox = nullptr;
    QPushButton *m_findButton = nullptr;
    QPushButton *m_stopButton = nullptr;
    QPushButton *m_helpButton = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_countLabel = nullptr;
    QLabel *m_statusLabel = nullptr;
    QTreeView *m_resultsView = nullptr;
};

} // namespace vx::find
