#pragma once
// Opens web addresses in the desktop's browser and help pages from the local
// HTML help (an anchor is the id of an element in the help page).  Tests
// replace the handler to see what would be opened.
#include <QUrl>
#include <functional>

class QPushButton;
class QWidget;

namespace vx {

class UrlOpener {
public:
    using Handler = std::function<bool(const QUrl &)>;

    static bool open(const QUrl &url);
    // file://<help folder>/index.html#<anchor>
    static QUrl helpUrl(const QString &anchor);
    static bool openHelp(const QString &anchor);
    // Installs a handler (empty: the desktop's) and returns the previous.
    static Handler setHandler(Handler handler);
    // A window's "Help" button, named for code and screen readers, that
    // opens the help at `anchor`.
    static QPushButton *makeHelpButton(QWidget *parent, const QString &objectName, const QString &anchor);
};

} // namespace vx
