// The hits of the find panel as a list: the position of each hit and a
// short preview of the bytes around it, made only for the rows a view asks
// for (those it shows) through the panel's own view of the array.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include "basetypes.h"
#include "find/findpattern.h"
#include "ownership.h"
#include "platform/viewedbytearray.h"

namespace vx::find {

class FindSearch;

// One hit's preview: the text, and where the hit stands in it.
struct FindPreview {
    QString text;
    int hitStart = 0;
    int hitLength = 0;
    bool isNull() const { return text.isNull(); }
};

class FindResultsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { PositionColumn = 0, PreviewColumn = 1, ColumnCount };
    // Data roles beyond Qt's own.
    enum Role {
        HitStartRole = Qt::UserRole + 1, // int: the hit's first character in the preview
        HitLengthRole,                   // int: its characters
        PositionRole,                    // qulonglong: the hit's byte offset
        LengthRole,                      // qulonglong: its bytes
    };
    // The context shown before and after a hit, and the most bytes of a
    // hit itself that a preview shows.
    static constexpr quint64 kContext = 5;
    static constexpr quint64 kMaxPreviewHit = 64;

    FindResultsModel(const FindSearch *search, const FindPattern *pattern, QObject *parent = nullptr);

    // Previews read through a view of this array (nullptr: none).
    void setByteArray(HBYTEARRAY hArray);
    // The hits changed (a search ended or they were cleared).
    void reset();
    // The code page or the search kind changed: previews read anew.
    void previewsChanged();
    void setFindType(FindType type);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    FindPreview preview(int row) const;

    // The preview of `bytes`, of which the hit is `hitLength` bytes from
    // `before` on: hex pairs apart for hex and mask searches, else text in the
    // code page (a context that starts or ends inside a character loses
    // that part).  Null when the bytes cannot be decoded.
    static FindPreview makePreview(const QByteArray &bytes, quint64 before, quint64 hitLength, FindType type,
                                   const QString &encoding, const StringFactory &factory);
    // A hit longer than the preview shows ends with "\u2026", part of the hit.
    static void markCut(FindPreview &preview, FindType type);

private:
    const FindSearch *m_search;
    const FindPattern *m_pattern;
    FindType m_type = FindType::Hex;
    ViewedByteArray m_bytes;
    int m_rows = 0;
};

} // namespace vx::find
