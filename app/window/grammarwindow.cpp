#include "window/grammarwindow.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QSplitter>
#include <QVBoxLayout>

#include "actions/mainmenu.h"
#include "actions/windowactions.h"
#include "document/documentservices.h"
#include "grammar/grammararray.h"
#include "grammar/grammaroutlinemodel.h"
#include "grammar/grammaroutlineview.h"
#include "grammar/inspectorpanes.h"

namespace vx::window {

namespace {

QList<GrammarWindow *> &openWindows()
{
    static QList<GrammarWindow *> list;
    return list;
}

} // namespace

GrammarWindow *GrammarWindow::showFor(HGRAMMAR hGrammar, const QString &path)
{
    GrammarWindow *window = nullptr;
    for (GrammarWindow *open : std::as_const(openWindows())) {
        if (open->hGrammar() == hGrammar)
            window = open;
    }
    if (window == nullptr) {
        window = new GrammarWindow(hGrammar, path);
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

QList<GrammarWindow *> GrammarWindow::windows()
{
    return openWindows();
}

GrammarWindow::GrammarWindow(HGRAMMAR hGrammar, const QString &path, QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("GrammarDocument"));
    setWindowTitle(tr("%1 (cannot be saved yet)").arg(QFileInfo(path).fileName()));
    openWindows().append(this);

    m_array = new grammar::GrammarArray(hGrammar, this);
    m_model = new grammar::GrammarOutlineModel(m_array, this);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("GrammarSplitView"));
    splitter->setAccessibleName(tr("Outline and panes"));
    auto *left = new QWidget(splitter);
    left->setObjectName(QStringLiteral("OutlinePane"));
    left->setAccessibleName(tr("Outline pane"));
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(2);
    m_outline = new grammar::GrammarOutlineView(left);
    m_outline->setOutlineModel(m_model);
    leftLayout->addWidget(m_outline, 1);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(2, 0, 2, 2);
    m_addButton = new grammar::ContextMenuButton(m_outline, left);
    buttons->addWidget(m_addButton);
    buttons->addStretch(1);
    leftLayout->addLayout(buttons);

    // The inspector pane follows the outline's selection.
    m_panes = new grammar::InspectorPanes(splitter);
    m_panes->setAccessibleName(tr("Inspector"));
    splitter->addWidget(left);
    splitter->addWidget(m_panes);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    setCentralWidget(splitter);
    resize(760, 520);

    m_fileActions = new FileActions(this);
    m_structureActions = new GrammarEditActions(this);
    connect(m_fileActions->close(), &QAction::triggered, this, &QWidget::close);
    connect(m_structureActions->addStructure(), &QAction::triggered, m_outline,
            &grammar::GrammarOutlineView::addEmptyStructure);
    connect(m_structureActions->removeStructure(), &QAction::triggered, m_outline,
            &grammar::GrammarOutlineView::removeSelected);
    connect(m_structureActions->removeStructureElement(), &QAction::triggered, m_outline,
            &grammar::GrammarOutlineView::removeSelected);
    connect(m_structureActions->addStructureElement(), &QAction::triggered, this, &GrammarWindow::addStructureElement);
    WindowActions own;
    own.file = m_fileActions;
    own.grammarEdit = m_structureActions;
    MainMenu::install(this, own);

    // When the grammar leaves the opened grammars its wrappers go: the
    // outline lets go of its rows first, and the window closes.
    document::OpenedGrammars &opened = document::DocumentServices::openedGrammars();
    connect(&opened, &document::OpenedGrammars::changed, this, [this, &opened] {
        for (int i = 0; i < opened.count(); ++i) {
            if (opened.grammarAt(i) == this->hGrammar())
                return;
        }
        m_panes->setNode(nullptr);
        m_outline->setOutlineModel(nullptr);
        close();
    });
    connect(m_outline, &grammar::GrammarOutlineView::selectionStateChanged, this, &GrammarWindow::updateActions);
    connect(m_outline, &grammar::GrammarOutlineView::selectionStateChanged, this, &GrammarWindow::showSelectedNode);
    updateActions();
}

GrammarWindow::~GrammarWindow()
{
    openWindows().removeAll(this);
    // The view goes before the model it shows.
    delete m_outline;
    m_outline = nullptr;
}

HGRAMMAR GrammarWindow::hGrammar() const
{
    return m_array->hGrammar();
}

void GrammarWindow::updateActions()
{
    FileState file;
    // Saving comes with the grammar document.
    file.hasDocument = true;
    FileEnabled fileOn = FileActions::enabledFor(file);
    m_fileActions->close()->setEnabled(fileOn.close);
    GrammarEditState state;
    state.hasDocument = true;
    state.nodeIsSelected = m_outline->nodeIsSelected();
    state.structureElementIsSelected = m_outline->structureElementIsSelected();
    state.nonStartStructureIsSelected = m_outline->nonStartStructureIsSelected();
    m_structureActions->update(state);
}

void GrammarWindow::showSelectedNode()
{
    // With several rows selected the last one chosen decides.
    grammar::GrammarNode *node = nullptr;
    if (m_outline->outlineModel() != nullptr && m_outline->selectionModel() != nullptr) {
        const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
        if (!rows.isEmpty())
            node = m_outline->outlineModel()->nodeAt(rows.last());
    }
    m_panes->setNode(node);
}

void GrammarWindow::addStructureElement()
{
    // The Append entries of the selected row's menu, beside that row.
    QMenu *menu = m_outline->menuForSelectedRow();
    if (menu == nullptr)
        return;
    const QRect row = m_outline->visualRect(m_outline->currentIndex());
    menu->exec(m_outline->viewport()->mapToGlobal(row.bottomLeft()));
    menu->deleteLater();
}

void GrammarWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Screen readers name the window as its title does.
    if (event->type() == QEvent::WindowTitleChange)
        setAccessibleName(windowTitle());
}

} // namespace vx::window
