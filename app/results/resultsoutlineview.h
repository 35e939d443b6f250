// The results outline of a binary document ("Results"): the last mapping
// run's results as a tree with position, name and value columns; element
// values of binary, custom, string and number elements can be edited (each
// edit one undo step).  It follows the hex view's caret and, when connected
// ("Connect to Hex View"), selects the bytes of the result chosen in it;
// each direction is guarded so the other's change is not echoed back.
#pragma once

#include <QList>
#include <QPointer>
#include <QTreeView>

class QMenu;

namespace vx::document {
class ReferenceDocument;
}

namespace vx::results {

class ResultsModel;

class ResultsOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit ResultsOutlineView(document::ReferenceDocument &document, QWidget *parent = nullptr);

    ResultsModel *resultsModel() const { return m_model; }

    bool connectedToHexView() const { return m_connectedToHexView; }
    void setConnectedToHexView(bool connected);
    void connectToHexView(); // toggles and stores the setting
    int resultPosFormat() const;
    void setResultPosFormat(int format);

    // The context menu ("Results outline view context menu"), checked as
    // validation says.
    QMenu *menuForEvent();

    // Selects the chain of results over the byte (the caret moved).
    void selectResultsAtPos(qint64 bytePos);

Q_SIGNALS:
    // The outline chose a result: the path control shows its position.
    void resultPositionChosen(qint64 bytePos);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Scrolls the hex view to the result's bytes (a double-click).
    void showResultInHexView(const QModelIndex &index);
    void outlineSelectionDidChange();
    void caretMoved();
    void runStarting();
    void runEnded();

    QPointer<document::ReferenceDocument> m_document;
    ResultsModel *m_model = nullptr;
    bool m_connectedToHexView = true;
    bool m_followingCaret = false;      // selecting because the caret moved
    bool m_selectingBytes = false;      // selecting bytes because the outline changed
    QList<int> m_savedSelectionPath;
    bool m_savedSelection = false;
};

} // namespace vx::results
