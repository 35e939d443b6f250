#pragma once
// The histogram's step graph: one step per byte value, the highest share at
// the top of the plot area.  The plot area starts 25 pixels from the left,
// 20 from the bottom and ends 25 from the right and 25 from the top; the
// axes and four labels frame it.  While the pointer is over the plot a
// small floating panel names the value under it with its share and count,
// placed beside the pointer towards the middle of the screen.  The graph's
// accessible description holds the highest share and the value under the
// pointer, since a screen reader cannot see the steps.
#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;

namespace vx::panels {

class HistogramModel;

// The detail window that follows the pointer.
class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPanel(QWidget *parent);
    void setTexts(const QString &text, const QString &count);
    QString text() const;
    QString count() const;

private:
    QLabel *m_text;
    QLabel *m_count;
};

class HistogramGraph : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 65;

    explicit HistogramGraph(HistogramModel *model, QWidget *parent = nullptr);
    ~HistogramGraph() override;

    // Rebuilds the steps from the model (after each count).
    void updatePaths();
    double highestPercentage() const { return m_highestPercentage; }
    // The top of each value's step, in widget coordinates.
    double stepTop(int byte) const;
    // The value under the pointer at x: the first whose step ends at or
    // beyond x, else the last.
    int byteAt(double x) const;
    // The detail panel for the pointer at `pos` (widget coordinates).
    void updateFloatingPanel(const QPoint &pos);
    FloatingPanel *floatingPanel() const { return m_panel; }
    // Where a panel of `size` goes for the pointer at `pointer` on a screen
    // whose free area is `screen`: its centre 10 pixels plus half its
    // diagonal from the pointer, towards the middle of the screen (to the
    // right when the pointer is within 5 pixels of the middle).
    static QPoint floatingPanelOrigin(const QPointF &pointer, const QSizeF &size, const QRectF &screen);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateDescription();

    HistogramModel *m_model;
    QPointer<FloatingPanel> m_panel;
    double m_highestPercentage = 0;
    std::vector<double> m_rightEdges; // of each step
    int m_underPointer = -1;
};

} // namespace vx::panels
