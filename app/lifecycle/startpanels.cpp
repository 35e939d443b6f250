/*
 * Builds the window for a start without documents and turns its buttons, keys and links into calls
 * on the document controller, the document list and the URL opener. The constructor lays out
 * widgets according to the kind, so the list, its model, the welcome text and the Open button of
 * the recent list stay null in kinds that lack them. The recent documents are filled in when the
 * window is shown, with their URLs stored in the rows. Selected rows travel from there through
 * selectedDocuments() to openFiles(). Closing the window also deletes it, so pointers to it must
 * not be used afterwards.
 */
#include "lifecycle/startpanels.h"

#include "actions/mainmenu.h"
#include "lifecycle/vantorixitapplication.h"
#include "lifecycle/vantorixitdocumentcontroller.h"
#include "platform/frameplacement.h"
#include "platform/nestedloops.h"
#include "platform/paths.h"
#include "platform/recentdocuments.h"
#include "platform/settings.h"
#include "platform/systemlog.h"
#include "platform/urlopener.h"
#include "window/documentlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStandardItemModel>
#include <QTextBrowser>
#include <QVBoxLayout>

// The welcome text is a resource of the program's static library.
static void initResources()
{
    // The macro declares an external function, so it has to be used outside any namespace. Without
    // the call the linker may drop the resource object from the static library, and the ":/" path
    // would then not open.
    Q_INIT_RESOURCE(app);
}

namespace vx {

namespace {

QString panelTitle(StartPanelKind kind)
{
    // Without an application instance the first-start panel falls back to the plain program name
    // too.
    if (kind == StartPanelKind::FirstStart && VantorixItApplication::instance() != nullptr)
        return VantorixItApplication::instance()->welcomeDialogTitle();
    return VantorixItApplication::appName();
}

} // namespace

StartPanelWindow *StartPanelWindow::make(StartPanelKind kind)
{
    // Callers have to expect null here. The private constructor makes this the place where None is
    // turned away.
    if (kind == StartPanelKind::None)
        return nullptr;
    return new StartPanelWindow(kind);
}

StartPanelWindow::StartPanelWindow(StartPanelKind kind) : m_kind(kind)
{
    setAttribute(Qt::WA_DeleteOnClose);
    nestedloops::holdDeletesOf(this);
    setObjectName(startPanelName(kind));
    setWindowTitle(panelTitle(kind));
    // Screen readers name a window by its title.
    setAccessibleName(windowTitle());
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    auto *label = new QLabel(central);
    label->setObjectName(QStringLiteral("mainTextField"));
    label->setWordWrap(true);
    layout->addWidget(label);
    switch (kind) {
    case StartPanelKind::FirstStart: {
        // The window's title says the welcome; the text follows at once.
        label->hide();
        m_text = new QTextBrowser(central);
        m_text->setObjectName(QStringLiteral("textView"));
        m_text->setAccessibleName(tr("Welcome text"));
        // The grammar folder's link opens it in the file manager.
        m_text->setOpenLinks(false);
        // With link opening off, the browser does not navigate itself but still emits
        // anchorClicked, which gives openLink() the chance to make the folder first.
        connect(m_text, &QTextBrowser::anchorClicked, this, &StartPanelWindow::openLink);
        initResources();
        QFile html(QStringLiteral(":/VantorixIt/FirstStart.html"));
        // When the resource cannot be read, the view stays empty and the panel still works through
        // its buttons.
        if (html.open(QIODevice::ReadOnly))
            m_text->setHtml(welcomeText(QString::fromUtf8(html.readAll())));
        else
            SystemLog::write(QStringLiteral("Error loading the first-start text"));
        layout->addWidget(m_text, 1);
        break;
    }
    case StartPanelKind::StartPanel: {
        label->setText(tr("Open a recent document, or create a grammar."));
        m_recent = new QListView(central);
        m_recent->setObjectName(QStringLiteral("recentDocuments"));
        m_recent->setAccessibleName(tr("Recent documents"));
        m_recent->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Standard items are editable by default, and a double click would start an editor in the
        // row instead of just opening the document.
        m_recent->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // The view does not take ownership of its model, so the window is made its parent.
        m_recentModel = new QStandardItemModel(this);
        m_recent->setModel(m_recentModel);
        connect(m_recent, &QListView::doubleClicked, this, &StartPanelWindow::openSelectedFiles);
        layout->addWidget(m_recent, 1);
        break;
    }
    case StartPanelKind::SimpleStartPanel:
        label->setText(tr("Create a grammar or a file, or open a document."));
        break;
    case StartPanelKind::None:
        break;
    }
    // Done after the switch because the text is set there; for the first-start panel it is empty
    // and the label hidden.
    label->setAccessibleName(label->text());

    // The container and its row layout must exist before the first makeButton() call, which uses
    // both.
    m_buttons = new QWidget(central);
    m_buttons->setObjectName(QStringLiteral("buttons"));
    m_buttons->setAccessibleName(tr("Start actions"));
    auto *row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    // The stretch comes first and takes the spare width, so the buttons added later sit at the
    // right edge.
    row->addStretch(1);
    layout->addWidget(m_buttons);
    connect(makeButton(tr("New Grammar"), QStringLiteral("newGrammar")), &QPushButton::clicked, this, &StartPanelWindow::newGrammar);
    if (kind == StartPanelKind::SimpleStartPanel)
        connect(makeButton(tr("New File"), QStringLiteral("newFile")), &QPushButton::clicked, this, &StartPanelWindow::newFile);
    connect(makeButton(tr("Open..."), QStringLiteral("openDocument")), &QPushButton::clicked, this, &StartPanelWindow::openDocument);
    connect(makeButton(tr("Close"), QStringLiteral("cancel")), &QPushButton::clicked, this, &QWidget::close);
    if (kind == StartPanelKind::StartPanel) {
        m_ok = makeButton(tr("Open"), QStringLiteral("okButton"));
        // Return opens the selected rows.
        m_ok->setDefault(true);
        // Return on a default button is handled by QDialog, which this window is not; the shortcut
        // works at window level, also while the list has the focus.
        auto *enter = new QShortcut(QKeySequence(Qt::Key_Return), this);
        connect(enter, &QShortcut::activated, this, &StartPanelWindow::openSelectedFiles);
        connect(m_ok, &QPushButton::clicked, this, &StartPanelWindow::openSelectedFiles);
    }
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    setCentralWidget(central);
    MainMenu::install(this);
    resize(kind == StartPanelKind::SimpleStartPanel ? 460 : 560, kind == StartPanelKind::SimpleStartPanel ? 160 : 400);
    // Centred on the screen by the program itself: without a window manager
    // nothing else would move it from the top-left corner.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // The available area leaves out space reserved for docks and task bars. The resize has to
        // come before this, because size() goes into the centring.
        const QRect available = screen->availableGeometry();
        FramePlacement::placeFrame(this, FramePlacement::centredTopLeft(available.center(), size(), available),
                                   QMargins());
    }
}

QString StartPanelWindow::welcomeText(const QString &html)
{
    const QString folder = Paths::grammarsDir();
    QString text = html;
    text.replace(QLatin1String("{grammarsUrl}"), QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded).toHtmlEscaped());
    text.replace(QLatin1String("{grammarsFolder}"), QDir::toNativeSeparators(folder).toHtmlEscaped());
    return text;
}

void StartPanelWindow::openLink(const QUrl &url)
{
    // The grammar folder is made with the first grammar installed; it is
    // there to be looked at from the start.
    if (url.isLocalFile() && url.toLocalFile() == Paths::grammarsDir() && !QDir().mkpath(url.toLocalFile()))
        SystemLog::write(QStringLiteral("Error creating folder '%1'").arg(url.toLocalFile()));
    UrlOpener::open(url);
}

QPushButton *StartPanelWindow::makeButton(const QString &text, const QString &objectName)
{
    // Buttons appear from left to right in the order of the calls.
    auto *button = new QPushButton(text, m_buttons);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    m_buttons->layout()->addWidget(button);
    return button;
}

void StartPanelWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Filling the list here rather than in the constructor means a panel that was made but not
    // shown reports no recent documents. Showing it again reloads the rows and resets the
    // selection.
    if (m_kind == StartPanelKind::StartPanel)
        loadRecentFiles();
}

void StartPanelWindow::loadRecentFiles()
{
    const QList<QUrl> urls = RecentDocuments::shared().urls();
    if (urls.isEmpty())
        return;
    // The documents open at the last quit are selected.
    const QStringList lastOpen = Settings::shared().value(QStringLiteral("recentlyOpenedFiles")).toStringList();
    m_recentModel->clear();
    for (const QUrl &url : urls) {
        auto *item = new QStandardItem(QFileInfo(url.toLocalFile()).fileName());
        // The row shows just the file name, so the full URL is kept as item data for opening, and
        // the tool tip tells apart files of the same name in different folders.
        item->setData(url, Qt::UserRole);
        item->setToolTip(url.toLocalFile());
        m_recentModel->appendRow(item);
    }
    // The matches are collected first and applied in one step. When none match, the selection ends
    // up empty and Open does nothing.
    QItemSelection selection;
    for (int row = 0; row < urls.size(); ++row) {
        // The comparison is between strings, so the setting has to hold URLs in the fully encoded
        // form: a stored "My File" would not match "My%20File".
        if (lastOpen.contains(urls.at(row).toString(QUrl::FullyEncoded)))
            selection.select(m_recentModel->index(row, 0), m_recentModel->index(row, 0));
    }
    m_recent->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

QList<QUrl> StartPanelWindow::recentDocuments() const
{
    QList<QUrl> out;
    // The null check lets the other kinds of panel return an empty list.
    for (int row = 0; m_recentModel != nullptr && row < m_recentModel->rowCount(); ++row)
        out << m_recentModel->index(row, 0).data(Qt::UserRole).toUrl();
    return out;
}

QList<QUrl> StartPanelWindow::selectedDocuments() const
{
    QList<QUrl> out;
    if (m_recent == nullptr)
        return out;
    QModelIndexList rows = m_recent->selectionModel()->selectedRows();
    // Selected rows come in no guaranteed order. Rows reported as 4, 1, 2 are returned as 1, 2, 4,
    // so the documents open in list order.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &index : std::as_const(rows))
        out << index.data(Qt::UserRole).toUrl();
    return out;
}

// Each action makes its document before the panel closes: the panel may be
// the only window, and the program ends with its last window.
void StartPanelWindow::newGrammar()
{
    VantorixItDocumentController::shared().newGrammar();
    close();
}

void StartPanelWindow::newFile()
{
    // A file that could not be made leaves the panel, to try again or
    // choose otherwise.
    if (!VantorixItDocumentController::shared().newReferenceFile(this)) {
        SystemLog::write(QStringLiteral("Error creating document: 'no untitled binary document could be made'"));
        return;
    }
    close();
}

void StartPanelWindow::openDocument()
{
    VantorixItDocumentController::shared().openDocument(this);
    close();
}

void StartPanelWindow::openSelectedFiles()
{
    openFiles(selectedDocuments());
}

void StartPanelWindow::openFiles(const QList<QUrl> &urls)
{
    // With nothing selected the panel stays open, so that pressing Return by chance does not close
    // what may be the last window.
    if (urls.isEmpty())
        return;
    window::DocumentList::shared().open(urls, this);
    close();
}

} // namespace vx
