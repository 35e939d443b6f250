/*
 * Turns the hits of a FindSearch into a two-column table and decodes each preview on demand from
 * the array's bytes. data() answers position and length straight from the hit; the preview column
 * goes through preview(), which reads the hit with a little context, and makePreview(), which
 * turns those bytes into text. The row count is a copy taken by reset(), so reset() has to follow
 * every change of the hits. A new array, search kind or code page keeps the rows and only
 * announces the preview column again.
 */
#include "find/findresultsmodel.h"

#include "find/findsearch.h"
#include "text/hextext.h"

#include "bytearray.h"
#include "byteview.h"
#include "trace.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QStringList>

#include <climits>

namespace vx::find {

namespace {

bool isContinuation(char byte)
{
    return (uchar(byte) & 0xC0) == 0x80;
}

// The bytes a UTF-8 sequence that starts with `lead` takes.
int sequenceLength(char lead)
{
    // Unsigned, because a plain char may be signed: 0xE2 would then be negative, fall below every
    // bound and count as one byte instead of three.
    const uchar b = uchar(lead);
    return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

} // namespace

FindResultsModel::FindResultsModel(const FindSearch *search, const FindPattern *pattern, QObject *parent)
    : QAbstractTableModel(parent), m_search(search), m_pattern(pattern)
{
}

void FindResultsModel::setByteArray(HBYTEARRAY hArray)
{
    m_bytes.hold(hArray);
    previewsChanged();
}

void FindResultsModel::reset()
{
    beginResetModel();
    const size_t count = m_search->hits().size();
    m_rows = count > size_t(INT_MAX) ? INT_MAX : int(count);
    endResetModel();
}

void FindResultsModel::previewsChanged()
{
    if (m_rows > 0)
        Q_EMIT dataChanged(index(0, PreviewColumn), index(m_rows - 1, PreviewColumn));
}

void FindResultsModel::setFindType(FindType type)
{
    if (type == m_type)
        return;
    m_type = type;
    previewsChanged();
}

int FindResultsModel::rowCount(const QModelIndex &parent) const
{
    // The panel shows this table in a QTreeView, which asks rows for children; a hit has none.
    return parent.isValid() ? 0 : m_rows;
}

int FindResultsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FindResultsModel::data(const QModelIndex &index, int role) const
{
    // The row count and the hits differ for a moment: cancel() empties the hits before
    // hitsCleared() leads to reset(), and a finished search fills them before finished() does. A
    // row has to lie within both.
    if (!index.isValid() || index.row() >= m_rows || size_t(index.row()) >= m_search->hits().size())
        return {};
    const FindHit &hit = m_search->hits()[size_t(index.row())];
    switch (role) {
    case PositionRole:
        return QVariant::fromValue<qulonglong>(hit.position);
    case LengthRole:
        return QVariant::fromValue<qulonglong>(hit.length);
    case Qt::FontRole:
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    default:
        break;
    }
    if (index.column() == PositionColumn) {
        // Position 0x1a2b becomes 0x00001A2B: eight digits at least, in upper case, with the
        // prefix put back to a small x.
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return QStringLiteral("0x%1").arg(hit.position, 8, 16, QLatin1Char('0')).toUpper().replace(
                QStringLiteral("0X"), QStringLiteral("0x"));
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != HitStartRole && role != HitLengthRole)
        return {};
    const FindPreview shown = preview(index.row());
    if (role == HitStartRole)
        return shown.hitStart;
    if (role == HitLengthRole)
        return shown.hitLength;
    return shown.text;
}

QVariant FindResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == PositionColumn ? QCoreApplication::translate("VantorixIt", "Position")
                                     : QCoreApplication::translate("VantorixIt", "Found");
}

FindPreview FindResultsModel::preview(int row) const
{
    if (!m_bytes.view || row < 0 || size_t(row) >= m_search->hits().size())
        return {};
    const FindHit &hit = m_search->hits()[size_t(row)];
    UINT64 length = 0;
    RC rc = ByteArrayQueryLength(m_bytes.array.get(), &length);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return {};
    }
    // The array may have become shorter since the search.
    if (hit.position >= length)
        return {};
    // A 4-byte hit at 10 in 16 bytes gets 5 bytes before and 2 after, so 11 bytes are read from 5
    // on. A 300-byte hit at 2 in 1000 bytes shows 64 with 2 before and none after: 66 bytes from
    // 0.
    const quint64 shownHit = qMin(qMin(hit.length, kMaxPreviewHit), length - hit.position);
    // A hit cut short has no context after it: the bytes there are its own.
    const bool cut = shownHit < hit.length;
    const quint64 before = qMin<quint64>(hit.position, kContext);
    const quint64 after = cut ? 0 : qMin<quint64>(kContext, length - hit.position - shownHit);
    BYTEARRAYRANGE range{hit.position - before, before + shownHit + after};
    const BYTE *pBytes = nullptr;
    rc = ByteViewAccess(m_bytes.view.get(), &range, &pBytes);
    if (rc != RC_SUCCESS && after > 0) {
        // Another program shortened the file right behind the hit: it is
        // shown without the bytes after it.
        TRACE_RC(rc);
        range.Length -= after;
        rc = ByteViewAccess(m_bytes.view.get(), &range, &pBytes);
    }
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return {};
    }
    const QByteArray bytes(reinterpret_cast<const char *>(pBytes), qsizetype(range.Length));
    FindPreview shown =
        makePreview(bytes, before, shownHit, m_type, m_pattern->currentEncoding(), m_pattern->stringFactory());
    if (cut)
        markCut(shown, m_type);
    return shown;
}

void FindResultsModel::markCut(FindPreview &preview, FindType type)
{
    // A null preview means that nothing could be read or decoded and has to stay null, which an
    // inserted mark would undo.
    if (preview.isNull())
        return;
    // The mark ends the hit's characters, apart like a pair in hex.
    const QString mark = type == FindType::Hex || type == FindType::Mask ? QStringLiteral(" \u2026")
                                                                         : QStringLiteral("\u2026");
    preview.text.insert(preview.hitStart + preview.hitLength, mark);
    preview.hitLength += int(mark.size());
}

FindPreview FindResultsModel::makePreview(const QByteArray &bytes, quint64 before, quint64 hitLength, FindType type,
                                          const QString &encoding, const StringFactory &factory)
{
    FindPreview out;
    const qsizetype b = qsizetype(before);
    const qsizetype n = qsizetype(hitLength);
    if (b + n > bytes.size())
        return out;
    if (type == FindType::Hex || type == FindType::Mask) {
        // Pairs apart, as the hex view shows them.
        QStringList pairs;
        for (char byte : bytes)
            pairs << HexText::hexFromBytes(&byte, 1);
        out.text = pairs.join(u' ');
        // Each pair takes three characters with its blank, the last one two: in "41 42 43" a
        // 2-byte hit behind one byte starts at 3 and is 5 long.
        out.hitStart = int(3 * b);
        out.hitLength = n > 0 ? int(3 * n - 1) : 0;
        return out;
    }
    // The three parts are decoded apart, so the lengths of their texts tell where the hit stands.
    // Only the context is trimmed to whole characters, not the hit.
    QByteArray head = bytes.left(b);
    QByteArray hit = bytes.mid(b, n);
    QByteArray tail = bytes.mid(b + n);
    switch (HexText::encodingClass(encoding)) {
    case EncodingClass::Utf8: {
        // The context starts at a character and ends after a whole one.
        while (!head.isEmpty() && isContinuation(head.front()))
            head.remove(0, 1);
        qsizetype i = tail.size();
        while (i > 0 && isContinuation(tail.at(i - 1)))
            --i;
        // The last lead byte goes when its sequence is not whole: for a tail of 41 E2 82, i stops
        // at 2, E2 asks for three bytes where two are left, and the tail becomes 41.
        if (i > 0 && sequenceLength(tail.at(i - 1)) > tail.size() - (i - 1))
            tail.truncate(i - 1);
        break;
    }
    case EncodingClass::Wide:
        // Two-byte units are counted from the hit outwards, so an odd byte is dropped at the far
        // end of the context.
        if (head.size() % 2 != 0)
            head.remove(0, 1);
        if (tail.size() % 2 != 0)
            tail.chop(1);
        break;
    case EncodingClass::Bytes:
        break;
    }
    auto decode = [&](const QByteArray &part, bool *ok) {
        if (part.isEmpty())
            return QString(QLatin1String(""));
        QString text = factory.stringFromBytes(part.constData(), part.size(), encoding);
        if (text.isNull())
            *ok = false;
        return text;
    };
    bool ok = true;
    const QString headText = decode(head, &ok);
    const QString hitText = decode(hit, &ok);
    const QString tailText = decode(tail, &ok);
    // One part that cannot be decoded makes the whole preview null; out.text has not been set yet.
    if (!ok)
        return out;
    out.text = headText + hitText + tailText;
    out.hitStart = int(headText.size());
    out.hitLength = int(hitText.size());
    return out;
}

} // namespace vx::find
