#include "window/printpreview.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTransform>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "hexview/hexpages.h"

namespace vx::window {

PreviewPages::PreviewPages(QWidget *parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("PrintPreviewPages"));
    setAccessibleName(tr("Printed pages"));
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(1);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
}

void PreviewPages::setSource(HexPageSource *source)
{
    m_source = source;
    refresh();
}

void PreviewPages::refresh()
{
    updateScrollBar();
    viewport()->update();
}

qint64 PreviewPages::pageCount() const
{
    return m_source != nullptr ? m_source->pagination().pageCount() : 0;
}

qint64 PreviewPages::topPage() const
{
    return verticalScrollBar()->value() / kStepsPerPage;
}

void PreviewPages::scrollToPage(qint64 page)
{
    verticalScrollBar()->setValue(int(qBound<qint64>(0, page, pageCount()) * kStepsPerPage));
}

QSizeF PreviewPages::pageSizeOnScreen() const
{
    if (m_source == nullptr)
        return {};
    const QSizeF paper = m_source->printInfo().pageLayout.fullRectPoints().size();
    if (paper.width() <= 0)
        return {};
    const double zoom = qMax(1, viewport()->width() - 2 * kGap) / paper.width();
    return paper * zoom;
}

void PreviewPages::updateScrollBar()
{
    const qint64 pages = pageCount();
    // The scroll bar's range in tenths of a page; the last page can reach
    // the top of the view.
    const qint64 maximum = qMax<qint64>(0, (pages - 1) * kStepsPerPage);
    verticalScrollBar()->setRange(0, int(qMin<qint64>(maximum, std::numeric_limits<int>::max())));
    verticalScrollBar()->setPageStep(kStepsPerPage);
}

void PreviewPages::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBar();
}

void PreviewPages::scrollContentsBy(int, int)
{
    viewport()->update();
}

void PreviewPages::paintEvent(QPaintEvent *)
{
    m_painted.clear();
    QPainter painter(viewport());
    if (m_source == nullptr)
        return;
    const QSizeF size = pageSizeOnScreen();
    if (size.isEmpty())
        return;
    const QPageLayout &layout = m_source->printInfo().pageLayout;
    const double zoom = size.width() / layout.fullRectPoints().width();
    const QRectF paint = layout.paintRectPoints();
    const double step = size.height() + kGap;
    const int value = verticalScrollBar()->value();
    qint64 page = value / kStepsPerPage;
    double y = kGap - double(value % kStepsPerPage) / kStepsPerPage * step;
    const qint64 pages = pageCount();
    for (; page < pages && y < viewport()->height(); ++page, y += step) {
        const QRectF sheet(kGap, y, size.width(), size.height());
        painter.fillRect(sheet, Qt::white);
        painter.setPen(QColor(0x80, 0x80, 0x80));
        painter.drawRect(sheet);
        painter.save();
        painter.setWorldTransform(
            QTransform::fromTranslate(sheet.left() + paint.left() * zoom, sheet.top() + paint.top() * zoom), true);
        painter.setClipRect(QRectF(0, 0, paint.width() * zoom, paint.height() * zoom));
        m_source->paintPageOnDevice(painter, page, 72.0 * zoom);
        painter.restore();
        m_painted.append(page);
    }
}

PrintPreview::PrintPreview(std::shared_ptr<HexPageSource> source, QWidget *parent)
    : QDialog(parent), m_source(std::move(source))
{
    setObjectName(QStringLiteral("PrintPreview"));
    setWindowTitle(tr("Print Preview"));
    setAccessibleName(tr("Print Preview"));
    m_pages = new PreviewPages(this);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("printPreviewPageCount"));
    // A value: read by its text (a name would be read in its place).
    m_label->setAccessibleDescription(tr("page count"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("printPreviewButtons"));
    buttons->button(QDialogButtonBox::Close)->setAccessibleName(tr("Close"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pages, 1);
    layout->addWidget(m_label);
    layout->addWidget(buttons);
    m_pages->setSource(m_source.get());
    resize(560, 720);
    updateLabel();
}

PrintPreview::~PrintPreview()
{
    m_pages->setSource(nullptr);
}

void PrintPreview::refresh()
{
    m_pages->refresh();
    updateLabel();
}

void PrintPreview::updateLabel()
{
    const qint64 count = m_pages->pageCount();
    m_label->setText(count == 1 ? tr("1 page") : tr("%1 pages").arg(QLocale().toString(count)));
}

} // namespace vx::window
