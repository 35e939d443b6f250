#pragma once
// The text of the hex view's lines: the offset in the chosen format, the
// bytes as upper-case hex pairs and the same bytes as characters of the
// code page, written as cells (LineCells) that the column painters draw
// and the accessible text reads.  A writer is a small value over the
// view's settings, made where a line is written; it keeps nothing.
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>

#include "basetypes.h"
#include "hexview/hexviewlayout.h"
#include "hexview/hexviewpainters.h"
#include "selection/selection.h"
#include "text/hextext.h"

namespace vx {

class StringFactory;

struct LineWriter {
    static constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

    const HexViewLayout &layout;
    LineOffsetFormat offsetFormat;
    bool offsetPrefix;
    EncodingClass encodingClass;
    StringFactory &factory;
    const QByteArray &encodingName; // the code page's name for the core
    char16_t defaultCharacter;      // for bytes the code page has no character for

    // The bytes after a line's last one that its text may need: the rest of
    // a UTF-8 sequence, the second byte of a unit that starts on the line.
    static qint64 bytesPastLine(EncodingClass encodingClass);

    // The offset column's text of the line that starts at `lineStart`.
    QString offsetText(qint64 lineStart, qint64 lineNumber) const;
    // Writes line `line` into `cells` from the bytes read at `rangeStart`
    // (`available` of them; none: an empty line), with the characters when
    // `withText`.  Bytes marked in `unreadable` (one entry per byte read,
    // nonzero: could not be read) show as "??", and as '?' in the text of a
    // single-byte code page.  False when the code page could not convert
    // them.
    bool write(LineCells &cells, qint64 line, const BYTE *bytes, qint64 rangeStart, qint64 available,
               bool withText, const BYTE *unreadable = nullptr) const;

private:
    void markUnreadableText(LineCells &cells, const BYTE *unreadable, qint64 offsetInRange, int count) const;
    bool convertText(LineCells &cells, const BYTE *bytes, qint64 available, qint64 offsetInRange, int count,
                     qint64 lineStart) const;
};

// The bytes of a range as the view shows them, read in one go (a copy of
// bytes in memory, one positional read a piece over a file): when another
// program shortened the file under the document, the bytes that can still
// be read, with the others marked unreadable.
class ShownBytes {
public:
    ShownBytes();
    ~ShownBytes();
    ShownBytes(const ShownBytes &) = delete;
    ShownBytes &operator=(const ShownBytes &) = delete;

    // False when not even the readable bytes could be read.
    bool read(HBYTEVIEW hView, qint64 start, qint64 length);
    const BYTE *bytes() const { return m_bytes; }
    // One entry per byte, nonzero where the byte could not be read; nullptr
    // when every byte was read.
    const BYTE *unreadable() const { return m_unreadable; }
    // The unreadable bytes as ranges of file positions.
    QList<ByteRange> unreadableRanges() const;

private:
    BYTEBUFFER m_data;
    BYTEBUFFER m_mask;
    const BYTE *m_bytes = nullptr;
    const BYTE *m_unreadable = nullptr;
    qint64 m_start = 0;
    qint64 m_length = 0;
};

// What a drawing of whole lines (the view's paint, a printed or previewed
// page) needs besides the lines: where the bytes come from, how they are
// written and which layers are drawn.
struct LinesDrawing {
    LinesDrawing(const HexViewLayout &l, const HexViewColors &c, const LineWriter &w, GlyphCache &g)
        : layout(l), colors(c), writer(w), glyphs(g)
    {
    }
    const HexViewLayout &layout;
    const HexViewColors &colors;
    const LineWriter &writer;
    GlyphCache &glyphs;
    HBYTEVIEW byteView = nullptr;
    quint64 length = 0;
    HRESULTS results = nullptr;   // nullptr: no structures
    bool colorStructures = true;  // fill structures and elements with their colours
    QList<ByteRange> selections;  // drawn in `selectionStyle`
    SelectionPainter::Style selectionStyle;
    bool withText = true;         // the text column and its selection outlines
};

// How a drawing of lines went.
enum class LinesDrawn {
    Drawn,
    Unreadable, // drawn, but some bytes can no longer be read (shown as such)
    NotRead,    // not even the readable bytes could be read: nothing drawn
};

// Draws the lines of `rows` (their bytes, selections, results and text);
// the backgrounds are the caller's.
LinesDrawn paintLines(QPainter &painter, const LinesDrawing &drawing, const PaintRows &rows);

} // namespace vx
