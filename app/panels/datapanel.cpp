/*
 * Shows the bytes at the start of the selection decoded as a fixed list of types and writes edited
 * values back. The model keeps no decoded values: data() reads the bytes again on each call, and
 * updateValues() merely tells the views to ask again. An edit goes from setData() to
 * setValueText(), which hands colours to writeColor() as raw bytes and numbers to writeNumber() as
 * an expression. Byte order and the selected-data option live in the settings: the panel's
 * controls write them there, and readSettings() brings them back to the model and the controls.
 */
#include "panels/datapanel.h"

#include "actions/panelclose.h"
#include "platform/prompts.h"
#include "platform/settings.h"
#include "platform/urlopener.h"
#include "text/hextext.h"
#include "text/kernedtext.h"

#include <QApplication>
#include <QCheckBox>
#include <QSignalBlocker>
#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "byteview.h"
#include "expressionevaluator.h"
#include "trace.h"
#include "wykstring.h"

namespace vx::panels {

// Type and size in bytes; the position is the table's row number, used as an index throughout. For
// the fixed types the size is required, for the binary row it is an upper limit, so that row shows
// up to 800 digits.
const DataPanelModel::Row DataPanelModel::kRows[kRowCount] = {
    {VALUE_TYPE_UNSIGNED, 1}, {VALUE_TYPE_SIGNED, 1}, {VALUE_TYPE_UNSIGNED, 2}, {VALUE_TYPE_SIGNED, 2},
    {VALUE_TYPE_UNSIGNED, 4}, {VALUE_TYPE_SIGNED, 4}, {VALUE_TYPE_UNSIGNED, 8}, {VALUE_TYPE_SIGNED, 8},
    {VALUE_TYPE_FLOAT, 4},    {VALUE_TYPE_FLOAT, 8},  {VALUE_TYPE_RGB, 3},      {VALUE_TYPE_CMYK, 4},
    {VALUE_TYPE_BINARY, 100},
};

namespace {
const char kSettingDecodeOnlySelected[] = "DecodeOnlySelectedData";
const char kSettingEndianness[] = "DataViewEndianness";
} // namespace

DataPanelModel::DataPanelModel(HLOGSRC hLogSrc, QObject *parent) : QAbstractTableModel(parent)
{
    // A core failure leaves a panel that shows empty rows and writes
    // nothing; it is traced.
    RC rc = m_logSrc.Share(hLogSrc);
    // The steps stop at the first failure, so the evaluator can be missing while the value exists;
    // writeNumber() tests both before it uses them.
    if (rc == RC_SUCCESS)
        rc = ValueCreate(m_tmpValue.out());
    if (rc == RC_SUCCESS)
        rc = ExpressionEvaluatorCreate(m_evaluator.out(), hLogSrc);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
}

DataPanelModel::~DataPanelModel() = default;

void DataPanelModel::setByteArray(HBYTEARRAY hArray)
{
    // A reset rather than a data change, as the views should drop what they hold about the former
    // array. The selected range is left as it is and applies to the new array until
    // setSelectedRange() is called.
    beginResetModel();
    m_bytes.hold(hArray);
    endResetModel();
}

void DataPanelModel::setSelectedRange(const BYTEARRAYRANGE &range)
{
    // The same range again sends no signal. When the bytes change under an unmoved selection,
    // updateValues() has to be called for the table to follow.
    if (range.Pos == m_selected.Pos && range.Length == m_selected.Length)
        return;
    m_selected = range;
    updateValues();
}

void DataPanelModel::setEndianType(ENDIAN_TYPE order)
{
    // An unknown value counts as big endian, so the rest of the model can treat anything but big
    // as little.
    if (order != ENDIAN_TYPE_BIG && order != ENDIAN_TYPE_LITTLE)
        order = ENDIAN_TYPE_BIG;
    if (order == m_endian)
        return;
    m_endian = order;
    updateValues();
}

void DataPanelModel::setDecodeOnlySelectedData(bool only)
{
    if (only == m_decodeOnlySelected)
        return;
    m_decodeOnlySelected = only;
    updateValues();
}

void DataPanelModel::updateValues()
{
    // The rows overlap, as they all start at the same byte: writing the 8 bit row also changes the
    // wider ones. Hence the whole table is announced and not just one row.
    Q_EMIT dataChanged(index(0, 0), index(kRowCount - 1, ColumnCount - 1));
}

// Where decoding starts and how many bytes it may use. With the option on, that is the selection
// itself and an empty selection gives empty rows; otherwise the selection's start counts and its
// length does not.
BYTEARRAYRANGE DataPanelModel::rangeToDecode() const
{
    BYTEARRAYRANGE range{m_selected.Pos, m_selected.Length};
    if (!m_decodeOnlySelected) {
        UINT64 length = 0;
        if (m_bytes.view) {
            const RC rc = ByteViewQueryLength(m_bytes.view.get(), &length);
            if (rc != RC_SUCCESS) {
                TRACE_RC(rc);
                length = 0;
            }
        }
        // With 10 bytes and a start at 6 this leaves 4. A start at 12 gives 0, where the unsigned
        // subtraction alone would wrap to a huge length. Without a view, or after a failed query,
        // the length is 0 too.
        range.Length = length > m_selected.Pos ? length - m_selected.Pos : 0;
    }
    return range;
}

QString DataPanelModel::rowName(int row)
{
    if (row < 0 || row >= kRowCount)
        return {};
    const Row &r = kRows[row];
    const QString type = QString::fromLatin1(ValueTypeString(r.type));
    // Its size is a limit and not a width, so no bit count is shown. A row of 4 bytes is named "32
    // bit" and its type.
    if (r.type == VALUE_TYPE_BINARY)
        return type;
    return QStringLiteral("%1 bit %2").arg(r.size * 8).arg(type);
}

// Up to `size` bytes from the start of the range, and fewer when the range is shorter: asked for 8
// with 3 left, it gives 3. Callers that need the full size have to check it. Empty stands for no
// view, an empty range or a failed read.
QByteArray DataPanelModel::bytesToDecode(quint64 size) const
{
    const BYTEARRAYRANGE range = rangeToDecode();
    if (!m_bytes.view || range.Length == 0)
        return {};
    const BYTEARRAYRANGE read{range.Pos, qMin(size, range.Length)};
    const BYTE *bytes = nullptr;
    const RC rc = ByteViewAccess(m_bytes.view.get(), &read, &bytes);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return {};
    }
    // This constructor copies the bytes, so the result does not depend on the view's pointer and
    // may be reversed in place.
    return QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(read.Length));
}

QString DataPanelModel::valueText(int row) const
{
    if (row < 0 || row >= kRowCount)
        return {};
    const Row &r = kRows[row];
    const QByteArray bytes = bytesToDecode(r.size);
    // With 3 bytes left, the 8 and 16 bit rows, the RGB row and the binary row have a value; the
    // 32 bit, 64 bit and CMYK rows stay empty.
    if (bytes.isEmpty() || (r.type != VALUE_TYPE_BINARY && quint64(bytes.size()) < r.size))
        return {};
    const auto *data = reinterpret_cast<const BYTE *>(bytes.constData());
    const bool big = m_endian == ENDIAN_TYPE_BIG;
    switch (r.type) {
    case VALUE_TYPE_BINARY:
        return HexText::binaryFromData(bytes);
    case VALUE_TYPE_UNSIGNED: {
        UINT64 v = 0;
        if (const RC rc = QueryUnsignedIntFromData(&v, data, size_t(r.size), m_endian); rc != RC_SUCCESS) {
            TRACE_RC(rc);
            return {};
        }
        return QString::number(v);
    }
    case VALUE_TYPE_SIGNED: {
        INT64 v = 0;
        if (const RC rc = QuerySignedIntFromData(&v, data, size_t(r.size), m_endian); rc != RC_SUCCESS) {
            TRACE_RC(rc);
            return {};
        }
        return QString::number(v);
    }
    case VALUE_TYPE_FLOAT: {
        double v = 0;
        if (const RC rc = QueryDoubleFromData(&v, data, size_t(r.size), m_endian); rc != RC_SUCCESS) {
            TRACE_RC(rc);
            return {};
        }
        // Six digits after the point, so 0.0000001 shows as 0.000000.
        return QString::asprintf("%f", v);
    }
    case VALUE_TYPE_RGB:
    case VALUE_TYPE_CMYK: {
        // Colours are shown in component order. The stored bytes 11 22 33 read as "112233" in big
        // endian and as "332211" in little endian.
        QByteArray ordered = bytes;
        if (!big)
            std::reverse(ordered.begin(), ordered.end());
        return HexText::hexFromData(ordered).toUpper();
    }
    default:
        return {};
    }
}

// The colour behind a colour row's text. An invalid colour means there is none, because of the
// row's type or for lack of bytes, and data() then uses white.
QColor DataPanelModel::swatch(int row) const
{
    if (row < 0 || row >= kRowCount)
        return {};
    const Row &r = kRows[row];
    if (r.type != VALUE_TYPE_RGB && r.type != VALUE_TYPE_CMYK)
        return {};
    QByteArray bytes = bytesToDecode(r.size);
    if (quint64(bytes.size()) < r.size)
        return {};
    // The same reversal as in valueText(), so the swatch matches the hex printed on it.
    if (m_endian != ENDIAN_TYPE_BIG)
        std::reverse(bytes.begin(), bytes.end());
    // The cast to uchar matters: where char is signed, the byte FF would count as -1 and not as
    // 255.
    auto part = [&](int i) { return double(uchar(bytes[i])) / 255.0; };
    if (r.type == VALUE_TYPE_RGB)
        return QColor::fromRgbF(float(part(0)), float(part(1)), float(part(2)), 1.0f);
    return QColor::fromCmykF(float(part(0)), float(part(1)), float(part(2)), float(part(3)), 1.0f);
}

bool DataPanelModel::setValueText(int row, const QString &text)
{
    if (row < 0 || row >= kRowCount || !m_bytes.array)
        return false;
    const Row &r = kRows[row];
    // The row decides how many bytes are replaced, not the selection: with one byte selected and
    // the option off, an edit of a 32 bit row writes four.
    const BYTEARRAYRANGE range{m_selected.Pos, r.size};
    // The value has to fit whole into what is decoded. With the option on and two bytes selected,
    // the 32 bit rows refuse an edit.
    if (rangeToDecode().Length < r.size || r.type == VALUE_TYPE_BINARY)
        return false;
    if (r.type == VALUE_TYPE_RGB || r.type == VALUE_TYPE_CMYK) {
        QByteArray bytes = HexText::dataFromHex(text.trimmed());
        if (quint64(bytes.size()) < r.size) {
            Prompts::current().beep();
            return false;
        }
        // Digits beyond the size are dropped: "11223344" in the RGB row writes 11 22 33. Too few
        // are refused above with a beep.
        bytes.truncate(qsizetype(r.size));
        // Turns the component order of the text back into the stored order, the inverse of what
        // valueText() does.
        if (m_endian != ENDIAN_TYPE_BIG)
            std::reverse(bytes.begin(), bytes.end());
        return writeColor(range, bytes);
    }
    return writeNumber(r, range, text);
}

// Replaces the bytes by a delete and an insert at the same position inside one editing bracket.
// `bytes` has the length of `range`, so the array keeps its size. The steps depend on their order:
// the copy of the old bytes has to exist before the delete.
bool DataPanelModel::writeColor(const BYTEARRAYRANGE &range, QByteArray bytes)
{
    HBYTEARRAY hArray = m_bytes.array.get();
    // The bytes that go, kept to put back when the new ones cannot go in.
    Ref<HBYTEARRAY> old;
    RC rc = ByteArrayCreateFromByteArrayRange(old.out(), &range, hArray);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    EditingBracket bracket(hArray);
    rc = bracket.Start(BYTEARRAY_CHANGE_NUMBER, &range);
    if (rc == RC_SUCCESS)
        rc = ByteArrayDeleteRange(hArray, &range);
    if (rc == RC_SUCCESS) {
        // When this fails the old bytes are already gone, so the copy goes back in at the same
        // place. The edit still counts as failed, whether or not that works.
        rc = ByteArrayInsertBytes(hArray, range.Pos, bytes.constData(), UINT64(bytes.size()));
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            if (const RC back = ByteArrayInsertByteArray(hArray, range.Pos, old.get()); back != RC_SUCCESS)
                TRACE_RC(back);
        }
    }
    // Reached after a failed step as well, so that the bracket is closed on each path. Its own
    // result counts when nothing failed before it, which keeps the first error as the one
    // reported.
    const RC ended = bracket.End();
    if (rc == RC_SUCCESS)
        rc = ended;
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    updateValues();
    return true;
}

// Evaluates the text as an expression, gives the result the row's type and writes it over `range`
// in the current byte order. Each step needs the one before it, and the array is touched by the
// last one alone, so a text that cannot be parsed leaves the bytes as they were. m_tmpValue is
// reused from edit to edit and holds nothing of use between them.
bool DataPanelModel::writeNumber(const Row &row, const BYTEARRAYRANGE &range, const QString &text)
{
    if (!m_evaluator || !m_tmpValue)
        return false;
    Ref<HSTRING> hText;
    RC rc = StringCreateFromUtf8String(hText.out(), nullptr, text.toUtf8().constData());
    // The evaluator logs what it cannot parse or evaluate into the
    // document's messages.
    if (rc == RC_SUCCESS)
        rc = ExpressionEvaluatorParse(m_evaluator.get(), hText.get());
    if (rc == RC_SUCCESS)
        rc = ExpressionEvaluatorEvaluate(m_evaluator.get(), m_logSrc.get(), nullptr, nullptr, m_tmpValue.get());
    if (rc == RC_SUCCESS)
        rc = ValueSetType(m_tmpValue.get(), row.type);
    if (rc == RC_SUCCESS)
        rc = ValueUpdateByteArray(m_tmpValue.get(), m_bytes.array.get(), &range, m_endian);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    updateValues();
    return true;
}

int DataPanelModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kRowCount;
}

int DataPanelModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DataPanelModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const int row = index.row();
    // The type column gives texts and no colours, so the swatch stays within the value column.
    if (index.column() == Name)
        return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? QVariant(rowName(row)) : QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole:
        return valueText(row);
    case Qt::BackgroundRole: {
        const QColor c = swatch(row);
        // White and the black text below are fixed colours and not the palette's. They belong
        // together: changing one alone could make the text unreadable under a dark theme.
        return c.isValid() ? c : QColor(Qt::white);
    }
    case Qt::ForegroundRole: {
        // The text stays readable on a dark swatch.
        const QColor c = swatch(row);
        // 000080 has a lightness of about 0.25 and gets white text.
        return c.isValid() && c.toRgb().lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black);
    }
    default:
        return {};
    }
}

bool DataPanelModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // False tells the view that nothing was stored. On success the change signal comes from
    // updateValues() in the two write methods, so none is sent here.
    if (!index.isValid() || index.column() != Value || role != Qt::EditRole)
        return false;
    return setValueText(index.row(), value.toString());
}

Qt::ItemFlags DataPanelModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Matches setValueText(), which refuses the binary row. The lack of bytes is not looked at
    // here: such a row can open an editor, and its edit is then refused.
    if (index.isValid() && index.column() == Value && kRows[index.row()].type != VALUE_TYPE_BINARY)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant DataPanelModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return section == Name ? tr("Type") : tr("Value");
}

namespace {

// Binary digits in groups of eight, kerned as in the hex view's displays.
class BinaryRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The index is used directly on kRows, which holds as long as the table shows the model
        // itself; a sorting proxy between them would need a mapping.
        if (DataPanelModel::kRows[index.row()].type != VALUE_TYPE_BINARY || index.column() != DataPanelModel::Value) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        const QWidget *widget = plain.widget;
        QStyle *style = widget != nullptr ? widget->style() : QApplication::style();
        // Draws the item's background and selection without its text, which follows below in the
        // kerned form.
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &plain, painter, widget);
        painter->save();
        painter->setFont(option.font);
        const QRectF room(option.rect.adjusted(kMargin, 0, -kMargin, 0));
        const QString digits = index.data().toString();
        const int octets = fittingOctets(digits, option.font, room.width());
        // The cut falls on a whole octet, so grouping from the end gives the same groups as
        // grouping from the start.
        const KernedText shown = KernedText::octetsFromEnd(digits.left(8 * octets));
        shown.draw(painter, room, Qt::AlignLeft | Qt::AlignVCenter);
        // The ellipsis starts where the shown digits end; fittingOctets() has kept room for it.
        if (8 * octets < digits.size())
            painter->drawText(room.adjusted(shown.width(option.font), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              QString(kEllipsis));
        painter->restore();
    }

    // A binary value shows the whole octets that fit and an ellipsis when
    // more follow: it needs the room of one octet.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (DataPanelModel::kRows[index.row()].type == VALUE_TYPE_BINARY && index.column() == DataPanelModel::Value) {
            // The width does not grow with the value. ceil() rounds up so that a fraction of a
            // pixel does not cost the last digit, and the margins are those paint() takes off.
            const QString octet = index.data().toString().left(8);
            size.setWidth(int(std::ceil(KernedText::octetsFromEnd(octet).width(option.font) +
                                        QFontMetricsF(option.font).horizontalAdvance(kEllipsis))) +
                          2 * kMargin);
        }
        return size;
    }

private:
    static constexpr int kMargin = 4;
    static constexpr QChar kEllipsis = QChar(0x2026);

    // How many of the leading octets of `digits` fit `width` (with an
    // ellipsis after them when they are not all); one at least.
    static int fittingOctets(const QString &digits, const QFont &font, qreal width)
    {
        const int all = int(digits.size() / 8);
        // One more than the full octets makes 8 * octets reach past the end: 12 digits give 2,
        // left(16) returns them whole, and no ellipsis is drawn.
        if (all * 8 != digits.size())
            return all + 1; // not octets: drawn as they are
        const qreal ellipsis = QFontMetricsF(font).horizontalAdvance(kEllipsis);
        // Tries the largest count first. Take octets 60 wide, an ellipsis of 10 and a width of
        // 135, gaps left aside: three need 180, two need 120 + 10 and fit. The ellipsis is not
        // charged when the digits are shown whole.
        for (int n = all; n > 1; --n)
            if (KernedText::octetsFromEnd(digits.left(8 * n)).width(font) + (n < all ? ellipsis : 0) <= width)
                return n;
        // One octet is drawn even if it is too wide; 0 is returned for an empty value.
        return std::min(all, 1);
    }
};

} // namespace

// The table still exists here, since child widgets are deleted later by the QWidget destructor.
// Cutting the delegate's signals to the table removes the path by which an editor commits.
DataPanel::~DataPanel()
{
    // A value being typed is not written while the panel goes: its editor
    // would commit as the table is taken apart, and the bytes' change notice
    // would reach this half-destroyed panel.
    QObject::disconnect(m_table->itemDelegate(), nullptr, m_table, nullptr);
}

DataPanel::DataPanel(HBYTEARRAY hArray, HLOGSRC hLogSrc, QWidget *parent)
    : QWidget(parent, Qt::Tool), m_model(new DataPanelModel(hLogSrc, this)), m_table(new QTableView),
      m_byteOrder(new QComboBox), m_decodeOnlySelected(new QCheckBox(tr("Decode only selected data")))
{
    setObjectName(QStringLiteral("DataPanel"));
    addClosePanelAction(this);
    setWindowTitle(tr("Data Panel"));
    setAccessibleName(windowTitle());
    m_model->setByteArray(hArray);

    m_table->setObjectName(QStringLiteral("dataPanelTable"));
    m_table->setAccessibleName(tr("Decoded values"));
    // Tab goes on to the panel's other controls; the arrow keys walk the cells.
    m_table->setTabKeyNavigation(false);
    m_table->setModel(m_model);
    // setItemDelegate() does not take ownership, so the table is made the parent. The destructor
    // relies on this delegate being the one in use.
    m_table->setItemDelegate(new BinaryRowDelegate(m_table));
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With AnyKeyPressed, typing on a selected row opens the editor at once.
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
    m_table->setWordWrap(false);

    m_byteOrder->setObjectName(QStringLiteral("dataPanelByteOrder"));
    m_byteOrder->setAccessibleName(tr("Byte order"));
    m_byteOrder->setAccessibleDescription(tr("The byte order of every row"));
    // The order is kept as item data, so the setting stores the value itself and the entries could
    // be rearranged without changing its meaning.
    m_byteOrder->addItem(tr("Big Endian"), ENDIAN_TYPE_BIG);
    m_byteOrder->addItem(tr("Little Endian"), ENDIAN_TYPE_LITTLE);
    m_decodeOnlySelected->setObjectName(QStringLiteral("dataPanelDecodeOnlySelected"));
    m_decodeOnlySelected->setAccessibleName(m_decodeOnlySelected->text());

    auto *controls = new QHBoxLayout;
    controls->addWidget(m_byteOrder);
    controls->addWidget(m_decodeOnlySelected);
    controls->addStretch(1);
    m_help = UrlOpener::makeHelpButton(this, QStringLiteral("dataPanelHelp"), QStringLiteral("VantorixIt_DataPanel"));
    controls->addWidget(m_help);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(m_table, 1);

    // The settings decide; the controls write them, and a change from
    // elsewhere (another document's panel) reaches every panel.
    readSettings();
    Settings &settings = Settings::shared();
    settings.onChange(QString::fromLatin1(kSettingEndianness), this, [this] { readSettings(); });
    settings.onChange(QString::fromLatin1(kSettingDecodeOnlySelected), this, [this] { readSettings(); });
    // `activated` comes from the user's choice alone and not from setCurrentIndex(), so
    // readSettings() can set the box without writing the setting again.
    connect(m_byteOrder, &QComboBox::activated, this, [this](int i) {
        Settings::shared().setValue(QString::fromLatin1(kSettingEndianness), m_byteOrder->itemData(i).toInt());
    });
    // `toggled` also fires for setChecked(), which is why readSettings() blocks the box's signals.
    connect(m_decodeOnlySelected, &QCheckBox::toggled, this, [](bool on) {
        Settings::shared().setValue(QString::fromLatin1(kSettingDecodeOnlySelected), on);
    });
    // Needs the model in place, as the width comes from the row names; the value column takes the
    // rest.
    m_table->resizeColumnToContents(DataPanelModel::Name);
    resize(520, 460);
}

// Runs for a change of either setting and reads both. The model's setters return when their value
// is the same, so one changed setting refreshes the table once.
void DataPanel::readSettings()
{
    Settings &settings = Settings::shared();
    const int order = settings.intInRange(QString::fromLatin1(kSettingEndianness), ENDIAN_TYPE_BIG, ENDIAN_TYPE_LITTLE,
                                          ENDIAN_TYPE_BIG);
    const bool only = settings.boolValue(QString::fromLatin1(kSettingDecodeOnlySelected), false);
    m_model->setEndianType(order);
    m_model->setDecodeOnlySelectedData(only);
    // Finds the entry by its stored value, not by its position.
    m_byteOrder->setCurrentIndex(m_byteOrder->findData(order));
    // Without the blocker, showing the setting would write it back and could call this method
    // again. The block ends with the function, so later clicks get through.
    const QSignalBlocker quiet(m_decodeOnlySelected);
    m_decodeOnlySelected->setChecked(only);
}

void DataPanel::showWindow()
{
    // show() does nothing for a window that is already visible; the two calls after it bring that
    // one to the front and give it the focus.
    show();
    raise();
    activateWindow();
}

} // namespace vx::panels
