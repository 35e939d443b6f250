#pragma once
// The preferences window: six pages chosen from its toolbar, each a set of
// controls bound to settings; the window keeps its width and top edge and
// takes the page's height.  It also owns the hex view font, stored as
// QFont::toString() under "HexViewFont".  The four update settings are kept
// for whoever updates the program (the distribution); they have no effect.
#include <QFont>
#include <QHash>
#include <QMainWindow>

class QActionGroup;
class QLabel;
class QPropertyAnimation;
class QStackedWidget;

namespace vx {

class PreferencesController : public QMainWindow {
    Q_OBJECT
    Q_PROPERTY(QFont hexViewFont READ hexViewFont WRITE setHexViewFont NOTIFY hexViewFontNameChanged)
    Q_PROPERTY(QString hexViewFontName READ hexViewFontName NOTIFY hexViewFontNameChanged)
public:
    static PreferencesController &sharedPreferencesController();
    explicit PreferencesController(QWidget *parent = nullptr);

    // Page identifiers in toolbar order.
    static const QStringList &pageIdentifiers();
    // The window's frame height for a page; 0 for an unknown identifier.
    static int pageHeight(const QString &identifier);
    // The help anchor of a page; empty for an unknown identifier.
    static QString helpAnchor(const QString &identifier);

    void show();
    bool visible() const { return m_visible; }
    void tabSelected(const QString &identifier);
    QString selectedPage() const;
    void showHelp();

    QFont hexViewFont() const { return storedHexViewFont(); }
    // The font of the hex view from the settings, without making the window
    // (a view needs it before anybody opens the preferences).
    static QFont storedHexViewFont();
    void setHexViewFont(const QFont &font);
    QString hexViewFontName() const;
    void changeHexViewFont();

    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool on);
    bool sendsSystemProfile() const;
    void setSendsSystemProfile(bool on);
    double updateCheckInterval() const; // seconds
    void setUpdateCheckInterval(double seconds);

Q_SIGNALS:
    void hexViewFontNameChanged();

private:
    QWidget *makeUpdatesPage();
    QWidget *makeColorsPage();
    QWidget *makeMessagesPage();
    QWidget *makeLimitsPage();
    QWidget *makeGrammarsPage();
    QWidget *makeHexEditorPage();

    QStackedWidget *m_tabView = nullptr;
    QActionGroup *m_pages = nullptr;
    QHash<QString, QWidget *> m_pageWidgets;
    QLabel *m_fontName = nullptr;
    QPropertyAnimation *m_resize = nullptr;
    bool m_visible = false;
};

} // namespace vx
