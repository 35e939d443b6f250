/*
 * Turns the list of opened grammars into the rows of a pop-up and keeps track of which row is the
 * document's grammar. A change to the list or to a grammar's name rebuilds all rows, while a
 * change of the document's choice only looks for the row again. Choosing goes the other way:
 * choose asks the document, and the row shown follows from what the document then holds.
 */
#include "window/grammarchoicemodel.h"

#include "document/documentservices.h"
#include "document/referencedocument.h"
#include "platform/notificationhub.h"

#include "grammar.h"
#include "rc.h"
#include "trace.h"
#include "wykstring.h"

namespace vx::window {

using document::DocumentServices;
using document::OpenedGrammars;
using document::ReferenceDocument;

namespace {

// A failed query is traced and, like a grammar without a name, shown as "<unnamed>", so the row
// never lacks a title.
QString grammarTitle(HGRAMMAR hGrammar)
{
    HSTRING hName = nullptr;
    const char *psz = nullptr;
    RC rc = GrammarQueryName(hGrammar, &hName);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    else if (hName != nullptr)
        StringQueryUTF8String(hName, &psz);
    return psz != nullptr ? QString::fromUtf8(psz) : GrammarChoiceModel::tr("<unnamed>");
}

} // namespace

GrammarChoiceModel::GrammarChoiceModel(ReferenceDocument *document, QObject *parent)
    : QAbstractListModel(parent), m_document(document),
      m_opened(&(document != nullptr ? document->services() : DocumentServices()).grammars())
{
    connect(m_opened, &OpenedGrammars::changed, this, &GrammarChoiceModel::rebuild);
    NotificationHub::shared().observe(QString::fromLatin1(notice::GrammarNameChanged), nullptr, this,
                                      [this](const Notice &) { rebuild(); });
    connect(document, &ReferenceDocument::chosenGrammarChanged, this, &GrammarChoiceModel::updateChosenRow);
    rebuild();
}

int GrammarChoiceModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant GrammarChoiceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return entry.title;
    case Qt::AccessibleDescriptionRole:
        // How a combo box's menu knows a separator row.
        if (entry.kind == Kind::Separator)
            return QStringLiteral("separator");
        return {};
    case KindRole:
        return int(entry.kind);
    default:
        return {};
    }
}

Qt::ItemFlags GrammarChoiceModel::flags(const QModelIndex &index) const
{
    if (kindAt(index.row()) == Kind::Separator)
        return Qt::NoItemFlags;
    return QAbstractListModel::flags(index);
}

// A row out of range counts as a separator, so flags makes it neither selectable nor enabled.
GrammarChoiceModel::Kind GrammarChoiceModel::kindAt(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).kind : Kind::Separator;
}

void GrammarChoiceModel::choose(int row)
{
    if (m_document.isNull() || row < 0 || row >= m_entries.size())
        return;
    // Copied, not referenced: the calls below may change the opened list, whose signal rebuilds
    // m_entries while the entry is in use.
    const Entry entry = m_entries.at(row);
    switch (entry.kind) {
    case Kind::None:
        m_document->noGrammar();
        break;
    case Kind::Grammar:
        m_document->useGrammar(entry.openedIndex);
        break;
    case Kind::Create:
        m_document->createGrammar();
        break;
    case Kind::Separator:
        break;
    }
    // A choice the document did not take (a grammar that would not load)
    // puts the pop-up back on the document's grammar.
    Q_EMIT chosenRowChanged(m_chosenRow);
}

void GrammarChoiceModel::rebuild()
{
    QList<Entry> entries{{Kind::None, tr("<none>")}};
    if (!m_opened)
        return;
    const OpenedGrammars &opened = *m_opened;
    for (int i = 0, n = opened.count(); i < n; ++i) {
        if (HGRAMMAR h = opened.grammarAt(i))
            entries.append({Kind::Grammar, grammarTitle(h), i});
    }
    if (opened.canCreateGrammarDocuments()) {
        entries.append({Kind::Separator, QString()});
        entries.append({Kind::Create, tr("Create grammar...")});
    }
    beginResetModel();
    m_entries = entries;
    endResetModel();
    updateChosenRow();
}

// Compares handles, not titles, since two grammars may share a name. Without a match row 0 is
// chosen. The signal is sent even for an unchanged row, as a view loses its current row in a model
// reset.
void GrammarChoiceModel::updateChosenRow()
{
    int row = 0;
    const HGRAMMAR chosen = m_document.isNull() ? nullptr : m_document->hGrammar();
    if (!m_opened)
        return;
    const OpenedGrammars &opened = *m_opened;
    for (int i = 0; chosen != nullptr && i < m_entries.size(); ++i) {
        const Entry &entry = m_entries.at(i);
        if (entry.kind == Kind::Grammar && opened.grammarAt(entry.openedIndex) == chosen) {
            row = i;
            break;
        }
    }
    m_chosenRow = row;
    Q_EMIT chosenRowChanged(row);
}

} // namespace vx::window
