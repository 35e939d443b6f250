// A grammar file as a document: one core grammar, listed among the opened
// grammars (so binary documents map with it while it is edited), its log
// writing to the document's own message pane, its file read and written
// off the window's thread and watched for changes from outside.  The
// document knows no window; GrammarWindow shows it.
//
// A read replaces the grammar only when it succeeded; a document whose file
// failed to read never writes that file again.  Every completed change of
// the grammar marks the document modified; grammar edits have no undo, so
// Revert and the close question are the way back.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

#include "basetypes.h"
#include "document/closeanswer.h"
#include "ownership.h"

class QWidget;

namespace vx {
class MessageDialogController;
class PostBox;
}

namespace vx::grammar {
class GrammarArray;
}

namespace vx::document {
class FileWriter;
class SavedFileWatcher;
}

namespace vx::window {

class GrammarDocument : public QObject {
    Q_OBJECT

public:
    // Why a read failed: the alert's title and text, and the code (79 for
    // an empty file, else -4 with the core's text as the reason).
    struct ReadProblem {
        int code = 0;
        QString description;
        QString reason;
    };
    static constexpr int kEmptyFileCode = 79;
    static constexpr int kReadFailedCode = -4;

    // An empty grammar named "New grammar", listed among the opened
    // grammars, not modified.
    explicit GrammarDocument(QObject *parent = nullptr);
    ~GrammarDocument() override;

    // The new untitled grammar: one start structure "Unnamed", the user as
    // author; the document counts as unchanged.  With an extension it is
    // named after it, and given `fileType` unless that type is unknown
    // ("dyn." or "public.data", the type of every binary file).
    void makeNewGrammar(const QString &fileExtension = QString(), const QString &fileType = QString());
    // Names the grammar after a file extension (empty: the plain names),
    // with the type identifier the type table gives it when that is known.
    void setFileExtension(const QString &extension);
    // The grammar's type identifier.
    void setType(const QString &uti);

    // Reads the file on the document's queue into a new grammar, which
    // replaces the current one once it has read; readFinished() tells.
    // False (and nothing started) while a read or write runs.
    bool readFromUrl(const QUrl &url);
    // The empty-file check every read makes first: filled and true when the
    // file at `path` is empty.
    static bool emptyFileProblem(const QString &path, ReadProblem *problem);

    HGRAMMAR hGrammar() const { return m_hGrammar.get(); }
    grammar::GrammarArray *grammarArray() const { return m_array; }
    MessageDialogController *messageDialogController() const { return m_messages; }
    HLOG hLog() const { return m_hLog.get(); }

    QUrl fileUrl() const { return m_fileUrl; }
    void setFileUrl(const QUrl &url);
    QString displayName() const;
    bool isModified() const { return m_modified; }
    // A change the grammar's listeners did not hear of (a new empty
    // structure or fixed value): the document counts it all the same.
    void markModified() { setModified(true); }
    bool hadErrorWhileReading() const { return m_hadErrorWhileReading; }
    bool isBusy() const;
    bool isClosed() const { return m_closed; }
    // Set for a new untitled grammar until the information sheet was offered.
    bool isNewDocument() const { return m_newDocument; }
    void clearNewDocument() { m_newDocument = false; }
    // The version text of the file last read (the writing program's).
    QString versionRead() const { return m_versionRead; }
    // What the last failed read said (code 0 when none failed).
    ReadProblem lastReadProblem() const { return m_lastReadProblem; }
    // Shows a grammar the opened grammars list already holds (the document
    // takes its own reference); `path` is its file.
    void adoptGrammar(HGRAMMAR hGrammar, const QString &path);

    // Questions and alerts go over this widget's window.
    void setDialogParent(QWidget *parent) { m_dialogParent = parent; }

    // File > Save, Save As, Revert: each runs on the document's queue;
    // false when it did not start (the user was told why).  Save As (and
    // Save of a grammar without a file) asks for the place without waiting
    // and is true once it asked: writeEnded(false) tells of a Save As that
    // was cancelled or did not start, as of a failed write.
    bool save();
    bool saveAs();
    // The file name Save As proposes for a grammar without a file: its
    // name from the information sheet with ".grammar", made fit for a file
    // name ("Untitled.grammar" when nothing of it is left).
    static QString suggestedFileName(HGRAMMAR hGrammar);
    bool saveToUrl(const QUrl &url);
    bool revert();
    // Asks about unsaved changes; true when the document closed now (false
    // while the question is open or a write runs: closed() or
    // closeCancelled() follows).
    bool close();
    bool isClosePending() const;
    // What the user answers the waiting close in, while it is open: the
    // question, or the Save As chooser that Save on a grammar without a
    // file opened (the handle each was asked with: Prompts::dialogOf()
    // finds its dialog).  nullptr otherwise.
    const QObject *closeQuestion() const;
    // Closes without asking (the window goes, or the program ends): the
    // grammar leaves the opened grammars and the registry.
    void windowWillClose() { closeNow(); }
    void withdrawCloseQuestion();
    // Asks whether the file changed outside (the window became active).
    void askUserIfChanged();

    // The version check after a read: whether `fileVersion` is newer than
    // `appVersion` (dotted numbers).
    static bool isNewerVersion(const QString &fileVersion, const QString &appVersion);

Q_SIGNALS:
    void modifiedChanged(bool modified);
    void fileUrlChanged();
    void busyChanged(bool busy);
    // The grammar is about to be replaced (a read): views let go of the old
    // one's wrappers now.  Then it was; the outline shows the new one.
    void grammarAboutToBeReplaced();
    void grammarReplaced();
    void readFinished(bool ok);
    void writeEnded(bool ok);
    // A file written by a newer program was read.
    void newerVersionRead(const QString &fileVersion, const QString &appVersion);
    // A field of the grammar's header changed (the grammar's change event:
    // name 1 to description 7, start structure 8).
    void headerChanged(int event);
    // An element was inserted from a hex view: the outline selects it.
    void selectIndexPath(const QList<int> &path);
    void closing();
    void closed();
    void closeCancelled();

private:
    static RC grammarChanged(HGRAMMAR hGrammar, GRAMMAR_CHANGE_DATA *data, void *self);
    void setModified(bool modified);
    void letGoOfGrammar();
    void installGrammar(HGRAMMAR hGrammar);
    // Takes over the read's reference of `hGrammar` (nullptr: the read failed).
    void readEnded(HGRAMMAR hGrammar, const QString &version, const ReadProblem &problem, const QUrl &url);
    void reportProblem(const QString &title, const QString &reason);
    void replaceWatcher();
    void stopWatcher();
    void closeQuestionAnswered(int answer);
    void closeAgain();
    void closeNow();
    document::FileWriter *fileWriter();

    Ref<HLOG> m_hLog;
    Ref<HLOGSRC> m_hLogSrc;
    Ref<HGRAMMAR> m_hGrammar;
    MessageDialogController *m_messages = nullptr;
    grammar::GrammarArray *m_array = nullptr;
    document::FileWriter *m_writer = nullptr;
    quint64 m_readRunId = 0; // the running read on the grammar queue, 0 for none
    std::shared_ptr<PostBox> m_readNotices;
    document::SavedFileWatcher *m_watcher = nullptr;
    QPointer<QWidget> m_dialogParent;
    QPointer<QObject> m_closeQuestion;
    QPointer<QObject> m_saveAsChooser; // while Save As asks where
    QUrl m_fileUrl;
    QUrl m_urlBeforeWrite;
    QString m_versionRead;
    ReadProblem m_lastReadProblem;
    document::CloseAnswer m_closeAnswer;
    bool m_closeWaitsForWrite = false; // a close came while the file was written
    bool m_modified = false;
    quint64 m_changeCount = 0; // changes made so far (a write knows which it holds)
    bool m_newDocument = false;
    bool m_hadErrorWhileReading = false;
    bool m_reading = false;
    bool m_closed = false;
};

} // namespace vx::window
