/*
 * Completes a prepared element with a name, a colour and perhaps a fixed value, then inserts it
 * into a grammar structure. The setters keep what is handed over as counted references,
 * showWindow() builds the title and loads the element's own name, and addElement() checks the
 * target again, writes the user's choices to the element and inserts it as the last step. Success,
 * Cancel, a lost target and destruction all end in discard(), which empties the references in a
 * fixed order. The check box follows the fixed value through fixedValueAvailableChanged(), so code
 * that changes m_fixedValue must emit it.
 */
#include "grammar/newelementpanel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <optional>

#include "platform/prompts.h"
#include "text/stringbridge.h"

#include <grammar.h>
#include <rc.h>
#include <structure.h>
#include <structureelement.h>
#include <elementvalues.h>
#include <trace.h>
#include <value.h>

namespace vx::grammar {

namespace {

// Deeper than any grammar the reader takes: a longer chain of enclosing
// structures is a loop, and the structure counts as gone.
constexpr int kMaxEnclosingDepth = 100000;

// A free function has no tr() of its own, so the context is written out. A translation is found by
// this context together with the exact source text; changing either loses it.
QString defaultElementName()
{
    return QCoreApplication::translate("VantorixIt", "New Element");
}

} // namespace

NewElementPanel::NewElementPanel(QWidget *parent)
    : QDialog(parent),
      m_nameField(new QLineEdit(this)),
      m_colorButton(new QPushButton(this)),
      m_noColorButton(new QPushButton(tr("No Colour"), this)),
      m_fixedValueBox(new QCheckBox(tr("Add selected bytes as fixed value"), this)),
      m_cancelButton(new QPushButton(tr("Cancel"), this)),
      m_addButton(new QPushButton(tr("Add"), this))
{
    setObjectName(QStringLiteral("NewElementPanel"));
    setAccessibleName(tr("New element"));
    setWindowTitle(tr("New element"));
    setModal(false);

    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_nameField->setAccessibleName(tr("Element name"));
    m_nameField->setText(defaultElementName());
    m_colorButton->setObjectName(QStringLiteral("colorButton"));
    m_colorButton->setAccessibleName(tr("Element colour"));
    // A push button in a dialog becomes the default one while it has the focus. With that off for
    // the three other buttons, Return keeps meaning Add wherever the focus is.
    m_colorButton->setAutoDefault(false);
    m_noColorButton->setObjectName(QStringLiteral("noColorButton"));
    m_noColorButton->setAccessibleName(tr("No element colour"));
    m_noColorButton->setAutoDefault(false);
    m_fixedValueBox->setObjectName(QStringLiteral("addFixedValueCheckBox"));
    m_fixedValueBox->setAccessibleName(tr("Add selected bytes as fixed value"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAccessibleName(tr("Cancel"));
    m_cancelButton->setAutoDefault(false);
    // Return adds.
    m_addButton->setObjectName(QStringLiteral("addButton"));
    m_addButton->setAccessibleName(tr("Add"));
    m_addButton->setDefault(true);

    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setWordWrap(true);
    // The title holds structure names, which may contain angle brackets; as plain text they show
    // literally instead of being taken for rich text. The problem label below needs the same.
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_nameProblem = new QLabel(this);
    m_nameProblem->setObjectName(QStringLiteral("nameProblemLabel"));
    m_nameProblem->setWordWrap(true);
    m_nameProblem->setTextFormat(Qt::PlainText);
    m_nameProblem->hide();
    // A new name: the reason given for the last one no longer applies.
    connect(m_nameField, &QLineEdit::textEdited, m_nameProblem, &QWidget::hide);

    auto *colors = new QHBoxLayout;
    colors->addWidget(m_colorButton);
    colors->addWidget(m_noColorButton);
    colors->addStretch(1);
    auto *form = new QFormLayout;
    form->addRow(tr("Name:"), m_nameField);
    form->addRow(tr("Colour:"), colors);
    // The box only arranges the buttons by role. Its accepted() and rejected() signals stay
    // unconnected; the clicked() connections below do the work.
    auto *buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->addButton(m_cancelButton, QDialogButtonBox::RejectRole);
    buttons->addButton(m_addButton, QDialogButtonBox::AcceptRole);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_titleLabel);
    layout->addLayout(form);
    layout->addWidget(m_nameProblem);
    layout->addWidget(m_fixedValueBox);
    layout->addStretch(1);
    layout->addWidget(buttons);
    setMinimumWidth(420);

    connect(m_addButton, &QPushButton::clicked, this, [this] { addElement(); });
    connect(m_cancelButton, &QPushButton::clicked, this, &NewElementPanel::cancel);
    connect(m_colorButton, &QPushButton::clicked, this, &NewElementPanel::chooseColor);
    connect(m_noColorButton, &QPushButton::clicked, this, [this] { setElementColor(QColor()); });
    connect(this, &NewElementPanel::fixedValueAvailableChanged, m_fixedValueBox, &QWidget::setEnabled);
    // No value has been handed over yet, and the signal connected above reports only later
    // changes, so the starting state is set by hand.
    m_fixedValueBox->setEnabled(false);
    showColor();
}

// Runs discard() in the body, while the child widgets still exist: letting go of a held fixed
// value emits a signal that reaches the check box.
NewElementPanel::~NewElementPanel()
{
    discard();
}

// ---- What the hex view hands over --------------------------------------------------------

bool NewElementPanel::setHStructure(HSTRUCTURE hStructure)
{
    // Both references are taken into locals first, so a failure halfway leaves the previous
    // structure and grammar as a matching pair. A null structure skips the block and empties both
    // members.
    Ref<HSTRUCTURE> structure;
    Ref<HGRAMMAR> grammar;
    if (hStructure != nullptr) {
        RC rc = structure.Share(hStructure);
        HGRAMMAR hGrammar = nullptr;
        if (rc == RC_SUCCESS)
            rc = StructureQueryGrammar(hStructure, &hGrammar);
        if (rc == RC_SUCCESS)
            rc = grammar.Share(hGrammar);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            return false;
        }
    }
    m_structure = std::move(structure);
    m_grammar = std::move(grammar);
    return true;
}

bool NewElementPanel::setHStructureElementSplit(HSTRUCTUREELEMENT hElement)
{
    const RC rc = m_split.Share(hElement);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        // Unlike setHStructure(), a failure here leaves no split element at all rather than the
        // previous one.
        m_split.reset();
        return false;
    }
    return true;
}

void NewElementPanel::setHStructureElementToAdd(Ref<HSTRUCTUREELEMENT> element)
{
    m_element = std::move(element);
}

void NewElementPanel::setHFixedValue(Ref<HVALUE> value)
{
    // Emits only when availability flips: none to a value, or a value to none. Replacing one value
    // with another is silent here, and showWindow() makes up for it.
    const bool before = fixedValueAvailable();
    m_fixedValue = std::move(value);
    if (before != fixedValueAvailable())
        Q_EMIT fixedValueAvailableChanged(fixedValueAvailable());
}

// ---- What the user chooses ---------------------------------------------------------------

bool NewElementPanel::addFixedValue() const
{
    return m_fixedValueBox->isChecked();
}

void NewElementPanel::setAddFixedValue(bool add)
{
    m_fixedValueBox->setChecked(add);
}

QString NewElementPanel::elementName() const
{
    return m_nameField->text();
}

void NewElementPanel::setElementName(const QString &name)
{
    m_nameField->setText(name);
}

void NewElementPanel::setElementColor(const QColor &color)
{
    // Kept in RGB whatever model the colour came in, since the button text and the core's colour
    // are both made from RGB parts. An invalid colour is stored as a plain QColor(), meaning none.
    m_color = color.isValid() ? color.toRgb() : QColor();
    showColor();
}

// The dialog starts at white when no colour is set. A cancelled or invalid answer changes nothing,
// so only the No Colour button or setElementColor() can take a colour away.
void NewElementPanel::chooseColor()
{
    // The panel answers later; the window goes on meanwhile.
    Prompts::current().chooseColorLater(this, m_color.isValid() ? m_color : QColor(Qt::white), this,
                                        [this](bool ok, const QColor &chosen) {
                                            if (ok && chosen.isValid())
                                                setElementColor(chosen);
                                        });
}

// Draws the button's icon and text anew from m_color, so it must run after each change of that
// member. Without a colour the swatch is an empty frame with a diagonal line.
void NewElementPanel::showColor()
{
    QPixmap swatch(24, 14);
    swatch.fill(Qt::transparent);
    QPainter painter(&swatch);
    painter.setPen(palette().color(QPalette::WindowText));
    if (m_color.isValid()) {
        painter.setBrush(m_color);
    } else {
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(1, 12, 22, 1);
    }
    // A one pixel pen draws a rectangle one pixel wider and higher than its size, so 23 by 13
    // exactly frames the 24 by 14 pixmap; 24 by 14 would lose the right and bottom edges.
    painter.drawRect(0, 0, 23, 13);
    painter.end();
    m_colorButton->setIcon(QIcon(swatch));
    m_colorButton->setIconSize(swatch.size());
    m_colorButton->setText(m_color.isValid() ? m_color.name(QColor::HexRgb).toUpper() : tr("None"));
    m_colorButton->setAccessibleDescription(m_color.isValid() ? m_color.name(QColor::HexRgb).toUpper()
                                                              : tr("No colour"));
    m_noColorButton->setEnabled(m_color.isValid());
}

// ---- Commands ----------------------------------------------------------------------------

QString NewElementPanel::titleText() const
{
    const QString kind = QString::fromLatin1(StructureElementTypeName(ELEMENT_TYPE(m_type), TRUE));
    return tr("Add %1 of size %2 at position %3 to %4")
        .arg(kind)
        .arg(m_size)
        .arg(QStringLiteral("0x") + QString::number(m_position, 16).toUpper())
        .arg(m_surroundingStructure);
}

void NewElementPanel::fitTitle()
{
    const QString title = titleText();
    setWindowTitle(title);
    setAccessibleName(title);
    m_titleLabel->setText(title);
    m_titleLabel->setAccessibleName(title);
    // A refusal shown for the previous element must not greet the next one. The textEdited()
    // connection can't do this, as setText() does not emit that signal.
    m_nameProblem->hide();
    // Wide enough for the title in the title bar (with room for its
    // buttons), as far as the screen allows; the label above holds it
    // whole in any case.
    const QScreen *screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    const int available = screen != nullptr ? screen->availableGeometry().width() * 9 / 10 : 1200;
    const int wanted = fontMetrics().horizontalAdvance(title) + 160;
    // At 1920 available pixels the limit is 1728, so a title 500 wide gives a minimum of 660. The
    // floor of 420 wins over the screen limit: at 400 available pixels the limit is 360, but the
    // minimum stays 420.
    setMinimumWidth(qMax(420, qMin(wanted, available)));
    if (width() < minimumWidth())
        resize(minimumWidth(), height());
}

void NewElementPanel::showWindow()
{
    // The check box follows the value handed over, also when a value
    // replaced another.
    Q_EMIT fixedValueAvailableChanged(fixedValueAvailable());
    fitTitle();
    HSTRING hName = nullptr;
    // The prepared element's name replaces whatever the field held. When there is no element or no
    // name can be read, the earlier text stays.
    if (m_element && StructureElementQueryName(m_element.get(), &hName) == RC_SUCCESS && hName != nullptr)
        m_nameField->setText(StringBridge::stringFromHandle(hName));
    m_nameField->selectAll();
    show();
    raise();
    activateWindow();
    m_nameField->setFocus();
}

// Walks upwards from the structure and succeeds only on reaching the root. For a structure two
// levels below it, the third pass finds the root; the root itself succeeds on the first. A failed
// query counts as not being in the grammar.
bool NewElementPanel::structureIsInGrammar(HSTRUCTURE hStructure, HGRAMMAR hGrammar)
{
    if (hStructure == nullptr || hGrammar == nullptr)
        return false;
    HGRAMMAR hOwn = nullptr;
    HSTRUCTURE hRoot = nullptr;
    if (StructureQueryGrammar(hStructure, &hOwn) != RC_SUCCESS || hOwn != hGrammar ||
        GrammarQueryRootNode(hGrammar, &hRoot) != RC_SUCCESS || hRoot == nullptr)
        return false;
    HSTRUCTURE hCurrent = hStructure;
    for (int depth = 0; depth < kMaxEnclosingDepth; ++depth) {
        if (hCurrent == hRoot)
            return true;
        // A link upwards alone proves nothing: the enclosing structure must also still contain the
        // embedding element, or a removed branch would pass as attached.
        HSTRUCTURE hEnclosing = nullptr;
        HSTRUCTUREELEMENT hEmbedding = nullptr;
        BOOL contains = FALSE;
        if (StructureQueryEnclosing(hCurrent, &hEnclosing) != RC_SUCCESS || hEnclosing == nullptr ||
            StructureQueryReferencingElement(hCurrent, &hEmbedding) != RC_SUCCESS || hEmbedding == nullptr ||
            StructureQueryContainsElement(hEnclosing, hEmbedding, &contains) != RC_SUCCESS || !contains)
            return false;
        hCurrent = hEnclosing;
    }
    return false;
}

bool NewElementPanel::targetStillThere()
{
    QString problem;
    // The order matters: the later tests use the structure and the grammar, so their presence is
    // settled first. The check function is tested before its call because calling an empty
    // std::function throws.
    if (!m_structure || !m_element) {
        problem = tr("Nothing was prepared to add.");
    } else if (!m_grammar || (m_grammarOpen && !m_grammarOpen(m_grammar.get()))) {
        problem = tr("The grammar of \u201c%1\u201d was closed.").arg(m_surroundingStructure);
    } else if (!structureIsInGrammar(m_structure.get(), m_grammar.get())) {
        problem = tr("\u201c%1\u201d is no longer part of its grammar.").arg(m_surroundingStructure);
    } else if (m_split) {
        BOOL contains = FALSE;
        if (StructureQueryContainsElement(m_structure.get(), m_split.get(), &contains) != RC_SUCCESS || !contains)
            problem = tr("The element at this position is no longer part of \u201c%1\u201d.")
                          .arg(m_surroundingStructure);
    }
    if (problem.isEmpty())
        return true;
    Alert alert;
    alert.title = tr("The element can't be added.");
    alert.informativeText = problem;
    alert.objectName = QStringLiteral("NewElementRefused");
    // The alert goes over the parent when there is one, since cancel() hides this panel before the
    // message is shown.
    QWidget *over = parentWidget() != nullptr ? parentWidget() : this;
    cancel();
    Prompts::current().tell(over, alert);
    return false;
}

// Works in stages: check the target, check the name, write name, colour and fixed value to the
// element, insert. Until the last call the receiving structure is untouched, so a failure on the
// way leaves it as it was.
bool NewElementPanel::addElement()
{
    if (!targetStillThere())
        return false;
    HSTRUCTUREELEMENT hElement = m_element.get();
    std::optional<RGB_COLOR> color;
    if (m_color.isValid()) {
        // The core's colour takes parts from 0 to 1: #FF8000 becomes 1.0, about 0.502 and 0.0.
        const QColor rgb = m_color.toRgb();
        color = RGB_COLOR{float(rgb.redF()), float(rgb.greenF()), float(rgb.blueF())};
    }
    // The common end of core failures: traced, a beep, and false for the caller to return. The
    // panel stays open and keeps the element and the structure, so Add can be pressed again.
    auto refuse = [](RC rc) {
        TRACE_RC(rc);
        Prompts::current().beep();
        return false;
    };
    Ref<HSTRING> name = StringBridge::stringHandle(elementName());
    if (!name)
        return refuse(RC_OUT_OF_MEMORY);
    // The core would give a taken name a number of its own; the user chose
    // this one, so it is refused instead.
    BOOL taken = FALSE;
    // Only the answer whether the name exists is wanted, so no element is asked for. The test
    // comes before the element is renamed.
    RC rc = StructureQueryElementByName(m_structure.get(), name.get(), nullptr, &taken);
    if (rc != RC_SUCCESS)
        return refuse(rc);
    if (taken) {
        const QString problem = tr("\u201c%1\u201d already has an element named \u201c%2\u201d. Choose another name.")
                                    .arg(m_surroundingStructure, elementName());
        m_nameProblem->setText(problem);
        m_nameProblem->setAccessibleName(problem);
        m_nameProblem->show();
        Prompts::current().beep();
        m_nameField->setFocus();
        m_nameField->selectAll();
        return false;
    }
    rc = StructureElementSetName(hElement, name.get());
    if (rc != RC_SUCCESS)
        return refuse(rc);
    // For a structure element the name also goes to the embedded structure, and the colour goes to
    // that structure instead of the element. A missing embedded structure is no failure: both
    // steps are skipped. The proposed fixed value is not used here and goes with discard().
    if (m_type == ELEMENT_STRUCTURE) {
        HSTRUCTURE hEmbedded = nullptr;
        rc = StructureElementStructureQueryStructure(hElement, &hEmbedded);
        if (rc == RC_SUCCESS && hEmbedded != nullptr)
            rc = StructureSetName(hEmbedded, name.get());
        if (rc == RC_SUCCESS && hEmbedded != nullptr && color)
            rc = StructureSetFillColor(hEmbedded, &*color);
        if (rc != RC_SUCCESS)
            return refuse(rc);
    } else {
        if (color && (rc = StructureElementSetFillColor(hElement, &*color)) != RC_SUCCESS)
            return refuse(rc);
        if (addFixedValue() && m_fixedValue) {
            // The element takes the value over, also when it refuses it.
            rc = StructureElementAddFixedValue(hElement, m_fixedValue.release());
            // release() empties m_fixedValue without passing through setHFixedValue(), so the
            // change is announced by hand. If the insertion below is refused, a second Add finds
            // no value and does not add it twice.
            Q_EMIT fixedValueAvailableChanged(false);
            if (rc != RC_SUCCESS)
                return refuse(rc);
        }
    }
    rc = StructureInsertElement(m_structure.get(), m_split.get(), hElement, INT64(m_skippedBytes));
    if (rc != RC_SUCCESS)
        return refuse(rc);
    // Emitted before discard(), so that slots can still ask the panel for the structure and the
    // element.
    Q_EMIT elementAdded();
    discard();
    hide();
    return true;
}

// Safe to repeat: empty references stay empty and no signal is sent. The title values, name and
// colour are kept.
void NewElementPanel::discard()
{
    // The prepared element first: it is nobody else's.
    m_element.reset();
    // Goes through the setter so that the check box is disabled along with the value. After it
    // come the split element, the structure and the grammar, so the grammar is held until the
    // things inside it have been let go.
    setHFixedValue(Ref<HVALUE>());
    m_split.reset();
    m_structure.reset();
    m_grammar.reset();
}

void NewElementPanel::cancel()
{
    discard();
    hide();
}

// QDialog::reject() also emits rejected() and finished(), which the hide() in cancel() does not;
// the Cancel button therefore closes the panel without these signals.
void NewElementPanel::reject()
{
    cancel();
    QDialog::reject();
}

} // namespace vx::grammar
