/*
 * Slides the divider by animating the first pane's size from its present value to the target and
 * giving the second pane the rest at each step. A new move stops the one still running and starts
 * from wherever the divider then stands; the move cut short does not emit animationFinished.
 */
#include "selection/animatedsplitter.h"

#include <QVariantAnimation>

namespace vx {

AnimatedSplitter::AnimatedSplitter(Qt::Orientation orientation, QWidget *parent) : QSplitter(orientation, parent)
{
    setObjectName(QStringLiteral("animatedSplitter"));
    setAccessibleName(tr("Split view"));
}

bool AnimatedSplitter::isAnimating() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void AnimatedSplitter::setSplitterPosition(double p)
{
    if (count() < 2)
        return;
    if (m_animation)
        m_animation->stop();
    const QList<int> before = sizes();
    // The second pane ends where it ended before: its extent is its old
    // origin + old extent - p - the divider.
    const int farEdge = before[0] + handleWidth() + before[1];
    // With panes of 300 and 500 and a handle of 4, farEdge is 804, so p = 900 is held to 800 and
    // the second pane shrinks to 0.
    const int target = qBound(0, int(qRound(p)), farEdge - handleWidth());
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kDurationMs);
    animation->setStartValue(before[0]);
    animation->setEndValue(target);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, farEdge](const QVariant &v) {
        const int first = v.toInt();
        QList<int> s = sizes();
        s[0] = first;
        s[1] = qMax(0, farEdge - first - handleWidth());
        setSizes(s);
    });
    connect(animation, &QVariantAnimation::finished, this, &AnimatedSplitter::animationFinished);
    // The animation deletes itself when it stops, which clears this QPointer; that is why it is
    // tested before each use.
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace vx
