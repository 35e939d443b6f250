// The results outline's model: one row per core Result of the document's
// last mapping run, the root's children at the top.  A row's children are
// fetched by index from the core when the view asks (O(1) each), and so are
// a row's parent and place: nothing is kept per result.  The texts follow the document's position
// format (hexadecimal, decimal or octal).
#pragma once

#include <QAbstractItemModel>
#include <QPointer>

#include "basetypes.h"

namespace vx::document {
class ReferenceDocument;
}

namespace vx::mapping {
class MappingSession;
}

namespace vx::results {

class ResultsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { PositionColumn = 0, NameColumn = 1, ValueColumn = 2, ColumnCount = 3 };
    enum PositionFormat { Hexadecimal = 0, Decimal = 1, Octal = 2 };
    // The Result of an index (its internal pointer), for views and tests.
    static constexpr int ResultRole = Qt::UserRole + 1;

    // The rows of the session's results; the document's own notices of a
    // grammar change that replaces them reset the rows too.
    ResultsModel(document::ReferenceDocument &document, mapping::MappingSession &session, QObject *parent = nullptr);

    // The Results shown (borrowed from the mapping session).
    HRESULTS hResults() const { return m_hResults; }
    static HRESULT resultOf(const QModelIndex &index) { return static_cast<HRESULT>(index.internalPointer()); }

    int resultPosFormat() const { return m_posFormat; }
    void setResultPosFormat(int format);

    // The index of the Result at the end of a chain of child indexes from
    // the root (invalid when the chain leaves the tree).
    QModelIndex indexForPath(const QList<int> &path) const;
    QList<int> pathForIndex(const QModelIndex &index) const;

    // ---- The Part's texts (public for tests) ---------------------------------
    static QString positionText(FILEPOS startBits, int format);
    static QString displayName(HRESULT hResult);
    static QString displayValue(HRESULT hResult);
    static QString description(HRESULT hResult);
    // Whether the value of the result may be edited: element results of
    // binary, custom, string and number elements.
    static bool valueEditable(HRESULT hResult);
    // Writes the typed text into the file through the core (one undo step);
    // false when nothing was written.
    static bool setDisplayValue(HRESULT hResult, const QString &text);

    // ---- QAbstractItemModel ------------------------------------------------------
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void resultsAboutToChange();
    void resultsChanged();
    void takeResults();
    HRESULT parentResult(const QModelIndex &parent) const;
    QPointer<document::ReferenceDocument> m_document;
    QPointer<mapping::MappingSession> m_session;
    HRESULTS m_hResults = nullptr;
    HRESULT m_hRoot = nullptr;
    int m_posFormat = Hexadecimal;
    int m_resetDepth = 0;
};

} // namespace vx::results
