#pragma once
// The grammars the user opened in this run (from the installed-grammars
// menu, a suggestion, File > Open or the command line), in opening order:
// the binary documents' grammar menus list them and map with them.  Each
// grammar is read once into the process's grammar manager and stays until
// the catalogue goes.
#include "document/documentservices.h"

#include <QList>
#include <QString>

#include <basetypes.h>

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
    QString pathAt(int index) const;
    // Lets every grammar go (wrappers first, then the registration).
    void closeAll();

private:
    struct Entry {
        HGRAMMAR hGrammar;
        QString path;
    };
    HGRAMMARMANAGER m_hManager;
    HLOG m_hLog;
    QList<Entry> m_grammars;
};

// The first grammar of the list whose type identifier equals `uti`, or whose
// extensions hold `fileExtension` ignoring case; nullptr when none.
HGRAMMAR openedGrammarForUTI(const document::OpenedGrammars &grammars, const QString &uti,
                             const QString &fileExtension);

// The extensions a grammar's extension text names ("png", "jpg jpeg",
// "tif;tiff" ...).
QStringList splitExtensions(const QString &text);
// The grammar's name, type identifier and extension text (empty when not
// set or when the query fails).
QString grammarName(HGRAMMAR hGrammar);
QString grammarUTI(HGRAMMAR hGrammar);
QString grammarFileExtension(HGRAMMAR hGrammar);

} // namespace vx::catalogue
