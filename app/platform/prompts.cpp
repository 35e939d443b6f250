#include "platform/prompts.h"
#include "platform/frameplacement.h"
#include "platform/frontwindow.h"
#include "platform/nestedloops.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QFontDialog>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace vx {

namespace {
std::unique_ptr<Prompts> &slot()
{
    static std::unique_ptr<Prompts> current = std::make_unique<DesktopPrompts>();
    return current;
}
} // namespace

Prompts &Prompts::current()
{
    return *slot();
}

std::unique_ptr<Prompts> Prompts::install(std::unique_ptr<Prompts> prompts)
{
    if (!prompts)
        prompts = std::make_unique<DesktopPrompts>();
    std::swap(prompts, slot());
    return prompts;
}

namespace {
// The property of a context that names the dialog opened with it.
constexpr const char *kDialogOfContext = "vxDialog";

void noteDialogOf(QObject *context, QWidget *dialog)
{
    if (context != nullptr)
        context->setProperty(kDialogOfContext, QVariant::fromValue(QPointer<QWidget>(dialog)));
}
} // namespace

QWidget *Prompts::dialogOf(const QObject *context)
{
    if (context == nullptr)
        return nullptr;
    return context->property(kDialogOfContext).value<QPointer<QWidget>>().data();
}

void Prompts::ask(QWidget *parent, const Alert &a, QObject *context, Answered answered)
{
    QPointer<QWidget> guard(parent);
    QTimer::singleShot(0, context, [guard, a, answered = std::move(answered)] {
        answered(Prompts::current().alert(guard, a));
    });
}

void Prompts::openFilesLater(QWidget *parent, const FileDialogOptions &options, QObject *context, FilesChosen chosen)
{
    Q_UNUSED(context);
    chosen(openFiles(parent, options));
}

void Prompts::saveFileLater(QWidget *parent, const FileDialogOptions &options, QObject *context, FileChosen chosen)
{
    Q_UNUSED(context);
    chosen(saveFile(parent, options));
}

void Prompts::chooseFontLater(QWidget *parent, const QFont &initial, QObject *context, FontChosen chosen)
{
    Q_UNUSED(context);
    QFont font;
    const bool ok = chooseFont(parent, initial, &font);
    chosen(ok, font);
}

void Prompts::chooseColorLater(QWidget *parent, const QColor &initial, QObject *context, ColorChosen chosen)
{
    Q_UNUSED(context);
    QColor color;
    const bool ok = chooseColor(parent, initial, &color);
    chosen(ok, color);
}

void Prompts::tell(QWidget *parent, const Alert &a)
{
    if (parent == nullptr)
        alert(nullptr, a);
    else
        ask(parent, a, parent, [](int) {});
}

QString DesktopPrompts::breakableText(const QString &text)
{
    // A zero-width space after each "/" inside a word: lines may break
    // there, and only there or at blanks.
    QString out;
    out.reserve(text.size() + text.count(u'/'));
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text.at(i);
        if (text.at(i) == u'/' && i + 1 < text.size() && !text.at(i + 1).isSpace() && text.at(i + 1) != u'/')
            out += QChar(0x200B);
    }
    return out;
}

int DesktopPrompts::textWidth(const QString &text, const QFontMetrics &metrics, int most)
{
    // Wide enough for the longest piece that may not be broken, and for the
    // whole text on one line while that is at most `most`.
    int widest = 0;
    int line = 0;
    for (const QString &paragraph : text.split(u'\n')) {
        line = qMax(line, metrics.horizontalAdvance(paragraph));
        // Pieces end at blanks and zero-width spaces (left out) and after
        // each "/" (kept).
        QString piece;
        for (QChar c : paragraph) {
            const bool gap = c == QChar(0x200B) || c.isSpace();
            if (!gap)
                piece += c;
            if (gap || c == u'/') {
                widest = qMax(widest, metrics.horizontalAdvance(piece));
                piece.clear();
            }
        }
        widest = qMax(widest, metrics.horizontalAdvance(piece));
    }
    return qMax(widest, qMin(line, most)) + 2;
}

namespace {

// Alerts stay above the windows that open after them: the alert about one
// start's file would otherwise go behind the window of the next start's
// file, and the user would not see why the first did not open.  Every
// window shown while an alert is open brings the alert (and the window it
// belongs to) back above it, the last alert shown with the keyboard: the
// window with the keyboard is the one in front.
class AlertsOnTop : public QObject {
public:
    static AlertsOnTop &shared()
    {
        static AlertsOnTop *instance = new AlertsOnTop(qApp);
        return *instance;
    }

    // Questions shown so far: each one shown takes the next number.
    quint64 shownCount() const { return m_shown; }

    // The questions shown after the `count`th that are still on the screen,
    // in the order they were shown.  Only reads: a raise of one of them may
    // bring it here while another raise walks the list.
    QList<QMessageBox *> shownSince(quint64 count) const
    {
        QList<QMessageBox *> since;
        for (const QPointer<QMessageBox> &box : m_boxes)
            if (box && box->isVisible() && box->property(kShownNumber).toULongLong() > count)
                since.append(box);
        std::sort(since.begin(), since.end(), [](const QMessageBox *a, const QMessageBox *b) {
            return a->property(kShownNumber).toULongLong() < b->property(kShownNumber).toULongLong();
        });
        return since;
    }

    void track(QMessageBox *box)
    {
        m_boxes.removeAll(nullptr);
        m_boxes.append(box);
        if (!m_installed) {
            qApp->installEventFilter(this);
            m_installed = true;
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto *shown = static_cast<QWidget *>(watched);
        for (const QPointer<QMessageBox> &box : std::as_const(m_boxes)) {
            if (box == shown) {
                if (box->property(kShownNumber).isNull())
                    box->setProperty(kShownNumber, ++m_shown);
                return false;
            }
        }
        const Qt::WindowType type = shown->windowType();
        if (!shown->isWindow() || (type != Qt::Window && type != Qt::Dialog))
            return false;
        for (const QPointer<QMessageBox> &box : std::as_const(m_boxes)) {
            if (box && box->isAncestorOf(shown))
                return false;
        }
        QTimer::singleShot(0, this, [this, later = QPointer<QWidget>(shown)] { raiseAbove(later); });
        return false;
    }

private:
    using QObject::QObject;

    void raiseAbove(const QPointer<QWidget> &later)
    {
        if (!later || !later->isVisible())
            return;
        m_boxes.removeAll(nullptr);
        DesktopPrompts::raiseQuestionsShownSince(0);
    }

    static constexpr const char *kShownNumber = "vxQuestionShown";

    QList<QPointer<QMessageBox>> m_boxes;
    bool m_installed = false;
    quint64 m_shown = 0;
};

// A message box for the alert; `buttons` gets its buttons in the alert's order.
QMessageBox *makeBox(QWidget *parent, const Alert &a, QList<QAbstractButton *> *buttons)
{
    auto *box = new QMessageBox(parent ? parent->window() : nullptr);
    AlertsOnTop::shared().track(box);
    FrontWindow::returnKeyboardWhenClosed(box);
    box->setObjectName(a.objectName.isEmpty() ? QStringLiteral("Alert") : a.objectName);
    // A screen reader names the question by what it asks.
    box->setAccessibleName(a.title.isEmpty() ? box->objectName() : a.title);
    box->setIcon(a.icon);
    // Paths break only at their "/", and the box is as wide as its text
    // needs (up to most of the screen), not the message box's narrow default.
    box->setText(DesktopPrompts::breakableText(a.title));
    box->setInformativeText(DesktopPrompts::breakableText(a.informativeText));
    const QScreen *screen = parent != nullptr && parent->screen() != nullptr ? parent->screen()
                                                                              : QGuiApplication::primaryScreen();
    const int most = screen != nullptr ? qMin(640, screen->availableGeometry().width() * 3 / 5) : 640;
    for (auto *label : box->findChildren<QLabel *>()) {
        if (label->objectName() == QLatin1String("qt_msgbox_label") ||
            label->objectName() == QLatin1String("qt_msgbox_informativelabel"))
            label->setMinimumWidth(qMin(most, DesktopPrompts::textWidth(label->text(), label->fontMetrics(), most)));
    }
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    const QStringList titles = a.buttons.isEmpty() ? QStringList{QObject::tr("OK")} : a.buttons;
    for (int i = 0; i < titles.size(); ++i) {
        auto *b = box->addButton(titles[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        b->setAccessibleName(titles[i]);
        buttons->append(b);
    }
    box->setDefaultButton(qobject_cast<QPushButton *>(buttons->first()));
    if (a.cancelButton >= 0 && a.cancelButton < buttons->size())
        box->setEscapeButton(buttons->at(a.cancelButton));
    return box;
}
} // namespace

namespace {
// Runs the loop of `dialog` (made on the heap, so that a parent deleted
// all the same while it runs takes it along and it is not freed twice);
// false when it was rejected or went meanwhile.
bool runModal(QWidget *parent, QDialog *dialog)
{
    const QPointer<QDialog> alive(dialog);
    FrontWindow::returnKeyboardWhenClosed(dialog);
    nestedloops::holdDeletesOfWindowsOf(parent);
    const int result = dialog->exec();
    return alive && result == QDialog::Accepted;
}
} // namespace

quint64 DesktopPrompts::questionsShown()
{
    return AlertsOnTop::shared().shownCount();
}

bool DesktopPrompts::questionShownSince(quint64 count)
{
    return !AlertsOnTop::shared().shownSince(count).isEmpty();
}

void DesktopPrompts::raiseQuestionsShownSince(quint64 count)
{
    // Guarded: what a raise sends at once may take a later one away.
    QList<QPointer<QMessageBox>> since;
    for (QMessageBox *box : AlertsOnTop::shared().shownSince(count))
        since.append(box);
    for (qsizetype i = 0; i < since.size(); ++i) {
        if (since[i] && i == since.size() - 1)
            FrontWindow::activate(since[i]);
        else if (since[i])
            FrontWindow::raise(since[i]);
    }
}

int DesktopPrompts::alert(QWidget *parent, const Alert &a)
{
    QList<QAbstractButton *> buttons;
    QPointer<QMessageBox> box(makeBox(parent, a, &buttons));
    nestedloops::holdDeletesOfWindowsOf(parent);
    box->exec();
    if (!box)
        return -1;
    const int pressed = int(buttons.indexOf(box->clickedButton()));
    delete box.data();
    return pressed;
}

void DesktopPrompts::ask(QWidget *parent, const Alert &a, QObject *context, Answered answered)
{
    QList<QAbstractButton *> buttons;
    QMessageBox *box = makeBox(parent, a, &buttons);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(context, &QObject::destroyed, box, &QObject::deleteLater);
    noteDialogOf(context, box);
    QObject::connect(box, &QDialog::finished, context, [box, buttons, answered = std::move(answered)] {
        answered(int(buttons.indexOf(box->clickedButton())));
    });
    // open(): window-modal over its window and no loop of its own, so the
    // caller goes on and other windows' questions stay answerable.  Asked
    // while the user works in another application, it waits behind it.
    if (parent)
        FrontWindow::openModal(box);
    else
        box->show();
}

void DesktopPrompts::openSheet(QWidget *parent, QDialog *sheet)
{
    if (parent && sheet->parentWidget() != parent->window())
        sheet->setParent(parent->window(), sheet->windowFlags() | Qt::Sheet);
    // A sheet shown without the keyboard is not modal (yet): on X11 a modal
    // window asks for the keyboard as it is mapped, whatever it was told.
    const bool quiet = sheet->testAttribute(Qt::WA_ShowWithoutActivating);
    sheet->setWindowModality(quiet ? Qt::NonModal : Qt::WindowModal);
    if (parent) {
        if (!sheet->testAttribute(Qt::WA_Resized))
            sheet->adjustSize();
        const QWidget *window = parent->window();
        // The sheet's frame over the middle of its window's; a sheet not
        // shown yet gets the frame its window has.
        const QMargins frame = FramePlacement::margins(sheet->isVisible() ? sheet : window);
        FramePlacement::placeFrame(sheet,
                                   sheetTopLeft(window->frameGeometry(), sheet->size().grownBy(frame),
                                                window->screen() ? window->screen()->availableGeometry() : QRect()),
                                   frame);
    }
    if (quiet) {
        sheet->show();
        FrontWindow::keepBehindAnotherApplication(sheet);
    } else {
        sheet->open();
    }
}

QPoint DesktopPrompts::sheetTopLeft(const QRect &windowFrame, const QSize &sheetSize, const QRect &available)
{
    // An explicit place: a window manager would otherwise put the sheet
    // where it puts new windows, far from the window it belongs to.
    return FramePlacement::centredTopLeft(windowFrame.center(), sheetSize, available);
}

namespace {
QFileDialog::Options fileOptions(const FileDialogOptions &o)
{
    Q_UNUSED(o);
    return {};
}
} // namespace

namespace {
// The open dialog of the options, window-modal over `parent`'s window.
QFileDialog *makeOpenPanel(QWidget *parent, const FileDialogOptions &o)
{
    auto *dlg = new QFileDialog(parent ? parent->window() : nullptr, o.title, o.directory);
    dlg->setObjectName(QStringLiteral("OpenPanel"));
    dlg->setOptions(fileOptions(o));
    dlg->setFileMode(o.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!o.nameFilters.isEmpty())
        dlg->setNameFilters(o.nameFilters);
    if (o.showHidden)
        dlg->setFilter(dlg->filter() | QDir::Hidden);
    if (o.showHiddenChanged) {
        // The switch lives in the dialog's own layout, which only Qt's
        // dialog has.
        dlg->setOption(QFileDialog::DontUseNativeDialog);
        if (auto *grid = qobject_cast<QGridLayout *>(dlg->layout())) {
            auto *showHidden = new QCheckBox(QCoreApplication::translate("VantorixIt", "Show hidden files"), dlg);
            showHidden->setObjectName(QStringLiteral("showHiddenFilesButton"));
            showHidden->setAccessibleName(showHidden->text());
            showHidden->setChecked(o.showHidden);
            grid->addWidget(showHidden, grid->rowCount(), 0, 1, grid->columnCount());
            QObject::connect(showHidden, &QCheckBox::toggled, dlg, [dlg, changed = o.showHiddenChanged](bool on) {
                dlg->setFilter(on ? dlg->filter() | QDir::Hidden : dlg->filter() & ~QDir::Hidden);
                changed(on);
            });
        }
    }
    dlg->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return dlg;
}

QFileDialog *makeSavePanel(QWidget *parent, const FileDialogOptions &o)
{
    auto *dlg = new QFileDialog(parent ? parent->window() : nullptr, o.title, o.directory);
    dlg->setObjectName(QStringLiteral("SavePanel"));
    dlg->setAcceptMode(QFileDialog::AcceptSave);
    dlg->setOptions(fileOptions(o));
    if (!o.suggestedName.isEmpty())
        dlg->selectFile(o.suggestedName);
    if (!o.nameFilters.isEmpty())
        dlg->setNameFilters(o.nameFilters);
    dlg->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return dlg;
}

QFontDialog *makeFontPanel(QWidget *parent, const QFont &initial)
{
    auto *dialog = new QFontDialog(parent ? parent->window() : nullptr);
    dialog->setOptions(QFontDialog::MonospacedFonts);
    dialog->setCurrentFont(initial);
    return dialog;
}

// Opens `dialog` (made on the heap) without a loop of its own; `finished`
// gets whether it was accepted while the dialog is still there, unless
// `context` went first, which withdraws the dialog.
void openWithoutWaiting(QWidget *parent, QDialog *dialog, QObject *context, std::function<void(bool accepted)> finished)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    FrontWindow::returnKeyboardWhenClosed(dialog);
    QObject::connect(context, &QObject::destroyed, dialog, &QObject::deleteLater);
    noteDialogOf(context, dialog);
    QObject::connect(dialog, &QDialog::finished, context,
                     [finished = std::move(finished)](int result) { finished(result == QDialog::Accepted); });
    // open(): window-modal over its window; with no window the dialog shows
    // application-modal as made.
    if (parent)
        dialog->open();
    else
        dialog->show();
}
} // namespace

QList<QUrl> DesktopPrompts::openFiles(QWidget *parent, const FileDialogOptions &o)
{
    const QPointer<QFileDialog> owned = makeOpenPanel(parent, o);
    QList<QUrl> urls;
    if (runModal(parent, owned))
        urls = owned->selectedUrls();
    delete owned.data();
    return urls;
}

QUrl DesktopPrompts::saveFile(QWidget *parent, const FileDialogOptions &o)
{
    const QPointer<QFileDialog> owned = makeSavePanel(parent, o);
    QUrl url;
    if (runModal(parent, owned) && !owned->selectedUrls().isEmpty())
        url = owned->selectedUrls().first();
    delete owned.data();
    return url;
}

bool DesktopPrompts::chooseFont(QWidget *parent, const QFont &initial, QFont *chosen)
{
    const QPointer<QFontDialog> dialog = makeFontPanel(parent, initial);
    const bool ok = runModal(parent, dialog);
    if (ok && chosen)
        *chosen = dialog->selectedFont();
    delete dialog.data();
    return ok;
}

bool DesktopPrompts::chooseColor(QWidget *parent, const QColor &initial, QColor *chosen)
{
    const QPointer<QColorDialog> dialog = new QColorDialog(initial, parent ? parent->window() : nullptr);
    const bool ok = runModal(parent, dialog) && dialog->selectedColor().isValid();
    if (ok && chosen)
        *chosen = dialog->selectedColor();
    delete dialog.data();
    return ok;
}

void DesktopPrompts::openFilesLater(QWidget *parent, const FileDialogOptions &options, QObject *context,
                                    FilesChosen chosen)
{
    QFileDialog *dialog = makeOpenPanel(parent, options);
    openWithoutWaiting(parent, dialog, context, [dialog, chosen = std::move(chosen)](bool accepted) {
        chosen(accepted ? dialog->selectedUrls() : QList<QUrl>());
    });
}

void DesktopPrompts::saveFileLater(QWidget *parent, const FileDialogOptions &options, QObject *context,
                                   FileChosen chosen)
{
    QFileDialog *dialog = makeSavePanel(parent, options);
    openWithoutWaiting(parent, dialog, context, [dialog, chosen = std::move(chosen)](bool accepted) {
        const QList<QUrl> urls = accepted ? dialog->selectedUrls() : QList<QUrl>();
        chosen(urls.isEmpty() ? QUrl() : urls.first());
    });
}

void DesktopPrompts::chooseFontLater(QWidget *parent, const QFont &initial, QObject *context, FontChosen chosen)
{
    QFontDialog *dialog = makeFontPanel(parent, initial);
    openWithoutWaiting(parent, dialog, context, [dialog, chosen = std::move(chosen)](bool accepted) {
        chosen(accepted, accepted ? dialog->selectedFont() : QFont());
    });
}

void DesktopPrompts::chooseColorLater(QWidget *parent, const QColor &initial, QObject *context, ColorChosen chosen)
{
    auto *dialog = new QColorDialog(initial, parent ? parent->window() : nullptr);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    openWithoutWaiting(parent, dialog, context, [dialog, chosen = std::move(chosen)](bool accepted) {
        const QColor color = dialog->selectedColor();
        const bool ok = accepted && color.isValid();
        chosen(ok, ok ? color : QColor());
    });
}

void DesktopPrompts::beep()
{
    QApplication::beep();
}

} // namespace vx
