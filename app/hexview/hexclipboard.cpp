/*
 * Puts a counted reference to a byte array on the system clipboard, makes bytes or text from it
 * when a reader asks, and reads the clipboard back for pasting. A copy enters through
 * setByteArrayForPasteboard; from then on the clipboard owns the mime object, and requests arrive
 * at retrieveData, which picks the private form, the bytes or the text. The pasting side fetches
 * the current clipboard content anew on each call. Two variables shared by all mime objects count
 * the size alerts and keep them to one at a time. When the application is about to quit,
 * releaseBeforeQuit swaps the lazy entry for plain data or clears it.
 */
#include "hexview/hexclipboard.h"

#include "platform/prompts.h"
#include "text/codepages.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <bytearray.h>
#include <byteview.h>
#include <mem.h>
#include <rc.h>
#include <trace.h>

namespace vx {

namespace {

int g_sizeAlertsPosted = 0;
// Shared by all entries, so a copy made while the question is still open does not bring up a
// second one.
bool g_sizeAlertPending = false;

// The pointer is borrowed and good only until the clipboard changes, so callers use it at once and
// do not keep it. Null when there is no clipboard.
const QMimeData *clipboardData()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard != nullptr ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
}

} // namespace

Ref<HBYTEARRAY> sharedByteArray(HBYTEARRAY h)
{
    Ref<HBYTEARRAY> ref;
    const RC rc = ref.Share(h);
    // A refusal is only traced; a caller learns of it by testing the returned reference.
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return ref;
}

// ---- ByteArrayMimeData ---------------------------------------------------------

QString ByteArrayMimeData::privateType()
{
    return QStringLiteral("ByteArrayWrapperPBoardType");
}

QString ByteArrayMimeData::fileContentsType()
{
    return QStringLiteral("application/octet-stream");
}

QString ByteArrayMimeData::stringType()
{
    return QStringLiteral("text/plain");
}

QString ByteArrayMimeData::startID()
{
    // The static local is set by the first call and stays fixed until the process ends.
    static const QString id = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    return id;
}

ByteArrayMimeData::ByteArrayMimeData(HBYTEARRAY hArray, const QString &encoding, int textRepresentation,
                                     qint64 sizeLimit, QWidget *alertParent)
    : m_array(sharedByteArray(hArray)), m_encoding(encoding), m_textRepresentation(textRepresentation),
      m_sizeLimit(sizeLimit), m_alertParent(alertParent)
{
    startID(); // taken the first time the clipboard is used
}

ByteArrayMimeData::~ByteArrayMimeData() = default;

qint64 ByteArrayMimeData::byteArrayLength() const
{
    UINT64 n = 0;
    // Zero stands for an empty array, a missing one and a failed query alike.
    if (!m_array || ByteArrayQueryLength(m_array.get(), &n) != RC_SUCCESS)
        return 0;
    return qint64(n);
}

QByteArray readBytes(HBYTEARRAY hArray, qint64 maxLength)
{
    UINT64 length = 0;
    if (hArray == nullptr || ByteArrayQueryLength(hArray, &length) != RC_SUCCESS)
        return {};
    // The smaller of length and limit: 70 bytes with a limit of 50 read 50. A limit of zero or
    // less, or a length too large for qint64, ends at the next test with an empty result.
    const qint64 n = qMin(qint64(length), maxLength);
    if (n <= 0)
        return {};
    Ref<HBYTEVIEW> view;
    RC rc = ByteViewCreate(view.out(), hArray);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return {};
    }
    QByteArray out;
    BYTEBUFFER buffer;
    ByteBufferInit(&buffer);
    const BYTEARRAYRANGE range{0, UINT64(n)};
    rc = ByteViewRead(view.get(), &range, &buffer);
    if (rc == RC_SUCCESS)
        out = QByteArray(reinterpret_cast<const char *>(buffer.pEntries), qsizetype(buffer.cUsedEntries));
    else
        TRACE_RC(rc);
    // The QByteArray has made its own copy of the entries, so the buffer can be cleared after
    // success and failure alike.
    ByteBufferClear(&buffer);
    return out;
}

QByteArray ByteArrayMimeData::data() const
{
    return readBytes(m_array.get(), m_sizeLimit);
}

QString ByteArrayMimeData::string() const
{
    switch (m_textRepresentation) {
    case HexText:
    case CodePageText:
        // The copy outlives the view it came from: a converter of its own.
        return StringFactory().columnText(data(), m_textRepresentation == CodePageText, m_encoding, u' ');
    default:
        Prompts::current().beep();
        TRACE_FATAL("Unknown string representation for clipboard: '%d'", m_textRepresentation);
        return QString();
    }
}

QByteArray ByteArrayMimeData::privateData() const
{
    // Both values are filled in by one arg call, so a percent sign in the encoding's name is not
    // taken for a place to fill.
    return QStringLiteral("StartID=%1\nEncoding=%2\n").arg(startID(), m_encoding).toUtf8();
}

QStringList ByteArrayMimeData::formats() const
{
    // The list does not depend on the size: text stays on offer above the limit, and only the
    // request for it is refused.
    return HexClipboard::pasteboardTypes();
}

bool ByteArrayMimeData::hasFormat(const QString &mimeType) const
{
    return formats().contains(mimeType);
}

QVariant ByteArrayMimeData::retrieveData(const QString &mimeType, QMetaType type) const
{
    Q_UNUSED(type);
    if (mimeType == privateType())
        return privateData();
    if (mimeType == fileContentsType())
        return data();
    if (mimeType == stringType()) {
        // Text of exactly the limit is still made: with 52428800, an array of that many bytes
        // gives text, and one byte more gives an invalid QVariant and the alert. The raw bytes
        // above have no such test, as data() cuts them.
        if (byteArrayLength() > m_sizeLimit) {
            postSizeAlert();
            return QVariant();
        }
        return string();
    }
    return QVariant();
}

void ByteArrayMimeData::postSizeAlert() const
{
    // The request is answered first; the question comes from the event
    // loop, one at a time however often readers ask.
    if (g_sizeAlertPending)
        return;
    g_sizeAlertPending = true;
    ++g_sizeAlertsPosted;
    // Length and parent are captured by value because another copy may delete this object before
    // the timer fires.
    const qint64 length = byteArrayLength();
    QPointer<QWidget> parent = m_alertParent;
    QTimer::singleShot(0, QCoreApplication::instance(), [parent, length] {
        Alert alert;
        alert.icon = QMessageBox::Warning;
        alert.title = QCoreApplication::translate("VantorixIt", "Do you really want to pass %1 bytes to the clipboard?")
                          .arg(length);
        alert.informativeText =
            QCoreApplication::translate("VantorixIt", "The size limit can be set in the preferences window.");
        alert.buttons = {QCoreApplication::translate("VantorixIt", "OK"), QCoreApplication::translate("VantorixIt", "No"),
                         QCoreApplication::translate("VantorixIt", "Truncate")};
        alert.objectName = QStringLiteral("ClipboardSizeAlert");
        // Every answer leaves things as they are; the next request may ask
        // again once this question is answered or has gone with its window.
        auto *context = new QObject(parent.data());
        // The context is a child of the parent widget, so this runs after an answer as well as
        // when the widget is deleted first; otherwise the flag would stay set and silence later
        // alerts.
        QObject::connect(context, &QObject::destroyed, [] { g_sizeAlertPending = false; });
        Prompts::current().ask(parent.data(), alert, context, [context](int) { context->deleteLater(); });
    });
}

int ByteArrayMimeData::sizeAlertsPosted()
{
    return g_sizeAlertsPosted;
}

// ---- HexClipboard ------------------------------------------------------------------

HexClipboard::HexClipboard(qint64 sizeLimit) : m_sizeLimit(sizeLimit) {}

void HexClipboard::setByteArrayForPasteboard(HBYTEARRAY hArray, const QString &encoding, int textRepresentation)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        return;
    // The static initialiser connects the quit hook once, at the first copy; before that there is
    // no entry of ours to release.
    static const bool quitHookInstalled = [] {
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         QCoreApplication::instance(), &HexClipboard::releaseBeforeQuit);
        return true;
    }();
    Q_UNUSED(quitHookInstalled);
    // The clipboard owns the data and deletes it (dropping the array) when
    // the next copy, from here or from another program, replaces it.
    clipboard->setMimeData(new ByteArrayMimeData(hArray, encoding, textRepresentation, m_sizeLimit, m_alertParent),
                           QClipboard::Clipboard);
}

void HexClipboard::releaseBeforeQuit()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const auto *own = qobject_cast<const ByteArrayMimeData *>(clipboardData());
    if (clipboard == nullptr || own == nullptr)
        return;
    // An entry of exactly 1048576 bytes is still handed over; a larger one is cleared without
    // being read.
    if (own->byteArrayLength() > kHandOverLimit) {
        clipboard->clear(QClipboard::Clipboard);
        return;
    }
    // Bytes and text are read from the old entry before setMimeData replaces and deletes it. The
    // new entry has no private form, so it no longer depends on the array.
    auto *plain = new QMimeData;
    plain->setData(ByteArrayMimeData::fileContentsType(), own->data());
    plain->setText(own->string());
    clipboard->setMimeData(plain, QClipboard::Clipboard);
}

QStringList HexClipboard::pasteboardTypes()
{
    return {ByteArrayMimeData::privateType(), ByteArrayMimeData::fileContentsType(), ByteArrayMimeData::stringType()};
}

bool HexClipboard::pasteboardHasUsableType() const
{
    return pasteboardHasByteArray() || pasteboardHasFileContents() || pasteboardHasString();
}

// Tests the name of the format only, so an entry of another run answers true as well.
// pasteboardByteArray then still returns empty, and the paste needs the bytes or the text.
bool HexClipboard::pasteboardHasByteArray() const
{
    const QMimeData *d = clipboardData();
    return d != nullptr && d->hasFormat(ByteArrayMimeData::privateType());
}

bool HexClipboard::pasteboardHasFileContents() const
{
    const QMimeData *d = clipboardData();
    return d != nullptr && d->hasFormat(ByteArrayMimeData::fileContentsType());
}

bool HexClipboard::pasteboardHasString() const
{
    const QMimeData *d = clipboardData();
    return d != nullptr && d->hasText();
}

Ref<HBYTEARRAY> HexClipboard::pasteboardByteArray(QString *encoding) const
{
    // Our own entry is recognised by its type: only this process can have
    // put one of these objects on the clipboard.
    const auto *own = qobject_cast<const ByteArrayMimeData *>(clipboardData());
    // The array is null when the reference could not be taken at the copy. On this way out the
    // caller's encoding is left untouched.
    if (own == nullptr || own->byteArray() == nullptr)
        return {};
    if (encoding != nullptr)
        *encoding = own->encoding();
    return sharedByteArray(own->byteArray());
}

// For an entry of ours the request comes back to retrieveData, so the result is cut at that
// entry's size limit; pasteboardByteArray gives the whole array.
QByteArray HexClipboard::pasteboardData() const
{
    const QMimeData *d = clipboardData();
    return d != nullptr ? d->data(ByteArrayMimeData::fileContentsType()) : QByteArray();
}

QString HexClipboard::pasteboardString() const
{
    const QMimeData *d = clipboardData();
    return d != nullptr ? d->text() : QString();
}

} // namespace vx
