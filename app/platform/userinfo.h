#pragma once
#include <QString>
#include <QStringList>

namespace vx {

// The user's name and e-mail address for texts the program writes on the
// user's behalf (grammar authors, feedback mail).
class UserInfo {
public:
    // The full name of the passwd entry (GECOS up to the first comma), else
    // the login name.
    static QString fullName();
    static QString loginName();
    // $EMAIL, or empty.
    static QString email();
    // The addresses that stand for the user's own card: $EMAIL, then the
    // setting "UserEmail", each once (compared without regard to case),
    // empty ones left out.
    static QStringList emailAddresses();
    // Whether `address` is one of emailAddresses() (without regard to case
    // and surrounding blanks).
    static bool isOwnAddress(const QString &address);
};

} // namespace vx
