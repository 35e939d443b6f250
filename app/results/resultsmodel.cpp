/*
 * Presents the core's result tree as a Qt item model with position, name and value columns. An
 * index carries the core's result handle, and the structure is asked from the core each time, so
 * no row is stored here. Results change between resultsAboutToChange and resultsChanged, which
 * bracket a model reset and fetch the two root handles anew. Reading goes from data to
 * displayName, displayValue and description. An edit goes from setData through setDisplayValue to
 * the file, with an undo step that restores the shown value along with the bytes.
 */
#include "results/resultsmodel.h"

#include <QCoreApplication>

#include <memory>
#include <utility>

#include "document/referencedocument.h"
#include "elementnumber.h"
#include "mapping/mappingsession.h"
#include "mask.h"
#include "ownership.h"
#include "rc.h"
#include "results.h"
#include "structure.h"
#include "structureelement.h"
#include "text/hextext.h"
#include "text/stringbridge.h"
#include "trace.h"
#include "undo/undomanager.h"
#include "value.h"
#include "wykstring.h"

namespace vx::results {

namespace {

// A null handle becomes an empty string, so callers can pass on a name or description that was not
// found.
QString textOf(HSTRING h)
{
    return h != nullptr ? StringBridge::stringFromHandle(h) : QString();
}

} // namespace

// The document and the session can each announce a change, and their announcements may overlap;
// m_resetDepth joins them into one reset.
ResultsModel::ResultsModel(document::ReferenceDocument &document, mapping::MappingSession &session, QObject *parent)
    : QAbstractItemModel(parent), m_document(&document), m_session(&session)
{
    connect(&document, &document::ReferenceDocument::resultsAboutToChange, this, &ResultsModel::resultsAboutToChange);
    connect(&document, &document::ReferenceDocument::resultsChanged, this, &ResultsModel::resultsChanged);
    connect(&session, &mapping::MappingSession::resultsAboutToChange, this, &ResultsModel::resultsAboutToChange);
    connect(&session, &mapping::MappingSession::resultsChanged, this, &ResultsModel::resultsChanged);
    takeResults();
}

// The handles are stored without taking a share in them, so they have to be dropped whenever the
// results are about to change.
void ResultsModel::takeResults()
{
    m_hResults = m_session ? m_session->hResults() : nullptr;
    m_hRoot = m_session ? m_session->hRootResult() : nullptr;
}

// Begins the reset at the outermost announcement. If both senders announce, the depth goes 0, 1, 2
// and back to 0, with a single begin at the first step and a single end at the last.
void ResultsModel::resultsAboutToChange()
{
    if (m_resetDepth++ == 0) {
        beginResetModel();
        // With the root cleared, rowCount answers 0 and index gives invalid indexes until the new
        // results are taken, so a view asking meanwhile does not reach results that are being
        // replaced.
        m_hResults = nullptr;
        m_hRoot = nullptr;
    }
}

void ResultsModel::resultsChanged()
{
    // An end without a beginning is ignored; counting it would make the depth negative and upset
    // the next pair.
    if (m_resetDepth == 0)
        return;
    if (--m_resetDepth == 0) {
        // The new handles must be in place before endResetModel, because views ask for rows during
        // that call.
        takeResults();
        endResetModel();
    }
}

void ResultsModel::setResultPosFormat(int format)
{
    if (format == m_posFormat)
        return;
    m_posFormat = format;
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, PositionColumn), index(rowCount() - 1, PositionColumn));
    Q_EMIT headerDataChanged(Qt::Horizontal, PositionColumn, PositionColumn);
}

// The core's root result is not shown as a row: it stands for the invalid index, and its children
// are the top rows.
HRESULT ResultsModel::parentResult(const QModelIndex &parent) const
{
    return parent.isValid() ? resultOf(parent) : m_hRoot;
}

QModelIndex ResultsModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount || (parent.isValid() && parent.model() != this))
        return {};
    HRESULT hParent = parentResult(parent);
    // Asked for rows a leaf does not have (a saved path deeper than the new
    // results): answered here, so the core is never handed an index it traces.
    int children = 0;
    if (hParent == nullptr || ResultQueryChildCount(hParent, &children) != RC_SUCCESS || row >= children)
        return {};
    HRESULT hChild = nullptr;
    if (ResultQueryChildByIndex(hParent, row, &hChild) != RC_SUCCESS || hChild == nullptr)
        return {};
    // The result handle travels in the index, so every column of a row refers to the same result.
    // Such an index is meaningless once the results have been replaced.
    return createIndex(row, column, hChild);
}

QModelIndex ResultsModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    // The core knows every node's parent and place: nothing is kept per row.
    HRESULT hParent = nullptr;
    // A result directly under the root is a top row and has to report an invalid parent; returning
    // an index for the root would add a level the views do not know.
    if (ResultQueryParent(resultOf(child), &hParent, nullptr) != RC_SUCCESS || hParent == nullptr ||
        hParent == m_hRoot)
        return {};
    HRESULT hGrandParent = nullptr;
    int row = 0;
    // The second query is for the row number: an index needs the parent's place among its own
    // siblings, which the grandparent query delivers.
    if (ResultQueryParent(hParent, &hGrandParent, &row) != RC_SUCCESS || hGrandParent == nullptr)
        return {};
    return createIndex(row, 0, hParent);
}

int ResultsModel::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention children hang under column 0 alone; the other columns report none.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    HRESULT h = parentResult(parent);
    int n = 0;
    if (h == nullptr || ResultQueryChildCount(h, &n) != RC_SUCCESS)
        return 0;
    return n;
}

int ResultsModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

bool ResultsModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

// Follows row numbers down from the root, so {2, 0} means the first child of the third top row.
// The result is invalid as soon as one step does not exist, and for an empty path.
QModelIndex ResultsModel::indexForPath(const QList<int> &path) const
{
    QModelIndex at;
    for (int row : path) {
        at = index(row, 0, at);
        if (!at.isValid())
            return {};
    }
    return at;
}

// The inverse of indexForPath. A path holds row numbers and no handles, so it can be kept across a
// reset and looked up in the new results.
QList<int> ResultsModel::pathForIndex(const QModelIndex &index) const
{
    QList<int> path;
    for (QModelIndex at = index.siblingAtColumn(0); at.isValid(); at = parent(at))
        path.prepend(at.row());
    return path;
}

// Writes a bit position as byte and remaining bit. Bit 130 is byte 16, bit 2: "0x10:2" in
// hexadecimal, "16:2" in decimal and "20:2" in octal. The bit is left out when it is 0.
QString ResultsModel::positionText(FILEPOS startBits, int format)
{
    const qint64 byte = startBits / 8;
    const int bit = int(startBits % 8);
    QString text;
    switch (format) {
    case Hexadecimal:
        text = QString::asprintf("0x%02llX", static_cast<unsigned long long>(byte));
        break;
    case Decimal:
        text = QString::number(byte);
        break;
    case Octal:
        text = QString::number(byte, 8);
        break;
    default:
        TRACE_INFO("Unknown result position format: '%d'", format);
        return {};
    }
    if (bit != 0)
        text += QStringLiteral(":%1").arg(bit);
    return text;
}

// Builds the name column by kind of result. A failed query is traced and gives an empty name, so
// one bad row does not disturb the others.
QString ResultsModel::displayName(HRESULT hResult)
{
    int type = 0;
    RC rc = ResultQueryType(hResult, &type);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return {};
    }
    HSTRING hName = nullptr;
    switch (type) {
    case RESULT_STRUCTURE_START_TYPE: {
        int iteration = 0;
        if ((rc = ResultQueryName(hResult, &hName)) != RC_SUCCESS ||
            (rc = ResultQueryStructure(hResult, nullptr, &iteration)) != RC_SUCCESS) {
            TRACE_RC(rc);
            return {};
        }
        // The iteration is shown for structures every time, while elements below drop it when they
        // occur once.
        return QStringLiteral("%1 [%2]").arg(textOf(hName)).arg(iteration);
    }
    // The end of a structure is named by the length it covers. 8 bits give "1 padding byte", 24
    // give "3 padding bytes", and 20 give "2:4 padding bytes", that is 2 bytes and 4 bits.
    case RESULT_STRUCTURE_END_TYPE: {
        FILEPOS bits = 0;
        if ((rc = ResultQueryLengthBits(hResult, &bits)) != RC_SUCCESS) {
            TRACE_RC(rc);
            return {};
        }
        if (bits == 8)
            return tr("1 padding byte");
        if (bits % 8 != 0)
            return tr("%1:%2 padding bytes").arg(bits / 8).arg(int(bits % 8));
        return tr("%1 padding bytes").arg(bits / 8);
    }
    case RESULT_STRUCTURE_ELEMENT_TYPE: {
        int iteration = 0;
        BOOL bOnly = FALSE;
        if ((rc = ResultQueryName(hResult, &hName)) != RC_SUCCESS ||
            (rc = ResultQueryIteration(hResult, &iteration, &bOnly)) != RC_SUCCESS) {
            TRACE_RC(rc);
            return {};
        }
        const QString name = hName != nullptr ? textOf(hName) : tr("<no element>");
        // bOnly tells that the element has a single occurrence, where an index would say nothing.
        return bOnly ? name : QStringLiteral("%1 [%2]").arg(name).arg(iteration);
    }
    case RESULT_MASK_TYPE:
        if ((rc = ResultQueryName(hResult, &hName)) != RC_SUCCESS) {
            TRACE_RC(rc);
            return {};
        }
        return textOf(hName);
    default:
        return {};
    }
}

// Builds the value column. Structure rows have no value of their own; elements and masks are put
// into words by the core.
QString ResultsModel::displayValue(HRESULT hResult)
{
    int type = 0;
    RC rc = ResultQueryType(hResult, &type);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return {};
    }
    switch (type) {
    case RESULT_STRUCTURE_START_TYPE:
    case RESULT_STRUCTURE_END_TYPE:
        return QString(QLatin1String(""));
    case RESULT_STRUCTURE_ELEMENT_TYPE: {
        // An empty core string is made for the query to fill; Ref releases it on every way out.
        Ref<HSTRING> text = StringBridge::stringHandle(QString());
        if (!text)
            return {};
        if ((rc = ResultQueryStringRepresentation(hResult, text.get(), FALSE, nullptr)) != RC_SUCCESS) {
            TRACE_RC(rc);
            return {};
        }
        return StringBridge::stringFromHandle(text.get());
    }
    case RESULT_MASK_TYPE: {
        HVALUE hValue = nullptr;
        // A mask without a value is not an error, so it gives an empty text without a trace.
        if ((rc = ResultQueryValue(hResult, &hValue)) != RC_SUCCESS || hValue == nullptr) {
            if (rc != RC_SUCCESS)
                TRACE_RC(rc);
            return {};
        }
        Ref<HSTRING> text = StringBridge::stringHandle(QString());
        if (!text)
            return {};
        if ((rc = ValueQueryStringRepresentation(hValue, text.get(), NUMBER_DISPLAY_HEX)) != RC_SUCCESS) {
            TRACE_RC(rc);
            return {};
        }
        QString result = StringBridge::stringFromHandle(text.get());
        // The name is the matched fixed value's (a mask's Value is that
        // fixed value when one matched); the mask's own name is the row's.
        HSTRING hName = nullptr;
        if (ValueQueryName(hValue, &hName) == RC_SUCCESS && hName != nullptr && !textOf(hName).isEmpty())
            result += QStringLiteral(": %1").arg(textOf(hName));
        return result;
    }
    default:
        return {};
    }
}

// Fetches the description from the grammar object behind the result: structure, element or mask.
// Failures along the way leave hText null, which ends as an empty string, and data then offers no
// tooltip.
QString ResultsModel::description(HRESULT hResult)
{
    int type = 0;
    if (ResultQueryType(hResult, &type) != RC_SUCCESS)
        return {};
    HSTRING hText = nullptr;
    if (type == RESULT_STRUCTURE_START_TYPE || type == RESULT_STRUCTURE_END_TYPE) {
        HSTRUCTURE hStructure = nullptr;
        if (ResultQueryStructure(hResult, &hStructure, nullptr) == RC_SUCCESS && hStructure != nullptr)
            StructureQueryDescription(hStructure, &hText);
    } else if (type == RESULT_STRUCTURE_ELEMENT_TYPE) {
        HSTRUCTUREELEMENT hElement = nullptr;
        if (ResultQueryStructureElement(hResult, &hElement, nullptr, nullptr) == RC_SUCCESS && hElement != nullptr)
            StructureElementQueryDescription(hElement, &hText);
    } else if (type == RESULT_MASK_TYPE) {
        HMASK hMask = nullptr;
        if (ResultQueryMask(hResult, &hMask) == RC_SUCCESS && hMask != nullptr)
            MaskQueryDescription(hMask, &hText);
    }
    return textOf(hText);
}

// The one test of what may be edited: flags, setData and setDisplayValue all rely on it. It takes
// a null handle and accepts binary, custom, string and number elements; masks and structures are
// refused.
bool ResultsModel::valueEditable(HRESULT hResult)
{
    int type = 0;
    if (hResult == nullptr || ResultQueryType(hResult, &type) != RC_SUCCESS || type != RESULT_STRUCTURE_ELEMENT_TYPE)
        return false;
    HSTRUCTUREELEMENT hElement = nullptr;
    ELEMENT_TYPE kind = ELEMENT_NONE;
    if (ResultQueryStructureElement(hResult, &hElement, nullptr, nullptr) != RC_SUCCESS || hElement == nullptr ||
        StructureElementQueryType(hElement, &kind) != RC_SUCCESS)
        return false;
    return kind == ELEMENT_BINARY || kind == ELEMENT_CUSTOM || kind == ELEMENT_STRING || kind == ELEMENT_NUMBER;
}

// Parses the text into a new core value by the element's type and writes it to the file. It does
// not group or name an undo step; setData does that around it.
bool ResultsModel::setDisplayValue(HRESULT hResult, const QString &text)
{
    // Other kinds would hand the core a value that was never set.
    if (!valueEditable(hResult))
        return false;
    HSTRUCTUREELEMENT hElement = nullptr;
    HVALUE hCurrent = nullptr;
    ELEMENT_TYPE kind = ELEMENT_NONE;
    Ref<HVALUE> value;
    RC rc = ValueCreate(value.out());
    // From here each query runs only if the one before succeeded, so a single check afterwards
    // covers the chain.
    if (rc == RC_SUCCESS)
        rc = ResultQueryStructureElement(hResult, &hElement, &hCurrent, nullptr);
    if (rc == RC_SUCCESS)
        rc = StructureElementQueryType(hElement, &kind);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    switch (kind) {
    case ELEMENT_BINARY: {
        const QByteArray bytes = HexText::dataFromHex(text);
        // The core takes the length in bits: three bytes of hex text are passed as 24.
        rc = ValueSetData(value.get(), reinterpret_cast<const BYTE *>(bytes.constData()), UINT64(bytes.size()) * 8, 0);
        break;
    }
    case ELEMENT_CUSTOM:
    case ELEMENT_STRING: {
        Ref<HSTRING> s = StringBridge::stringHandle(text);
        // A string handle that could not be made is reported as out of memory, so it takes the
        // same error path as a refused value.
        rc = s ? ValueSetString(value.get(), s.get()) : RC(RC_OUT_OF_MEMORY);
        break;
    }
    case ELEMENT_NUMBER: {
        NUMBER_TYPE numberType = NUMBER_TYPE_NONE;
        SIGNED_TYPE signedType = SIGNED_TYPE_NONE;
        NUMBER_DISPLAY_TYPE display = NUMBER_DISPLAY_TYPE(0);
        int validBits = 0;
        rc = StructureElementNumberQueryType(hElement, &numberType);
        if (rc == RC_SUCCESS)
            rc = StructureElementNumberQuerySigned(hElement, &signedType);
        if (rc == RC_SUCCESS)
            rc = StructureElementNumberQueryDisplay(hElement, &display);
        // The new number takes over the count of valid bits from the current one before the text
        // is parsed. If there is no current value or no count, this is skipped without counting as
        // an error.
        if (rc == RC_SUCCESS && hCurrent != nullptr && ValueQueryNumberValidBits(hCurrent, &validBits) == RC_SUCCESS &&
            validBits > 0)
            rc = ValueSetNumberValidBits(value.get(), unsigned(validBits));
        Ref<HSTRING> s = StringBridge::stringHandle(text);
        if (rc == RC_SUCCESS)
            rc = s ? ValueSetNumberFromString(value.get(), s.get(), numberType == NUMBER_FLOAT ? TRUE : FALSE,
                                              signedType, display)
                   : RC(RC_OUT_OF_MEMORY);
        break;
    }
    default:
        return false;
    }
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    // Up to here nothing but the local value has been touched; earlier failures therefore leave
    // file and result as they were.
    if ((rc = ResultUpdateFile(hResult, value.get())) != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    return true;
}

QVariant ResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    HRESULT h = resultOf(index);
    switch (role) {
    case Qt::DisplayRole:
    // The editor starts from the displayed text, which lets setData recognise an unchanged value
    // by comparing strings.
    case Qt::EditRole:
        switch (index.column()) {
        case PositionColumn: {
            FILEPOS start = 0;
            if (ResultQueryStartBits(h, &start) != RC_SUCCESS)
                return {};
            return positionText(start, m_posFormat);
        }
        case NameColumn:
            return displayName(h);
        case ValueColumn:
            return displayValue(h);
        default:
            return {};
        }
    case Qt::AccessibleTextRole:
        // The value column reads out its value; the position and name columns both read out the
        // name.
        return index.column() == ValueColumn ? displayValue(h) : displayName(h);
    case Qt::ToolTipRole: {
        const QString text = description(h);
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    case ResultRole:
        // Hands out the bare core handle; receivers must not keep it beyond a model reset.
        return QVariant::fromValue(static_cast<void *>(h));
    default:
        return {};
    }
}

// Writes an edited value and makes it undoable. The order matters: copy the old value, open the
// undo group, write, register the swap, name the step, close the group.
bool ResultsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.column() != ValueColumn || !m_document)
        return false;
    HRESULT h = resultOf(index);
    if (!valueEditable(h))
        return false;
    const QString before = displayValue(h);
    // Confirming an editor without a change must not write to the file or leave an undo step.
    if (value.toString() == before)
        return false;
    // The core stores the new value in the result as it writes the bytes;
    // undoing the edit must bring the shown value back with the bytes, so
    // the step also swaps the result's Value.  It holds the Results (and so
    // the result) alive for as long as the step exists.
    struct Swap {
        Ref<HRESULTS> results;
        HRESULT hResult = nullptr;
        Ref<HVALUE> value;
    };
    auto swap = std::make_shared<Swap>();
    HSTRUCTUREELEMENT hElement = nullptr;
    HVALUE hCurrent = nullptr;
    if (ResultQueryStructureElement(h, &hElement, &hCurrent, nullptr) == RC_SUCCESS && hCurrent != nullptr)
        ValueCreateCopy(swap->value.out(), hCurrent);
    swap->results.Share(m_hResults);
    swap->hResult = h;
    UndoManager *undo = m_document->undoManager();
    // The undo step may outlive the model; the guarded pointer then becomes null and the step
    // skips the notification.
    QPointer<ResultsModel> self(this);
    // Swapping in place: each run of the step puts the other Value back and
    // registers itself again for the opposite direction.
    struct Swapper {
        static void run(const std::shared_ptr<Swap> &s, const QPointer<ResultsModel> &model, UndoManager *um)
        {
            HVALUE hNow = nullptr;
            HSTRUCTUREELEMENT hEl = nullptr;
            if (ResultQueryStructureElement(s->hResult, &hEl, &hNow, nullptr) == RC_SUCCESS && hNow != nullptr) {
                // The present value is copied before the other is set, and kept only if the
                // setting worked. After an edit from 5 to 7 the step holds 5; undo puts 5 back and
                // holds 7, redo does the reverse.
                Ref<HVALUE> copy;
                if (ValueCreateCopy(copy.out(), hNow) == RC_SUCCESS && s->value &&
                    ResultSetValue(s->hResult, s->value.get()) == RC_SUCCESS)
                    s->value = std::move(copy);
            }
            // Registered while the undo manager is undoing, this becomes the redo step, and the
            // other way round.
            um->registerUndo([s, model, um] { run(s, model, um); });
            // The view is told only if the model still shows the same Results; after a new mapping
            // run the swapped result is no longer part of it.
            if (model && model->m_hResults == s->results.get() && model->rowCount() > 0)
                Q_EMIT model->dataChanged(model->index(0, 0), model->index(model->rowCount() - 1, ColumnCount - 1));
        }
    };
    // The group joins the write and the value swap, so one undo brings both back.
    undo->beginUndoGrouping();
    const bool written = setDisplayValue(h, value.toString());
    // Needs a successful write, an old value and a held share of the Results; without that share
    // the stored handle could dangle.
    if (written && swap->value && swap->results)
        undo->registerUndo([swap, self, undo] { Swapper::run(swap, self, undo); });
    if (written) {
        // Every value edit carries one name, whatever the value's type (the
        // core's bracket of a number write says "number change").
        FILEPOS start = 0;
        ResultQueryStart(h, &start);
        undo->setActionName(QCoreApplication::translate("VantorixIt", "string change at position %1")
                                .arg(static_cast<qlonglong>(start)));
    }
    undo->endUndoGrouping(); // without a byte edit the group is empty and dropped
    // The whole row is announced, not just the edited cell.
    if (written)
        Q_EMIT dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(ColumnCount - 1));
    return written;
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == ValueColumn && valueEditable(resultOf(index)))
        f |= Qt::ItemIsEditable;
    // Spares views the question for children on leaves. Cells outside column 0 get the flag as
    // well, since rowCount is 0 for them.
    if (!hasChildren(index))
        f |= Qt::ItemNeverHasChildren;
    return f;
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Other roles and the vertical header get no data, so there are no row captions from here.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case PositionColumn:
        return tr("Position");
    case NameColumn:
        return tr("Name");
    case ValueColumn:
        return tr("Value");
    default:
        return {};
    }
}

} // namespace vx::results
