// The sheet "GrammarInfo", in which a grammar's header is edited: its name,
// start structure, description, author and author's e-mail, the "complete"
// flag, and the file type the grammar is for, as a type identifier and an
// extension with the MIME type and the four-character OS type as aids.
//
// The four type fields fill one another through the type table: a typed
// identifier fills the other three, a typed extension, MIME type or OS type
// fills the identifier when the table knows a real one for it (never a
// made-up "dyn." one or "public.data") and through it the two others.
// `editedField` marks the field whose change started the filling, so the
// fields set on the way start nothing and the field being typed is never
// overwritten.  With "fill automatically" off no field fills another.
//
// The sheet reads the grammar when it opens; OK writes the fields back in
// a fixed order and tells the binary documents that a grammar's name may
// have changed; Cancel changes nothing (and for a grammar just made, the
// window closes its document).
#pragma once

#include <QDialog>
#include <QStringList>

#include "basetypes.h"
#include "ownership.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vx::window {

class GrammarInfoSheet : public QDialog {
    Q_OBJECT

public:
    // Which type field started the filling in.
    enum EditedField { NoField = 0, UTIField = 1, MimeTypeField = 2, ExtensionField = 3, OsTypeField = 4 };

    explicit GrammarInfoSheet(QWidget *parent = nullptr);
    ~GrammarInfoSheet() override;

    // What the next showing edits: whether it completes a grammar just made,
    // and the grammar (the sheet holds a reference of its own while it is
    // open).
    void setNewGrammar(bool isNew) { m_newGrammar = isNew; }
    bool newGrammar() const { return m_newGrammar; }
    void setHGrammar(HGRAMMAR hGrammar);
    HGRAMMAR hGrammar() const { return m_grammar.get(); }

    // Fills the fields from the grammar (a field the grammar leaves unset
    // keeps what it showed last time) and opens the sheet window-modal over
    // `parent`'s window, without waiting.
    void showSheet(QWidget *parent);

    QString grammarName() const { return m_grammarName; }
    void setGrammarName(const QString &name);
    QString startElement() const { return m_startElement; }
    void setStartElement(const QString &name);
    QString description() const { return m_description; }
    void setDescription(const QString &text);
    QString author() const { return m_author; }
    void setAuthor(const QString &author);
    QString email() const { return m_email; }
    void setEmail(const QString &email);
    bool grammarComplete() const { return m_grammarComplete; }
    void setGrammarComplete(bool complete);
    QString uti() const { return m_uti; }
    void setUTI(const QString &uti);
    QString mimeType() const { return m_mimeType; }
    void setMimeType(const QString &mimeType);
    QString extension() const { return m_extension; }
    void setExtension(const QString &extension);
    QString osType() const { return m_osType; }
    void setOsType(const QString &osType);

    // The user's own addresses, offered for the e-mail field.
    QStringList emailValues() const { return m_emailValues; }
    // The grammar's top-level structures, offered as start structure.
    QStringList structureNames() const;
    // Name and start structure are both filled in (OK is enabled).
    bool entriesValid() const { return m_entriesValid; }
    bool fillTypesAutomatically() const { return m_fillTypesAutomatically; }
    void setFillTypesAutomatically(bool fill);
    int editedField() const { return m_editedField; }

    // The sheet's buttons: OK writes and ends (code 0), Cancel ends (1).
    void okPressed();
    void cancelPressed();
    void showHelp();

Q_SIGNALS:
    void entriesValidChanged(bool valid);
    // The sheet ended: 0 after OK (the grammar was written when it took
    // every field), 1 after Cancel.
    void sheetEnded(int code);
    // Cancel on the sheet of a grammar just made: its document goes.
    void newGrammarCancelled();

protected:
    void done(int result) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fillFromGrammar();
    bool writeToGrammar();
    void endSheet(int code);
    void checkEntries();
    void typeIdentifierChanged();
    void typeTagChanged(EditedField field, const QString &identifier);
    void showFields();

    QLineEdit *m_nameField;
    QComboBox *m_startField;
    QPlainTextEdit *m_descriptionField;
    QLineEdit *m_authorField;
    QComboBox *m_emailField;
    QCheckBox *m_completeBox;
    QLineEdit *m_utiField;
    QLineEdit *m_mimeField;
    QLineEdit *m_extensionField;
    QLineEdit *m_osTypeField;
    QCheckBox *m_fillBox;
    QPushButton *m_helpButton;
    QPushButton *m_cancelButton;
    QPushButton *m_okButton;

    Ref<HGRAMMAR> m_grammar;
    QString m_grammarName;
    QString m_startElement;
    QString m_description;
    QString m_author;
    QString m_email;
    QStringList m_emailValues;
    QString m_uti;
    QString m_mimeType;
    QString m_extension;
    QString m_osType;
    bool m_grammarComplete = false;
    bool m_newGrammar = false;
    bool m_entriesValid = false;
    bool m_fillTypesAutomatically = true;
    int m_editedField = NoField;
    bool m_ending = false;
};

} // namespace vx::window
