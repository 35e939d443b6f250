#pragma once
// The hex view's clipboard: copied bytes go on the system clipboard as a
// QMimeData that holds a counted reference to a ByteArray sharing the
// document's storage (nothing is copied) and makes its three forms only
// when a reader asks: the private form, the raw bytes and the text.
//
// The private form pastes as an array only inside this process: the paste
// asks the clipboard whether its data is one of our own objects (by type),
// never for an address.  Another program, or another run of this one, sees
// the run identifier and the code page only, and pastes the bytes or the
// text instead.  The raw bytes and the text are cut at the size limit; a
// text request above it gets nothing and posts the size alert after the
// request has been answered.
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "basetypes.h"
#include "bytearray.h"
#include "ownership.h"



namespace vx {

// A new reference to `h` (empty when h is null or the core refuses).
Ref<HBYTEARRAY> sharedByteArray(HBYTEARRAY h);

// The first min(length, maxLength) bytes of the array (empty on failure).
QByteArray readBytes(HBYTEARRAY hArray, qint64 maxLength);

class ByteArrayMimeData : public QMimeData {
    Q_OBJECT
public:
    // 1: the text form is hex digits; 2: text in the code page.
    enum TextRepresentation { HexText = 1, CodePageText = 2 };

    static QString privateType();      // "ByteArrayWrapperPBoardType"
    static QString fileContentsType(); // raw bytes
    static QString stringType();       // text/plain
    // The run identifier: the date and time of the first use in this process.
    static QString startID();

    // Takes its own reference to `hArray`.  Alerts are shown over
    // `alertParent`'s window.
    ByteArrayMimeData(HBYTEARRAY hArray, const QString &encoding, int textRepresentation, qint64 sizeLimit,
                      QWidget *alertParent = nullptr);
    ~ByteArrayMimeData() override;

    HBYTEARRAY byteArray() const { return m_array.get(); }
    QString encoding() const { return m_encoding; }
    int textRepresentation() const { return m_textRepresentation; }
    qint64 byteArrayLength() const;
    qint64 sizeLimit() const { return m_sizeLimit; }

    // The first min(length, limit) bytes.
    QByteArray data() const;
    // The same bytes as text; null (with a beep) for an unknown
    // representation.
    QString string() const;
    // The private form's content for other readers: run identifier and
    // code page, never an address.
    QByteArray privateData() const;

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

    // How many size alerts have been posted (tests).
    static int sizeAlertsPosted();

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    void postSizeAlert() const;

    Ref<HBYTEARRAY> m_array;
    QString m_encoding;
    int m_textRepresentation;
    qint64 m_sizeLimit;
    QPointer<QWidget> m_alertParent;
};

// The clipboard side of one hex view (one per view).
class HexClipboard {
public:
    explicit HexClipboard(qint64 sizeLimit = 52428800);

    void setAlertParent(QWidget *widget) { m_alertParent = widget; }
    qint64 sizeLimit() const { return m_sizeLimit; }

    // Puts the array on the clipboard (lazily: the forms are made when
    // asked for).
    void setByteArrayForPasteboard(HBYTEARRAY hArray, const QString &encoding, int textRepresentation);

    static QStringList pasteboardTypes();
    bool pasteboardHasUsableType() const;
    bool pasteboardHasByteArray() const;
    bool pasteboardHasFileContents() const;
    bool pasteboardHasString() const;
    // The copied array when the clipboard holds one of this process's own
    // entries (a new reference), with its code page; empty otherwise.
    Ref<HBYTEARRAY> pasteboardByteArray(QString *encoding) const;
    QByteArray pasteboardData() const;
    QString pasteboardString() const;

    // Before the program ends (and the core with it): an entry of ours on
    // the clipboard becomes plain data when it is small, so a clipboard
    // manager can still take it, and is released otherwise.  Runs on the
    // application's aboutToQuit.
    static void releaseBeforeQuit();
    static constexpr qint64 kHandOverLimit = 1048576;

private:
    qint64 m_sizeLimit;
    QPointer<QWidget> m_alertParent;
};

} // namespace vx
