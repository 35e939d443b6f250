/*
 * Draws the 256 shares of a histogram model as a filled step outline with axes and labels, and
 * shows a detail panel beside the pointer. updatePaths stores the highest share and the right edge
 * of each step, which painting, hit testing and the accessible description read, so it has to run
 * after the model's counts change and again after a resize. Step heights are not stored: stepTop
 * works them out from the model and the current height. Pointer events go through
 * updateFloatingPanel, which turns x into a byte value, then fills and places the panel.
 */
#include "panels/histogramgraph.h"

#include "panels/histogrammodel.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace vx::panels {

namespace {
constexpr double kLeft = 25, kRight = 25, kBottom = 20, kTop = 25;
} // namespace

FloatingPanel::FloatingPanel(QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint), m_text(new QLabel(this)), m_count(new QLabel(this))
{
    setObjectName(QStringLiteral("histogramDetailPanel"));
    setAccessibleName(tr("Byte under the pointer"));
    // The labels show values: no accessible name, which a screen reader
    // would read in place of their texts.
    m_text->setObjectName(QStringLiteral("histogramDetailText"));
    m_text->setAccessibleDescription(tr("byte and share"));
    m_count->setObjectName(QStringLiteral("histogramDetailCount"));
    m_count->setAccessibleDescription(tr("count"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    layout->addWidget(m_text);
    layout->addWidget(m_count);
    setAutoFillBackground(true);
}

void FloatingPanel::setTexts(const QString &text, const QString &count)
{
    m_text->setText(text);
    m_count->setText(count);
    // The new texts may need another width, and updateFloatingPanel reads size() right after this
    // call to place the panel.
    adjustSize();
}

QString FloatingPanel::text() const
{
    return m_text->text();
}

QString FloatingPanel::count() const
{
    return m_count->text();
}

HistogramGraph::HistogramGraph(HistogramModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("histogramGraph"));
    setAccessibleName(tr("Histogram graph"));
    // Without tracking, move events would arrive only while a mouse button is held down.
    setMouseTracking(true);
    setMinimumHeight(kMinimumHeight);
    // Fills m_rightEdges at once, since paintEvent indexes all 256 entries.
    updatePaths();
}

HistogramGraph::~HistogramGraph()
{
    // The panel is created on first use, so the pointer may still be null here, which delete
    // accepts.
    delete m_panel;
}

QSize HistogramGraph::sizeHint() const
{
    return {512, 200};
}

QSize HistogramGraph::minimumSizeHint() const
{
    return {100, kMinimumHeight};
}

void HistogramGraph::updatePaths()
{
    // Each count has its own highest share, so a graph never overflows or
    // divides by zero after the bytes changed.
    m_highestPercentage = m_model->highestPercentage();
    const double w = width();
    m_rightEdges.resize(256);
    // The plot width is cut into 256 equal steps: at a width of 512 it is 462 pixels, so step 0
    // ends at about 26.8 and step 255 at 487, the right end of the axis.
    for (int i = 0; i < 256; ++i)
        m_rightEdges[size_t(i)] = kLeft + double(i + 1) / 256.0 * (w - kLeft - kRight);
    updateDescription();
    update();
}

// Scales a share so that the highest one fills the plot area, then flips it, since widget y grows
// downwards. With a height of 200 and a highest share of 40%, a share of 10% gives 2.5 * 10 * 155
// / 100 + 20 = 58.75, so its top is at 141.25; the highest share itself ends at 25, the top
// margin.
double HistogramGraph::stepTop(int byte) const
{
    const double h = height();
    double y = kBottom; // a flat graph at 0 without a highest share
    if (m_highestPercentage > 0) {
        const double s = 100.0 / m_highestPercentage;
        y = s * m_model->countPerCent(byte) * (h - kTop - kBottom) / 100.0 + kBottom;
    }
    return h - y;
}

int HistogramGraph::byteAt(double x) const
{
    // The edges ascend, so the first match is the step that contains x. Positions in the left
    // margin give 0, those past the last edge fall through to 255.
    for (size_t i = 0; i < m_rightEdges.size(); ++i) {
        if (m_rightEdges[i] >= x)
            return int(i);
    }
    return 255;
}

void HistogramGraph::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const double w = width(), h = height();
    QPainterPath graph;
    graph.moveTo(kLeft, h - kBottom);
    double left = kLeft;
    // Each pass draws the riser at the step's left edge and then its flat top; the left edge is
    // the previous step's right edge, so no gaps appear between steps.
    for (int i = 0; i < 256; ++i) {
        const double top = stepTop(i);
        graph.lineTo(left, top);
        graph.lineTo(m_rightEdges[size_t(i)], top);
        left = m_rightEdges[size_t(i)];
    }
    // Drops from the last step to the baseline, so that closing the path runs along the bottom.
    graph.lineTo(w - kRight, h - kBottom);
    graph.closeSubpath();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillPath(graph, Qt::gray);
    p.setPen(Qt::black);
    p.drawPath(graph);

    QPainterPath axes;
    axes.moveTo(kLeft, kBottom);
    axes.lineTo(kLeft, h - kBottom);
    axes.lineTo(w - kRight, h - kBottom);
    p.setPen(Qt::blue);
    p.drawPath(axes);

    // Labels stand on their points, as the plot's coordinates count up.
    p.setPen(Qt::black);
    const QFontMetricsF fm(font());
    // Takes y as a distance from the bottom edge and lifts the baseline by the descent, so that
    // letters reaching below it still end above that point.
    auto label = [&](double x, double y, const QString &text) { p.drawText(QPointF(x, h - y - fm.descent()), text); };
    label(2, kBottom, QStringLiteral("0%"));
    label(2, h - 23, QString::asprintf("%.2f%%", m_highestPercentage));
    label(kLeft, 2, QStringLiteral("0x00"));
    const QString last = QStringLiteral("0xFF");
    label(w - fm.horizontalAdvance(last) - 2, 2, last);
}

void HistogramGraph::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The right edges depend on the width, so they are stale after each resize.
    updatePaths();
}

void HistogramGraph::updateFloatingPanel(const QPoint &pos)
{
    m_underPointer = byteAt(pos.x());
    // Also makes a new panel if the old one was destroyed, because QPointer then reads as null.
    if (!m_panel)
        m_panel = new FloatingPanel(this);
    // The texts must be set before the move: the origin depends on the panel's size, which they
    // change.
    m_panel->setTexts(QString::asprintf("0x%02X: %.3f%%", unsigned(m_underPointer), m_model->countPerCent(m_underPointer)),
                      QString::number(m_model->count(m_underPointer)));
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRectF area = screen != nullptr ? QRectF(screen->availableGeometry()) : QRectF(0, 0, 1024, 768);
    // The panel is a window of its own, so it is placed in global coordinates, not in those of the
    // graph.
    m_panel->move(floatingPanelOrigin(mapToGlobal(QPointF(pos)), m_panel->size(), area));
    updateDescription();
}

QPoint HistogramGraph::floatingPanelOrigin(const QPointF &m, const QSizeF &size, const QRectF &screen)
{
    const QPointF c = screen.center();
    // Half the diagonal is the farthest any corner lies from the panel's centre, so in whatever
    // direction it is placed, the pointer stays about 10 pixels clear of it.
    const double d = 10.0 + std::hypot(size.width(), size.height()) / 2.0;
    QPointF centre;
    const double dx = c.x() - m.x(), dy = c.y() - m.y();
    if (std::abs(dx) <= 5 && std::abs(dy) <= 5) {
        centre = QPointF(m.x() + d, m.y());
    } else {
        // The angle is taken from absolute distances and copysign restores the direction on each
        // axis. For a pointer at (200, 0), a screen middle of (500, 400) and a 60 by 80 panel, d
        // is 60, the centre becomes (236, 48) and the returned top left corner (206, 8).
        const double angle = std::atan2(std::abs(dy), std::abs(dx));
        centre = QPointF(m.x() + std::copysign(d * std::cos(angle), dx), m.y() + std::copysign(d * std::sin(angle), dy));
    }
    return (centre - QPointF(size.width() / 2.0, size.height() / 2.0)).toPoint();
}

void HistogramGraph::enterEvent(QEnterEvent *event)
{
    updateFloatingPanel(event->position().toPoint());
    m_panel->show();
}

void HistogramGraph::mouseMoveEvent(QMouseEvent *event)
{
    updateFloatingPanel(event->position().toPoint());
    // The panel can be hidden while the pointer is still inside, for example after hideEvent, so a
    // move brings it back.
    if (!m_panel->isVisible())
        m_panel->show();
}

void HistogramGraph::leaveEvent(QEvent *)
{
    if (m_panel)
        m_panel->hide();
    // -1 stands for no value under the pointer and drops that part from the description.
    m_underPointer = -1;
    updateDescription();
}

void HistogramGraph::hideEvent(QHideEvent *)
{
    // Hiding a widget does not hide child widgets that are windows, so the panel would stay on the
    // screen.
    if (m_panel)
        m_panel->hide();
}

void HistogramGraph::updateDescription()
{
    QString description = tr("Highest share: %1").arg(QString::asprintf("%.2f%%", m_highestPercentage));
    if (m_underPointer >= 0)
        description += QLatin1String("; ") + tr("under the pointer: %1, count %2")
                                                  .arg(QString::asprintf("0x%02X: %.3f%%", unsigned(m_underPointer),
                                                                         m_model->countPerCent(m_underPointer)))
                                                  .arg(m_model->count(m_underPointer));
    // Moves within one step give the same text; comparing first keeps a screen reader from being
    // notified on each of them.
    if (description != accessibleDescription()) {
        setAccessibleDescription(description);
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace vx::panels
