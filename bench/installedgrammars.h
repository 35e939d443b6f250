// Installed grammars for the benchmarks of the catalogue's scan and of
// start-up: 1,000 grammar files (each with a header and 20 structures of
// five numbers) in a grammar folder, every twentieth in a sub-folder.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <vector>

namespace vxbench {

constexpr int kInstalledGrammars = 1000;

inline QByteArray installedGrammarText(int i)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zelm version=\"1.3\">\n    <grammar name=\"Format " +
                      QByteArray::number(i) + "\" start=\"id:1\" fileextension=\"f" + QByteArray::number(i) +
                      "\" uti=\"org.example.format" + QByteArray::number(i) + "\">\n";
    for (int s = 1; s <= 20; ++s) {
        text += "        <structure name=\"Structure " + QByteArray::number(s) + "\" id=\"" + QByteArray::number(s) +
                "\">\n";
        for (int e = 0; e < 5; ++e)
            text += "            <number name=\"field" + QByteArray::number(e) + "\" id=\"" +
                    QByteArray::number(100 * s + e) + "\" type=\"integer\" length=\"4\"/>\n";
        text += "        </structure>\n";
    }
    return text + "    </grammar>\n</zelm>\n";
}

// Writes the grammars into folder; returns their paths.
inline std::vector<QString> writeInstalledGrammars(const QString &folder)
{
    std::vector<QString> paths;
    for (int i = 0; i < kInstalledGrammars; ++i) {
        const QString sub = i % 20 == 0 ? QStringLiteral("/sub%1").arg(i / 20) : QString();
        QDir().mkpath(folder + sub);
        const QString path = folder + sub + QStringLiteral("/format%1.grammar").arg(i);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(installedGrammarText(i)) < 0)
            std::abort();
        paths.push_back(path);
    }
    return paths;
}

} // namespace vxbench
