// The open binary documents of the process: File > Open and the paths the
// command line hands over open here; a file that is already open comes to
// the front instead of opening twice.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

class QWidget;

namespace vx::document {

class ReferenceDocument;

class DocumentList : public QObject {
    Q_OBJECT

public:
    static DocumentList &shared();

    // Opens (or raises) the document of each URL; failures are reported to
    // the user one by one.  Returns the documents now showing the URLs.
    QList<ReferenceDocument *> open(const QList<QUrl> &urls, QWidget *parentForAlerts = nullptr);
    QList<ReferenceDocument *> documents() const { return m_documents; }
    // The file URLs of the open documents, in opening order.
    QList<QUrl> urls() const;
    // Registers File > Open with the application's commands.
    void installActions();

Q_SIGNALS:
    void documentsChanged();

private:
    QList<ReferenceDocument *> m_documents;
};

} // namespace vx::document
