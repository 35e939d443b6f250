/*
 * Runs the dialog that edits a grammar's header: setHGrammar() takes the grammar, showSheet()
 * reads its values into members and fields, and endSheet() writes them back on OK and lets the
 * grammar go. The members hold the values and the widgets mirror them: an edit calls a setter,
 * which stores the text and shows it where the field differs. The four type fields fill one
 * another through the type table, with m_editedField marking where a chain began so that it does
 * not run in a circle. The grammar has to be set again before each showing.
 */
#include "window/grammarinfosheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ctrltableaves.h"
#include "platform/notificationhub.h"
#include "platform/plaintextfield.h"
#include "platform/prompts.h"
#include "platform/typetable.h"
#include "platform/urlopener.h"
#include "platform/userinfo.h"
#include "text/stringbridge.h"

#include <grammar.h>
#include <rc.h>
#include <structure.h>
#include <trace.h>

namespace vx::window {

namespace {

// Writes a header text; an empty text clears the field.
RC writeText(HGRAMMAR hGrammar, RC (*setter)(HGRAMMAR, HSTRING), const QString &text)
{
    if (text.isEmpty())
        return setter(hGrammar, nullptr);
    Ref<HSTRING> h = StringBridge::stringHandle(text);
    // A handle that could not be made is reported as an error and not passed on, since the setter
    // would take a null handle as the wish to clear the field.
    return h ? setter(hGrammar, h.get()) : RC(RC_OUT_OF_MEMORY);
}

// The object name is a fixed, untranslated key to find the widget by; `words` is the translated
// name that assistive technology reads out.
QLineEdit *lineField(QWidget *parent, const char *objectName, const QString &words)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(objectName));
    edit->setAccessibleName(words);
    return edit;
}

QComboBox *choiceField(QWidget *parent, const char *objectName, const QString &words, const QString &about)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(objectName));
    // Editable, because the text may be one the list does not hold: a start structure that does
    // not exist yet, or another e-mail address.
    box->setEditable(true);
    // By default Return would add the typed text to the list; the list is to hold only what the
    // sheet put there.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setAccessibleName(words);
    box->setAccessibleDescription(about);
    box->view()->setAccessibleName(words);
    // The field typed into shows on the accessibility bus as a control of
    // its own.
    box->lineEdit()->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Edit"));
    box->lineEdit()->setAccessibleName(words);
    return box;
}

void showText(QLineEdit *edit, const QString &text)
{
    // setText() moves the cursor to the end: only a change is shown, so the
    // field being typed in keeps its cursor.
    if (edit->text() != text)
        edit->setText(text);
}

// The comparison also ends a recursion: setEditText() sends currentTextChanged, which calls the
// setter again with the same text, and that second call finds nothing to change.
void showText(QComboBox *box, const QString &text)
{
    if (box->currentText() != text)
        box->setEditText(text);
}

} // namespace

GrammarInfoSheet::GrammarInfoSheet(QWidget *parent)
    : QDialog(parent),
      m_nameField(lineField(this, "grammarName", tr("Grammar name"))),
      m_startField(choiceField(this, "startElement", tr("Start structure"),
                               tr("The structure the mapping of a file starts with"))),
      m_descriptionField(new PlainTextField(this)),
      m_authorField(lineField(this, "author", tr("Author"))),
      m_emailField(choiceField(this, "email", tr("Author's e-mail"), tr("Your own addresses are offered"))),
      m_completeBox(new QCheckBox(tr("The grammar describes the whole file format"), this)),
      m_utiField(lineField(this, "UTI", tr("Type identifier"))),
      m_mimeField(lineField(this, "mimeType", tr("MIME type"))),
      m_extensionField(lineField(this, "extension", tr("File extension"))),
      m_osTypeField(lineField(this, "osType", tr("OS type"))),
      m_fillBox(new QCheckBox(tr("Fill in the other types automatically"), this)),
      m_helpButton(new QPushButton(tr("Help"), this)),
      m_cancelButton(new QPushButton(tr("Cancel"), this)),
      m_okButton(new QPushButton(tr("OK"), this)),
      m_grammarName(tr("New Grammar")),
      m_emailValues(UserInfo::emailAddresses())
{
    setObjectName(QStringLiteral("GrammarInfo"));
    setWindowTitle(tr("Grammar Information"));
    setAccessibleName(windowTitle());

    m_descriptionField->setObjectName(QStringLiteral("description"));
    m_descriptionField->setAccessibleName(tr("Grammar description"));
    // Tab moves on to the next field, as in the rest of the form, and does not type a tab
    // character.
    m_descriptionField->setTabChangesFocus(true);
    letCtrlTabLeave(m_descriptionField);
    m_completeBox->setObjectName(QStringLiteral("grammarComplete"));
    m_completeBox->setAccessibleName(m_completeBox->text());
    m_fillBox->setObjectName(QStringLiteral("fillTypesAutomatically"));
    m_fillBox->setAccessibleName(m_fillBox->text());
    m_fillBox->setChecked(m_fillTypesAutomatically);
    m_osTypeField->setMaxLength(4);
    // Filled before the signals are connected: the first item added becomes the box's current
    // text, and setEmail() would otherwise take the user's own address for the grammar's.
    // showFields() later puts m_email in its place.
    m_emailField->addItems(m_emailValues);
    m_helpButton->setObjectName(QStringLiteral("helpButton"));
    m_helpButton->setAccessibleName(tr("Help on the grammar information"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAccessibleName(tr("Cancel"));
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setAccessibleName(tr("OK"));
    m_okButton->setDefault(true);

    auto *form = new QFormLayout;
    form->addRow(tr("Name:"), m_nameField);
    form->addRow(tr("Start structure:"), m_startField);
    form->addRow(tr("Description:"), m_descriptionField);
    form->addRow(tr("Author:"), m_authorField);
    form->addRow(tr("E-mail:"), m_emailField);
    form->addRow(QString(), m_completeBox);
    form->addRow(tr("Type identifier:"), m_utiField);
    form->addRow(tr("File extension:"), m_extensionField);
    form->addRow(tr("MIME type:"), m_mimeField);
    form->addRow(tr("OS type:"), m_osTypeField);
    form->addRow(QString(), m_fillBox);
    auto *buttons = new QDialogButtonBox(this);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->addButton(m_helpButton, QDialogButtonBox::HelpRole);
    buttons->addButton(m_cancelButton, QDialogButtonBox::RejectRole);
    buttons->addButton(m_okButton, QDialogButtonBox::AcceptRole);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    resize(480, 460);

    // Only what the user types reaches the keys; what the keys set in the
    // fields (textEdited is not sent for setText) starts nothing.
    connect(m_nameField, &QLineEdit::textEdited, this, &GrammarInfoSheet::setGrammarName);
    // The combo boxes report through currentTextChanged so that an item picked from the list
    // counts as well as typing. Unlike textEdited it is also sent for text set by code, so the
    // setters connected to it must bear being called again with the value they just stored.
    connect(m_startField, &QComboBox::currentTextChanged, this, &GrammarInfoSheet::setStartElement);
    connect(m_descriptionField, &QPlainTextEdit::textChanged, this,
            [this] { m_description = m_descriptionField->toPlainText(); });
    connect(m_authorField, &QLineEdit::textEdited, this, &GrammarInfoSheet::setAuthor);
    connect(m_emailField, &QComboBox::currentTextChanged, this, &GrammarInfoSheet::setEmail);
    connect(m_completeBox, &QCheckBox::toggled, this, &GrammarInfoSheet::setGrammarComplete);
    connect(m_utiField, &QLineEdit::textEdited, this, &GrammarInfoSheet::setUTI);
    connect(m_mimeField, &QLineEdit::textEdited, this, &GrammarInfoSheet::setMimeType);
    connect(m_extensionField, &QLineEdit::textEdited, this, &GrammarInfoSheet::setExtension);
    connect(m_osTypeField, &QLineEdit::textEdited, this, &GrammarInfoSheet::setOsType);
    connect(m_fillBox, &QCheckBox::toggled, this, &GrammarInfoSheet::setFillTypesAutomatically);
    // OK and Cancel are connected one by one; the button box's own accepted and rejected signals
    // are not used, so the box serves only to place the buttons.
    connect(m_okButton, &QPushButton::clicked, this, &GrammarInfoSheet::okPressed);
    connect(m_cancelButton, &QPushButton::clicked, this, &GrammarInfoSheet::cancelPressed);
    connect(m_helpButton, &QPushButton::clicked, this, &GrammarInfoSheet::showHelp);
    connect(this, &GrammarInfoSheet::entriesValidChanged, m_okButton, &QPushButton::setEnabled);
    checkEntries();
    // checkEntries() sends its signal only when the state changes. If the entries are as valid as
    // m_entriesValid already said, nothing is sent, and the button has to be given its first state
    // here.
    m_okButton->setEnabled(m_entriesValid);
}

GrammarInfoSheet::~GrammarInfoSheet() = default;

// Shares the grammar until endSheet() releases it, so this comes before every showSheet(). Without
// a grammar the sheet still opens, but fillFromGrammar() reads nothing and writeToGrammar()
// returns false.
void GrammarInfoSheet::setHGrammar(HGRAMMAR hGrammar)
{
    const RC rc = m_grammar.Share(hGrammar);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

void GrammarInfoSheet::showSheet(QWidget *parent)
{
    // Still true from the last showing; left so, endSheet() would return at once and neither OK
    // nor Cancel would do anything.
    m_ending = false;
    fillFromGrammar();
    // clear() and addItems() change the current text, first to nothing and then to the first
    // structure's name. Unblocked, each change would reach setStartElement() and overwrite the
    // start structure just read from the grammar; showFields() puts that one back into the box.
    m_startField->blockSignals(true);
    m_startField->clear();
    m_startField->addItems(structureNames());
    m_startField->blockSignals(false);
    showFields();
    Prompts::current().openSheet(parent, this);
    m_nameField->setFocus();
    // With the whole name selected, typing replaces it at once.
    m_nameField->selectAll();
}

void GrammarInfoSheet::fillFromGrammar()
{
    HGRAMMAR h = m_grammar.get();
    if (h == nullptr)
        return;
    // In this order; a field the grammar leaves unset keeps its text, and a
    // refused query skips the rest.  The type identifier fills the other
    // type fields as if typed; the extension read after it stays as the
    // grammar has it.
    struct Field {
        RC (*query)(HGRAMMAR, HSTRING *);
        void (GrammarInfoSheet::*set)(const QString &);
    };
    static constexpr Field before[] = {
        {&GrammarQueryName, &GrammarInfoSheet::setGrammarName},
        {&GrammarQueryStartNodeName, &GrammarInfoSheet::setStartElement},
        {&GrammarQueryDescription, &GrammarInfoSheet::setDescription},
        {&GrammarQueryAuthor, &GrammarInfoSheet::setAuthor},
        {&GrammarQueryEmail, &GrammarInfoSheet::setEmail},
    };
    static constexpr Field after[] = {
        {&GrammarQueryUTI, &GrammarInfoSheet::setUTI},
        {&GrammarQueryFileExtension, &GrammarInfoSheet::setExtension},
    };
    auto read = [this, h](const Field &field) {
        HSTRING text = nullptr;
        const RC rc = field.query(h, &text);
        if (rc == RC_SUCCESS && text != nullptr)
            (this->*field.set)(StringBridge::stringFromHandle(text));
        return rc;
    };
    RC rc = RC_SUCCESS;
    for (const Field &field : before) {
        if (rc == RC_SUCCESS)
            rc = read(field);
    }
    BOOL complete = FALSE;
    // The flag is no text, so it cannot go through the Field tables and is read between them under
    // the same rule: an earlier failure skips it.
    if (rc == RC_SUCCESS)
        rc = GrammarQueryComplete(h, &complete);
    if (rc == RC_SUCCESS)
        setGrammarComplete(complete != FALSE);
    for (const Field &field : after) {
        if (rc == RC_SUCCESS)
            rc = read(field);
    }
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

// The names in the grammar's own order, empty without a grammar. Structures that are unnamed or
// cannot be read are left out, so a position in this list is not a structure's index: if the
// second of three has no name, the third stands at position 1.
QStringList GrammarInfoSheet::structureNames() const
{
    QStringList names;
    HGRAMMAR h = m_grammar.get();
    int count = 0;
    if (h == nullptr || GrammarQueryNodeCount(h, &count) != RC_SUCCESS)
        return names;
    for (int i = 0; i < count; ++i) {
        HSTRUCTURE s = nullptr;
        HSTRING name = nullptr;
        if (GrammarQueryNodeByIndex(h, i, &s) == RC_SUCCESS && s != nullptr &&
            StructureQueryName(s, &name) == RC_SUCCESS && name != nullptr)
            names << StringBridge::stringFromHandle(name);
    }
    return names;
}

// Needed although the setters show their values too: the start list was just refilled and shows
// its first item, and endSheet() cleared m_grammarName without touching its field.
void GrammarInfoSheet::showFields()
{
    showText(m_nameField, m_grammarName);
    showText(m_startField, m_startElement);
    if (m_descriptionField->toPlainText() != m_description)
        m_descriptionField->setPlainText(m_description);
    showText(m_authorField, m_author);
    showText(m_emailField, m_email);
    m_completeBox->setChecked(m_grammarComplete);
    showText(m_utiField, m_uti);
    showText(m_mimeField, m_mimeType);
    showText(m_extensionField, m_extension);
    showText(m_osTypeField, m_osType);
    m_fillBox->setChecked(m_fillTypesAutomatically);
}

void GrammarInfoSheet::setGrammarName(const QString &name)
{
    m_grammarName = name;
    showText(m_nameField, name);
    checkEntries();
}

void GrammarInfoSheet::setStartElement(const QString &name)
{
    m_startElement = name;
    showText(m_startField, name);
    checkEntries();
}

void GrammarInfoSheet::setDescription(const QString &text)
{
    m_description = text;
    // setPlainText() drops the cursor position and the undo history, so equal text is left alone.
    if (m_descriptionField->toPlainText() != text)
        m_descriptionField->setPlainText(text);
}

void GrammarInfoSheet::setAuthor(const QString &author)
{
    m_author = author;
    showText(m_authorField, author);
}

void GrammarInfoSheet::setEmail(const QString &email)
{
    m_email = email;
    showText(m_emailField, email);
}

void GrammarInfoSheet::setGrammarComplete(bool complete)
{
    m_grammarComplete = complete;
    // setChecked() sends toggled only for a real change, so the call that comes back into this
    // setter goes no further.
    m_completeBox->setChecked(complete);
}

void GrammarInfoSheet::setFillTypesAutomatically(bool fill)
{
    m_fillTypesAutomatically = fill;
    m_fillBox->setChecked(fill);
}

void GrammarInfoSheet::checkEntries()
{
    // Blanks alone count as missing: a name of two spaces keeps OK disabled just as an empty one
    // does.
    const bool valid = !m_grammarName.trimmed().isEmpty() && !m_startElement.trimmed().isEmpty();
    if (valid == m_entriesValid)
        return;
    m_entriesValid = valid;
    Q_EMIT entriesValidChanged(valid);
}

void GrammarInfoSheet::setUTI(const QString &uti)
{
    m_uti = uti;
    showText(m_utiField, uti);
    typeIdentifierChanged();
}

void GrammarInfoSheet::setMimeType(const QString &mimeType)
{
    m_mimeType = mimeType;
    showText(m_mimeField, mimeType);
    if (m_fillTypesAutomatically && m_editedField == NoField)
        typeTagChanged(MimeTypeField, TypeTable::forMimeType(mimeType.trimmed()).identifier);
}

void GrammarInfoSheet::setExtension(const QString &extension)
{
    m_extension = extension;
    showText(m_extensionField, extension);
    if (m_fillTypesAutomatically && m_editedField == NoField) {
        // An empty extension names no kind of file (the table would answer
        // the data type every file has).
        const QString ext = extension.trimmed();
        typeTagChanged(ExtensionField, ext.isEmpty() ? QString() : TypeTable::forExtension(ext).identifier);
    }
}

void GrammarInfoSheet::setOsType(const QString &osType)
{
    // Looked up untrimmed, unlike the other tags, because a space can be one of the four
    // characters, as in "PDF ".
    m_osType = osType;
    showText(m_osTypeField, osType);
    if (m_fillTypesAutomatically && m_editedField == NoField)
        typeTagChanged(OsTypeField, TypeTable::forOsType(osType).identifier);
}

// Fills the tag fields from the type identifier. The field a chain began in is skipped, so an
// extension being typed is not replaced by another one the table prefers for the same type. The
// setters called here see m_editedField set and start no lookup of their own.
void GrammarInfoSheet::typeIdentifierChanged()
{
    if (!m_fillTypesAutomatically)
        return;
    if (m_editedField == NoField)
        m_editedField = UTIField;
    const FileType type = TypeTable::forIdentifier(m_uti.trimmed());
    // A tag the table does not know empties its field.
    if (m_editedField != ExtensionField)
        setExtension(type.extension);
    if (m_editedField != MimeTypeField)
        setMimeType(type.mimeType);
    if (m_editedField != OsTypeField)
        setOsType(type.osType);
    // Only a chain begun here ends here; one begun in a tag field is ended by typeTagChanged().
    if (m_editedField == UTIField)
        m_editedField = NoField;
}

// Carries a typed tag to the identifier and from there to the other tags. A typed extension sets
// m_editedField to ExtensionField, setUTI() stores the identifier found, typeIdentifierChanged()
// then fills MIME type and OS type but not the extension, and the mark is cleared last.
void GrammarInfoSheet::typeTagChanged(EditedField field, const QString &identifier)
{
    m_editedField = field;
    // Made-up identifiers and the data type of every file name no kind of
    // file: the identifier stays as it was.
    if (TypeTable::namesAKind(identifier))
        setUTI(identifier);
    m_editedField = NoField;
}

void GrammarInfoSheet::okPressed()
{
    endSheet(0);
}

void GrammarInfoSheet::cancelPressed()
{
    endSheet(1);
}

void GrammarInfoSheet::showHelp()
{
    UrlOpener::openHelp(QStringLiteral("VantorixIt_GrammarInfo"));
}

void GrammarInfoSheet::done(int result)
{
    // Escape and the window's close button cancel.
    if (!m_ending) {
        // The result passed in is dropped: even accept() called from outside ends as a cancel, so
        // an OK has to come through okPressed().
        endSheet(1);
        return;
    }
    QDialog::done(result);
}

void GrammarInfoSheet::keyPressEvent(QKeyEvent *event)
{
    // Return answers OK only while OK is offered; refused, it is heard.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // QDialog would pass the key to the default button, which ignores it without a sound while it
    // is disabled.
    if (enter && event->modifiers() == Qt::NoModifier && !m_entriesValid) {
        Prompts::current().beep();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Code 0 is OK and 1 is Cancel, the reverse of QDialog's Accepted (1) and Rejected (0), hence the
// translation when the dialog closes. Listeners of sheetEnded() get the code, not the dialog
// result.
void GrammarInfoSheet::endSheet(int code)
{
    if (m_ending)
        return;
    // OK stays refused while name or start structure are missing.
    if (code == 0 && !m_entriesValid) {
        Prompts::current().beep();
        return;
    }
    // Set before anything is written or closed, so that a second call arriving meanwhile returns
    // at the top.
    m_ending = true;
    // A description being typed counts as typed.
    m_description = m_descriptionField->toPlainText();
    if (code == 0 && writeToGrammar())
        NotificationHub::shared().post(QString::fromLatin1(notice::GrammarNameChanged), this);
    // Named with its class on purpose: the sheet's own done() is for closes from outside.
    QDialog::done(code == 0 ? QDialog::Accepted : QDialog::Rejected);
    m_grammarName.clear();
    const bool closeNew = code == 1 && m_newGrammar;
    m_grammar.reset();
    // The grammar is already released when listeners hear this. They must not delete the sheet
    // directly, since newGrammarCancelled() may still be sent from it.
    Q_EMIT sheetEnded(code);
    if (closeNew)
        Q_EMIT newGrammarCancelled();
}

// Writes field by field and stops at the first refusal, with the fields before it already set;
// true means that all were written. MIME type and OS type are not written: they only help to find
// the identifier and the extension.
bool GrammarInfoSheet::writeToGrammar()
{
    HGRAMMAR h = m_grammar.get();
    if (h == nullptr)
        return false;
    RC rc = writeText(h, &GrammarSetName, m_grammarName);
    if (rc == RC_SUCCESS)
        rc = writeText(h, &GrammarSetDescription, m_description);
    if (rc == RC_SUCCESS) {
        // A grammar just made names its start structure here; any other
        // chooses its start structure by name (a name no structure has yet
        // is kept until one has it).
        HSTRUCTURE start = nullptr;
        // With "Header" entered, a new grammar has its existing start structure renamed to
        // "Header", while in any other grammar no structure is renamed and "Header" is only
        // recorded as the one to start with. A new grammar without a start structure goes the
        // second way too.
        if (m_newGrammar)
            rc = GrammarQueryStartNode(h, &start);
        if (rc == RC_SUCCESS && m_newGrammar && start != nullptr) {
            Ref<HSTRING> name = StringBridge::stringHandle(m_startElement);
            rc = name ? StructureSetName(start, name.get()) : RC(RC_OUT_OF_MEMORY);
        } else if (rc == RC_SUCCESS) {
            rc = writeText(h, &GrammarSetStartNodeName, m_startElement);
        }
    }
    if (rc == RC_SUCCESS)
        rc = writeText(h, &GrammarSetAuthor, m_author);
    if (rc == RC_SUCCESS)
        rc = writeText(h, &GrammarSetEmail, m_email.trimmed());
    if (rc == RC_SUCCESS)
        rc = writeText(h, &GrammarSetUTI, m_uti.trimmed());
    if (rc == RC_SUCCESS)
        rc = writeText(h, &GrammarSetFileExtension, m_extension.trimmed());
    if (rc == RC_SUCCESS)
        rc = GrammarSetComplete(h, m_grammarComplete ? TRUE : FALSE);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    return true;
}

} // namespace vx::window
