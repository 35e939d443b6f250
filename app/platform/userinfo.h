#pragma once
#include <QString>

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
};

} // namespace vx
