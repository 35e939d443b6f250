/*
 * Takes the user's names from the passwd entry and the addresses from the environment and the
 * settings, with a fall-back or an empty result where a source is missing.
 */
#include "platform/userinfo.h"

#include "platform/settings.h"

#include <pwd.h>
#include <unistd.h>

namespace vx {

QString UserInfo::loginName()
{
    if (const passwd *pw = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

QString UserInfo::fullName()
{
    if (const passwd *pw = ::getpwuid(::getuid())) {
        // A null field counts as empty, and "Full Name,Room 5" gives "Full Name".
        const QString gecos = QString::fromLocal8Bit(pw->pw_gecos ? pw->pw_gecos : "").section(QLatin1Char(','), 0, 0);
        if (!gecos.trimmed().isEmpty())
            return gecos.trimmed();
    }
    return loginName();
}

QString UserInfo::email()
{
    return qEnvironmentVariable("EMAIL").trimmed();
}

QStringList UserInfo::emailAddresses()
{
    QStringList addresses;
    // Both are trimmed before they are compared; if they differ only in case, the spelling of
    // $EMAIL is kept.
    for (const QString &candidate : {email(), Settings::shared().stringValue(QStringLiteral("UserEmail")).trimmed()}) {
        if (!candidate.isEmpty() && !addresses.contains(candidate, Qt::CaseInsensitive))
            addresses << candidate;
    }
    return addresses;
}

bool UserInfo::isOwnAddress(const QString &address)
{
    const QString wanted = address.trimmed();
    // A blank address never counts as the user's own.
    return !wanted.isEmpty() && emailAddresses().contains(wanted, Qt::CaseInsensitive);
}

} // namespace vx
