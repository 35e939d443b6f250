#pragma once
// What the tests of writes compare files with: reproducible bytes, a
// file's whole content, and the entries of a folder (hidden ones too, so
// that a temporary file left behind shows).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <random>

namespace vx::test {

// n bytes from a generator seeded with `seed`.
inline QByteArray patternBytes(qsizetype n, unsigned seed)
{
    QByteArray bytes(n, '\0');
    std::mt19937 rng(seed);
    for (char &b : bytes)
        b = char(rng());
    return bytes;
}

// The file's bytes; "<unreadable>" when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline QStringList folderEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
}

} // namespace vx::test
