/*
 * Keeps a hex string and a text linked through the current code page and shows what the other code
 * pages make of them. An edit or a new code page enters through a setter, followField() derives
 * the other field and sends the signals, and the table is then announced as changed. The cells are
 * not stored: data() decodes m_hexValue, encodes m_stringValue and asks the detector on each call.
 * The detector therefore has to hold the current bytes before the rows are announced. The dialog
 * ties two line edits and a sorted table to the model and writes a double-clicked code page to the
 * settings.
 */
#include "panels/codepagecompare.h"

#include "actions/panelclose.h"
#include "platform/settings.h"
#include "platform/urlopener.h"
#include "text/hextext.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include "encodingdetector.h"
#include "trace.h"

namespace vx::panels {

CodepageCompareModel::CodepageCompareModel(QObject *parent) : QAbstractTableModel(parent)
{
    // Null names are left out, so a row number is an index into m_encodings and not the factory's
    // own index.
    const int n = m_factory.countOfCodepages();
    for (int i = 0; i < n; ++i) {
        const QString name = m_factory.codepageAt(i);
        if (!name.isNull())
            m_encodings << name;
    }
    // The model works without a detector: confidence() then gives 0 and updateCodepageDetector()
    // returns at once.
    if (const RC rc = EncodingDetectorCreate(m_detector.out()); rc != RC_SUCCESS)
        TRACE_RC(rc);
}

CodepageCompareModel::~CodepageCompareModel() = default;

void CodepageCompareModel::rowsChanged()
{
    // Without the test an empty list would ask for row -1, which gives an invalid index.
    if (!m_encodings.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(int(m_encodings.size()) - 1, ColumnCount - 1));
}

void CodepageCompareModel::setHexValue(const QString &hex)
{
    // followField() holds m_changingState while its signals go out. A slot that answers one of
    // them by calling a setter ends here instead of starting a second round.
    if (m_changingState != NoField)
        return;
    m_hexValue = hex;
    followField(HexField, true);
    // Set after followField() has sent its signals: a slot that reads lastChange() during them
    // still sees the field edited before this one.
    m_lastChange = HexField;
}

void CodepageCompareModel::setStringValue(const QString &text)
{
    if (m_changingState != NoField)
        return;
    m_stringValue = text;
    followField(TextField, true);
    m_lastChange = TextField;
}

void CodepageCompareModel::setCurrentEncoding(const QString &encoding)
{
    // An empty name is ignored rather than clearing the code page, and the same name again costs
    // no decoding. Until the first edit m_lastChange is HexField, so a new code page keeps the
    // bytes and decodes the text anew.
    if (m_changingState != NoField || encoding.isEmpty() || encoding == m_currentEncoding)
        return;
    m_currentEncoding = encoding;
    // The field the user edited last stays; the other is read again.
    followField(m_lastChange == TextField ? TextField : HexField, false);
}

void CodepageCompareModel::followField(Field kept, bool keptEdited)
{
    // Stays set until the rows have been announced, so slots of dataChanged cannot start another
    // change either.
    m_changingState = kept;
    if (kept == HexField) {
        // The derived value is stored before the first signal, so a slot that reads both fields
        // finds them matching.
        m_stringValue = m_factory.stringFromHex(m_hexValue, m_currentEncoding);
        if (keptEdited)
            Q_EMIT hexValueChanged(m_hexValue);
        // Sent even when the new text equals the old; the receiver compares.
        Q_EMIT stringValueChanged(m_stringValue);
        if (keptEdited)
            updateCodepageDetector(m_hexValue);
    } else {
        // Empty when the code page cannot hold the text. The hex field is then cleared and the
        // detector gets no bytes, while the text stays for the next code page.
        m_hexValue = hexRepresentation(m_currentEncoding);
        if (keptEdited)
            Q_EMIT stringValueChanged(m_stringValue);
        Q_EMIT hexValueChanged(m_hexValue);
        // Needed here without an edit too: the same text in another code page is a different run
        // of bytes. In the branch above, a change of code page leaves the bytes alone and the
        // detector is not asked.
        updateCodepageDetector(m_hexValue);
    }
    // The whole table depends on the two fields: the Text column on the bytes, the Hex column on
    // the text, the colours on the detector.
    rowsChanged();
    m_changingState = NoField;
}

void CodepageCompareModel::updateCodepageDetector(const QString &hex)
{
    if (!m_detector)
        return;
    // The pairs from the start; a last single digit is dropped.
    const QByteArray ascii = hex.toLatin1();
    // Two digits make a byte: "4A6" gives 4 * 16 + 10 = 74, and the single 6 has no partner. A
    // character that hexValue() answers with a negative number counts as 0, so the pairs after it
    // keep their places.
    QByteArray bytes;
    bytes.reserve(ascii.size() / 2 + 1);
    for (qsizetype i = 0; i + 1 < ascii.size(); i += 2)
        bytes.append(char(qMax(0, HexText::hexValue(QChar(ascii[i]))) * 16 + qMax(0, HexText::hexValue(QChar(ascii[i + 1])))));
    RC rc = EncodingDetectorSetData(m_detector.get(), reinterpret_cast<const BYTE *>(bytes.constData()), int(bytes.size()));
    const char *language = nullptr;
    if (rc == RC_SUCCESS)
        rc = EncodingDetectorQueryProbableLanguage(m_detector.get(), &language);
    // After a failure m_language keeps its last value and no signal goes out.
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    const QString found = language != nullptr ? QString::fromLatin1(language) : QString();
    // QString compares a null and an empty string as equal, so the null state is compared
    // separately: null stands for no language found.
    if (found != m_language || found.isNull() != m_language.isNull()) {
        m_language = found;
        Q_EMIT languageChanged(m_language);
    }
}

QString CodepageCompareModel::encodingAt(int row) const
{
    // The row is one of this model; a row of the sorted table has to be mapped to the source
    // first.
    return row >= 0 && row < m_encodings.size() ? m_encodings[row] : QString();
}

QString CodepageCompareModel::textRepresentation(const QString &encoding) const
{
    return m_factory.stringFromHex(m_hexValue, encoding);
}

QString CodepageCompareModel::hexRepresentation(const QString &encoding) const
{
    // A code page that lacks a character of the text gives no hex: the
    // conversion puts a substitute there, which does not read back as the
    // text (blanks and controls read back as blanks).
    const QByteArray bytes = m_factory.dataFromString(m_stringValue, encoding);
    // Also the case of an empty text, which gives an empty hex.
    if (bytes.isEmpty())
        return {};
    // A tab in the text is compared as a blank, since that is how it reads back. A character
    // replaced by "?" reads back as "?", differs from the text, and the hex stays empty.
    QString expected = m_stringValue;
    for (QChar &c : expected)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            c = u' ';
    if (m_factory.stringFromBytes(bytes.constData(), bytes.size(), encoding) != expected)
        return {};
    return HexText::hexFromData(bytes);
}

// Gives 0 both for a failed query and for a missing detector, so a caller cannot tell these from a
// real 0.
float CodepageCompareModel::confidence(const QString &encoding) const
{
    float value = 0;
    if (!m_detector)
        return 0;
    if (const RC rc = EncodingDetectorQueryConfidenceForEncoding(m_detector.get(), encoding.toLatin1().constData(), &value);
        rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return value;
}

QColor CodepageCompareModel::confidenceColor(float confidence)
{
    // 25 gives c = 0.25, so red 0.75 and green 0.25; values outside 0 to 100 take the colour of
    // the nearer end.
    const float c = qBound(0.0f, confidence / 100.0f, 1.0f);
    return QColor::fromRgbF(1.0f - c, c, 0.0f, 1.0f);
}

int CodepageCompareModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent has none; the same holds for the columns below.
    return parent.isValid() ? 0 : int(m_encodings.size());
}

int CodepageCompareModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CodepageCompareModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_encodings.size())
        return {};
    const QString &encoding = m_encodings[index.row()];
    // Comes before the column is looked at, so the whole row takes the colour of its confidence.
    // Painting a cell therefore asks the detector as well.
    if (role == Qt::ForegroundRole)
        return confidenceColor(confidence(encoding));
    // A number, because as texts "9" would sort after "10". The other columns fall through and
    // sort by the text they show.
    if (role == SortRole && index.column() == Confidence)
        return double(confidence(encoding));
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != SortRole)
        return {};
    switch (index.column()) {
    case Encoding:
        return encoding;
    case Text:
        return textRepresentation(encoding);
    case Hex:
        return hexRepresentation(encoding);
    case Confidence:
        return QString::number(double(confidence(encoding)), 'f', 0);
    default:
        return {};
    }
}

QVariant CodepageCompareModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Encoding:
        return tr("Code Page");
    case Text:
        return tr("Text");
    case Hex:
        return tr("Hex");
    case Confidence:
        return tr("Confidence");
    default:
        return {};
    }
}

CodepageCompareDialog::CodepageCompareDialog(QWidget *parent)
    : QWidget(parent, Qt::Tool), m_model(new CodepageCompareModel(this)), m_sorted(new QSortFilterProxyModel(this)),
      m_hexField(new QLineEdit), m_textField(new QLineEdit), m_encoding(new QLabel), m_language(new QLabel),
      m_table(new QTableView)
{
    setObjectName(QStringLiteral("CodepageCompareDialog"));
    addClosePanelAction(this);
    setWindowTitle(tr("Compare Code Pages"));
    setAccessibleName(windowTitle());

    m_hexField->setObjectName(QStringLiteral("codepageHexField"));
    m_hexField->setAccessibleName(tr("Hex"));
    m_textField->setObjectName(QStringLiteral("codepageTextField"));
    m_textField->setAccessibleName(tr("Text"));
    // The labels show values: no accessible name, which a screen reader
    // would read in place of their texts.
    m_encoding->setObjectName(QStringLiteral("codepageCurrentEncoding"));
    m_encoding->setAccessibleDescription(tr("current code page"));
    m_language->setObjectName(QStringLiteral("codepageLanguage"));
    m_language->setAccessibleDescription(tr("language"));

    // The view works on the sorted proxy and its rows are the proxy's rows. The model has to be in
    // place before the column widths are set below, since the header has no sections without it.
    m_sorted->setSourceModel(m_model);
    m_sorted->setSortRole(CodepageCompareModel::SortRole);
    m_table->setObjectName(QStringLiteral("codepageTable"));
    m_table->setAccessibleName(tr("Code pages"));
    // Tab goes on to the panel's other controls; the arrow keys walk the cells.
    m_table->setTabKeyNavigation(false);
    m_table->setModel(m_sorted);
    m_table->setSortingEnabled(true);
    // setSortingEnabled() sorts at once by the header's current column. Column -1 undoes that: the
    // rows keep the model's order until the user clicks a header.
    m_table->sortByColumn(-1, Qt::AscendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    // The code pages' names are the longest texts of the table: their column
    // fits every name (the list is known before the window shows), the
    // text and its bytes share the room the other columns leave.
    QHeaderView *columns = m_table->horizontalHeader();
    m_table->resizeColumnToContents(CodepageCompareModel::Encoding);
    m_table->resizeColumnToContents(CodepageCompareModel::Confidence);
    columns->setSectionResizeMode(CodepageCompareModel::Text, QHeaderView::Stretch);
    columns->setSectionResizeMode(CodepageCompareModel::Hex, QHeaderView::Stretch);

    auto *form = new QFormLayout;
    form->addRow(tr("Hex:"), m_hexField);
    form->addRow(tr("Text:"), m_textField);
    form->addRow(tr("Code page:"), m_encoding);
    form->addRow(tr("Language:"), m_language);
    m_help = UrlOpener::makeHelpButton(this, QStringLiteral("codepageHelp"), QStringLiteral("VantorixIt_CodepageCompare"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_help);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);

    // The fields edit the model; the model's changes come back without
    // echo (the fields are only set when their text differs).
    connect(m_hexField, &QLineEdit::textEdited, m_model, &CodepageCompareModel::setHexValue);
    connect(m_textField, &QLineEdit::textEdited, m_model, &CodepageCompareModel::setStringValue);
    // setText() does not emit textEdited, so a value from the model does not come back as an edit.
    // Leaving an equal text alone also keeps the cursor where the user types, as setText() would
    // move it to the end.
    connect(m_model, &CodepageCompareModel::hexValueChanged, this, [this](const QString &hex) {
        if (m_hexField->text() != hex)
            m_hexField->setText(hex);
    });
    connect(m_model, &CodepageCompareModel::stringValueChanged, this, [this](const QString &text) {
        if (m_textField->text() != text)
            m_textField->setText(text);
    });
    connect(m_model, &CodepageCompareModel::languageChanged, m_language, &QLabel::setText);
    connect(m_table, &QAbstractItemView::doubleClicked, this, &CodepageCompareDialog::encodingDoubleClicked);
    // The model has no signal for the code page itself, but a change of it ends in dataChanged.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] { m_encoding->setText(m_model->currentEncoding()); });
    // Wide enough for the names and text columns of the usual width.
    const QMargins margins = layout->contentsMargins();
    // The two stretched columns count with the default section size, because their present width
    // depends on the window width that is being worked out here.
    const int tableWidth = columns->sectionSize(CodepageCompareModel::Encoding) +
                           columns->sectionSize(CodepageCompareModel::Confidence) + 2 * columns->defaultSectionSize() +
                           m_table->verticalScrollBar()->sizeHint().width() + 2 * m_table->frameWidth();
    resize(qMax(640, tableWidth + margins.left() + margins.right()), 520);
}

void CodepageCompareDialog::encodingDoubleClicked()
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // After sorting, the view's first row can be a different row of the model, hence the mapping.
    // The model's current code page is not changed here, just the setting.
    const QString encoding = m_model->encodingAt(m_sorted->mapToSource(rows.first()).row());
    if (!encoding.isEmpty())
        Settings::shared().setValue(QStringLiteral("encoding"), encoding);
}

void CodepageCompareDialog::showWindow()
{
    // The label is otherwise filled by dataChanged alone, which may not have come yet when the
    // window first opens.
    m_encoding->setText(m_model->currentEncoding());
    show();
    raise();
    activateWindow();
}

} // namespace vx::panels
