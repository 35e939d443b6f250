/*
 * Lays two page widgets over one area without a layout and slides between them. switchPages()
 * flips m_showsDescription first and then drives place() with a progress that runs up to 1, so
 * currentPage() already names the incoming page while it is still moving. place() sets the
 * geometry from that flag and the progress, and resizeEvent() calls it again for the new size.
 * Until setPages() has run, a switch does nothing.
 */
#include "window/descriptioncontainer.h"

#include <QResizeEvent>
#include <QVariantAnimation>

namespace vx::window {

DescriptionContainer::DescriptionContainer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("descriptionContainer"));
}

void DescriptionContainer::setPages(QWidget *inspector, QWidget *description)
{
    m_inspector = inspector;
    m_description = description;
    inspector->setParent(this);
    description->setParent(this);
    // Cleared before place(), which reads it to tell the incoming page from the outgoing one.
    m_showsDescription = false;
    // setParent() hides a widget, so the first page has to be shown explicitly.
    inspector->show();
    description->hide();
    place(1.0);
    updateGeometry();
}

QWidget *DescriptionContainer::currentPage() const
{
    return m_showsDescription ? m_description : m_inspector;
}

bool DescriptionContainer::isAnimating() const
{
    return m_animation != nullptr;
}

void DescriptionContainer::switchPages(int durationMs)
{
    if (m_inspector == nullptr || m_description == nullptr)
        return;
    // A switch during a switch turns it around from where it is.
    double from = 0.0;
    if (m_animation != nullptr) {
        // Stopped at 0.3, the new slide starts at 0.7, where both pages already stand; of 250 ms
        // it then takes 75.
        from = 1.0 - m_animation->currentValue().toDouble();
        // Stopping before the end emits no finished(), so the broken-off switch sends no
        // switched().
        m_animation->stop();
        delete m_animation;
    }
    m_showsDescription = !m_showsDescription;
    m_lastDuration = durationMs;
    QWidget *incoming = currentPage();
    incoming->show();
    incoming->raise();
    if (durationMs <= 0) {
        place(1.0);
        Q_EMIT switched(m_showsDescription);
        return;
    }
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(from);
    animation->setEndValue(1.0);
    animation->setDuration(int(durationMs * (1.0 - from)));
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { place(v.toDouble()); });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        place(1.0);
        Q_EMIT switched(m_showsDescription);
    });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    place(from);
}

void DescriptionContainer::place(double progress)
{
    if (m_inspector == nullptr || m_description == nullptr)
        return;
    QWidget *incoming = currentPage();
    QWidget *outgoing = m_showsDescription ? m_inspector : m_description;
    const int w = width();
    // At width 400 and progress 0.25 the shift is 300: an incoming description stands at x 300 and
    // the inspector at -100, edge to edge.
    const int shift = int(w * (1.0 - progress));
    // The description comes in from the right and the inspector from the
    // left, so the two slide the same way back and forth.
    const int direction = m_showsDescription ? 1 : -1;
    incoming->setGeometry(direction * shift, 0, w, height());
    if (progress >= 1.0) {
        outgoing->hide();
        return;
    }
    outgoing->setGeometry(direction * shift - direction * w, 0, w, height());
}

QSize DescriptionContainer::sizeHint() const
{
    QSize size(200, 200);
    // Both pages count, shown or not, so a switch does not change the hint.
    for (const QWidget *page : {m_inspector, m_description}) {
        if (page != nullptr)
            size = size.expandedTo(page->sizeHint());
    }
    return size;
}

QSize DescriptionContainer::minimumSizeHint() const
{
    QSize size(100, kMinimumHeight);
    for (const QWidget *page : {m_inspector, m_description}) {
        if (page != nullptr)
            size.setWidth(qMax(size.width(), page->minimumSizeHint().width()));
    }
    return size;
}

void DescriptionContainer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place(m_animation != nullptr ? m_animation->currentValue().toDouble() : 1.0);
}

} // namespace vx::window
