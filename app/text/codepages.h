#pragma once
// The core's code-page catalogue and conversions in Qt terms.  Each owner
// that needs code-page work (a document, a hex view, the find panel ...)
// makes its own instance, which owns one core StringFactory.
#include <QByteArray>
#include <QString>
#include <array>

#include <basetypes.h>
#include <ownership.h>

namespace vx {

class StringFactory {
public:
    StringFactory();
    StringFactory(const StringFactory &) = delete;
    StringFactory &operator=(const StringFactory &) = delete;

    HSTRINGFACTORY handle() const { return m_factory.get(); }

    int countOfCodepages() const;
    QString codepageAt(int index) const; // null on failure
    // The name the list of code pages gives the encoding, for any of its
    // names ("ISO_8859-7:1987" is listed as "ISO-8859-7"); null on failure.
    QString canonicalName(const QString &encoding) const;
    // The same from the core's shared factory; the name itself when it has
    // none, and the default code page for none.
    static QString standardName(const QString &encoding);
    // The code page of a document and a view before one is chosen.
    static QString defaultEncoding() { return QStringLiteral("ISO-8859-1"); }
    // Entry b: byte b decoded alone is printable.  False on failure (the
    // table is then as the core left it).
    bool setPrintableChars(std::array<bool, 256> &table, const QString &encoding) const;
    // Whitespace, control and undefined characters become `replacement`
    // (a blank unless said); null for no bytes or a failure.
    QString stringFromBytes(const char *bytes, qsizetype length, const QString &encoding,
                            char16_t replacement = u' ') const;
    // The bytes as a column of the hex view shows them: upper-case hex pairs
    // without separators, or the text in the code page with `replacement`
    // for characters without a printable form.  Null for no bytes.
    QString columnText(const QByteArray &bytes, bool textColumn, const QString &encoding,
                       char16_t replacement) const;
    QString stringFromHex(const QString &hex, const QString &encoding) const;
    QString hexFromString(const QString &text, const QString &encoding) const;
    // Null QByteArray on failure; an empty text gives empty (non-null) data.
    QByteArray dataFromString(const QString &text, const QString &encoding) const;
    bool canRepresent(const QString &text, const QString &encoding) const;
    // The fewest bytes one character of the code page takes: the converter's
    // minimum character size (2 for UTF-16 and double-byte code pages, 4 for
    // UTF-32, 1 for single-byte and mixed ones); 1 when the code page cannot
    // be opened.
    int bytesPerCharForEncoding(const QString &encoding) const;

private:
    Ref<HSTRINGFACTORY> m_factory;
};

} // namespace vx
