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

#include <basetypes.h>
#include <grammartypes.h>

class QWidget;

namespace vx::catalogue {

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
    // `problem`).
    HGRAMMAR openGrammarFile(const QString &path, QString *problem = nullptr) override;
    void addGrammar(HGRAMMAR hGrammar, const QString &path) override;
    void replaceGrammar(HGRAMMAR hOld, HGRAMMAR hNew, const QString &path) override;
    void removeGrammar(HGRAMMAR hGrammar) override;
    void setPathOf(HGRAMMAR hGrammar, const QString &path) override;
    QString pathAt(int index) const;
    QString pathOf(HGRAMMAR hGrammar) const override;
    quint64 editStampOf(HGRAMMAR hGrammar) const override;
    // Lets every grammar go (wrappers first, then the registration).
    void closeAll();

private:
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
// catalogue's, or the list of the document it is for); on failure the user gets the one
// alert "Grammar couldn't be read" over `parentForAlerts`, naming the file
// and the reason, with the message window raised when it holds the reader's
// messages.  nullptr on failure.
HGRAMMAR openGrammarReportingFailure(document::OpenedGrammars &opened, const QString &path,
                                     QWidget *parentForAlerts);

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
