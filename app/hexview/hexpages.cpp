/*
 * Lays the bytes of a hex view out on paper and paints them page by page. PrintInfo travels to and
 * from the settings as a variant map. Pagination combines it with the print layout and the byte
 * count into a scale, the lines on a page and a page count. HexPageSource sets up its own array
 * and byte view over the bytes at construction, and paintPage() then draws one page in unscaled
 * layout units. paintPageOnDevice() wraps that call in the scaling for a device.
 */
#include "hexview/hexpages.h"

#include <QPainter>
#include <QPageSize>

#include <algorithm>
#include <cmath>

#include "bytearray.h"
#include "byteview.h"
#include "platform/settings.h"
#include "rc.h"
#include "results.h"
#include "text/codepages.h"
#include "trace.h"

namespace vx {

// ---- Print info ------------------------------------------------------------------------------

QPageLayout PrintInfo::defaultPageLayout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(36, 36, 36, 36),
                       QPageLayout::Point);
}

// Sizes and margins go out in points whatever unit the layout uses, because fromVariant() reads
// the numbers back as points.
QVariantMap PrintInfo::toVariant() const
{
    // setUnits() converts the margins in place, so it runs on a copy and this const method leaves
    // pageLayout as it is.
    const QPageLayout points = [&] {
        QPageLayout copy = pageLayout;
        copy.setUnits(QPageLayout::Point);
        return copy;
    }();
    const QMarginsF m = points.margins();
    // The page size ignores orientation, so landscape A4 is still stored as 595 by 842 and needs
    // the separate landscape flag.
    const QSizeF paper = points.pageSize().size(QPageSize::Point);
    return {
        {QStringLiteral("paperKey"), points.pageSize().key()},
        {QStringLiteral("paperWidth"), paper.width()},
        {QStringLiteral("paperHeight"), paper.height()},
        {QStringLiteral("landscape"), points.orientation() == QPageLayout::Landscape},
        {QStringLiteral("marginLeft"), m.left()},
        {QStringLiteral("marginTop"), m.top()},
        {QStringLiteral("marginRight"), m.right()},
        {QStringLiteral("marginBottom"), m.bottom()},
        {QStringLiteral("scalingFactor"), scalingFactor},
        {QStringLiteral("net_orvandine_printText"), printText},
        {QStringLiteral("net_orvandine_colorStructures"), colorStructures},
        {QStringLiteral("net_orvandine_printSelection"), printSelection},
        {QStringLiteral("posFrom"), posFrom},
        {QStringLiteral("posTo"), posTo},
    };
}

// Each value falls back on its own: a null variant or one of another type gives an empty map, and
// with it the fallbacks throughout.
PrintInfo PrintInfo::fromVariant(const QVariant &stored)
{
    PrintInfo info;
    const QVariantMap map = stored.toMap();
    // isValid() tells a missing key from a stored false, which matters for the flags whose
    // fallback is true.
    auto flag = [&](const char *key, bool fallback) {
        const QVariant v = map.value(QString::fromLatin1(key));
        return v.isValid() ? v.toBool() : fallback;
    };
    auto number = [&](const char *key) {
        bool ok = false;
        const qint64 v = map.value(QString::fromLatin1(key)).toLongLong(&ok);
        return ok ? v : 0;
    };
    info.printText = flag("net_orvandine_printText", true);
    info.colorStructures = flag("net_orvandine_colorStructures", true);
    info.printSelection = flag("net_orvandine_printSelection", false);
    info.posFrom = number("posFrom");
    info.posTo = number("posTo");
    bool ok = false;
    const double scale = map.value(QStringLiteral("scalingFactor")).toDouble(&ok);
    // Zero must not get through, since the page height is divided by the scale. Values above 1 are
    // refused too: a stored 1.5 leaves the constructed factor.
    if (ok && scale > 0 && scale <= 1)
        info.scalingFactor = scale;

    const QSizeF paper(map.value(QStringLiteral("paperWidth")).toDouble(),
                       map.value(QStringLiteral("paperHeight")).toDouble());
    // Missing keys read as 0 and fail here, so the constructed page layout stays. The range is
    // half an inch to 200 inches.
    if (paper.width() >= 36 && paper.height() >= 36 && paper.width() <= 14400 && paper.height() <= 14400) {
        // Fuzzy matching turns a size within a few points of a standard one into that standard
        // size, so 595 by 842 is A4 again.
        QPageSize size(paper, QPageSize::Point, QString(), QPageSize::FuzzyMatch);
        const QMarginsF margins(map.value(QStringLiteral("marginLeft")).toDouble(),
                                map.value(QStringLiteral("marginTop")).toDouble(),
                                map.value(QStringLiteral("marginRight")).toDouble(),
                                map.value(QStringLiteral("marginBottom")).toDouble());
        const QPageLayout::Orientation orientation =
            map.value(QStringLiteral("landscape")).toBool() ? QPageLayout::Landscape : QPageLayout::Portrait;
        // The layout starts with zero margins so that setMargins() can judge the stored ones. It
        // replaces info.pageLayout as a whole or not at all: refused margins drop the stored paper
        // and orientation too.
        QPageLayout layout(size, orientation, QMarginsF(), QPageLayout::Point);
        // Margins the paper cannot take leave the default ones.
        if (layout.setMargins(margins) && layout.isValid())
            info.pageLayout = layout;
    }
    return info;
}

PrintInfo PrintInfo::stored()
{
    return fromVariant(Settings::shared().value(QString::fromLatin1(kSettingsKey)));
}

void PrintInfo::store() const
{
    Settings::shared().setValue(QString::fromLatin1(kSettingsKey), toVariant());
}

// ---- Pagination ------------------------------------------------------------------------------

HexViewLayout Pagination::printLayout(const HexViewLayout &view)
{
    HexViewLayout layout = view;
    // The text column shrinks to its characters: 16 bytes with an increment of 8 take 128. This
    // comes before viewWidth, which is summed from it.
    layout.textAreaWidth = layout.bytesPerLine * layout.charIncrement;
    layout.viewWidth = printedWidth(layout, true);
    return layout;
}

double Pagination::printedWidth(const HexViewLayout &layout, bool printText)
{
    double width = layout.leftIndent + layout.offsetAreaWidth + layout.hexAreaOffset + layout.hexAreaWidth;
    if (printText)
        width += layout.textAreaOffset + layout.textAreaWidth;
    return width;
}

// Shrinks but never enlarges: 540 of paper for 720 of print gives 0.75, while wider paper gives 1.
double Pagination::widthScaleFactor(double paperWidth, double printedWidth)
{
    if (printedWidth <= 0 || paperWidth <= 0)
        return 1;
    return std::min(1.0, paperWidth / printedWidth);
}

// The height of the whole lines that fit, in unscaled layout units, so it can exceed the paper
// height. With 770 of paper, lines of 14 and scale 0.75, a line takes 10.5, 73 fit, and the result
// is 73 * 14 = 1022.
float Pagination::pageHeight(double paperHeight, int lineHeight, double scale)
{
    if (lineHeight <= 0 || scale <= 0)
        return 0;
    return float(std::floor(paperHeight / (lineHeight * scale)) * lineHeight);
}

Pagination::Pagination(const HexViewLayout &layout, quint64 length, const PrintInfo &info)
{
    // The area inside the margins, with the orientation applied.
    const QRectF paper = info.pageLayout.paintRect(QPageLayout::Point);
    m_printedWidth = printedWidth(layout, info.printText);
    m_scale = info.scalingFactor > 0 ? info.scalingFactor : 1;
    m_pageHeight = pageHeight(paper.height(), layout.lineHeight, m_scale);
    // A paper too short for one line still gets one a page.
    m_linesPerPage = layout.lineHeight > 0 ? std::max<qint64>(1, qint64(m_pageHeight) / layout.lineHeight) : 1;
    m_totalLines = length == 0 || layout.bytesPerLine <= 0 ? 0 : layout.lineCount(length);
    m_bytesPerLine = std::max(0, layout.bytesPerLine);
    // Rounds up: 100 lines at 73 a page give (100 + 72) / 73 = 2 pages. Empty input still has one
    // page.
    m_pageCount = std::max<qint64>(1, (m_totalLines + m_linesPerPage - 1) / m_linesPerPage);
}

qint64 Pagination::lineCount(qint64 page) const
{
    if (page < 0 || page >= m_pageCount)
        return 0;
    // The last page gets the rest, and the single page of an empty array gets 0.
    return std::clamp<qint64>(m_totalLines - firstLine(page), 0, m_linesPerPage);
}

qint64 Pagination::pageOfByte(qint64 position) const
{
    if (position <= 0 || m_bytesPerLine <= 0)
        return 0;
    return std::min(m_pageCount - 1, position / m_bytesPerLine / m_linesPerPage);
}

// ---- Page source -----------------------------------------------------------------------------

HexPageSource::HexPageSource(HBYTEARRAY hArray, HRESULTS hResults, PageLook look, const PrintInfo &info)
    : m_look(std::move(look)), m_layout(Pagination::printLayout(m_look.layout)), m_info(info),
      m_encodingName(m_look.encoding.toLatin1()), m_factory(std::make_unique<StringFactory>())
{
    // look has been moved from by now; the layout and encoding name are taken from m_look, which
    // must therefore be declared before them.
    UINT64 length = 0;
    RC rc = hArray ? ByteArrayQueryLength(hArray, &length) : RC_INVALID_PARAMETER;
    if (rc == RC_SUCCESS && length == 0) {
        rc = ByteArrayCreate(m_array.out());
    } else if (rc == RC_SUCCESS) {
        const BYTEARRAYRANGE all{0, length};
        rc = ByteArrayCreateFromByteArrayRange(m_array.out(), &all, hArray);
    }
    if (rc == RC_SUCCESS)
        rc = ByteViewCreate(m_byteView.out(), m_array.get());
    if (rc == RC_SUCCESS)
        rc = m_results.Share(hResults);
    // A failure in any step above, a null array included, ends here without a byte view, and
    // length and pagination are not set.
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        m_byteView.reset();
        return;
    }
    m_length = length;
    m_pagination = Pagination(m_layout, m_length, m_info);
}

HexPageSource::~HexPageSource() = default;

// Page numbers from before this call may no longer exist; lineCount() answers 0 for them.
void HexPageSource::setPrintInfo(const PrintInfo &info)
{
    m_info = info;
    m_pagination = Pagination(m_layout, m_length, m_info);
}

// False only when the lines could not be read. A page without lines gets its background and counts
// as drawn.
bool HexPageSource::paintPage(QPainter &painter, qint64 page)
{
    const qint64 lines = m_pagination.lineCount(page);
    const double width = m_pagination.printedWidth();
    PaintRows rows;
    rows.firstLine = m_pagination.firstLine(page);
    // lastLine is inclusive, so a page without lines has it one below firstLine; the rectangle
    // below still keeps the height of one line.
    rows.lastLine = rows.firstLine + lines - 1;
    rows.yOrigin = 0;
    rows.rect = QRect(0, 0, int(std::ceil(width)), int(std::max<qint64>(1, lines) * m_layout.lineHeight));
    painter.save();
    painter.setClipRect(QRectF(0, 0, width, double(rows.rect.height())));
    BackgroundPainter::paint(painter, m_layout, rows, m_look.colors, m_look.bytesPerColumn, width);
    bool drawn = true;
    if (lines > 0 && isValid()) {
        // Built on the first page that has lines and kept for the later ones. Kerning is off so
        // that a character's advance does not depend on its neighbour.
        if (!m_glyphs) {
            QFont font = m_look.font;
            font.setKerning(false);
            m_glyphs.emplace();
            m_glyphs->setFont(font);
        }
        const LineWriter writer{m_layout,           m_look.offsetFormat, m_look.offsetPrefix,     m_look.encodingClass,
                                *m_factory,         m_encodingName,      m_look.defaultCharacter};
        LinesDrawing drawing{m_layout, m_look.colors, writer, *m_glyphs};
        drawing.byteView = m_byteView.get();
        drawing.length = m_length;
        drawing.results = m_results.get();
        drawing.colorStructures = m_info.colorStructures;
        if (m_info.printSelection)
            drawing.selections = m_look.selections;
        drawing.selectionStyle = m_look.selectionStyle;
        drawing.withText = m_info.printText;
        drawn = paintLines(painter, drawing, rows) != LinesDrawn::NotRead;
    }
    painter.restore();
    return drawn;
}

bool HexPageSource::paintPageOnDevice(QPainter &painter, qint64 page, double dotsPerInch)
{
    painter.save();
    // Layout units count as points, 72 to the inch: scale 0.75 at 600 dots per inch gives 6.25.
    // The surrounding save and restore keep the factor from piling up from page to page.
    const double s = m_pagination.scale() * dotsPerInch / 72.0;
    painter.scale(s, s);
    const bool drawn = paintPage(painter, page);
    painter.restore();
    return drawn;
}

} // namespace vx
