#include "hexview/hexviewlines.h"

#include "rc.h"
#include "stringfactory.h"
#include "text/codepages.h"

namespace vx {

qint64 LineWriter::bytesPastLine(EncodingClass encodingClass)
{
    switch (encodingClass) {
    case EncodingClass::Utf8:
        return 6;
    case EncodingClass::Wide:
        return 1;
    case EncodingClass::Bytes:
        break;
    }
    return 0;
}

QString LineWriter::offsetText(qint64 lineStart, qint64 lineNumber) const
{
    const int width = layout.offsetChars;
    switch (offsetFormat) {
    case LineOffsetFormat::Hex: {
        QString digits = QString::number(quint64(lineStart), 16).toUpper().rightJustified(width, u'0');
        return offsetPrefix ? QStringLiteral("0x") + digits : digits;
    }
    case LineOffsetFormat::Decimal:
        return QString::number(lineStart).rightJustified(width, u'0');
    case LineOffsetFormat::Octal: {
        QString digits = QString::number(quint64(lineStart), 8).rightJustified(width, u'0');
        return offsetPrefix ? QStringLiteral("\\") + digits : digits;
    }
    case LineOffsetFormat::Line:
        return QString::number(lineNumber).rightJustified(width, u'0');
    }
    return {};
}

bool LineWriter::convertText(LineCells &cells, const BYTE *bytes, qint64 available, qint64 offsetInRange, int count,
                             qint64 lineStart) const
{
    // bytes[0 .. available) is the range read; the line's bytes start at
    // offsetInRange.  The run converted depends on the encoding class.
    qint64 begin = offsetInRange;
    qint64 end = offsetInRange + count;
    if (encodingClass == EncodingClass::Utf8) {
        int skipped = 0;
        while (begin < end && skipped < count && (bytes[begin] & 0xC0) == 0x80) {
            ++begin;
            ++skipped;
        }
        if (end < available && bytes[end] >= 0x80) {
            int added = 0;
            while (end < available && added < 5 && (bytes[end] & 0xC0) == 0x80) {
                ++end;
                ++added;
            }
        }
    } else if (encodingClass == EncodingClass::Wide) {
        if ((lineStart & 1) && begin < end)
            ++begin;
        if (((end - begin) & 1) && end < available)
            ++end;
    }
    if (end <= begin)
        return true;
    BYTEBUFFER input;
    ByteBufferInit(&input);
    input.pEntries = const_cast<BYTE *>(bytes + begin);
    input.cUsedEntries = UINT64(end - begin);
    input.cAllocatedEntries = input.cUsedEntries;
    const size_t at = cells.units.size();
    cells.units.resize(at + size_t(end - begin) + 1);
    const RC rc = StringFactoryConvertCharBufferToUnicode(factory.handle(), encodingName.constData(), &input,
                                                          defaultCharacter,
                                                          reinterpret_cast<uint16_t *>(cells.units.data() + at));
    if (rc != RC_SUCCESS) {
        cells.units.resize(at);
        return false;
    }
    size_t n = at;
    while (n < cells.units.size() && cells.units[n] != 0)
        ++n;
    cells.units.resize(n);
    return true;
}

bool LineWriter::write(LineCells &cells, qint64 line, const BYTE *bytes, qint64 rangeStart, qint64 available,
                       bool withText) const
{
    const int bpl = layout.bytesPerLine;
    const qint64 start = line * bpl;
    cells.units.clear();
    const QString offset = offsetText(start, line);
    cells.units.insert(cells.units.end(), offset.utf16(), offset.utf16() + offset.size());
    cells.units.push_back(u' ');
    cells.hexStart = cells.units.size();
    const qint64 inRange = start - rangeStart;
    const int count = bytes ? int(qBound<qint64>(0, available - inRange, qint64(bpl))) : 0;
    for (int k = 0; k < bpl; ++k) {
        if (k < count) {
            const BYTE b = bytes[inRange + k];
            cells.units.push_back(kHexDigits[b >> 4]);
            cells.units.push_back(kHexDigits[b & 15]);
        } else {
            cells.units.push_back(u' ');
            cells.units.push_back(u' ');
        }
        cells.units.push_back(u' ');
    }
    cells.units.push_back(u' ');
    cells.textStart = cells.units.size();
    return !withText || count <= 0 || convertText(cells, bytes, available, inRange, count, start);
}

} // namespace vx
