/*
 * Builds the find window and ties its pattern forms, its search, its list of hits and the
 * notifications together. An edit goes into m_pattern, whose changed() brings the other forms up
 * to date and whose searchNeeded() runs find(). find() packs a request for m_search, whose signals
 * then move the progress bar, refill the list and set the status line. Picking a hit posts a
 * notification with its place in the file. Searches run while the panel is visible: showing it
 * starts one, hiding it drops the search and its hits. A find string common to all panels is taken
 * over and handed out as windows gain and lose activation.
 */
#include "find/searchpanel.h"

#include "actions/panelclose.h"
#include "document/referencedocument.h"
#include "find/findresultsmodel.h"
#include "platform/notificationhub.h"
#include "platform/prompts.h"
#include "platform/urlopener.h"
#include "selection/selectioncontroller.h"

#include "bytearray.h"
#include "trace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace vx::find {

namespace {

void name(QWidget *w, const char *objectName, const QString &accessibleName)
{
    w->setObjectName(QString::fromLatin1(objectName));
    w->setAccessibleName(accessibleName);
}

// A label that shows a value has no accessible name: a screen reader reads
// its text ("12 found"), and the description says what the text is.
void showValue(QLabel *label, const char *objectName, const QString &description)
{
    label->setObjectName(QString::fromLatin1(objectName));
    label->setAccessibleDescription(description);
}

void nameBox(QComboBox *box, const char *objectName, const QString &accessibleName)
{
    name(box, objectName, accessibleName);
    box->setAccessibleDescription(accessibleName);
}

// Shows a field's value without moving the caret of the one being typed in.
void showText(QLineEdit *field, const QString &text)
{
    // setText() clears the selection and the undo history and puts the caret at the end, so a
    // field that already shows the text is left alone.
    if (field->text() == text)
        return;
    const int caret = field->cursorPosition();
    // setText() does not emit textEdited, the signal the panel's field handlers listen to, so
    // showing a value does not feed it back into the pattern.
    field->setText(text);
    // The new text may be shorter than the old one: a caret at 7 goes to 4 in a text of four
    // characters.
    field->setCursorPosition(qMin(caret, int(text.size())));
}

// One string for all panels of the process. It changes through setSharedFindString(), which keeps
// the counter below in step; each panel compares that counter with the value it saw last.
QString sharedString;
quint64 sharedGeneration = 0; // counts the changes of sharedString

// Paints a preview with the hit in blue.
class PreviewDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Works in two passes: the style draws the cell without its text (background, selection,
    // focus), then a text layout draws the text over it with the hit's range in its own colour.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        // Emptied so that the style does not draw the text as well, under the coloured one.
        opt.text.clear();
        QStyle *style = opt.widget ? opt.widget->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        // Both numbers count characters of the text taken above. A preview that could not be made
        // gives 0 and 0, so nothing is coloured.
        const int start = index.data(FindResultsModel::HitStartRole).toInt();
        const int length = index.data(FindResultsModel::HitLengthRole).toInt();
        QTextLayout layout(text, opt.font);
        QTextCharFormat hit;
        hit.setForeground(opt.state & QStyle::State_Selected ? opt.palette.highlightedText().color().lighter(130)
                                                             : QColor(Qt::blue));
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = length;
        range.format = hit;
        layout.setFormats({range});
        layout.beginLayout();
        // One line takes the whole text without wrapping; what is wider than the cell is cut off
        // by the clip rectangle below.
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (!line.isValid())
            return;
        const QRect textRect = opt.rect.adjusted(4, 0, -4, 0);
        // The clip and the pen set here must not reach the cells painted next with the same
        // painter.
        painter->save();
        painter->setClipRect(textRect);
        painter->setPen(opt.state & QStyle::State_Selected ? opt.palette.highlightedText().color()
                                                           : opt.palette.text().color());
        const qreal y = textRect.top() + (textRect.height() - line.height()) / 2;
        layout.draw(painter, QPointF(textRect.left(), y));
        painter->restore();
    }
};

} // namespace

// The results model keeps the pointers to m_search and m_pattern, so both have to be set before it
// is made. All three are children of the panel and are deleted with it.
SearchPanel::SearchPanel(document::ReferenceDocument *document, QWidget *parent)
    : QWidget(parent, Qt::Tool), m_document(document), m_pattern(new FindPattern(this)),
      m_search(new FindSearch(this)), m_results(new FindResultsModel(m_search, m_pattern, this))
{
    name(this, "SearchPanel", tr("Find"));
    // A string shared before this panel existed counts as seen: activating the window takes over
    // only one that is set later.
    m_sharedGenerationSeen = sharedGeneration;
    setWindowTitle(tr("Find"));
    m_pattern->setFindType(m_findType);
    // The slots connected below use the widgets, and refreshForms() writes to them, so the
    // controls have to exist first.
    buildControls();
    addClosePanelAction(this);
    connect(m_pattern, &FindPattern::changed, this, &SearchPanel::refreshForms);
    connect(m_pattern, &FindPattern::searchNeeded, this, &SearchPanel::find);
    connect(m_search, &FindSearch::progressChanged, this, &SearchPanel::searchProgressed);
    connect(m_search, &FindSearch::finished, this, &SearchPanel::searchFinished);
    connect(m_search, &FindSearch::hitsCleared, this, &SearchPanel::hitsCleared);
    connect(m_search, &FindSearch::searchingChanged, this, [this](bool searching) {
        m_stopButton->setEnabled(searching);
        m_progressBar->setVisible(searching);
    });
    refreshForms();
    resize(560, 520);
}

// The model is a child object, which the base class deletes only after the panel's own members,
// m_array among them, are gone. That is why its view is dropped here by hand.
SearchPanel::~SearchPanel()
{
    // The model lets go of its view before the array goes.
    m_results->setByteArray(nullptr);
}

// Fields and combo boxes are connected by textEdited and activated, which come from the user and
// not from code, so refreshForms() can set them freely. The spin box and the check box report
// changes made by code too; their setters return early when the value is the one already stored.
void SearchPanel::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);

    m_findTypeBox = new QComboBox(this);
    nameBox(m_findTypeBox, "findType", tr("Find"));
    m_findTypeBox->addItem(tr("Text"), int(FindType::Text));
    m_findTypeBox->addItem(tr("Hex bytes"), int(FindType::Hex));
    m_findTypeBox->addItem(tr("Bit mask"), int(FindType::Mask));
    m_findTypeBox->addItem(tr("Strings"), int(FindType::Strings));
    m_findTypeBox->setCurrentIndex(int(m_findType));
    connect(m_findTypeBox, &QComboBox::activated, this,
            [this](int index) { setFindType(FindType(m_findTypeBox->itemData(index).toInt())); });
    form->addRow(tr("Find:"), m_findTypeBox);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_stringField = new QLineEdit(this);
    name(m_stringField, "stringValue", tr("Text"));
    m_encodingBox = new QComboBox(this);
    nameBox(m_encodingBox, "currentEncoding", tr("Code page"));
    const StringFactory &factory = m_pattern->stringFactory();
    for (int i = 0, n = factory.countOfCodepages(); i < n; ++i) {
        const QString codepage = factory.codepageAt(i);
        // Names the factory cannot give are left out, so an index in the box need not be the
        // factory's index. Handlers and lookups go by the item data instead.
        if (!codepage.isNull())
            m_encodingBox->addItem(codepage, codepage);
    }
    name(m_encodingBox->view(), "currentEncodingList", tr("Code pages"));
    // Some code-page names are long: the text field keeps most of the row.
    m_encodingBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the policy above, the box's width follows this count of characters and not its longest
    // entry.
    m_encodingBox->setMinimumContentsLength(14);
    auto *textRow = new QHBoxLayout;
    textRow->addWidget(m_stringField, 2);
    textRow->addWidget(m_encodingBox, 1);
    form->addRow(tr("Text:"), textRow);
    connect(m_stringField, &QLineEdit::textEdited, this, [this](const QString &text) {
        // A refused text gets a beep and a message but not formRefused(), so this handler does not
        // put the former text back into the field.
        if (!m_pattern->setStringValue(text)) {
            Prompts::current().beep();
            setStatus(tr("The text cannot be written in the code page %1.").arg(m_pattern->currentEncoding()));
        }
    });
    connect(m_encodingBox, &QComboBox::activated, this,
            [this](int index) { m_pattern->setCurrentEncoding(m_encodingBox->itemData(index).toString()); });

    m_hexField = new QLineEdit(this);
    name(m_hexField, "hexValue", tr("Hex"));
    m_hexField->setFont(fixed);
    form->addRow(tr("Hex:"), m_hexField);
    connect(m_hexField, &QLineEdit::textEdited, this, [this](const QString &text) {
        // A refused edit is undone by showing the pattern's own value again; the empty message
        // leaves the status line as it is.
        if (!m_pattern->setHexValue(text))
            formRefused(m_hexField, m_pattern->hexValue(), QString());
    });

    m_binaryField = new QLineEdit(this);
    name(m_binaryField, "binaryValue", tr("Binary"));
    m_binaryField->setFont(fixed);
    form->addRow(tr("Binary:"), m_binaryField);
    connect(m_binaryField, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (!m_pattern->setBinaryValue(text))
            formRefused(m_binaryField, m_pattern->binaryValue(), QString());
    });

    m_numberField = new QLineEdit(this);
    name(m_numberField, "numberValue", tr("Number"));
    m_numberLengthBox = new QComboBox(this);
    nameBox(m_numberLengthBox, "numberLength", tr("Number width"));
    // The index itself is the value passed to setNumberLength(), and refreshForms() uses
    // numberLength() as the index, so the order of the entries is fixed. In the two boxes below,
    // index 1 means signed and little endian.
    m_numberLengthBox->addItems({tr("1 byte"), tr("2 bytes"), tr("4 bytes"), tr("8 bytes")});
    m_numberSignedBox = new QComboBox(this);
    nameBox(m_numberSignedBox, "numberSigned", tr("Signedness"));
    m_numberSignedBox->addItems({tr("Unsigned"), tr("Signed")});
    m_numberEndianBox = new QComboBox(this);
    nameBox(m_numberEndianBox, "numberEndian", tr("Byte order"));
    m_numberEndianBox->addItems({tr("Big endian"), tr("Little endian")});
    auto *numberRow = new QHBoxLayout;
    numberRow->addWidget(m_numberField, 1);
    numberRow->addWidget(m_numberLengthBox);
    numberRow->addWidget(m_numberSignedBox);
    numberRow->addWidget(m_numberEndianBox);
    form->addRow(tr("Number:"), numberRow);
    connect(m_numberField, &QLineEdit::textEdited, this, [this](const QString &text) {
        const QString trimmed = text.trimmed();
        // A sign alone is a number on its way.
        if (trimmed == QLatin1String("-") || trimmed == QLatin1String("+"))
            return;
        bool ok = false;
        const std::optional<Number> value = FindPattern::numberFromText(text, &ok);
        // Text that is no number clears ok, while an empty optional with ok set is still passed
        // on. The pattern may refuse the value in its turn.
        if (!ok || !m_pattern->setNumberValue(value)) {
            // Tells a number out of range from text that is no number, once the input has been
            // refused: digits with at most one leading sign get the message about the range, while
            // "12x" gets only the beep. Both go back to the pattern's number.
            bool digits = !trimmed.isEmpty();
            for (int i = 0; i < trimmed.size(); ++i)
                if (!(trimmed.at(i).isDigit() || (i == 0 && (trimmed.at(i) == u'-' || trimmed.at(i) == u'+'))))
                    digits = false;
            formRefused(m_numberField, m_pattern->numberText(),
                        digits ? (m_pattern->numberSigned()
                                      ? tr("A signed number lies between -9223372036854775808 and 9223372036854775807.")
                                      : tr("A number lies between -9223372036854775808 and 18446744073709551615."))
                               : QString());
        }
    });
    connect(m_numberLengthBox, &QComboBox::activated, this, [this](int index) { m_pattern->setNumberLength(index); });
    connect(m_numberSignedBox, &QComboBox::activated, this,
            [this](int index) { m_pattern->setNumberSigned(index == 1); });
    connect(m_numberEndianBox, &QComboBox::activated, this,
            [this](int index) { m_pattern->setNumberLittleEndian(index == 1); });

    m_stringLengthBox = new QSpinBox(this);
    name(m_stringLengthBox, "stringSearchLength", tr("Shortest string"));
    // The same limits as in setStringSearchLength(). Range and value are set before the signal is
    // connected, so they start no search.
    m_stringLengthBox->setRange(3, 255);
    m_stringLengthBox->setValue(m_stringSearchLength);
    m_findLongerBox = new QCheckBox(tr("Find longer strings"), this);
    name(m_findLongerBox, "findLongerStrings", tr("Find longer strings"));
    m_findLongerBox->setChecked(m_findLongerStrings);
    auto *stringsRow = new QHBoxLayout;
    stringsRow->addWidget(m_stringLengthBox);
    stringsRow->addWidget(m_findLongerBox, 1);
    form->addRow(tr("Strings of at least:"), stringsRow);
    connect(m_stringLengthBox, &QSpinBox::valueChanged, this, &SearchPanel::setStringSearchLength);
    connect(m_findLongerBox, &QCheckBox::toggled, this, &SearchPanel::setFindLongerStrings);

    auto *buttons = new QHBoxLayout;
    m_progressBar = new QProgressBar(this);
    name(m_progressBar, "findProgress", tr("Search progress"));
    // Tenths of a percent, which searchProgressed() supplies: 42.37 percent becomes 423.
    m_progressBar->setRange(0, 1000);
    m_progressBar->setVisible(false);
    m_countLabel = new QLabel(this);
    showValue(m_countLabel, "resultCount", tr("hit count"));
    m_helpButton = UrlOpener::makeHelpButton(this, QStringLiteral("findHelp"), QStringLiteral("VantorixIt_Find"));
    m_stopButton = new QPushButton(tr("Stop"), this);
    name(m_stopButton, "stopButton", tr("Stop"));
    m_stopButton->setEnabled(false);
    connect(m_stopButton, &QPushButton::clicked, this, &SearchPanel::stopSearch);
    m_findButton = new QPushButton(tr("Find"), this);
    name(m_findButton, "findButton", tr("Find"));
    m_findButton->setDefault(true);
    connect(m_findButton, &QPushButton::clicked, this, &SearchPanel::find);
    buttons->addWidget(m_helpButton);
    buttons->addWidget(m_countLabel, 1);
    buttons->addWidget(m_progressBar, 1);
    buttons->addWidget(m_stopButton);
    buttons->addWidget(m_findButton);
    layout->addLayout(buttons);

    m_statusLabel = new QLabel(this);
    showValue(m_statusLabel, "findStatus", tr("search status"));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setVisible(false);
    layout->addWidget(m_statusLabel);

    m_resultsView = new QTreeView(this);
    name(m_resultsView, "findResults", tr("Hits"));
    m_resultsView->setRootIsDecorated(false);
    // Lets the view take one row's height for all rows instead of measuring each, which matters
    // with up to a million hits.
    m_resultsView->setUniformRowHeights(true);
    m_resultsView->setAllColumnsShowFocus(true);
    m_resultsView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_resultsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_resultsView->setModel(m_results);
    // The view does not take ownership of a delegate, so it is made the delegate's parent.
    m_resultsView->setItemDelegateForColumn(FindResultsModel::PreviewColumn, new PreviewDelegate(m_resultsView));
    m_resultsView->header()->setStretchLastSection(true);
    m_resultsView->setColumnWidth(FindResultsModel::PositionColumn, 140);
    layout->addWidget(m_resultsView, 1);
    // setModel() gives the view a new selection model, so this connection has to come after it;
    // one made earlier would listen to the old selection model.
    connect(m_resultsView->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SearchPanel::rowSelected);
    connect(m_resultsView, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            showFinding(index.row());
    });
}

// ---- The pattern ------------------------------------------------------------------------

void SearchPanel::refreshForms()
{
    // This also runs while the user types, as an edit changes the pattern and changed() leads
    // here. The field being typed in usually shows its value already, and showText() then leaves
    // it untouched.
    showText(m_hexField, m_pattern->hexValue());
    showText(m_binaryField, m_pattern->binaryValue());
    showText(m_stringField, m_pattern->stringValue());
    // A number typed with a leading "+" or zeros keeps its look.
    bool ok = false;
    const std::optional<Number> shown = FindPattern::numberFromText(m_numberField->text(), &ok);
    if (!ok || shown != m_pattern->numberValue())
        showText(m_numberField, m_pattern->numberText());
    m_numberLengthBox->setCurrentIndex(m_pattern->numberLength());
    m_numberSignedBox->setCurrentIndex(m_pattern->numberSigned() ? 1 : 0);
    m_numberEndianBox->setCurrentIndex(m_pattern->numberLittleEndian() ? 1 : 0);
    // A pattern longer than a number leaves the number form empty and off.
    const bool numberEnabled = m_pattern->numberEnabled();
    m_numberField->setEnabled(numberEnabled);
    m_numberLengthBox->setEnabled(numberEnabled);
    m_numberSignedBox->setEnabled(numberEnabled);
    m_numberEndianBox->setEnabled(numberEnabled && m_pattern->endianEnabled());
    // The document may name its code page by another of its names.
    int at = m_encodingBox->findData(m_pattern->currentEncoding());
    // The name is looked up as it stands first, then in its canonical form. When neither is in the
    // list, the box keeps the entry it had.
    if (at < 0)
        at = m_encodingBox->findData(m_pattern->stringFactory().canonicalName(m_pattern->currentEncoding()));
    if (at >= 0)
        m_encodingBox->setCurrentIndex(at);
    const bool strings = m_findType == FindType::Strings;
    m_stringLengthBox->setEnabled(strings);
    m_findLongerBox->setEnabled(strings);
    // Text previews are decoded in the pattern's code page, which may be what has changed.
    m_results->previewsChanged();
}

void SearchPanel::formRefused(QLineEdit *field, const QString &shown, const QString &message)
{
    Prompts::current().beep();
    showText(field, shown);
    if (!message.isEmpty())
        setStatus(message);
}

void SearchPanel::setByteArray(HBYTEARRAY hArray)
{
    // The same array again keeps the hits and the running search.
    if (hArray == m_array.get())
        return;
    // The hits belong to the old array. cancel() empties the list through hitsCleared() before the
    // model is given the new one, so no old position is previewed in new bytes.
    m_search->cancel();
    const RC rc = m_array.Share(hArray);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        // Without its share the panel goes on with no array: the model gets nullptr, and a search
        // started from here finds nothing to search.
        m_array.reset();
    }
    m_results->setByteArray(m_array.get());
    if (isVisible())
        find();
}

void SearchPanel::setCurrentEncoding(const QString &encoding)
{
    m_pattern->setCurrentEncoding(encoding);
    // find() clears the status line, so the message below is set after any search that the new
    // code page sets off.
    refreshForms();
    // Text typed earlier that the new code page lacks leaves nothing to
    // search: say why the list went empty.
    if (m_findType != FindType::Strings && m_pattern->lastChange() == Form::Text && !m_pattern->stringValue().isEmpty() &&
        m_pattern->hexValue().isEmpty())
        setStatus(tr("The text cannot be written in the code page %1.").arg(m_pattern->currentEncoding()));
}

void SearchPanel::setFindType(FindType type)
{
    if (type == m_findType)
        return;
    // The panel needs the type for its request, the pattern for its forms and the model for its
    // previews. All three get it before find() runs.
    m_findType = type;
    m_pattern->setFindType(type);
    m_results->setFindType(type);
    m_findTypeBox->setCurrentIndex(m_findTypeBox->findData(int(type)));
    refreshForms();
    find();
}

void SearchPanel::setStringSearchLength(int length)
{
    length = qBound(3, length, 255);
    if (length == m_stringSearchLength)
        return;
    // Stored before the spin box is set: setValue() emits valueChanged, which calls this method
    // again, and that call must stop at the comparison above instead of starting a second search.
    // A length of 300 is stored and shown as 255.
    m_stringSearchLength = length;
    m_stringLengthBox->setValue(length);
    find();
}

void SearchPanel::setFindLongerStrings(bool longer)
{
    if (longer == m_findLongerStrings)
        return;
    // Stored first for the same reason: setChecked() calls back through toggled.
    m_findLongerStrings = longer;
    m_findLongerBox->setChecked(longer);
    find();
}

// ---- Searching ----------------------------------------------------------------------------

void SearchPanel::find()
{
    // A hidden panel does not search; showEvent() calls this again, so changes made meanwhile are
    // picked up then.
    if (!isVisible())
        return;
    FindRequest request;
    request.type = m_findType;
    request.minimumLength = quint64(m_stringSearchLength);
    request.findLonger = m_findLongerStrings;
    if (m_findType == FindType::Strings) {
        // Which byte values are printable depends on the code page. When they cannot be had, the
        // running search and the hits are dropped as well, so the list does not show the results
        // of an earlier request.
        if (!m_pattern->stringFactory().setPrintableChars(request.printable, m_pattern->currentEncoding())) {
            m_search->cancel();
            setStatus(tr("The code page %1 cannot be read.").arg(m_pattern->currentEncoding()));
            return;
        }
    } else {
        request.pattern = m_pattern->patternBytes();
    }
    setStatus(QString());
    // start() cancels the former search before it checks the request. An empty pattern or a
    // missing array therefore still empties the list, and the return value is not needed here.
    m_search->start(m_array.get(), request);
    UINT64 length = 0;
    if (m_array && ByteArrayQueryLength(m_array.get(), &length) == RC_SUCCESS) {
        // A pattern longer than the file is no error for the search, which completes without hits;
        // searchFinished() sets no text in that case, so this one stays. Four bytes sought in a
        // file of three give the second message, in a file of none the first.
        const quint64 needed = m_findType == FindType::Strings ? request.minimumLength : quint64(request.pattern.size());
        if (needed > length && (m_findType == FindType::Strings || !request.pattern.isEmpty()))
            setStatus(length == 0 ? tr("The file is empty.") : tr("The pattern is longer than the file."));
    }
}

void SearchPanel::stopSearch()
{
    m_search->stop();
}

bool SearchPanel::hasHits() const
{
    return !m_search->hits().empty();
}

void SearchPanel::searchProgressed(double percent, quint64 count)
{
    m_progressBar->setValue(int(percent * 10));
    m_countLabel->setText(tr("%1 found").arg(QLocale().toString(count)));
}

void SearchPanel::searchFinished(FindEnd end)
{
    // m_search already holds the new hits, but the model reports its old row count until this
    // call, so it comes before anything that looks at the list.
    m_results->reset();
    const quint64 count = m_search->hits().size();
    m_countLabel->setText(tr("%1 found").arg(QLocale().toString(count)));
    switch (end) {
    case FindEnd::Completed:
        break;
    case FindEnd::Stopped:
        setStatus(tr("Stopped at %1; the hits found until then are listed.").arg(offsetText(m_search->endPosition())));
        break;
    case FindEnd::Capped:
        setStatus(tr("Stopped at %1 after %2 hits: more are not kept.")
                      .arg(offsetText(m_search->endPosition()), QLocale().toString(FindSearch::kMaxHits)));
        break;
    case FindEnd::Failed:
        setStatus(tr("Stopped at %1: the bytes there could not be read. Another program may have shortened the file.")
                      .arg(offsetText(m_search->endPosition())));
        // The panel may have been made without a document. Otherwise the document is told that
        // bytes it counted on can no longer be read, here and when the file was found shortened.
        if (m_document != nullptr)
            m_document->noteUnreadableBytes();
        break;
    case FindEnd::Shortened:
        setStatus(tr("The file ends at %1 now: another program has shortened it. The bytes up to there were searched.")
                      .arg(offsetText(m_search->endPosition())));
        if (m_document != nullptr)
            m_document->noteUnreadableBytes();
        break;
    }
    // Comes last, so that whoever listens finds the list filled and the status set.
    Q_EMIT hitsChanged(count > 0);
}

void SearchPanel::hitsCleared()
{
    // Runs at the start of each search too, since start() cancels first. Its progressChanged(0, 0)
    // then shows a count of 0; when it finds nothing to search, the label stays empty.
    m_results->reset();
    m_countLabel->clear();
    Q_EMIT hitsChanged(false);
}

QString SearchPanel::offsetText(quint64 position) const
{
    // The decimal number follows the user's locale, the hex one does not: 6719 is followed by
    // 0x1A3F.
    return tr("offset %1 (0x%2)").arg(QLocale().toString(position), QString::number(position, 16).toUpper());
}

void SearchPanel::setStatus(const QString &text)
{
    m_status = text;
    m_statusLabel->setText(text);
    m_statusLabel->setVisible(!text.isEmpty());
}

QString SearchPanel::statusText() const
{
    return m_status;
}

// ---- The list and the hex view ---------------------------------------------------------------

void SearchPanel::rowSelected()
{
    // The signal also comes when a selection goes away, and then there is no position to post.
    const QModelIndexList rows = m_resultsView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const qulonglong position = rows.first().data(FindResultsModel::PositionRole).toULongLong();
    NotificationHub::shared().post(QString::fromLatin1(notice::SelectByteOffset), this,
                                   QVariant::fromValue<qint64>(qint64(position)));
}

void SearchPanel::selectRow(int row)
{
    if (row < 0 || row >= m_results->rowCount())
        return;
    const QModelIndex index = m_results->index(row, 0);
    // stepRow() counts on from the current index, so that has to move together with the selection.
    m_resultsView->setCurrentIndex(index);
    m_resultsView->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_resultsView->scrollTo(index);
}

void SearchPanel::showFinding(int row)
{
    if (row < 0 || size_t(row) >= m_search->hits().size())
        return;
    // The notice carries position and length, whereas rowSelected() posts the position alone.
    const FindHit &hit = m_search->hits()[size_t(row)];
    QVariantMap finding;
    finding.insert(QStringLiteral("findPos"), QVariant::fromValue<qint64>(qint64(hit.position)));
    finding.insert(QStringLiteral("findLength"), QVariant::fromValue<qint64>(qint64(hit.length)));
    NotificationHub::shared().post(QString::fromLatin1(notice::SelectFinding), this, finding);
}

int SearchPanel::stepRow(bool forward) const
{
    const std::vector<FindHit> &hits = m_search->hits();
    const int count = m_results->rowCount();
    if (count == 0)
        return -1;
    const QModelIndex current = m_resultsView->currentIndex();
    // Wraps at both ends: of 5 rows, row 4 is followed by 0, and row 0 is preceded by (0 + 5 - 1)
    // % 5 = 4. Adding count keeps the remainder from going negative.
    if (current.isValid())
        return forward ? (current.row() + 1) % count : (current.row() + count - 1) % count;
    // With no current row the step starts at the caret; a negative position or a missing document
    // counts as 0.
    const quint64 caret =
        m_document != nullptr ? quint64(qMax<qint64>(0, m_document->selectionController()->cursorPos())) : 0;
    const auto byPosition = [](const FindHit &hit, quint64 position) { return hit.position < position; };
    // The halving search needs the hits in ascending position, as FindSearch delivers them, and
    // finds the first one at or behind the caret. With hits at 10, 20 and 30 and the caret at 20,
    // forward gives row 1 and backward row 0. With the caret at 35, forward wraps to row 0 and
    // backward gives row 2.
    const auto first = std::lower_bound(hits.begin(), hits.begin() + count, caret, byPosition);
    const int at = int(first - hits.begin());
    if (forward)
        return at < count ? at : 0;
    return at > 0 ? at - 1 : count - 1;
}

void SearchPanel::findNext()
{
    const int row = stepRow(true);
    if (row < 0) {
        Prompts::current().beep();
        return;
    }
    // A changed selection posts the offset through rowSelected(); showFinding() then posts the
    // whole hit, so that notice is the last. It is called outright because a single hit steps to
    // itself and leaves the selection unchanged.
    selectRow(row);
    showFinding(row);
}

void SearchPanel::findPrevious()
{
    const int row = stepRow(false);
    if (row < 0) {
        Prompts::current().beep();
        return;
    }
    selectRow(row);
    showFinding(row);
}

// ---- Showing, hiding, the shared find string -------------------------------------------------

void SearchPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Hiding dropped the hits, so each showing searches afresh with the present pattern. The
    // widget already counts as visible here, which find() requires.
    find();
}

void SearchPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Ends the worker's run and empties the list; a panel out of sight keeps neither hits nor a
    // status text.
    m_search->cancel();
    setStatus(QString());
}

void SearchPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The same event type reports both gaining and losing activation, so the window's state
    // decides which it was.
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow())
            windowBecameActive();
        else
            windowBecameInactive();
    }
}

QString SearchPanel::sharedFindString()
{
    return sharedString;
}

void SearchPanel::setSharedFindString(const QString &text)
{
    // The same text again does not raise the counter, so other panels are not made to take it over
    // once more.
    if (text == sharedString)
        return;
    sharedString = text;
    ++sharedGeneration;
}

void SearchPanel::windowBecameActive()
{
    // Only a text put there since this panel last looked replaces its
    // pattern: one chosen here meanwhile (the selection, say) stays.
    if (m_sharedGenerationSeen == sharedGeneration)
        return;
    // Marked as seen before the checks below: a string that the code page cannot write beeps once
    // and not at every activation.
    m_sharedGenerationSeen = sharedGeneration;
    if (sharedString.isEmpty() || sharedString == m_pattern->stringValue())
        return;
    if (!m_pattern->setStringValue(sharedString)) {
        Prompts::current().beep();
        setStatus(tr("The text cannot be written in the code page %1.").arg(m_pattern->currentEncoding()));
    }
}

void SearchPanel::windowBecameInactive()
{
    // Text that stands for the bytes searched: not bytes shown as text with
    // blanks for the characters they lack.
    const QString text = m_pattern->stringValue();
    // A panel without text leaves the shared string as it is, so switching windows does not wipe
    // what another panel put there.
    if (text.isEmpty() || m_pattern->hexOfText(text) != m_pattern->hexValue())
        return;
    setSharedFindString(text);
    // The panel's own string counts as seen, so coming back does not load it over a pattern chosen
    // later. Other panels still hold an older count and take it when they become active.
    m_sharedGenerationSeen = sharedGeneration;
}

} // namespace vx::find
