// The questions a binary document has for its user, and its reports of
// files it could not read or write.  The document puts them without waiting
// and goes on with the answer; whoever shows the document (its controller,
// window/documentcontroller.h) presents them.  A document that has no one to
// ask asks nothing: a close with unsaved changes counts as cancelled, Save
// As writes nothing, and a failed read or write goes to the system log only.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QObject;

namespace vx::document {

class DocumentQuestions {
public:
    virtual ~DocumentQuestions() = default;

    // Each question is asked without waiting; its answer goes to `answered`
    // unless `context` is deleted first, which takes the question back.
    // Unsaved changes on close: 0 Save, 1 Don't Save, 2 Cancel.
    virtual void askToSaveChanges(const QString &displayName, QObject *context,
                                  std::function<void(int)> answered) = 0;
    // The file changed outside: 0 keeps the version in memory, 1 reverts.
    virtual void askAboutOutsideChange(bool modified, QObject *context, std::function<void(int)> answered) = 0;
    // Save As of a document with `lost` bytes it can no longer read: 0
    // writes what can still be read (a zero byte for each lost one).
    virtual void askToSaveReadableBytes(quint64 lost, const QString &displayName, QObject *context,
                                        std::function<void(int)> answered) = 0;
    // Save refused because the file is read-only (`detail` names the file
    // and the reason): 0 goes on with Save As.
    virtual void offerSaveAs(const QUrl &url, const QString &detail, QObject *context,
                             std::function<void(int)> answered) = 0;
    // Where Save As writes the document now at `current`: `chosen` gets the
    // place, or an empty URL when the user chose none.
    virtual void chooseSaveLocation(const QUrl &current, QObject *context,
                                    std::function<void(const QUrl &)> chosen) = 0;
    // A read or write failed: its title and what went wrong with which file.
    virtual void tellFileProblem(const QString &description, const QString &reason) = 0;
};

} // namespace vx::document
