// The place of a grammar window that shows either the inspector of the
// selected node or the grammar's description; switching slides the one out
// and the other in.
#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace vx::window {

class DescriptionContainer : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDurationMs = 250;
    // With Shift held the switch is slowed down, to watch it.
    static constexpr int kSlowDurationMs = 1000;
    // The least height: a few rows of the inspector's form or lines of the
    // description; more scrolls.
    static constexpr int kMinimumHeight = 200;

    explicit DescriptionContainer(QWidget *parent = nullptr);

    // The two pages (the container takes them as children); the inspector
    // shows first.
    void setPages(QWidget *inspector, QWidget *description);
    QWidget *inspector() const { return m_inspector; }
    bool showsDescription() const { return m_showsDescription; }
    QWidget *currentPage() const;

    // Slides the page not shown in over `durationMs` (0: at once).
    void switchPages(int durationMs);
    bool isAnimating() const;
    int lastDuration() const { return m_lastDuration; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The switch ended: the page now shown.
    void switched(bool showsDescription);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place(double progress);

    QWidget *m_inspector = nullptr;
    QWidget *m_description = nullptr;
    bool m_showsDescription = false;
    int m_lastDuration = 0;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace vx::window
