#pragma once
// The grammars the user opened in this run (from the installed-grammars
// menu, a suggestion, File > Open or the command line), in opening order:
// the binary documents' grammar menus list them and map with them.  Each
// grammar is read once into the process's grammar manager and stays until
// the catalogue goes.
#include "document/documentservices.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

#include <basetypes.h>
#include <grammartypes.h>
#include <ownership.h>

class QWidget;

namespace vx {
class PostBox;
class SerialTaskQueue;
} // namespace vx

namespace vx::catalogue {

// The one worker that reads the grammar files the windows open (grammar
// documents, the installed-grammars menu, suggestions).  A worker of its
// own per read would start each large read in a fresh malloc arena, which
// faults in every page the grammar needs (tens of MiB for a grammar of
// 50,000 elements); this one reuses the memory earlier grammars gave back.
// Never destroyed: a read may still run when the program ends.
SerialTaskQueue &grammarReadQueue();

// A grammar read on the grammar queue that has not reached the window's
// thread yet: when the notice is dropped (its receiver went first) the
// grammar goes with it.
struct ReadGrammar {
    Ref<HGRAMMARMANAGER> manager;
    Ref<HGRAMMAR> grammar;
    ReadGrammar() = default;
    ReadGrammar(const ReadGrammar &) = delete;
    ReadGrammar &operator=(const ReadGrammar &) = delete;
    ~ReadGrammar() { dropGrammar(manager.get(), std::move(grammar)); }
    // Unregisters the grammar from the manager and lets its reference go.
    static void dropGrammar(HGRAMMARMANAGER hManager, Ref<HGRAMMAR> grammar);
};

class OpenedGrammarList : public document::OpenedGrammars {
    Q_OBJECT
public:
    OpenedGrammarList(HGRAMMARMANAGER hManager, HLOG hLog);
    ~OpenedGrammarList() override;

    int count() const override { return int(m_grammars.size()); }
    HGRAMMAR grammarAt(int index) const override;

    // Reads the grammar file (or finds it among the opened ones) and
    // announces it with "GrammarOpenedNotification"; nullptr when it does
    // not read (the reason goes to the catalogue's message list and
    // `problem`).  Reads on the caller's thread: for tests and tools; the
    // program's windows open through openGrammarFileLater().
    HGRAMMAR openGrammarFile(const QString &path, QString *problem = nullptr) override;
    // The same, read on the grammar queue.
    void openGrammarFileLater(const QString &path, QObject *context, Opened opened) override;
    void addGrammar(HGRAMMAR hGrammar, const QString &path) override;
    void replaceGrammar(HGRAMMAR hOld, HGRAMMAR hNew, const QString &path) override;
    void removeGrammar(HGRAMMAR hGrammar) override;
    void setPathOf(HGRAMMAR hGrammar, const QString &path) override;
    QString pathOf(HGRAMMAR hGrammar) const override;
    quint64 editStampOf(HGRAMMAR hGrammar) const override;
    // Lets every grammar go (wrappers first, then the registration).
    void closeAll();

private:
    // The listed grammar read from the same file, nullptr when none.
    HGRAMMAR findOpened(const QString &path) const;
    // Lists a grammar just read (the read's reference becomes the list's)
    // and announces it.
    void takeRead(HGRAMMAR hGrammar, const QString &path);
    void announceOpened(HGRAMMAR hGrammar);
    void letGo(HGRAMMAR hGrammar);
    // An entry for the grammar (the list's reference), watched for changes.
    void append(HGRAMMAR hGrammar, const QString &path);
    static RC grammarChanged(HGRAMMAR hGrammar, GRAMMAR_CHANGE_DATA *pData, void *pUserData);

    struct Entry {
        HGRAMMAR hGrammar;
        QString path;
        quint64 stamp;
    };
    HGRAMMARMANAGER m_hManager;
    HLOG m_hLog;
    QList<Entry> m_grammars;
    std::shared_ptr<PostBox> m_readNotices;
};

// The first grammar of the list whose type identifier equals `uti`, or whose
// extensions hold `fileExtension` ignoring case; nullptr when none.
HGRAMMAR openedGrammarForUTI(const document::OpenedGrammars &grammars, const QString &uti,
                             const QString &fileExtension);

// The grammar's name, type identifier and extension text (empty when not
// set or when the query fails).
QString grammarName(HGRAMMAR hGrammar);
QString grammarUTI(HGRAMMAR hGrammar);
QString grammarFileExtension(HGRAMMAR hGrammar);

// Whether the path names a grammar file (extension "grammar", any case).
bool isGrammarFile(const QString &path);

// Opens the grammar file among the opened grammars of `opened` (the
// catalogue's, or the list of the document it is for), read on the grammar
// queue; on failure the user gets the one alert "Grammar couldn't be read"
// over `parentForAlerts` (when it is still there), naming the file and the
// reason, with the message window raised when it holds the reader's
// messages.  `callback` then gets the grammar, or nullptr after the alert;
// never once `context` went.
void openGrammarReportingFailure(document::OpenedGrammars &opened, const QString &path, QWidget *parentForAlerts,
                                 QObject *context, std::function<void(HGRAMMAR hGrammar)> callback);

// Reads the grammar file into the manager (any thread): a new registered
// grammar whose creation reference is the caller's, or nullptr with the
// reason (the reader's first gravest message with its line and column, or
// the core's text) in `problem`; `emptyFile` tells an empty file apart.
// Later messages of the grammar go to `hLog`.
HGRAMMAR readGrammarFile(HGRAMMARMANAGER hManager, const QString &path, HLOG hLog, QString *version,
                         QString *problem, bool *emptyFile = nullptr);

// Reads a grammar file in a grammar manager of its own, so that a
// half-read grammar is never found by a lookup of the program's manager;
// with `headerOnly` only the header is read.  On success `visit` (when
// set) sees the grammar before it goes again; on failure `problem` gets the
// core's text and code.  Messages go to `hLog` (may be null).
// A caller reading many files may give a manager of its own to read them
// in, which nothing else uses meanwhile.
bool readGrammarAlone(const QString &path, HLOG hLog, bool headerOnly, const std::function<void(HGRAMMAR)> &visit,
                      QString *problem = nullptr, HGRAMMARMANAGER hPrivateManager = nullptr);

} // namespace vx::catalogue
