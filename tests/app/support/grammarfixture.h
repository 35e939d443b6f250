#pragma once
// What the grammar-editor tests share: grammars read from tests/fixtures/
// and a log of the will/did notices of grammar nodes.
#include "grammar/grammarnode.h"
#include "grammartypes.h"

#include <QObject>
#include <QStringList>

namespace vx::test {

// A grammar file of tests/fixtures/ read through the manager; nullptr when
// the manager refuses it.
HGRAMMAR readFixtureGrammar(HGRAMMARMANAGER hManager, const char *relative);

// Records the notices of the nodes attached as "will:name" / "did:name"
// (the property's name, propName).
struct NoticeLog {
    QStringList lines;
    void attach(grammar::GrammarNode *node)
    {
        QObject::connect(node, &grammar::GrammarNode::willChange, [this](grammar::Prop p) {
            lines << QStringLiteral("will:") + QLatin1String(grammar::propName(p));
        });
        QObject::connect(node, &grammar::GrammarNode::didChange, [this](grammar::Prop p) {
            lines << QStringLiteral("did:") + QLatin1String(grammar::propName(p));
        });
    }
    // How many did-notices the property had.
    int count(grammar::Prop prop) const
    {
        return lines.count(QStringLiteral("did:") + QLatin1String(grammar::propName(prop)));
    }
};

} // namespace vx::test
