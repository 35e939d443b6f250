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
}

namespace vx::window {

class DocumentController;

class DocumentList : public QObject {
    Q_OBJECT

public:
    static DocumentList &shared();

    // Opens (or raises) the document of each URL; failures are reported to
    // the user one by one.  Returns the documents now showing the URLs.
    QList<document::ReferenceDocument *> open(const QList<QUrl> &urls, QWidget *parentForAlerts = nullptr);
    // The documents in opening order, and their controllers.
    QList<document::ReferenceDocument *> documents() const;
    QList<DocumentController *> controllers() const { return m_controllers; }
    // The file URLs of the open documents, in opening order.
    QList<QUrl> urls() const;
    // Registers File > Open with the application's commands.
    void installActions();

Q_SIGNALS:
    void documentsChanged();

private:
    QList<DocumentController *> m_controllers;
};

} // namespace vx::window
