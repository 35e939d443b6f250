// The layout check on small windows made with each fault it looks for, and
// on windows laid out well (also with scrolled contents and hidden
// controls), where it must stay silent.
#include "layoutcheck.h"

#include "guitest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemDelegate>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using vx::shots::LayoutFault;
using Kind = LayoutFault::Kind;

// Runs one test body over a table of window makers: each row pairs a maker with the fault kinds it
// must yield, in order, and the label of the first one reported. The body builds the window, shows
// it, waits until it is exposed, takes a picture and only then runs the check, so layouts and
// visibility have settled. Every maker returns a parentless window that the test body owns, and
// all it holds hangs from that window through Qt parents. The declaration here lets the maker type
// travel through the test table.
Q_DECLARE_METATYPE(std::function<QWidget *()>)

namespace {

// Too long for the narrow controls below, so a maker using it unwrapped in a small rectangle gets
// a cut text.
const QString kLong = QStringLiteral("A text much longer than the room it was given");

// No parent, so it is a top-level window and the caller must delete it. The makers' coordinates
// count on the default 300 by 200.
QWidget *window(int width = 300, int height = 200)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("window"));
    w->resize(width, height);
    return w;
}

// The geometry is in the parent's coordinates and stays as given only while no layout manages the
// parent. The parent owns the result, so the pointer may be dropped.
template <typename T>
T *placed(QWidget *parent, const QString &name, const QRect &geometry)
{
    auto *t = new T(parent);
    t->setObjectName(name);
    t->setGeometry(geometry);
    return t;
}

QWidget *wellLaidOut()
{
    QWidget *w = window();
    auto *form = new QFormLayout(w);
    form->addRow(QStringLiteral("&Name:"), new QLineEdit(w));
    form->addRow(QStringLiteral("Colour:"), new QPushButton(QStringLiteral("Choose..."), w));
    // Two copies of the long text make it wrap over several lines, so a label that wraps and gets
    // enough height must pass.
    auto *wrapped = new QLabel(kLong + QLatin1Char(' ') + kLong, w);
    wrapped->setWordWrap(true);
    form->addRow(wrapped);
    form->addRow(new QCheckBox(QStringLiteral("Keep the bytes as fixed value"), w));
    // Takes the larger value in each direction: a hint of 220 by 150 would give 300 by 150. The 10
    // in effect leaves the height to the hint.
    w->resize(w->sizeHint().expandedTo(QSize(300, 10)));
    return w;
}

QWidget *scrolledContents()
{
    QWidget *w = window();
    auto *layout = new QVBoxLayout(w);
    auto *area = new QScrollArea(w);
    // Has no parent until setWidget() below hands it to the scroll area. Its 900 by 900 stays, as
    // a scroll area does not resize its widget by default, so the button at 700 is inside its
    // parent but far beyond the 300 wide window.
    auto *inner = new QWidget;
    inner->resize(900, 900);
    placed<QPushButton>(inner, QStringLiteral("far"), QRect(700, 700, 120, 30))->setText(QStringLiteral("Far"));
    area->setWidget(inner);
    layout->addWidget(area);
    return w;
}

// The rectangles span 10 to 110 and 20 to 120 across, so 90 pixels would overlap if both were
// shown.
QWidget *hiddenOverlap()
{
    QWidget *w = window();
    placed<QPushButton>(w, QStringLiteral("shown"), QRect(10, 10, 100, 30))->setText(QStringLiteral("Shown"));
    auto *hidden = placed<QPushButton>(w, QStringLiteral("hidden"), QRect(20, 10, 100, 30));
    hidden->setText(QStringLiteral("Hidden"));
    // An explicit hide() keeps the button hidden when the window is shown later; without it,
    // show() would bring up both.
    hidden->hide();
    return w;
}

QWidget *outsideWindow()
{
    QWidget *w = window();
    // Ends at 250 + 100 = 350, 50 pixels past the window's right edge. The short text fits, so no
    // cut text joins the expected fault.
    placed<QPushButton>(w, QStringLiteral("beyond"), QRect(250, 10, 100, 30))->setText(QStringLiteral("OK"));
    return w;
}

QWidget *outsideParent()
{
    QWidget *w = window();
    auto *box = placed<QWidget>(w, QStringLiteral("box"), QRect(10, 10, 100, 60));
    // Ends at 60 + 70 = 130 in a box 100 wide, so it leaves its parent by 30 pixels. In the window
    // it ends at 140, well within 300, which keeps this apart from the outside-window case.
    placed<QPushButton>(box, QStringLiteral("half"), QRect(60, 10, 70, 30))->setText(QStringLiteral("OK"));
    return w;
}

QWidget *overlapping()
{
    QWidget *w = window();
    placed<QLineEdit>(w, QStringLiteral("field"), QRect(10, 10, 150, 30));
    // Starts at 140 while the field runs to 160, so they share 20 pixels. The test expects a
    // single fault for the pair, under the field's name.
    placed<QPushButton>(w, QStringLiteral("button"), QRect(140, 10, 80, 30))->setText(QStringLiteral("Go"));
    return w;
}

QWidget *cutLabel()
{
    QWidget *w = window();
    placed<QLabel>(w, QStringLiteral("narrow"), QRect(10, 10, 60, 20))->setText(kLong);
    return w;
}

QWidget *cutRichLabel()
{
    QWidget *w = window();
    // The tags make QLabel treat the text as rich text, which is laid out differently from the
    // plain text of the case above.
    placed<QLabel>(w, QStringLiteral("rich"), QRect(10, 10, 60, 20))->setText(QStringLiteral("<b>") + kLong + QStringLiteral("</b>"));
    return w;
}

QWidget *shortWrappedLabel()
{
    QWidget *w = window();
    // Wrapping solves the width, but 20 pixels of height cannot hold the several lines that 120
    // pixels of width lead to.
    auto *label = placed<QLabel>(w, QStringLiteral("wrapped"), QRect(10, 10, 120, 20));
    label->setWordWrap(true);
    label->setText(kLong);
    return w;
}

QWidget *lowLabel()
{
    QWidget *w = window();
    // Wide enough for the word, but 6 pixels is less than a line of text, so only the height is at
    // fault.
    placed<QLabel>(w, QStringLiteral("low"), QRect(10, 10, 200, 6))->setText(QStringLiteral("Low"));
    return w;
}

// Rows of a field with a box beside it, free to grow in a tall window: the
// form spreads the height between them, the labels at the rows' tops and
// the fields in their middles.
QWidget *labelsApart()
{
    QWidget *w = window(300, 600);
    auto *form = new QFormLayout(w);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
    for (const char *name : {"first", "second"}) {
        // The form's field is this container, not the line edit, which sits one level deeper
        // beside the check box.
        auto *row = new QWidget(w);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *field = new QLineEdit(row);
        field->setObjectName(QLatin1String(name));
        layout->addWidget(field);
        layout->addWidget(new QCheckBox(QStringLiteral("Inherited"), row));
        // Made by hand rather than by the form, so that it can carry a name for the test to look
        // for, such as "firstLabel".
        auto *label = new QLabel(QStringLiteral("Value:"), w);
        label->setObjectName(QLatin1String(name) + QStringLiteral("Label"));
        form->addRow(label, row);
    }
    // A text area that stops growing at a height lets the form fill the window.
    auto *notes = new QPlainTextEdit(w);
    // Without the cap the text area could take the spare height itself and leave the two rows
    // above at their natural size. The notes row is expected to give no fault.
    notes->setMaximumHeight(120);
    form->addRow(QStringLiteral("Notes:"), notes);
    return w;
}

QWidget *cutButton()
{
    QWidget *w = window();
    placed<QPushButton>(w, QStringLiteral("button"), QRect(10, 10, 90, 30))->setText(kLong);
    return w;
}

QWidget *cutCheckBox()
{
    QWidget *w = window();
    placed<QCheckBox>(w, QStringLiteral("check"), QRect(10, 10, 50, 24))->setText(kLong);
    return w;
}

// A pop-up button too narrow for its chosen item; an editable one scrolls
// its text and is left alone.
QWidget *combo(bool editable)
{
    QWidget *w = window();
    auto *box = placed<QComboBox>(w, QStringLiteral("choice"), QRect(10, 10, 120, 30));
    box->setEditable(editable);
    box->addItems({QStringLiteral("Short"), kLong});
    // The first item is short and would fit; choosing the second makes the shown text the long
    // one.
    box->setCurrentIndex(1);
    return w;
}

QWidget *cutCombo()
{
    return combo(false);
}

QWidget *editableCombo()
{
    return combo(true);
}

// A table of a short and a long text per row, its columns `width` wide
// (0: fitted to their contents), the header's titles short.
QTableView *table(QWidget *parent, int width, int rows = 3)
{
    // The parent owns the model and the view alike. Only row 1 gets the long text, so at least two
    // rows are needed for a cut cell.
    auto *model = new QStandardItemModel(rows, 2, parent);
    model->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Text")});
    for (int r = 0; r < rows; ++r) {
        model->setItem(r, 0, new QStandardItem(QString::number(r)));
        model->setItem(r, 1, new QStandardItem(r == 1 ? kLong : QStringLiteral("short")));
    }
    auto *view = placed<QTableView>(parent, QStringLiteral("table"), QRect(10, 10, 280, 180));
    // Faults in a title are reported under the header's own name, not the table's.
    view->horizontalHeader()->setObjectName(QStringLiteral("columns"));
    view->verticalHeader()->hide();
    // Must come before the widths are set, since the columns exist only once the view has its
    // model.
    view->setModel(model);
    if (width > 0) {
        view->setColumnWidth(0, 60);
        view->setColumnWidth(1, width);
    } else {
        view->resizeColumnsToContents();
    }
    return view;
}

QWidget *fittedTable()
{
    QWidget *w = window(600, 200);
    // A fitted long column would not go into the helper's 280 pixels, so both window and view are
    // made wider.
    table(w, 0)->resize(580, 180);
    return w;
}

QWidget *cutCell()
{
    QWidget *w = window();
    table(w, 120);
    return w;
}

// The long text lies in a row scrolled out of sight, under the viewport.
QWidget *cutCellOutOfSight()
{
    QWidget *w = window();
    // Of 40 rows only the first few fit in a view 180 high. The long text moves from row 1 to row
    // 39, the last one, so no visible cell is cut.
    QTableView *view = table(w, 160, 40);
    auto *model = static_cast<QStandardItemModel *>(view->model());
    model->item(1, 1)->setText(QStringLiteral("short"));
    model->item(39, 1)->setText(kLong);
    return w;
}

// The title wider than its section, above cells that fit.
QWidget *cutHeader()
{
    QWidget *w = window();
    QTableView *view = table(w, 200);
    auto *model = static_cast<QStandardItemModel *>(view->model());
    // The first column is 60 pixels wide, enough for its digits but not for this title. The long
    // text in row 1 is replaced below, so that the header alone is at fault.
    model->setHorizontalHeaderLabels({QStringLiteral("The key of every row"), QStringLiteral("Text")});
    model->item(1, 1)->setText(QStringLiteral("short"));
    return w;
}

// The same texts fit at the top level and are cut two levels down, where
// the indentation takes their room; a collapsed row's long child is not shown.
QWidget *tree(bool expanded)
{
    QWidget *w = window(400, 300);
    auto *model = new QStandardItemModel(0, 1, w);
    const QString text = QStringLiteral("Compression method");
    auto *top = new QStandardItem(text);
    auto *middle = new QStandardItem(text);
    middle->appendRow(new QStandardItem(text + QStringLiteral(" of the chunk")));
    top->appendRow(middle);
    model->appendRow(top);
    auto *closed = new QStandardItem(QStringLiteral("Closed"));
    // Doubled, so it could not fit the column if a collapsed row's child were measured by mistake.
    closed->appendRow(new QStandardItem(kLong + kLong));
    model->appendRow(closed);
    auto *view = placed<QTreeView>(w, QStringLiteral("tree"), QRect(10, 10, 380, 280));
    view->setModel(model);
    // The last section stretches by default, and with a single column that would fill the view and
    // override the width set next.
    view->header()->setStretchLastSection(false);
    // Leaves 60 pixels beyond the shared text for indentation and margins. The deepest row needs
    // more: it is indented furthest and has further words after that text.
    view->setColumnWidth(0, view->fontMetrics().horizontalAdvance(text) + 60);
    // Opens only the first branch; the "Closed" row stays collapsed in both cases.
    if (expanded)
        view->expandRecursively(top->index());
    return w;
}

QWidget *treeCollapsed()
{
    return tree(false);
}

QWidget *treeCutBelow()
{
    return tree(true);
}

// A delegate that is not a styled one is measured by the size it asks for.
QWidget *cutPlainDelegateCell()
{
    QWidget *w = window();
    QTableView *view = table(w, 120);
    // Replaces the view's default styled delegate. A view does not take ownership of its delegate,
    // so the view is made its parent.
    view->setItemDelegate(new QItemDelegate(view));
    return w;
}

} // namespace

class LayoutCheckTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs the two slots by the _data suffix and calls faults() once for each row added
    // here.
    void faults_data();
    void faults();
};

void LayoutCheckTest::faults_data()
{
    // Column names and types must match the QFETCH lines in faults(), and the streamed values must
    // have exactly these types, hence the explicit std::function around each maker.
    QTest::addColumn<std::function<QWidget *()>>("make");
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<QString>("widget");
    // An empty list of kinds means the check must report nothing; the empty label then skips the
    // comparison of names.
    QTest::newRow("well laid out") << std::function<QWidget *()>(wellLaidOut) << QList<int>() << QString();
    QTest::newRow("scrolled contents") << std::function<QWidget *()>(scrolledContents) << QList<int>() << QString();
    QTest::newRow("hidden overlap") << std::function<QWidget *()>(hiddenOverlap) << QList<int>() << QString();
    QTest::newRow("outside the window") << std::function<QWidget *()>(outsideWindow)
                                        << QList<int>{int(Kind::OutsideWindow)} << QStringLiteral("QPushButton(beyond)");
    QTest::newRow("outside the parent") << std::function<QWidget *()>(outsideParent)
                                        << QList<int>{int(Kind::OutsideParent)} << QStringLiteral("QPushButton(half)");
    QTest::newRow("overlapping") << std::function<QWidget *()>(overlapping) << QList<int>{int(Kind::Overlap)}
                                 << QStringLiteral("QLineEdit(field)");
    QTest::newRow("cut label") << std::function<QWidget *()>(cutLabel) << QList<int>{int(Kind::CutText)}
                               << QStringLiteral("QLabel(narrow)");
    QTest::newRow("cut rich label") << std::function<QWidget *()>(cutRichLabel) << QList<int>{int(Kind::CutText)}
                                    << QStringLiteral("QLabel(rich)");
    QTest::newRow("wrapped label too low") << std::function<QWidget *()>(shortWrappedLabel)
                                           << QList<int>{int(Kind::CutText)} << QStringLiteral("QLabel(wrapped)");
    QTest::newRow("label lower than a line") << std::function<QWidget *()>(lowLabel)
                                             << QList<int>{int(Kind::CutText)} << QStringLiteral("QLabel(low)");
    // Two faults are expected, one per row of the form, but only the first one's label is
    // compared.
    QTest::newRow("labels apart from their fields")
        << std::function<QWidget *()>(labelsApart) << QList<int>{int(Kind::LabelApart), int(Kind::LabelApart)}
        << QStringLiteral("QLabel(firstLabel)");
    QTest::newRow("cut push button") << std::function<QWidget *()>(cutButton) << QList<int>{int(Kind::CutText)}
                                     << QStringLiteral("QPushButton(button)");
    QTest::newRow("editable pop-up") << std::function<QWidget *()>(editableCombo) << QList<int>() << QString();
    QTest::newRow("cut pop-up button") << std::function<QWidget *()>(cutCombo) << QList<int>{int(Kind::CutText)}
                                       << QStringLiteral("QComboBox(choice)");
    QTest::newRow("table fitted to its contents") << std::function<QWidget *()>(fittedTable) << QList<int>() << QString();
    QTest::newRow("cut cell out of sight") << std::function<QWidget *()>(cutCellOutOfSight) << QList<int>() << QString();
    QTest::newRow("collapsed tree") << std::function<QWidget *()>(treeCollapsed) << QList<int>() << QString();
    QTest::newRow("cut table cell") << std::function<QWidget *()>(cutCell) << QList<int>{int(Kind::CutText)}
                                    << QStringLiteral("QTableView(table)");
    QTest::newRow("cut cell of a plain delegate") << std::function<QWidget *()>(cutPlainDelegateCell)
                                                  << QList<int>{int(Kind::CutText)} << QStringLiteral("QTableView(table)");
    QTest::newRow("cut header section") << std::function<QWidget *()>(cutHeader) << QList<int>{int(Kind::CutText)}
                                        << QStringLiteral("QHeaderView(columns)");
    QTest::newRow("tree cell cut by its indentation") << std::function<QWidget *()>(treeCutBelow)
                                                      << QList<int>{int(Kind::CutText)} << QStringLiteral("QTreeView(tree)");
    QTest::newRow("cut check box") << std::function<QWidget *()>(cutCheckBox) << QList<int>{int(Kind::CutText)}
                                   << QStringLiteral("QCheckBox(check)");
}

void LayoutCheckTest::faults()
{
    QFETCH(std::function<QWidget *()>, make);
    QFETCH(QList<int>, kinds);
    QFETCH(QString, widget);
    // Deletes the window and everything in it, also when a failed check returns early.
    std::unique_ptr<QWidget> w(make());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Taken before the comparisons, so a failing row still leaves its picture. The row's name
    // serves as the picture's, with hyphens for spaces: "cut rich label" becomes "cut-rich-label".
    vx::test::screenshot(w.get(), QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    const QList<LayoutFault> found = vx::shots::checkLayout(w.get());
    const QString said = vx::shots::describe(found).join(QLatin1Char('\n'));
    QList<int> foundKinds;
    for (const LayoutFault &f : found)
        foundKinds << int(f.kind);
    // Compares number and order as well as kind, so an additional fault fails the row too. The
    // message lists all that was found.
    QVERIFY2(foundKinds == kinds, qPrintable(said));
    if (!widget.isEmpty()) {
        // Safe to take the first fault: rows that name a widget expect at least one kind, and the
        // comparison above has already ended the test if the lists differ.
        QCOMPARE(found.first().widget, widget);
        QVERIFY(!vx::shots::describe(found.first()).isEmpty());
    }
}

// Supplies main() with the application object, which must exist before any maker creates a widget.
QTEST_MAIN(LayoutCheckTest)

#include "layoutcheck_test.moc"
