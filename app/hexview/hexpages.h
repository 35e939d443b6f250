#pragma once
// The hex view on paper: the print settings of a document, the arithmetic
// that cuts its lines into pages, and a source that draws any one page.
//
// The printed columns are the view's own (its bytes per line, font and
// offsets), shrunk to the paper's width but never enlarged; a page holds
// whole lines only, so page breaks fall between lines.  The pages always
// cover the whole file: the range the print options show does not limit
// them, the print dialog's page range does.
//
// A page source works on a copy of everything it draws, made when it is
// made: a snapshot of the bytes (which shares the array's storage, so it
// costs nothing however large the file), the colours, the selections and a
// counted reference of the results.  Editing the document afterwards
// changes nothing in it, so a print job can draw its pages on a worker while
// the user goes on.  One source is used by one thread at a time.
#include <QFont>
#include <QList>
#include <QPageLayout>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

#include "basetypes.h"
#include "hexview/hexviewlayout.h"
#include "hexview/hexviewlines.h"
#include "hexview/hexviewpainters.h"
#include "ownership.h"
#include "selection/selection.h"
#include "text/hextext.h"

class QPainter;

namespace vx {

class StringFactory;

// A document's print settings: the page layout, the scale the columns are
// printed at, the three options and the position range the options show.
struct PrintInfo {
    // The settings key the last job's print info is kept under.
    static constexpr const char *kSettingsKey = "printInfo";

    QPageLayout pageLayout = defaultPageLayout();
    double scalingFactor = 1;    // kept by the document: min(1, paper width / printed width)
    bool printText = true;       // draw the text column
    bool colorStructures = true; // fill structures and elements with their colours
    bool printSelection = false; // draw the selections
    qint64 posFrom = 0;          // first byte of the range the options show
    qint64 posTo = 0;            // its last byte

    static QPageLayout defaultPageLayout();
    // As stored: every key in a map; options missing from a stored map take
    // the defaults above, and so does a page layout that is not valid.
    QVariantMap toVariant() const;
    static PrintInfo fromVariant(const QVariant &stored);
    // The print info kept in the settings (the defaults when none is).
    static PrintInfo stored();
    void store() const;
};

// How the lines of a document fall on pages.
class Pagination {
public:
    // The view's columns as printed: the text column is as wide as its
    // characters (on screen it takes what the window has left).
    static HexViewLayout printLayout(const HexViewLayout &view);
    // The printed width: up to the end of the hex column, or of the text
    // column with `printText`.
    static double printedWidth(const HexViewLayout &layout, bool printText);
    // min(1, paper width without margins / printed width).
    static double widthScaleFactor(double paperWidth, double printedWidth);
    // The page height in the view's units: the whole lines that fit the
    // paper's height at `scale`, in single precision.
    static float pageHeight(double paperHeight, int lineHeight, double scale);

    Pagination() = default;
    // For a document of `length` bytes laid out as `layout` (the printed
    // layout) on the paper and at the scale of `info`.
    Pagination(const HexViewLayout &layout, quint64 length, const PrintInfo &info);

    double printedWidth() const { return m_printedWidth; }
    double scale() const { return m_scale; }
    float pageHeight() const { return m_pageHeight; }
    qint64 linesPerPage() const { return m_linesPerPage; }
    // At least one page: an empty file prints one empty page.
    qint64 pageCount() const { return m_pageCount; }
    // The lines of a page (0-based): the first and the count (0 for none).
    qint64 firstLine(qint64 page) const { return page * m_linesPerPage; }
    qint64 lineCount(qint64 page) const;
    // The page (0-based) that holds byte `position`; positions outside the
    // file fall on its first or last page.
    qint64 pageOfByte(qint64 position) const;

private:
    double m_printedWidth = 0;
    double m_scale = 1;
    float m_pageHeight = 0;
    qint64 m_linesPerPage = 1;
    qint64 m_pageCount = 1;
    qint64 m_totalLines = 0;
    qint64 m_bytesPerLine = 0;
};

// What the view hands a page source: its settings at that moment.
struct PageLook {
    HexViewLayout layout; // the view's
    HexViewColors colors;
    LineOffsetFormat offsetFormat = LineOffsetFormat::Hex;
    bool offsetPrefix = false;
    int bytesPerColumn = 0;
    QString encoding;
    EncodingClass encodingClass = EncodingClass::Bytes;
    char16_t defaultCharacter = u'.';
    QFont font;
    QList<ByteRange> selections;
    SelectionPainter::Style selectionStyle;
};

class HexPageSource {
public:
    // Takes a snapshot of the array's bytes and a reference of the results
    // (nullptr: none); isValid() tells whether the snapshot could be made.
    HexPageSource(HBYTEARRAY hArray, HRESULTS hResults, PageLook look, const PrintInfo &info);
    ~HexPageSource();
    HexPageSource(const HexPageSource &) = delete;
    HexPageSource &operator=(const HexPageSource &) = delete;

    bool isValid() const { return m_byteView.get() != nullptr; }
    quint64 length() const { return m_length; }
    const PrintInfo &printInfo() const { return m_info; }
    // Takes new options and paper (the snapshot stays).
    void setPrintInfo(const PrintInfo &info);
    const Pagination &pagination() const { return m_pagination; }
    const HexViewLayout &layout() const { return m_layout; }

    // Draws page `page` (0-based) with its top left at the painter's
    // origin, in the view's units (the caller scales to the paper).  False
    // when its bytes could not be read (nothing but the backgrounds drawn).
    bool paintPage(QPainter &painter, qint64 page);
    // Draws the page onto a device whose painter is at the paper's
    // printable area: scaled by the print info's scale from points to the
    // device's `dotsPerInch`.
    bool paintPageOnDevice(QPainter &painter, qint64 page, double dotsPerInch);

private:
    PageLook m_look;
    HexViewLayout m_layout; // the printed one
    PrintInfo m_info;
    Pagination m_pagination;
    Ref<HBYTEARRAY> m_array;
    Ref<HBYTEVIEW> m_byteView;
    Ref<HRESULTS> m_results;
    quint64 m_length = 0;
    QByteArray m_encodingName;
    std::unique_ptr<StringFactory> m_factory;
    std::optional<GlyphCache> m_glyphs; // made by the thread that draws
};

} // namespace vx
