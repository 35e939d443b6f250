// Grammar files the user opened (on the command line or with File > Open)
// while grammars have no document of their own: each file is read once into
// the process's grammar manager and listed by name in the grammar pop-up of
// every binary document, without a window.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include "basetypes.h"
#include "document/documentservices.h"

class QWidget;

namespace vx::window {

class OpenedGrammarFiles : public document::OpenedGrammars {
    Q_OBJECT

public:
    // The process's list.
    static OpenedGrammarFiles &shared();
    // Makes it the documents' opened grammars, and makes the process's
    // grammar manager when there is none.  Documents made before hear of
    // no grammar listed here, so the program installs it at start.
    void install();
    bool isInstalled() const;
    ~OpenedGrammarFiles() override;

    static bool isGrammarFile(const QString &path);

    // Reads the file (a file already open is not read again).  On failure
    // `problem` says why and nothing is listed.
    bool open(const QString &path, QString *problem = nullptr);
    // open() that tells the user of a failure; the reader's messages are in
    // the message window.
    bool openReportingFailure(const QString &path, QWidget *parentForAlerts);
    // Releases every grammar (documents using one keep their own reference).
    void closeAll();

    int count() const override { return int(m_files.size()); }
    HGRAMMAR grammarAt(int index) const override;
    QString pathAt(int index) const;
    int indexOfPath(const QString &path) const;

private:
    OpenedGrammarFiles();
    HLOG log();

    struct File {
        QString path; // canonical
        HGRAMMAR hGrammar = nullptr;
    };
    QList<File> m_files;
    HGRAMMARMANAGER m_hOwnManager = nullptr;
    HLOG m_hLog = nullptr;
};

} // namespace vx::window
