#pragma once
// The table of the document's selections; its context menu switches the
// number format of a column or of all three, and each choice is stored.
#include <QTableView>

class QMenu;

namespace vx {

class SelectionController;
class SelectionsTableModel;

class SelectionsTableView : public QTableView {
    Q_OBJECT
public:
    explicit SelectionsTableView(SelectionController *controller, QWidget *parent = nullptr);


    // Column 1 start, 2 end, 3 length.
    int formatOfColumn(int column) const;
    void setFormat(int format, int column);
    bool allColumnsHaveFormat(int format) const;
    void changeColumnFormat(int format);
    // The context menu for a click on `column` (1..3, 0 another column).
    QMenu *menuForColumn(int column, QWidget *parent);
    int selectedColumn() const { return m_selectedColumn; }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void readFormatsFromSettings();

    SelectionsTableModel *m_model;
    int m_selectedColumn = 0;
};

} // namespace vx
