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

// Records the notices of the nodes attached as "will:key" / "did:key".
struct NoticeLog {
    QStringList lines;
    void attach(grammar::GrammarNode *node)
    {
        QObject::connect(node, &grammar::GrammarNode::willChange,
                         [this](const QString &k) { lines << QStringLiteral("will:") + k; });
        QObject::connect(node, &grammar::GrammarNode::didChange,
                         [this](const QString &k) { lines << QStringLiteral("did:") + k; });
    }
    // How many did-notices the key had.
    int count(const QString &key) const { return lines.count(QStringLiteral("did:") + key); }
};

} // namespace vx::test
