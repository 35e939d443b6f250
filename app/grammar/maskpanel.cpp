/*
 * Runs the sheet that edits a copy of a bit mask and gives it to the number element on OK.
 * showSheet() makes the copy and fills the fields; digits then reach the copy through
 * setHexString(), the name through commitName() and the fixed values through the table model. OK,
 * Cancel, Escape and the close button all end in endSheet(), which applies or discards the copy
 * and clears the pointers. A non-null m_tempBitMask means that a sheet is open: showSheet()
 * refuses a second one while it is set, and the editing slots leave the mask alone without it.
 */
#include "grammar/maskpanel.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableView>
#include <QVBoxLayout>

#include "grammar/elementkindnodes.h"
#include "grammar/valuemodels.h"
#include "grammar/maskvalues.h"
#include "platform/prompts.h"
#include "text/hextext.h"

namespace vx::grammar {

namespace {

// The pattern caps the length as well as the characters: 16 hex digits and 64 binary digits both
// make 64 bits, the width of the mask value. An empty field passes too.
QLineEdit *digitsField(QWidget *parent, const QString &name, const QString &words, const QString &pattern)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setAccessibleName(words);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
    QFont fixed = edit->font();
    fixed.setFamily(QStringLiteral("monospace"));
    fixed.setStyleHint(QFont::TypeWriter);
    edit->setFont(fixed);
    // A digit the field cannot take (another character, a 17th hex digit,
    // a 65th bit) is refused audibly.
    QObject::connect(edit, &QLineEdit::inputRejected, edit, [] { Prompts::current().beep(); });
    return edit;
}

} // namespace

MaskPanel::MaskPanel(QWidget *parent)
    : QDialog(parent),
      m_name(new QLineEdit(this)),
      m_hex(digitsField(this, QStringLiteral("hexString"), tr("Mask in hex"), QStringLiteral("[0-9A-Fa-f]{0,16}"))),
      m_binary(digitsField(this, QStringLiteral("binaryString"), tr("Mask in binary"), QStringLiteral("[01]{0,64}"))),
      m_table(new QTableView(this)),
      m_values(new FixedValuesModel(this)),
      m_add(new QPushButton(tr("Add"), this)),
      m_remove(new QPushButton(tr("Remove"), this)),
      m_ok(new QPushButton(tr("OK"), this)),
      m_cancel(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("MaskPanel"));
    setWindowTitle(tr("Bit mask"));
    setAccessibleName(tr("Bit mask"));

    m_name->setObjectName(QStringLiteral("nameTextField"));
    m_name->setAccessibleName(tr("Mask name"));
    m_table->setObjectName(QStringLiteral("fixedValuesTableView"));
    m_table->setAccessibleName(tr("Fixed values of the mask"));
    m_table->setModel(m_values);
    // eventFilter() sees the table's key presses first, so that Return does not reach the default
    // button m_ok.
    m_table->installEventFilter(this);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab goes on to the buttons; the arrow keys walk the cells.
    m_table->setTabKeyNavigation(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
    m_add->setObjectName(QStringLiteral("addFixedValueButton"));
    m_add->setAccessibleName(tr("Add fixed value"));
    m_remove->setObjectName(QStringLiteral("removeFixedValueButton"));
    m_remove->setAccessibleName(tr("Remove fixed value"));
    m_ok->setObjectName(QStringLiteral("okButton"));
    m_ok->setDefault(true);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));

    auto *form = new QFormLayout;
    form->addRow(tr("Name:"), m_name);
    form->addRow(tr("Hex:"), m_hex);
    form->addRow(tr("Binary:"), m_binary);
    auto *valueButtons = new QHBoxLayout;
    valueButtons->addWidget(m_add);
    valueButtons->addWidget(m_remove);
    valueButtons->addStretch(1);
    auto *buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->addButton(m_cancel, QDialogButtonBox::RejectRole);
    buttons->addButton(m_ok, QDialogButtonBox::AcceptRole);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_table, 1);
    layout->addLayout(valueButtons);
    layout->addWidget(buttons);
    resize(440, 360);

    connect(m_name, &QLineEdit::editingFinished, this, &MaskPanel::commitName);
    // textEdited is emitted for typing but not for setText(), so code can fill the fields without
    // setting off these slots again.
    connect(m_hex, &QLineEdit::textEdited, this, &MaskPanel::setHexString);
    connect(m_binary, &QLineEdit::textEdited, this, &MaskPanel::setBinaryString);
    connect(m_add, &QPushButton::clicked, this, &MaskPanel::addFixedValue);
    connect(m_remove, &QPushButton::clicked, this, &MaskPanel::removeFixedValue);
    connect(m_ok, &QPushButton::clicked, this, &MaskPanel::closeSheet);
    connect(m_cancel, &QPushButton::clicked, this, &MaskPanel::performClose);
    // The selection model comes from setModel() above; a later setModel() would bring a new one
    // and leave this connection on the old.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_remove->setEnabled(m_table->selectionModel()->hasSelection()); });
    m_remove->setEnabled(false);
}

MaskPanel::~MaskPanel()
{
    // A sheet that goes while open changes nothing; its table lets go of
    // the copy's values first, as when the sheet ends.
    m_values->setMask(nullptr);
    if (m_tempBitMask != nullptr)
        m_tempBitMask->discard();
    if (m_addMode && m_bitMask != nullptr)
        m_bitMask->discard();
}

void MaskPanel::showSheet(QWidget *parent, StructureElementNumberNode *model, BitMask *mask, bool addMode)
{
    if (mask == nullptr || model == nullptr || m_tempBitMask != nullptr) {
        Prompts::current().beep();
        return;
    }
    BitMask *copy = mask->workingCopy();
    if (copy == nullptr) {
        Prompts::current().beep();
        return;
    }
    m_model = model;
    m_bitMask = mask;
    // The copy has to be in place before setHexString() below, which writes the mask value into it
    // as well as filling the binary field.
    m_tempBitMask = copy;
    m_addMode = addMode;
    m_values->setMask(copy);
    m_name->setText(copy->name());
    m_name->setModified(false);
    // Digits come without leading zeros: a mask value of 255 shows as "FF", one of 0 as "0".
    const QString hex = QString::number(copy->maskValue(), 16).toUpper();
    m_hex->setText(hex);
    setHexString(hex);
    m_ok->setToolTip(okButtonTooltip());
    m_cancel->setToolTip(cancelButtonTooltip());
    m_ok->setAccessibleName(okButtonTooltip());
    m_cancel->setAccessibleName(cancelButtonTooltip());
    Prompts::current().openSheet(parent, this);
    m_name->setFocus();
    m_name->selectAll();
}

// Both digit fields reach the copy's mask value through here. Typing "F" in the hex field sets
// m_changing to HexToBinary; setBinaryString() then fills the binary field and returns at its own
// test instead of calling back. When setBinaryString() is the caller, m_changing is BinaryToHex,
// so the conversion is skipped and the value is just stored.
void MaskPanel::setHexString(const QString &hex)
{
    m_hexString = hex;
    // Setting equal text again would move the cursor to the end while the user types in the
    // middle.
    if (m_hex->text() != hex)
        m_hex->setText(hex);
    if (m_changing == Idle) {
        m_changing = HexToBinary;
        setBinaryString(HexText::binaryFromHex(hex));
        m_changing = Idle;
    }
    if (m_tempBitMask != nullptr)
        m_tempBitMask->setMaskValue(HexText::unsignedLongLongFromHex(hex));
    showMaskValue();
}

// Stores no mask value itself: when the change starts here, setHexString() does that with the
// converted digits.
void MaskPanel::setBinaryString(const QString &binary)
{
    m_binaryString = binary;
    if (m_binary->text() != binary)
        m_binary->setText(binary);
    if (m_changing != Idle)
        return;
    m_changing = BinaryToHex;
    setHexString(HexText::hexFromBinary(binary));
    m_changing = Idle;
}

void MaskPanel::showMaskValue()
{
    // The values' colours depend on the mask.
    const int rows = m_values->rowCount();
    if (rows > 0)
        Q_EMIT m_values->dataChanged(m_values->index(0, 0),
                                     m_values->index(rows - 1, FixedValuesModel::ColumnCount - 1));
}

QString MaskPanel::okButtonTooltip() const
{
    return m_addMode ? tr("Add mask") : tr("Change mask");
}

QString MaskPanel::cancelButtonTooltip() const
{
    return m_addMode ? tr("Don't add mask") : tr("Don't change mask");
}

// Runs when the field is finished and again from endSheet(), since the sheet can end before the
// field has reported its text. The modified flag keeps an untouched name from being set again.
void MaskPanel::commitName()
{
    if (m_tempBitMask == nullptr || !m_name->isModified())
        return;
    m_tempBitMask->setName(m_name->text());
    // A refused name (empty, control characters) stays as it was.
    m_name->setText(m_tempBitMask->name());
    m_name->setModified(false);
}

void MaskPanel::addFixedValue()
{
    if (m_tempBitMask == nullptr)
        return;
    // Whatever is being typed in the table is finished first.
    if (QWidget *focus = focusWidget(); focus != nullptr && m_table->isAncestorOf(focus))
        m_table->setFocus();
    const int row = m_tempBitMask->addFixedValue();
    if (row < 0) {
        Prompts::current().beep();
        return;
    }
    const QModelIndex index = m_values->index(row, FixedValuesModel::NameColumn);
    m_table->setCurrentIndex(index);
    m_table->selectRow(row);
    m_table->edit(index);
}

void MaskPanel::removeFixedValue()
{
    if (m_tempBitMask == nullptr || !m_table->selectionModel()->hasSelection())
        return;
    m_tempBitMask->removeFixedValue(m_table->selectionModel()->selectedRows().value(0).row());
}

void MaskPanel::closeSheet()
{
    endSheet(0);
}

void MaskPanel::performClose()
{
    endSheet(1);
}

void MaskPanel::done(int result)
{
    // Escape and the window's close button discard.
    if (!m_ending) {
        // QDialog's reject() arrives here too. endSheet() calls QDialog::done() by its qualified
        // name, which goes past this override.
        endSheet(1);
        return;
    }
    QDialog::done(result);
}

bool MaskPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Return in the table (a cell's editor passes it on once it has taken
    // it) ends the cell's editing, not the sheet.
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Code 0 applies, any other discards. m_ending stays set until the dialog is down, so that a
// nested call, such as one from a handler of the closing dialog, returns at once. If the element
// refuses the copy there is a beep, and the sheet closes all the same.
void MaskPanel::endSheet(int code)
{
    if (m_ending)
        return;
    m_ending = true;
    bool applied = false;
    if (code == 0 && m_tempBitMask != nullptr) {
        commitName();
        applied = applyMaskEdit(m_model, m_addMode ? nullptr : m_bitMask.data(), m_tempBitMask);
        if (!applied)
            Prompts::current().beep();
    }
    m_values->setMask(nullptr);
    // The element took the copy, or nobody did: then it goes.
    if (!applied && m_tempBitMask != nullptr)
        m_tempBitMask->discard();
    // The new mask of add mode served as the source of the copy, so it goes whether or not the
    // copy was applied.
    if (m_addMode && m_bitMask != nullptr)
        m_bitMask->discard();
    m_tempBitMask = nullptr;
    m_bitMask = nullptr;
    m_model = nullptr;
    // The result follows the button pressed, not the outcome; applied() is what reports that the
    // element took the copy.
    QDialog::done(code == 0 ? QDialog::Accepted : QDialog::Rejected);
    m_ending = false;
    // Emitted last, with the pointers and m_ending reset, so that a receiver can open the sheet
    // again.
    if (applied)
        Q_EMIT this->applied();
}

} // namespace vx::grammar
