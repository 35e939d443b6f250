// Where the large tests write their files (VX_LARGE_DIR, else the build
// folder), and whether it has the room a test needs.
#pragma once

#include <QDir>
#include <QStorageInfo>
#include <QString>
#include <QtGlobal>

namespace vx::test {

// The folder (made if missing); an empty string and, in *pWhy, the reason
// to skip when it has less than `needed` bytes free (`neededText` says how
// much, as the reason shows it).
inline QString largeTestFolder(quint64 needed, const QString &neededText, QString *pWhy)
{
    const QString base = qEnvironmentVariableIsSet("VX_LARGE_DIR") ? qEnvironmentVariable("VX_LARGE_DIR")
                                                                    : QStringLiteral(VX_BINARY_DIR);
    QDir().mkpath(base);
    const quint64 free = quint64(qMax<qint64>(0, QStorageInfo(base).bytesAvailable()));
    if (free >= needed)
        return base;
    *pWhy = QStringLiteral("needs %1 free in %2, has %3 GiB: skipped")
                .arg(neededText, base)
                .arg(double(free) / double(quint64{1} << 30), 0, 'f', 1);
    return QString();
}

} // namespace vx::test
