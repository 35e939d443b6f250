// Mail about a grammar, handed to the desktop's mail program as mailto:
// addresses: a message to the grammar's author, and the grammar itself sent
// to the address that collects grammars for the program's web site.  Every
// part of an address goes through QUrl and QUrlQuery, so an author's
// address read from a grammar file stays one address however it is written
// (a "?cc=" in it adds no recipient) and a text adds no header.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "basetypes.h"

namespace vx::window {

class GrammarMail {
public:
    // Whether mail to the author is offered: the grammar names an address,
    // and it is none of `ownAddresses` (the user wrote the grammar); with no
    // own address every named one is offered.
    static bool authorMailEnabled(const QString &authorAddress, const QStringList &ownAddresses);
    // The message to the author: subject "Vantorix It! grammar <name>" ("you
    // created" for a grammar without name), a greeting of the author
    // ("grammar author" without one) signed with the user's name.
    static QUrl authorMailUrl(const QString &authorAddress, const QString &grammarName, const QString &author,
                              const QString &userName);
    // The grammar's file in Base64 under the submission text.
    static QUrl submissionUrl(const QString &address, const QByteArray &grammarFile);
    // Where grammars are submitted: a deployment value, empty here (the
    // command stays disabled while it is).
    static QString submissionAddress();

    // The grammar as its file holds it (written by identifier with the
    // program's version); false when the core refused.
    static bool grammarFile(HGRAMMAR hGrammar, QByteArray *bytes);

private:
    static QUrl mailUrl(const QString &address, const QString &subject, const QString &body);
};

} // namespace vx::window
