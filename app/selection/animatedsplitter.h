#pragma once
// A two-pane splitter whose divider moves with a short animation (0.2 s);
// the document shows and hides its results pane with it.
#include <QPointer>
#include <QSplitter>

class QVariantAnimation;

namespace vx {

class AnimatedSplitter : public QSplitter {
    Q_OBJECT
public:
    explicit AnimatedSplitter(Qt::Orientation orientation, QWidget *parent = nullptr);
    static constexpr int kDurationMs = 200;

    // Moves the divider so that the first pane gets the extent p along the
    // split axis; the second pane keeps its far edge.
    void setSplitterPosition(double p);
    bool isAnimating() const;

Q_SIGNALS:
    void animationFinished();

private:
    QPointer<QVariantAnimation> m_animation;
};

} // namespace vx
