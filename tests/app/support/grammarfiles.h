#pragma once
// Files the catalogue tests put in place: any bytes at a path (folders
// made), and small grammar files with the header attributes a test needs.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QStringList>
#include <QTest>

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

// The titles of a menu's items, in order.
inline QStringList menuTitles(const QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << a->text();
    return out;
}

} // namespace vx::test
