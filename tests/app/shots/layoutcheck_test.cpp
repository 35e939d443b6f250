// The layout check on small windows made with each fault it looks for, and
// on windows laid out well (also with scrolled contents and hidden
// controls), where it must stay silent.
#include "layoutcheck.h"

#include "guitest.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using vx::shots::LayoutFault;
using Kind = LayoutFault::Kind;

Q_DECLARE_METATYPE(std::function<QWidget *()>)

namespace {

const QString kLong = QStringLiteral("A text much longer than the room it was given");

QWidget *window(int width = 300, int height = 200)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("window"));
    w->resize(width, height);
    return w;
}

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
    auto *wrapped = new QLabel(kLong + QLatin1Char(' ') + kLong, w);
    wrapped->setWordWrap(true);
    form->addRow(wrapped);
    form->addRow(new QCheckBox(QStringLiteral("Keep the bytes as fixed value"), w));
    w->resize(w->sizeHint().expandedTo(QSize(300, 10)));
    return w;
}

QWidget *scrolledContents()
{
    QWidget *w = window();
    auto *layout = new QVBoxLayout(w);
    auto *area = new QScrollArea(w);
    auto *inner = new QWidget;
    inner->resize(900, 900);
    placed<QPushButton>(inner, QStringLiteral("far"), QRect(700, 700, 120, 30))->setText(QStringLiteral("Far"));
    area->setWidget(inner);
    layout->addWidget(area);
    return w;
}

QWidget *hiddenOverlap()
{
    QWidget *w = window();
    placed<QPushButton>(w, QStringLiteral("shown"), QRect(10, 10, 100, 30))->setText(QStringLiteral("Shown"));
    auto *hidden = placed<QPushButton>(w, QStringLiteral("hidden"), QRect(20, 10, 100, 30));
    hidden->setText(QStringLiteral("Hidden"));
    hidden->hide();
    return w;
}

QWidget *outsideWindow()
{
    QWidget *w = window();
    placed<QPushButton>(w, QStringLiteral("beyond"), QRect(250, 10, 100, 30))->setText(QStringLiteral("OK"));
    return w;
}

QWidget *outsideParent()
{
    QWidget *w = window();
    auto *box = placed<QWidget>(w, QStringLiteral("box"), QRect(10, 10, 100, 60));
    placed<QPushButton>(box, QStringLiteral("half"), QRect(60, 10, 70, 30))->setText(QStringLiteral("OK"));
    return w;
}

QWidget *overlapping()
{
    QWidget *w = window();
    placed<QLineEdit>(w, QStringLiteral("field"), QRect(10, 10, 150, 30));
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
    placed<QLabel>(w, QStringLiteral("rich"), QRect(10, 10, 60, 20))->setText(QStringLiteral("<b>") + kLong + QStringLiteral("</b>"));
    return w;
}

QWidget *shortWrappedLabel()
{
    QWidget *w = window();
    auto *label = placed<QLabel>(w, QStringLiteral("wrapped"), QRect(10, 10, 120, 20));
    label->setWordWrap(true);
    label->setText(kLong);
    return w;
}

QWidget *lowLabel()
{
    QWidget *w = window();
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
        auto *row = new QWidget(w);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *field = new QLineEdit(row);
        field->setObjectName(QLatin1String(name));
        layout->addWidget(field);
        layout->addWidget(new QCheckBox(QStringLiteral("Inherited"), row));
        auto *label = new QLabel(QStringLiteral("Value:"), w);
        label->setObjectName(QLatin1String(name) + QStringLiteral("Label"));
        form->addRow(label, row);
    }
    // A text area that stops growing at a height lets the form fill the window.
    auto *notes = new QPlainTextEdit(w);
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

} // namespace

class LayoutCheckTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void faults_data();
    void faults();
};

void LayoutCheckTest::faults_data()
{
    QTest::addColumn<std::function<QWidget *()>>("make");
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<QString>("widget");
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
    QTest::newRow("labels apart from their fields")
        << std::function<QWidget *()>(labelsApart) << QList<int>{int(Kind::LabelApart), int(Kind::LabelApart)}
        << QStringLiteral("QLabel(firstLabel)");
    QTest::newRow("cut push button") << std::function<QWidget *()>(cutButton) << QList<int>{int(Kind::CutText)}
                                     << QStringLiteral("QPushButton(button)");
    QTest::newRow("cut check box") << std::function<QWidget *()>(cutCheckBox) << QList<int>{int(Kind::CutText)}
                                   << QStringLiteral("QCheckBox(check)");
}

void LayoutCheckTest::faults()
{
    QFETCH(std::function<QWidget *()>, make);
    QFETCH(QList<int>, kinds);
    QFETCH(QString, widget);
    std::unique_ptr<QWidget> w(make());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    vx::test::screenshot(w.get(), QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    const QList<LayoutFault> found = vx::shots::checkLayout(w.get());
    const QString said = vx::shots::describe(found).join(QLatin1Char('\n'));
    QList<int> foundKinds;
    for (const LayoutFault &f : found)
        foundKinds << int(f.kind);
    QVERIFY2(foundKinds == kinds, qPrintable(said));
    if (!widget.isEmpty()) {
        QCOMPARE(found.first().widget, widget);
        QVERIFY(!vx::shots::describe(found.first()).isEmpty());
    }
}

QTEST_MAIN(LayoutCheckTest)

#include "layoutcheck_test.moc"
