/*
 * Builds mailto URLs for two kinds of message and serializes a grammar into bytes in memory. The
 * two public URL builders only compose subject and body, then pass them as plain text to mailUrl,
 * where all escaping happens. The attachment text comes from bytes such as grammarFile produces,
 * and the functions keep no state between calls.
 */
#include "window/grammarmail.h"

#include <QCoreApplication>
#include <QUrlQuery>

#include <gio.h>
#include <ownership.h>
#include <rc.h>
#include <structurewriter.h>
#include <trace.h>

namespace vx::window {

bool GrammarMail::authorMailEnabled(const QString &authorAddress, const QStringList &ownAddresses)
{
    const QString address = authorAddress.trimmed();
    if (address.isEmpty())
        return false;
    for (const QString &own : ownAddresses) {
        if (own.trimmed().compare(address, Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

QUrl GrammarMail::mailUrl(const QString &address, const QString &subject, const QString &body)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // Decoded: every '?', '#' or '%' of the address is escaped, so nothing
    // of it reads as the start of the header fields.
    url.setPath(address.trimmed(), QUrl::DecodedMode);
    QUrlQuery query;
    // Each text is escaped whole, so that no '&', '=', '#', '%' or '+' of
    // it reads as a delimiter, an escape or a space.
    auto field = [](const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    // addQueryItem expects text that is already percent-encoded: "A & B" goes in as "A%20%26%20B",
    // and a line break as "%0A".
    query.addQueryItem(QStringLiteral("subject"), field(subject));
    query.addQueryItem(QStringLiteral("body"), field(body));
    url.setQuery(query);
    return url;
}

QUrl GrammarMail::authorMailUrl(const QString &authorAddress, const QString &grammarName, const QString &author,
                                const QString &userName)
{
    const QString subject =
        QCoreApplication::translate("VantorixIt", "Vantorix It! grammar %1")
            .arg(grammarName.isEmpty() ? QCoreApplication::translate("VantorixIt", "you created") : grammarName);
    // The two-argument arg() replaces both markers in one pass, so an author named "%2" stays as
    // written; chained calls would put the user's name there.
    const QString body =
        QCoreApplication::translate("VantorixIt", "Hi %1,\n\n\n\n\n\nBest regards,\n\n%2\n")
            .arg(author.isEmpty() ? QCoreApplication::translate("VantorixIt", "grammar author") : author, userName);
    return mailUrl(authorAddress, subject, body);
}

QUrl GrammarMail::submissionUrl(const QString &address, const QByteArray &grammarFile)
{
    const QString subject = QCoreApplication::translate("VantorixIt", "Grammar for Vantorix It!");
    // Base64 turns every 3 bytes into 4 characters, and its '+', '/' and '=' grow to three
    // characters each when mailUrl escapes them.
    const QString body = QCoreApplication::translate("VantorixIt",
                                                     "Hi Ulmaro,\n\nPlease add this Grammar to the Vantorix It! web "
                                                     "site.\n\nThanks for developing the tool :)\n\nBest regards") +
                         QStringLiteral("\n\n") + QString::fromLatin1(grammarFile.toBase64());
    return mailUrl(address, subject, body);
}

QString GrammarMail::submissionAddress()
{
    // As the program's web addresses: set by a distribution's translation
    // of the key, none otherwise.
    const QString address = QCoreApplication::translate("VantorixIt", "GrammarSubmissionAddress");
    // translate() returns the key itself when no translation is installed, which is how an unset
    // address is recognised.
    return address == QLatin1String("GrammarSubmissionAddress") ? QString() : address;
}

bool GrammarMail::grammarFile(HGRAMMAR hGrammar, QByteArray *bytes)
{
    Ref<HGIO> gio;
    // Each later step runs only while rc is still RC_SUCCESS, so a null grammar falls straight
    // through to the failure return.
    RC rc = hGrammar != nullptr ? GioCreateMem(gio.out()) : RC(RC_INVALID_PARAMETER);
    if (rc == RC_SUCCESS)
        rc = GioOpen(gio.get(), GIO_READ | GIO_WRITE | GIO_TRUNCATE, nullptr);
    const QByteArray version = QCoreApplication::applicationVersion().toLatin1();
    if (rc == RC_SUCCESS)
        rc = GrammarWrite(hGrammar, version.constData(), gio.get(), TRUE);
    BYTEBUFFER *buffer = nullptr;
    if (rc == RC_SUCCESS)
        rc = GioQueryMemBufferRef(gio.get(), &buffer);
    // On failure *bytes is left untouched.
    if (rc != RC_SUCCESS || buffer == nullptr) {
        TRACE_RC(rc);
        return false;
    }
    *bytes = QByteArray(reinterpret_cast<const char *>(buffer->pEntries), qsizetype(buffer->cUsedEntries));
    return true;
}

} // namespace vx::window
