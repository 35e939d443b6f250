/*
 * Shows the program's preferences in one window with a toolbar button per page, and writes each
 * change to Settings at once, with no Apply step. The kPages table ties the parts together: an
 * entry's identifier names the toolbar action and the page widget, and leads to the page's height
 * and help anchor. The constructor builds all the pages up front; after that tabSelected() is the
 * one way to another page, resizing the window and switching the stack. The control helpers
 * connect a widget to a setting in both directions, while the hex view font takes its own path
 * through setHexViewFont(), which also tells the rest of the program.
 */
#include "preferences/preferencescontroller.h"
#include "actions/menuaction.h"
#include "actions/panelclose.h"
#include "platform/notificationhub.h"
#include "platform/prompts.h"
#include "platform/settings.h"
#include "platform/urlopener.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace vx {

namespace {

constexpr char kHexViewFont[] = "HexViewFont";
constexpr qreal kMinHexFontPoints = 4;
constexpr qreal kMaxHexFontPoints = 72;
// These keys serve both the check boxes or pop-up of the updates page and the getters and setters
// further down, so the two always work on the same stored value. They are also the object names of
// those controls.
constexpr char kChecksForUpdates[] = "AutomaticallyChecksForUpdates";
constexpr char kDownloadsUpdates[] = "AutomaticallyDownloadsUpdates";
constexpr char kSendsSystemProfile[] = "SendsSystemProfile";
constexpr char kUpdateCheckInterval[] = "UpdateCheckInterval";

// One preference page. The identifier must equal the name the page's maker passes to pageWidget(),
// because selectedPage() answers with the widget's object name and looks nothing up here. The
// title is only marked for translation and is translated when the toolbar is built. The height is
// that of the whole frame, title bar included, as tabSelected() uses it.
struct Page {
    const char *identifier;
    const char *title;
    int height;
    const char *anchor;
};
// The order here is the order of the toolbar buttons and of the stack, and the first entry is the
// page a new window shows. The makers in the constructor must be listed in the same order.
const Page kPages[] = {
    {"updates", QT_TRANSLATE_NOOP("VantorixIt", "Updates"), 400, "VantorixIt_Preferences_Updates"},
    {"colors", QT_TRANSLATE_NOOP("VantorixIt", "Colors"), 400, "VantorixIt_Preferences_Colors"},
    {"messages", QT_TRANSLATE_NOOP("VantorixIt", "Messages"), 230, "VantorixIt_Preferences_Messages"},
    {"limits", QT_TRANSLATE_NOOP("VantorixIt", "Limits"), 400, "VantorixIt_Preferences_Limits"},
    {"grammars", QT_TRANSLATE_NOOP("VantorixIt", "Grammars"), 510, "VantorixIt_Preferences_Grammars"},
    {"hexEditor", QT_TRANSLATE_NOOP("VantorixIt", "Hex Editor"), 310, "VantorixIt_Preferences_HexEditor"},
};

// Returns a pointer into the static table, so it stays valid for as long as the program runs;
// nullptr for an unknown or empty identifier, which callers have to check. The comparison is
// case-sensitive: "hexEditor" is found, "hexeditor" is not.
const Page *findPage(const QString &identifier)
{
    for (const Page &p : kPages)
        if (identifier == QLatin1String(p.identifier))
            return &p;
    return nullptr;
}

// A check box that shows and stores a boolean setting.
QCheckBox *boolControl(QWidget *owner, const char *key, const QString &text)
{
    auto *box = new QCheckBox(text, owner);
    box->setObjectName(QString::fromLatin1(key));
    box->setAccessibleName(text);
    const QString name = QString::fromLatin1(key);
    // The stored value is set before toggled is connected, so building the page writes nothing to
    // the settings.
    box->setChecked(Settings::shared().boolValue(name));
    QObject::connect(box, &QCheckBox::toggled, box, [name](bool on) { Settings::shared().setValue(name, on); });
    // Follows changes made elsewhere. After a click the box and the setting already agree, and the
    // comparison ends the round trip there.
    Settings::shared().onChange(name, box, [box, name] {
        const bool on = Settings::shared().boolValue(name);
        if (box->isChecked() != on)
            box->setChecked(on);
    });
    return box;
}

// A pop-up whose index is an integer setting.
QComboBox *choiceControl(QWidget *owner, const char *key, const QString &label, const QStringList &items)
{
    // The index itself is what is stored, so the order of the items is part of the stored format:
    // putting a new item anywhere but at the end changes what existing settings mean.
    auto *combo = new QComboBox(owner);
    combo->setObjectName(QString::fromLatin1(key));
    combo->setAccessibleName(label);
    combo->setAccessibleDescription(label);
    combo->addItems(items);
    const QString name = QString::fromLatin1(key);
    // The range asked for follows the list: three items give 0 to 2, four give 0 to 3. Adding the
    // items has already moved the index from -1 to 0, so the connection is made only after this
    // line; made earlier, it would overwrite the stored choice with 0.
    combo->setCurrentIndex(Settings::shared().intInRange(name, 0, int(items.size()) - 1, 0));
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo,
                     [name](int index) { Settings::shared().setValue(name, index); });
    Settings::shared().onChange(name, combo, [combo, name] {
        const int index = Settings::shared().intInRange(name, 0, combo->count() - 1, 0);
        if (combo->currentIndex() != index)
            combo->setCurrentIndex(index);
    });
    return combo;
}

// A button that shows a colour setting and changes it.
QPushButton *colorControl(QWidget *owner, const char *key, const QString &label)
{
    auto *button = new QPushButton(owner);
    button->setObjectName(QString::fromLatin1(key));
    button->setAccessibleName(label);
    button->setFixedWidth(64);
    const QString name = QString::fromLatin1(key);
    // Reads the setting afresh on every call, so the same function serves the first display and
    // later changes. The background carries the alpha value, while the tool tip shows the colour
    // without it: a half-transparent red is stored as #80ff0000 and shown in the tip as #ff0000.
    auto paint = [button, name] {
        const QColor c = Settings::shared().colorValue(name);
        button->setStyleSheet(QStringLiteral("background-color: %1;").arg(c.name(QColor::HexArgb)));
        button->setToolTip(c.name());
    };
    paint();
    Settings::shared().onChange(name, button, paint);
    QObject::connect(button, &QPushButton::clicked, button, [button, name, label] {
        // The dialog's parent is the window and not the button, because a child of the button
        // would inherit the button's style sheet and its background colour. The starting colour is
        // read at the click, not when the page was built.
        auto *dialog = new QColorDialog(Settings::shared().colorValue(name), button->window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(label);
        dialog->setOption(QColorDialog::ShowAlphaChannel);
        // colorSelected comes only when the user accepts, so a cancelled dialog stores nothing.
        // The button is not repainted here; that is left to the onChange() handler above, as for a
        // change from elsewhere.
        QObject::connect(dialog, &QColorDialog::colorSelected, button,
                         [name](const QColor &c) { Settings::shared().setValue(name, c.name(QColor::HexArgb)); });
        // open() returns at once and the dialog deletes itself when closed, so nothing after this
        // line may count on a chosen colour.
        dialog->open();
    });
    return button;
}

// Gives the page its identifier as object name, which selectedPage() later reads back. A name that
// is not in kPages would leave showHelp() without an anchor.
QWidget *pageWidget(QWidget *parent, const char *identifier)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QString::fromLatin1(identifier));
    return page;
}

} // namespace

// Makes the window on first use and returns the same one until the application quits. Callers
// should not keep the reference beyond that point.
PreferencesController &PreferencesController::sharedPreferencesController()
{
    static PreferencesController *shared = nullptr;
    if (shared == nullptr) {
        shared = new PreferencesController;
        // Closing only hides the window; were it deleted on close, the static pointer would dangle
        // and the next call would return a dead object.
        shared->setAttribute(Qt::WA_DeleteOnClose, false);
        // The window is deleted while the application object still exists, since a widget must not
        // outlive it. Clearing the pointer keeps a later call from returning the deleted window.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            delete shared;
            shared = nullptr;
        });
    }
    return *shared;
}

// Built once, on the first call, in the order of kPages; the constructor takes the first entry for
// the starting height.
const QStringList &PreferencesController::pageIdentifiers()
{
    static const QStringList ids = [] {
        QStringList l;
        for (const Page &p : kPages)
            l.append(QString::fromLatin1(p.identifier));
        return l;
    }();
    return ids;
}

// Gives 0 for an unknown identifier, which tabSelected() takes as the sign to leave the window's
// size alone.
int PreferencesController::pageHeight(const QString &identifier)
{
    const Page *p = findPage(identifier);
    return p != nullptr ? p->height : 0;
}

QString PreferencesController::helpAnchor(const QString &identifier)
{
    const Page *p = findPage(identifier);
    return p != nullptr ? QString::fromLatin1(p->anchor) : QString();
}

PreferencesController::PreferencesController(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Preferences"));
    setWindowTitle(tr("Preferences"));
    setAccessibleName(tr("Preferences"));

    auto *toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setAccessibleName(tr("Preference pages"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // A main window's context menu offers to hide its toolbars. With this action disabled the user
    // can't hide the buttons that switch the pages.
    toolbar->toggleViewAction()->setEnabled(false);
    addToolBar(Qt::TopToolBarArea, toolbar);

    m_tabView = new QStackedWidget(this);
    m_tabView->setObjectName(QStringLiteral("tabView"));
    m_tabView->setAccessibleName(tr("Preference page"));
    // The window takes each page's own height, so the stack must not insist
    // on the tallest page.
    m_tabView->setMinimumSize(1, 1);
    setCentralWidget(m_tabView);

    m_pages = new QActionGroup(this);
    m_pages->setExclusive(true);
    // One page per entry of kPages, in its order (a braced list is built
    // left to right).  Called directly rather than through a table of
    // member-function pointers: g++'s bounds check takes such a pointer's
    // code address for the index and reports a false overflow.
    QWidget *const pages[] = {makeUpdatesPage(),  makeColorsPage(),   makeMessagesPage(),
                              makeLimitsPage(),   makeGrammarsPage(), makeHexEditorPage()};
    // Only the number of makers is checked, not their order: two swapped makers would still
    // compile and put a page under the wrong title and identifier.
    static_assert(std::size(pages) == std::size(kPages), "one maker per page");
    for (size_t i = 0; i < std::size(kPages); ++i) {
        const QString id = QString::fromLatin1(kPages[i].identifier);
        QWidget *page = pages[i];
        m_tabView->addWidget(page);
        m_pageWidgets.insert(id, page);
        // The context must be the one given to QT_TRANSLATE_NOOP in kPages, or the translation is
        // not found and the title stays untranslated.
        QAction *action = toolbar->addAction(QCoreApplication::translate("VantorixIt", kPages[i].title));
        action->setObjectName(id);
        action->setCheckable(true);
        m_pages->addAction(action);
        if (QWidget *button = toolbar->widgetForAction(action))
            button->setAccessibleName(action->text());
        // A click on another page's button checks the action first, so tabSelected() runs from the
        // toggled handler below and then again from here. The second run finds the page already
        // current and aims at the same height. A click on the current page's button arrives only
        // here, as its checked state does not change.
        connect(action, &QAction::triggered, this, [this, id] { tabSelected(id); });
        // A screen reader toggles the page's button, which checks the
        // action without triggering it.
        connect(action, &QAction::toggled, this, [this, id](bool on) {
            if (on && selectedPage() != id)
                tabSelected(id);
        });
    }

    auto *help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &PreferencesController::showHelp);

    // The window has no menu bar: its Close is its own, with the program's
    // Close keys, and Escape as for a tool panel.
    QAction *closeAction = makeMenuAction(this, "performClose", QT_TRANSLATE_NOOP("VantorixIt", "&Close"),
                                          QKeySequence::Close, "Ctrl+W");
    // Escape is added to the shortcuts the action already has; setting it alone would drop the
    // Close keys.
    closeAction->setShortcuts(closeAction->shortcuts() << QKeySequence(Qt::Key_Escape));
    closeAction->setShortcutContext(Qt::WindowShortcut);
    // A shortcut works only while its action belongs to a widget, and there is no menu here to
    // hold it.
    addAction(closeAction);
    closeWindowBy(closeAction, this);

    // The first page is selected (awakeFromNib).
    m_pages->actions().first()->setChecked(true);
    // The stack made the first page current when it was added, so checking its action finds the
    // page selected and does not run tabSelected().
    m_tabView->setCurrentIndex(0);
    // The size is therefore set directly, without animation.
    resize(520, pageHeight(pageIdentifiers().first()));
}

void PreferencesController::show()
{
    m_visible = true;
    // Named with its class because a plain show() would call this method again. Raising and
    // activating afterwards also brings forward a window that is already open behind others.
    QMainWindow::show();
    raise();
    activateWindow();
}

// Switches to a page, whether called from the toolbar or directly. An unknown identifier changes
// nothing: its height is 0 and no page widget is found for it.
void PreferencesController::tabSelected(const QString &identifier)
{
    const int height = pageHeight(identifier);
    if (height > 0) {
        // The frame's top edge stays where it is; the frame grows or shrinks
        // to the page's height.
        const int decoration = frameGeometry().height() - this->height();
        // Qt's geometry leaves out the frame while the table's heights include it, so the
        // difference is taken off. With a frame 30 pixels taller than its contents, the messages
        // page's 230 gives contents of 200. Position and width are kept.
        QRect target = geometry();
        target.setHeight(height - decoration);
        if (m_resize == nullptr) {
            m_resize = new QPropertyAnimation(this, "geometry", this);
            m_resize->setDuration(150);
            m_resize->setEasingCurve(QEasingCurve::InOutQuad);
        }
        // Stopped before the new values are set, so choosing another page in the middle of a
        // resize continues from the height reached so far.
        m_resize->stop();
        if (isVisible()) {
            m_resize->setStartValue(geometry());
            m_resize->setEndValue(target);
            m_resize->start();
        } else {
            setGeometry(target);
        }
    }
    if (QWidget *page = m_pageWidgets.value(identifier)) {
        // The page is made current before its action is checked. Checking emits toggled, whose
        // handler compares with selectedPage(); in the other order it would see the old page and
        // run this method a second time.
        m_tabView->setCurrentWidget(page);
        for (QAction *a : m_pages->actions())
            if (a->objectName() == identifier)
                a->setChecked(true);
    }
}

// The answer comes from the stack, not from the checked action, so it names the page really on
// view.
QString PreferencesController::selectedPage() const
{
    return m_tabView->currentWidget() != nullptr ? m_tabView->currentWidget()->objectName() : QString();
}

void PreferencesController::showHelp()
{
    UrlOpener::openHelp(helpAnchor(selectedPage()));
}

QFont PreferencesController::storedHexViewFont()
{
    // This font may be half changed by a failed fromString(), which is why the fallback below
    // replaces it entirely.
    QFont font;
    const QString stored = Settings::shared().stringValue(QString::fromLatin1(kHexViewFont));
    // A stored font is used only when it is fixed-pitch and of a size the
    // view can lay out (4 to 72 points); a hand-edited value outside that
    // (a proportional family, "…,100000") would draw bytes as empty boxes or
    // misaligned columns.
    // The size is read from the text itself: QFont keeps its previous size
    // when the stored one is not valid.
    bool sized = false;
    // The second comma-separated field of QFont's text form is the point size: "Monospace,12,…"
    // gives 12. Text without a comma gives an empty field, which is no number, so sized stays
    // false. A font set in pixels has -1 there and fails the lower limit.
    const qreal points = stored.section(QLatin1Char(','), 1, 1).toDouble(&sized);
    // The cheap checks on the text come first, and the font is parsed only when they pass.
    // QFontInfo describes the font the system really picks, so a fixed-pitch family that is not
    // installed is judged by its substitute.
    if (sized && points >= kMinHexFontPoints && points <= kMaxHexFontPoints && font.fromString(stored) &&
        QFontInfo(font).fixedPitch())
        return font;
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(10);
    return font;
}

// Stores the font and announces it. Choosing the font already in use does nothing, except when no
// font is stored yet: then it is the default that is in use, and choosing it explicitly must still
// be recorded.
void PreferencesController::setHexViewFont(const QFont &font)
{
    if (font.toString() == hexViewFont().toString()
        && Settings::shared().contains(QString::fromLatin1(kHexViewFont)))
        return;
    Settings::shared().setValue(QString::fromLatin1(kHexViewFont), font.toString());
    // The setting is written first, because hexViewFontName() asks for the font again instead of
    // using the argument. The label is null until makeHexEditorPage() has run.
    if (m_fontName != nullptr)
        m_fontName->setText(hexViewFontName());
    Q_EMIT hexViewFontNameChanged();
    NotificationHub::shared().post(QString::fromLatin1(notice::HexViewFontChanged), this);
}

QString PreferencesController::hexViewFontName() const
{
    const QFont font = hexViewFont();
    // pointSizeF() keeps fractions, so a 10.5 point font is shown as such.
    return QStringLiteral("%1 %2").arg(font.family()).arg(font.pointSizeF());
}

void PreferencesController::changeHexViewFont()
{
    // The result arrives in the callback; when ok is false the font stays as it was.
    Prompts::current().chooseFontLater(this, hexViewFont(), this, [this](bool ok, const QFont &chosen) {
        if (ok)
            setHexViewFont(chosen);
    });
}

// The window keeps no copy of the update settings: this and the accessors below go to Settings on
// every call.
bool PreferencesController::automaticallyChecksForUpdates() const
{
    return Settings::shared().boolValue(QString::fromLatin1(kChecksForUpdates), false);
}
void PreferencesController::setAutomaticallyChecksForUpdates(bool on)
{
    Settings::shared().setValue(QString::fromLatin1(kChecksForUpdates), on);
}
bool PreferencesController::automaticallyDownloadsUpdates() const
{
    return Settings::shared().boolValue(QString::fromLatin1(kDownloadsUpdates), false);
}
void PreferencesController::setAutomaticallyDownloadsUpdates(bool on)
{
    Settings::shared().setValue(QString::fromLatin1(kDownloadsUpdates), on);
}
bool PreferencesController::sendsSystemProfile() const
{
    return Settings::shared().boolValue(QString::fromLatin1(kSendsSystemProfile), false);
}
void PreferencesController::setSendsSystemProfile(bool on)
{
    Settings::shared().setValue(QString::fromLatin1(kSendsSystemProfile), on);
}
double PreferencesController::updateCheckInterval() const
{
    bool ok = false;
    const double seconds =
        Settings::shared().value(QString::fromLatin1(kUpdateCheckInterval)).toDouble(&ok);
    // Missing, non-numeric, zero and negative values all give one day, 86400 seconds. The setter
    // does not check its argument, so callers rely on this test.
    return ok && seconds > 0 ? seconds : 86400.0;
}
void PreferencesController::setUpdateCheckInterval(double seconds)
{
    Settings::shared().setValue(QString::fromLatin1(kUpdateCheckInterval), seconds);
}

QWidget *PreferencesController::makeUpdatesPage()
{
    QWidget *page = pageWidget(this, "updates");
    auto *layout = new QVBoxLayout(page);
    auto *note = new QLabel(tr("Updates come with your distribution's packages; these settings are kept for it."), page);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addWidget(boolControl(page, kChecksForUpdates, tr("Automatically check for updates")));
    layout->addWidget(boolControl(page, kDownloadsUpdates, tr("Automatically download updates")));
    layout->addWidget(boolControl(page, kSendsSystemProfile, tr("Include anonymous system profile")));
    auto *interval = new QComboBox(page);
    interval->setObjectName(QString::fromLatin1(kUpdateCheckInterval));
    interval->setAccessibleName(tr("Check interval"));
    interval->setAccessibleDescription(tr("Check interval"));
    const std::pair<const char *, double> intervals[] = {{QT_TRANSLATE_NOOP("VantorixIt", "Hourly"), 3600.0},
                                                         {QT_TRANSLATE_NOOP("VantorixIt", "Daily"), 86400.0},
                                                         {QT_TRANSLATE_NOOP("VantorixIt", "Weekly"), 604800.0},
                                                         {QT_TRANSLATE_NOOP("VantorixIt", "Monthly"), 2629800.0}};
    for (const auto &[text, seconds] : intervals)
        interval->addItem(QCoreApplication::translate("VantorixIt", text), seconds);
    // An interval that is not in the list, such as 5000 seconds, gives -1 and is shown as Daily,
    // index 1. Since the connection follows later, the stored 5000 stays until the user picks
    // another item. Reordering the list means changing that index.
    const int current = interval->findData(updateCheckInterval());
    interval->setCurrentIndex(current >= 0 ? current : 1);
    connect(interval, &QComboBox::currentIndexChanged, this,
            [this, interval](int index) { setUpdateCheckInterval(interval->itemData(index).toDouble()); });
    auto *form = new QFormLayout;
    form->addRow(tr("Check for updates:"), interval);
    layout->addLayout(form);
    layout->addStretch();
    return page;
}

QWidget *PreferencesController::makeColorsPage()
{
    QWidget *page = pageWidget(this, "colors");
    auto *form = new QFormLayout(page);
    const std::pair<const char *, const char *> colors[] = {
        {"mainSelectionFillColor", QT_TRANSLATE_NOOP("VantorixIt", "Selection fill:")},
        {"mainSelectionStrokeColor", QT_TRANSLATE_NOOP("VantorixIt", "Selection border:")},
        {"secondarySelectionFillColor", QT_TRANSLATE_NOOP("VantorixIt", "Secondary selection fill:")},
        {"secondarySelectionStrokeColor", QT_TRANSLATE_NOOP("VantorixIt", "Secondary selection border:")},
        {"hexViewBackgroundColor", QT_TRANSLATE_NOOP("VantorixIt", "Background:")},
        {"hexViewTextColor", QT_TRANSLATE_NOOP("VantorixIt", "Text:")},
        {"hexViewLineColor", QT_TRANSLATE_NOOP("VantorixIt", "Lines:")},
        {"lineOffsetColor", QT_TRANSLATE_NOOP("VantorixIt", "Line offsets:")},
    };
    // The same translated label names the row, the button for screen readers and the title of the
    // colour dialog.
    for (const auto &[key, label] : colors)
        form->addRow(QCoreApplication::translate("VantorixIt", label), colorControl(page, key, QCoreApplication::translate("VantorixIt", label)));
    return page;
}

QWidget *PreferencesController::makeMessagesPage()
{
    QWidget *page = pageWidget(this, "messages");
    auto *form = new QFormLayout(page);
    // The stored values are 0 for the document window, 1 for the drawer and 2 for the separate
    // window.
    form->addRow(tr("Show messages in:"),
                 choiceControl(page, "MessageDisplayOption", tr("Show messages in"),
                               {tr("Document window"), tr("Drawer"), tr("Separate window")}));
    form->addRow(QString(), boolControl(page, "HideMessagesIfSuccessful", tr("Hide messages if successful")));
    return page;
}

QWidget *PreferencesController::makeLimitsPage()
{
    QWidget *page = pageWidget(this, "limits");
    auto *layout = new QVBoxLayout(page);
    // The 50 MiB is written into the text and not taken from a constant, so the text must be
    // changed by hand together with the limits it describes.
    auto *text = new QLabel(tr("Copying more than 50 MiB as text asks first; files of 50 MiB and more are read from "
                              "the disk as needed instead of into memory."),
                            page);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch();
    return page;
}

QWidget *PreferencesController::makeGrammarsPage()
{
    QWidget *page = pageWidget(this, "grammars");
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(boolControl(page, "ShowRemoteGrammars", tr("Show downloadable grammars")));
    layout->addWidget(boolControl(page, "HideCompleteGrammars", tr("Hide a complete grammar once it is applied")));
    layout->addWidget(boolControl(page, "SuggestGrammars", tr("Suggest grammars when opening files")));
    layout->addWidget(boolControl(page, "AskBeforeApplyingGrammar", tr("Ask before applying a grammar")));
    layout->addWidget(boolControl(page, "ParseAutomatically", tr("Map again when the grammar changes")));
    layout->addStretch();
    return page;
}

QWidget *PreferencesController::makeHexEditorPage()
{
    QWidget *page = pageWidget(this, "hexEditor");
    auto *form = new QFormLayout(page);
    auto *fontRow = new QHBoxLayout;
    // Kept in a member so that setHexViewFont() can update it while the window is open.
    m_fontName = new QLabel(hexViewFontName(), page);
    m_fontName->setObjectName(QStringLiteral("hexViewFontName"));
    auto *change = new QPushButton(tr("Change..."), page);
    change->setObjectName(QStringLiteral("changeHexViewFont"));
    change->setAccessibleName(tr("Change hex view font"));
    connect(change, &QPushButton::clicked, this, &PreferencesController::changeHexViewFont);
    fontRow->addWidget(m_fontName, 1);
    fontRow->addWidget(change);
    form->addRow(tr("Font:"), fontRow);
    // Stored as 0 for hexadecimal, 1 for decimal, 2 for octal and 3 for line number.
    form->addRow(tr("Line offsets:"), choiceControl(page, "LineOffsetFormat", tr("Line offsets"),
                                                   {tr("Hexadecimal"), tr("Decimal"), tr("Octal"), tr("Line number")}));
    form->addRow(QString(), boolControl(page, "displayLineOffsetPrefix", tr("Show the 0x prefix")));
    auto *bytes = new QSpinBox(page);
    bytes->setObjectName(QStringLiteral("bytesPerColumn"));
    bytes->setAccessibleName(tr("Bytes per column"));
    // A new spin box holds 0, so setting this range already moves its value to 1. The connection
    // comes after the stored value is set; otherwise that 1 would be written over it.
    bytes->setRange(1, 64);
    bytes->setValue(Settings::shared().intInRange(QStringLiteral("bytesPerColumn"), 1, 64, 4));
    connect(bytes, &QSpinBox::valueChanged, this,
            [](int v) { Settings::shared().setValue(QStringLiteral("bytesPerColumn"), v); });
    form->addRow(tr("Bytes per column:"), bytes);
    form->addRow(QString(), boolControl(page, "HexViewConnectedToResults", tr("Selecting bytes selects results")));
    form->addRow(QString(), boolControl(page, "ConnectResultViewToHexView", tr("Selecting results selects bytes")));
    return page;
}

} // namespace vx
