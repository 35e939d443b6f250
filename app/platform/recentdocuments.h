#pragma once
// The recent-documents list of File > Open Recent and the start panel, kept
// in the settings ("RecentDocuments", newest first).
#include <QList>
#include <QObject>
#include <QUrl>

namespace vx {

class RecentDocuments : public QObject {
    Q_OBJECT
public:
    static RecentDocuments &shared();

    QList<QUrl> urls() const;
    int maximumCount() const;            // "MaximumRecentDocumentCount", 0..100
    void note(const QUrl &url);          // moves or adds it to the front
    void clear();

Q_SIGNALS:
    void changed();
};

} // namespace vx
