// The document of one binary file: its bytes (a core ByteArray), the undo
// of every byte edit, saving, the grammar it maps with and the watcher of
// outside changes.  It knows no window: the window's controller
// (window/documentcontroller.h) shows it, follows its signals and presents
// the document's questions (documentquestions.h).
//
// Every byte edit arrives through the array's change callback, which opens
// and closes the undo groups itself (the undo manager never groups by
// event): one editing bracket is one undo step named after its change kind,
// and undoing it registers the inverse edits as the redo step.
//
// Saving never writes into the file the array reads from: the bytes go to a
// new file that replaces the old one by rename (safesave.h).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

#include "basetypes.h"
#include "bytearray.h"
#include "grammartypes.h"
#include "document/closeanswer.h"
#include "document/documentservices.h"
#include "document/safesave.h"
#include "ownership.h"

class QWidget;

namespace vx {
class MessageList;
class UndoManager;
class SerialTaskQueue;
class SelectionController;
} // namespace vx

namespace vx::grammar {
class GrammarArray;
}

namespace vx::document {

class DocumentQuestions;
class FileWriter;
class SavedFileWatcher;
struct OpenedStorage;

class ReferenceDocument : public QObject {
    Q_OBJECT

public:
    explicit ReferenceDocument(QObject *parent = nullptr);
    // With the services it reads and maps with from the start.
    explicit ReferenceDocument(const DocumentServices &services, QObject *parent = nullptr);
    ~ReferenceDocument() override;

    // The grammar manager, the opened grammars, the suggestions and the
    // mapping runner the document works with (its controller gives them).
    const DocumentServices &services() const { return m_services; }
    void setServices(const DocumentServices &services);

    // False when the document's own objects could not be made.
    bool isValid() const { return m_valid; }

    // ---- Reading and writing -------------------------------------------
    // On failure the two texts receive "Reference document couldn't be
    // read" (or "written") and the file with the reason ("<path>: No such
    // file or directory").
    bool readFromUrl(const QUrl &url, QString *description = nullptr, QString *reason = nullptr);
    bool openFile(const QUrl &url);
    // Starts writing the bytes to the URL on the document's file queue
    // (filewriter.h); false, with the texts, when it cannot start.  The
    // document takes no edits until the write ends (writingChanged), and
    // writeEnded reports the end.
    bool writeToUrl(const QUrl &url, QString *description = nullptr, QString *reason = nullptr);
    // Save (asks for a place when the document has none), Save As: true
    // when the write started, false while the place is still being chosen
    // (the write starts with the answer); a failure is shown to the user
    // when it ends.
    // While bytes of the document can no longer be read (another program
    // shortened its file), Save refuses with a message and writes nothing;
    // Save As first says how many are lost and asks, then writes what can
    // still be read with a zero byte for each lost one (and returns false:
    // the write starts with the answer).
    bool save();
    bool saveAs();
    bool saveToUrl(const QUrl &url);
    // Reads the file back on the file queue and swaps its bytes in on the
    // document's thread (reverted() then; a failure is shown): true when
    // the read started.
    bool revert();
    // The document's file queue is busy: a write of its file or of a file
    // made from it (a selection, an export) runs, or Revert reads the file
    // back.  Edits, undo and redo are refused meanwhile.
    bool isWriting() const { return m_writing; }
    // The writer of the document's files, whose progress and Stop the
    // window shows; a write started on it from elsewhere (Save selection,
    // exports) also keeps the document from edits until it ends.
    FileWriter *fileWriter();

    QUrl fileUrl() const { return m_fileUrl; }
    void setFileUrl(const QUrl &url);
    // The file's type identifier, from the type table by its extension;
    // "public.data" when the table knows none for it.
    QString fileType() const;
    // The extension of the file's name (as written), empty without a file.
    QString fileExtension() const;
    QString displayName() const;
    // The bytes differ from the file: unsaved edits, or a "Keep" of the
    // version in memory after another program changed the file.
    bool isModified() const;
    // The problem of the last failed read or write, for the message log.
    QString lastProblem() const { return m_lastProblem; }
    // "1 byte", "%1 bytes" with the number in the user's form.
    static QString lostBytesText(quint64 count);

    // ---- The bytes ----------------------------------------------------------
    HBYTEARRAY hByteArray() const { return m_hByteArray.get(); }
    void setByteArray(HBYTEARRAY hArray);
    qint64 length() const;
    // The undo and redo actions registered by the change callback.
    void insertArray(quint64 pos, HBYTEARRAY hArray);
    void deleteRange(const BYTEARRAYRANGE &range);
    void setChanged(bool changed);
    bool fileChanged() const { return m_fileChanged; }
    bool grammarChanged() const { return m_grammarChanged; }
    // Counts the grammar's changes that need a new mapping, also those that
    // start the new run at once (mapping automatically), which leave
    // grammarChanged() unset.  Such a change may have deleted a structure
    // or element that earlier results stood for.
    quint64 grammarRemapCount() const { return m_grammarRemapCount; }
    void setGrammarChanged(bool changed);
    UndoManager *undoManager() const { return m_undoManager.get(); }
    SelectionController *selectionController() const { return m_selectionController; }
    SerialTaskQueue &mappingQueue() const { return *m_mappingQueue; }
    // What a worker that may edit the array (a mapping run's scripts) holds
    // until it ends: its edits then reach the document on the document's
    // thread, or nowhere once the document let the array go.
    std::shared_ptr<void> workerEditGuard() const;
    HLOG hLog() const { return m_hLog.get(); }
    // The document's message list; every message of hLog() arrives there.
    // The windows that show the document make their views of it.
    MessageList *messageList() const { return m_messageList; }
    HLOGSRC hLogSrc() const { return m_hLogSrc.get(); }
    // The message list switched on debug messages since the last run
    // (enables "Parse"; a run clears it).
    bool debugMessageOutputChanged() const { return m_debugMessageOutputChanged; }
    void setDebugMessageOutputChanged(bool changed);

    // ---- Grammar --------------------------------------------------------------
    HGRAMMAR hGrammar() const { return m_hGrammar; }
    // The code page of the hex view and the tool panels.  A new one is also
    // stored as the user default "encoding", and a new default (another
    // document's choice, the code-page comparison) becomes every document's.
    QString currentEncoding() const { return m_currentEncoding; }
    void setCurrentEncoding(const QString &encoding);
    grammar::GrammarArray *grammarArray() const { return m_grammarArray.get(); }
    void switchToGrammar(HGRAMMAR hGrammar, bool mapStructures,
                         ProgressSheet sheet = ProgressSheet::IfWindowIsActive);
    // The grammar of the opened grammar document at that index (the list of
    // services().grammars()).  The document's grammar is always
    // one of the opened ones: a grammar whose document closes is let go.
    void useGrammar(int openedGrammarIndex);
    void noGrammar();
    void createGrammar();
    quint64 grammarIndex() const { return m_grammarIndex; }
    void setGrammarIndex(quint64 index);
    bool resultsVisible() const { return m_resultsVisible; }
    void setResultsVisible(bool visible);
    // Starts a run with the grammar (the mapping runner decides how).
    void runStructureMapperWithGrammar(HGRAMMAR hGrammar, ProgressSheet sheet = ProgressSheet::IfWindowIsActive);
    void parse();

    // ---- Being shown ----------------------------------------------------------------
    // The window the document is shown in, which panels of its runs and
    // questions about it attach to (nullptr: none).  The document only
    // points at it.
    QWidget *dialogParent() const;
    void setDialogParent(QWidget *widget);
    // Who presents the document's questions (not owned; nullptr: no one,
    // see documentquestions.h).
    DocumentQuestions *questions() const { return m_questions; }
    void setQuestions(DocumentQuestions *questions) { m_questions = questions; }
    // The document is shown: it follows the opened grammars and the grammar
    // notices from now on and asks for a grammar suggestion.
    void startFollowingGrammars();
    // True when the document closed at once.  With unsaved changes it asks
    // (Save, Don't Save, Cancel) without waiting and stays until the answer:
    // Don't Save closes it, Save closes it once the save completed, Cancel
    // or a save that did not complete keeps it (closeCancelled()).  While a
    // write runs, the close waits for its end.  A close asked again while
    // one waits adds nothing.
    bool close();
    bool isClosed() const { return m_closed; }
    // A close waits for its question's answer, for its save or for the
    // running write.
    bool isClosePending() const;
    // The waiting close's question while it is unanswered (the handle it
    // was asked with: Prompts::dialogOf() finds its dialog), else nullptr.
    const QObject *closeQuestion() const { return m_closeQuestion.data(); }
    // Takes back an unanswered close question: the document stays, as with
    // Cancel, but without closeCancelled().
    void withdrawCloseQuestion();
    // Tears the document down (its window is going away).
    void windowWillClose();
    // The window became active: one question about outside changes.
    void askUserIfChanged();
    // The bytes of the document that can no longer be read: those another
    // program took away by shortening the file they are read from.
    quint64 unreadableLength() const;
    // A view met such bytes: the file is looked at now, and while the
    // window is active the question about outside changes comes at once.
    void noteUnreadableBytes();
    SavedFileWatcher *savedFileWatcher() const { return m_watcher.get(); }

Q_SIGNALS:
    // The results of the mapping runs are about to be replaced, and were
    // (always in pairs, possibly nested).
    void resultsAboutToChange();
    void resultsChanged();
    void resultsVisibleChanged(bool visible);
    // fileChanged(), grammarChanged() or debugMessageOutputChanged() changed:
    // what decides whether a new run is worth it.
    void mappingInputsChanged();
    void grammarIndexChanged(quint64 index);
    // The text column and the tool panels show the bytes in this code page.
    void currentEncodingChanged(const QString &encoding);
    // The hex view and the panels take the new array (nullptr: none).
    void byteArrayInstalled(HBYTEARRAY hArray);
    void byteArraySizeChanged(qint64 length);
    // Bytes of the array changed (after each edit, also inside a bracket).
    void bytesChanged();
    void needsDisplay();
    // hGrammar() changed (to another grammar or to none).
    void chosenGrammarChanged();
    // The grammar array the views draw with changed (grammarArray()).
    void grammarArrayChanged();
    // Sent after every change of the undo history or the file's place
    // (also when the modified state itself stays).
    void modifiedChanged(bool modified);
    // The file's place changed (Save As, a failed Save As going back).
    void fileUrlChanged(const QUrl &url);
    void closing();
    void closed();
    // A close that waited ended without closing (Cancel, or the save did
    // not complete).
    void closeCancelled();
    // A write or read on the document's file queue started (true) or
    // ended (false); the views take no edits meanwhile.
    void writingChanged(bool writing);
    // Revert swapped in the bytes of the file.
    void reverted();
    // The write that saveToUrl started ended: saved, or not (stopped or
    // failed; a failure was shown), the file on disk then as it was.
    void writeEnded(bool saved);

private:
    static RC byteArrayChangeCallback(HBYTEARRAY hArray, void *pUserData, BOOL bWill, BYTEARRAY_CHANGE kind,
                                      BYTEARRAY_OPERATION operation, const BYTEARRAYRANGE *pRange);
    static RC grammarChangeCallback(HGRAMMAR hGrammar, GRAMMAR_CHANGE_DATA *pData, void *pUserData);
    struct ChangeRelay;
    struct ByteArrayChange;
    RC onByteArrayChange(const ByteArrayChange &change);
    void onGrammarChange(const GRAMMAR_CHANGE_DATA &data);
    // Sets one of the flags of mappingInputsChanged(), telling only a change.
    void setMappingInput(bool &flag, bool value);
    void setWriting(bool writing);
    // The storage of the file at path becomes the document's bytes.
    bool installStorage(const QString &path, HBYTESTORAGE hStorage, const OpenedStorage &opened);
    void startNewHistory();
    void readKeptContents(const QString &keptPath);
    // The read or write of the file at url failed: the user sees the title
    // and the file with lastProblem(), which the system log gets too.
    void reportFailure(const QUrl &url, const QString &title);
    // A save refused because the user may not write the file: says so,
    // naming the file and the reason, and offers Save As.
    void refuseReadOnly(const QUrl &url, bool lossy);
    void onWriteFinished(const SaveOutcome &outcome, bool stopped);
    // Asks where to write and writes there; `lossy`: with a zero byte for
    // each byte that can no longer be read.
    bool chooseAndSave(bool lossy);
    bool startSave(const QUrl &url, bool lossy);
    bool writeBytesToUrl(const QUrl &url, bool lossy, QString *description, QString *reason);
    // Runs once when the current write or read has ended (a close waits).
    void whenWriteEnds(std::function<void()> then);
    void closeAgain();
    // A question's context, held in `open` until its answer, which then
    // goes to `answered`.
    QObject *openQuestion(QPointer<QObject> &open);
    std::function<void(int)> answerTo(QObject *question, QPointer<QObject> &open,
                                      void (ReferenceDocument::*answered)(int));
    void askToSaveChanges();
    void closeQuestionAnswered(int answer);
    // Goes on with the answer to the close question; `save` starts the save.
    void takeCloseAnswer(int answer, std::function<bool()> save);
    void outsideChangeAnswered(int answer);
    void replaceWatcher();
    void stopWatcher();
    void announceFileState();
    void releaseOwnGrammar();
    void letGoOfClosedGrammar();
    void observeNotifications();
    bool fileMatches(const QString &uti, const QString &extension) const;

    bool m_valid = false;
    DocumentServices m_services;
    Ref<HBYTEARRAY> m_hByteArray;
    HGRAMMAR m_hGrammar = nullptr;
    Ref<HGRAMMAR> m_hOwnGrammar; // the empty grammar made when reading
    std::unique_ptr<grammar::GrammarArray> m_grammarArray;
    MessageList *m_messageList = nullptr; // a child: outlives the Log
    Ref<HLOG> m_hLog;
    Ref<HLOGSRC> m_hLogSrc;
    std::unique_ptr<UndoManager> m_undoManager;
    SelectionController *m_selectionController = nullptr;
    std::unique_ptr<SerialTaskQueue> m_mappingQueue;
    std::shared_ptr<ChangeRelay> m_changeRelay;
    std::unique_ptr<SavedFileWatcher> m_watcher;
    // The file the document's bytes are streamed from (none for bytes read
    // into memory): a save that writes into that very file in place makes
    // those bytes stale.
    quint64 m_streamedDevice = 0;
    quint64 m_streamedInode = 0;
    bool m_streamsFile = false;
    QPointer<QWidget> m_dialogParent;
    DocumentQuestions *m_questions = nullptr;
    QList<QMetaObject::Connection> m_noticeConnections;
    QUrl m_fileUrl;
    QUrl m_announcedUrl; // the place fileUrlChanged last told
    QString m_lastProblem;
    QString m_currentEncoding;
    quint64 m_grammarIndex = 0;
    bool m_fileChanged = false;
    bool m_grammarChanged = false;
    quint64 m_grammarRemapCount = 0;
    bool m_debugMessageOutputChanged = false;
    bool m_resultsVisible = true;
    bool m_creatingGrammar = false;
    bool m_keptOutsideVersion = false; // "Keep": modified until saved
    bool m_closed = false;
    // The open questions (each one's context: deleting it takes the
    // question back).
    QPointer<QObject> m_closeQuestion;
    QPointer<QObject> m_outsideChangeQuestion;
    bool m_closeWaitsForWrite = false;
    CloseAnswer m_closeAnswer;
    bool m_writing = false;
    FileWriter *m_fileWriter = nullptr; // a child, made on the first write
    QUrl m_urlBeforeWrite;
    QUrl m_writeUrl;
    bool m_lossyWrite = false; // the running write leaves out unreadable bytes
    std::vector<std::function<void()>> m_afterWrite;
};

} // namespace vx::document
