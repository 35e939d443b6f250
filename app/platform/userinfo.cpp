#include "platform/userinfo.h"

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

} // namespace vx
