#pragma once
// The entries of a document window's grammar pop-up: "<none>", the opened
// grammars by name, and, once grammar documents can be made, a separator and
// "Create grammar...".  The model follows the list of opened grammars, their
// names and the document's chosen grammar; choosing a row asks the document
// for that grammar.
#include <QAbstractListModel>
#include <QPointer>

#include "basetypes.h"

#include "document/documentservices.h"

namespace vx::document {
class ReferenceDocument;
}

namespace vx::window {

class GrammarChoiceModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { None, Grammar, Separator, Create };
    enum Role { KindRole = Qt::UserRole + 1 };

    explicit GrammarChoiceModel(document::ReferenceDocument *document, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    Kind kindAt(int row) const;
    // The row of the document's grammar ("<none>", row 0, without one).
    int chosenRow() const { return m_chosenRow; }
    // Asks the document for the grammar of `row`; a separator does nothing.
    void choose(int row);

Q_SIGNALS:
    void chosenRowChanged(int row);

private:
    struct Entry {
        Kind kind;
        QString title;
        int openedIndex = -1; // the grammar's place in the opened list
    };
    void rebuild();
    void updateChosenRow();

    QPointer<document::ReferenceDocument> m_document;
    QPointer<const document::OpenedGrammars> m_opened; // the document's list
    QList<Entry> m_entries;
    int m_chosenRow = 0;
};

} // namespace vx::window
