#pragma once
// Files the catalogue tests put in place: any bytes at a path (folders
// made), and small grammar files with the header attributes a test needs;
// and what those tests do with them: scan the installed grammars, open a
// file as a document, close every document.
#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "document/referencedocument.h"
#include "guitest.h"
#include "window/documentlist.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QUrl>

namespace vx::test {

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A grammar named `name` with the attributes of its grammar element
// (`fileextension="png"`, `uti="public.gif"` ...) and one structure.
inline QByteArray grammarText(const char *name, const char *attributes)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"0.1.0\">\n<grammar name=\"") +
           name + "\" start=\"id:1\" " + attributes +
           ">\n<structure name=\"File\" id=\"1\">\n<binary name=\"Head\" id=\"2\" length=\"2\"/>\n</structure>\n"
           "</grammar>\n</zelm>\n";
}

// The titles of a menu's items as shown, in order.
inline QStringList menuTitles(const QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << shownText(a->text());
    return out;
}

// Scans the installed grammars as the menu does and waits for the end.
inline void scanInstalledGrammars()
{
    QSignalSpy finished(&catalogue::GrammarManager::shared(), &catalogue::GrammarManager::scanFinished);
    catalogue::GrammarManager::shared().fillInstalledGrammarMenu();
    QVERIFY(finished.wait(10000));
}

// The bytes as the file `name` in `folder`, opened as the program opens a
// file; nullptr when no document came of it.
inline document::ReferenceDocument *openDocument(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = folder + QLatin1Char('/') + name;
    writeFile(path, bytes);
    const QList<document::ReferenceDocument *> docs = window::DocumentList::shared().open({QUrl::fromLocalFile(path)});
    return docs.isEmpty() ? nullptr : docs.first();
}

// Closes every binary document without asking and takes every grammar out
// of the opened grammars.
inline void closeDocuments()
{
    for (document::ReferenceDocument *doc : window::DocumentList::shared().documents()) {
        doc->setChanged(false);
        doc->close();
    }
    QTRY_VERIFY(window::DocumentList::shared().documents().isEmpty());
    catalogue::GrammarManager::shared().openedGrammars().closeAll();
}

} // namespace vx::test
