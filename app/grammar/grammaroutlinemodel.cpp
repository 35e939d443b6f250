/*
 * Serves a grammar's structures and elements to Qt views as a one-column tree and turns renames,
 * inserts, removals and drops into core calls. An index carries only a row and a node pointer;
 * rows, parents and texts are worked out from the nodes and the core on demand. Changes arrive on
 * two paths, the grammar's change callback and the didChange signal of structures that were given
 * an index, and both end in a reset or a repaint. Edits that alter rows raise m_ownEdits first, so
 * those two paths stay silent while the edit makes its own begin and end row calls. A drag leaves
 * its nodes in the model, and the drop reads them from there.
 */
#include "grammaroutlinemodel.h"

#include <QFont>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

#include "grammararray.h"
#include "platform/prompts.h"
#include "structureelementnode.h"
#include "structurenode.h"
#include "text/stringbridge.h"
#include "grammar.h"
#include "ownership.h"
#include "rc.h"
#include "structure.h"
#include "structureelement.h"
#include "trace.h"

namespace vx::grammar {

// Both types are set on each drag, but a drop tests only for this one; whether elements are among
// the dragged rows is kept in m_dragHasElements instead.
const QString GrammarOutlineModel::kStructureMimeType = QStringLiteral("application/x-vantorixit-structuredatatype");
const QString GrammarOutlineModel::kStructureElementMimeType =
    QStringLiteral("application/x-vantorixit-structureelementdatatype");

// Marks the model's own changes: the core's notices they cause do not reset
// the model, which makes its own row calls.
class GrammarOutlineModel::OwnEdit {
public:
    // A counter rather than a flag, because edits nest: copying in a drop raises it to 1 in
    // dropMimeData and to 2 in insertRowBy, and notices stay ignored until the outer guard goes.
    explicit OwnEdit(GrammarOutlineModel *model) : m_model(model) { ++m_model->m_ownEdits; }
    ~OwnEdit() { --m_model->m_ownEdits; }
    // A copied guard would count down twice for one count up.
    OwnEdit(const OwnEdit &) = delete;
    OwnEdit &operator=(const OwnEdit &) = delete;

private:
    GrammarOutlineModel *m_model;
};

namespace {

// Gives nullptr for a null handle, a failed query and a structure without an encloser alike, so
// loops that climb with it simply end there.
HSTRUCTURE enclosingOf(HSTRUCTURE hStructure)
{
    HSTRUCTURE hEnclosing = nullptr;
    if (hStructure == nullptr || StructureQueryEnclosing(hStructure, &hEnclosing) != RC_SUCCESS)
        return nullptr;
    return hEnclosing;
}

// A failed query counts as "not the root".
bool isRoot(HSTRUCTURE hStructure)
{
    BOOL root = FALSE;
    return hStructure != nullptr && StructureQueryIsRoot(hStructure, &root) == RC_SUCCESS && root != FALSE;
}

// The structure whose element list holds the node's element: the enclosing
// structure of an element, the structure (or the grammar's root) that embeds
// a structure.
HSTRUCTURE holderOf(GrammarNode *node)
{
    if (auto *structure = qobject_cast<StructureNode *>(node))
        return enclosingOf(structure->structureHandle());
    if (auto *element = qobject_cast<StructureElementNode *>(node)) {
        HSTRUCTURE hStructure = nullptr;
        if (element->elementHandle() != nullptr &&
            StructureElementQueryEnclosingStructure(element->elementHandle(), &hStructure) == RC_SUCCESS)
            return hStructure;
    }
    return nullptr;
}

// The structure-type element that holds the structure in its enclosing
// structure (or the grammar's root).
HSTRUCTUREELEMENT referencingElementOf(const StructureNode *node)
{
    HSTRUCTUREELEMENT hElement = nullptr;
    if (node->structureHandle() == nullptr ||
        StructureQueryReferencingElement(node->structureHandle(), &hElement) != RC_SUCCESS)
        return nullptr;
    return hElement;
}

// The element that stands for the node in its holder's list.
HSTRUCTUREELEMENT listedElementOf(GrammarNode *node)
{
    if (auto *structure = qobject_cast<StructureNode *>(node))
        return referencingElementOf(structure);
    if (auto *element = qobject_cast<StructureElementNode *>(node))
        return element->elementHandle();
    return nullptr;
}

// Names are shown on one line: control characters become their visible
// symbols (the name itself keeps them).
QString shownName(QString name)
{
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20)
            c = QChar(char16_t(0x2400 + u));
        else if (u == 0x7f)
            c = QChar(char16_t(0x2421));
    }
    return name;
}

// The outline's icons are drawn here: a rounded tile in the kind's colour
// with the kind's letter.
QIcon drawnIcon(const QString &name)
{
    struct Look {
        const char *file;
        QColor color;
        QChar letter;
    };
    static const Look looks[] = {
        {"Structure.png", QColor(0x3b, 0x6e, 0xc4), QLatin1Char('S')},
        {"Binary.png", QColor(0x7a, 0x7a, 0x7a), QLatin1Char('B')},
        {"Number.png", QColor(0x2e, 0x8b, 0x57), QLatin1Char('N')},
        {"String.png", QColor(0xb8, 0x6b, 0x12), QLatin1Char('T')},
        {"Offset.png", QColor(0x8e, 0x44, 0xad), QLatin1Char('O')},
        {"StructRef.png", QColor(0x2c, 0x8a, 0xa8), QLatin1Char('R')},
        {"Custom.png", QColor(0xa0, 0x3a, 0x3a), QLatin1Char('C')},
        {"Script.png", QColor(0xa0, 0x3a, 0x3a), QLatin1Char('P')},
        {"GrammarRef.png", QColor(0x2c, 0x8a, 0xa8), QLatin1Char('G')},
        {"BitField.png", QColor(0x55, 0x55, 0x99), QLatin1Char('F')},
    };
    // The look of a name that matches none of the table's entries: a grey tile with an E.
    QColor color(0x60, 0x60, 0x60);
    QChar letter = QLatin1Char('E');
    for (const Look &look : looks) {
        // Compared by ending, so a name with a path in front still finds its entry.
        if (name.endsWith(QLatin1String(look.file))) {
            color = look.color;
            letter = look.letter;
        }
    }
    QIcon icon;
    // Drawn once for each size instead of scaled, so the letter stays sharp; its height is 11
    // pixels on the 16 pixel tile and 22 on the 32 pixel one.
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 5.0, size / 5.0);
        QFont font;
        font.setPixelSize(size * 11 / 16);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(letter));
        // The painter has to let go of the pixmap before the icon takes it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

GrammarOutlineModel::GrammarOutlineModel(GrammarArray *array, QObject *parent) : QAbstractItemModel(parent), m_array(array)
{
    listenTo(m_array->hGrammar());
    // Another grammar (a revert reads a new one): the old one's listener goes
    // before the array lets the grammar go.
    connect(m_array, &GrammarArray::countWillChange, this, [this] { listenTo(nullptr); });
    // Registers with the new grammar before the reset, so a change made while the views read it
    // again is not missed.
    connect(m_array, &GrammarArray::countDidChange, this, [this] {
        listenTo(m_array->hGrammar());
        resetFromCore();
    });
}

GrammarOutlineModel::~GrammarOutlineModel()
{
    // The callback was registered with this object as its user data, so it must be gone before the
    // object is.
    listenTo(nullptr);
}

// May be nullptr when the array has no grammar; the methods that edit or search check for it.
HGRAMMAR GrammarOutlineModel::hGrammar() const
{
    return m_array->hGrammar();
}

// Moves the change callback from the grammar listened to so far to another one; nullptr just stops
// listening. The same grammar again is a no-op, which keeps the callback from being registered
// twice.
void GrammarOutlineModel::listenTo(HGRAMMAR hGrammar)
{
    if (m_listening == hGrammar)
        return;
    if (m_listening != nullptr) {
        RC rc = GrammarRemoveChangedCallback(m_listening, &GrammarOutlineModel::grammarChanged, this);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    m_listening = hGrammar;
    if (m_listening != nullptr) {
        RC rc = GrammarAddChangedCallback(m_listening, &GrammarOutlineModel::grammarChanged, this);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            // Forgotten after a failed registration, so that nothing is removed later that was
            // never added and the next call with this grammar tries again.
            m_listening = nullptr;
        }
    }
}

// The static entry point the core calls; pUserData is the model that listenTo() passed. It reports
// success whatever happens, so the model never makes a change fail.
RC GrammarOutlineModel::grammarChanged(HGRAMMAR, GRAMMAR_CHANGE_DATA *pData, void *pUserData)
{
    if (pData != nullptr && pUserData != nullptr)
        static_cast<GrammarOutlineModel *>(pUserData)->onGrammarChanged(*pData);
    return RC_SUCCESS;
}

void GrammarOutlineModel::onGrammarChanged(const GRAMMAR_CHANGE_DATA &change)
{
    // Before the change the core still holds the old rows, so only the did notice is of use.
    // Notices of the model's own edits are dropped because their row calls have already told the
    // views.
    if (change.will != FALSE || m_ownEdits > 0)
        return;
    switch (change.event) {
    case GRAMMAR_CHANGE_STRUCTURES:
    case GRAMMAR_CHANGE_ELEMENT_INSERTED:
        resetFromCore();
        break;
    case GRAMMAR_CHANGE_START_STRUCTURE:
    case GRAMMAR_CHANGE_STRUCTURE_LABEL:
    case GRAMMAR_CHANGE_STRUCTURE_DEFINITION:
    case GRAMMAR_CHANGE_COLORS:
        // Names, kinds and the bold start structure are read when painted.
        // The notice does not say which element changed, and it may be one
        // at any depth (a name typed in the inspector): every row is read
        // and painted again.  The rows themselves stay where they are.
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
        Q_EMIT layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
        break;
    default:
        break;
    }
}

// Called whenever a structure gets an index, so a structure is watched from the time a view first
// reaches it. The unique connection makes the repeated calls harmless; it works only with a member
// function as the slot, not with a lambda.
void GrammarOutlineModel::watchStructure(StructureNode *node) const
{
    // The element list of a structure changes (code 33) also while the
    // grammar's listeners are suspended.
    connect(node, &GrammarNode::didChange, this, &GrammarOutlineModel::structureDidChange, Qt::UniqueConnection);
}

// IsLeaf is the property that stands for a changed element list here; a change of any other
// property leaves the rows alone.
void GrammarOutlineModel::structureDidChange(Prop prop)
{
    if (m_ownEdits == 0 && prop == Prop::IsLeaf)
        resetFromCore();
}

void GrammarOutlineModel::resetFromCore()
{
    beginResetModel();
    // The hints are keyed by bare handles, and after a change from elsewhere these may belong to
    // structures that no longer exist.
    m_rowHint.clear();
    endResetModel();
}

GrammarNode *GrammarOutlineModel::nodeAt(const QModelIndex &index) const
{
    // The internal pointer of another model's index would not be a GrammarNode, so such an index
    // is turned away before the cast.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<GrammarNode *>(index.internalPointer());
}

// Top-level rows come from the array, deeper ones from the parent node's children. The row is
// checked against the current count, so a stale request gives an invalid index instead of reading
// past the end.
QModelIndex GrammarOutlineModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column != 0)
        return QModelIndex();
    GrammarNode *child = nullptr;
    if (!parent.isValid()) {
        if (row >= m_array->count())
            return QModelIndex();
        child = m_array->objectAtIndex(row);
    } else {
        GrammarNode *node = nodeAt(parent);
        if (node == nullptr || row >= node->countOfChildren())
            return QModelIndex();
        child = node->objectInChildrenAtIndex(row);
    }
    if (child == nullptr)
        return QModelIndex();
    if (auto *structure = qobject_cast<StructureNode *>(child)) {
        // Remembered because the view will soon ask for the parent of this structure's children,
        // and parent() then needs this very row.
        m_rowHint.insert(structure->structureHandle(), row);
        watchStructure(structure);
    }
    return createIndex(row, 0, child);
}

// Finds a structure's row in its holder, or -1 when it is in none. The remembered row is used only
// if the core still has the structure's element there. If the hint says 4 and a row was inserted
// above, the element at 4 is another one; the search then finds 5 and stores it.
int GrammarOutlineModel::rowOfStructure(StructureNode *node) const
{
    HSTRUCTURE hStructure = node->structureHandle();
    HSTRUCTURE hHolder = enclosingOf(hStructure);
    HSTRUCTUREELEMENT hElement = referencingElementOf(node);
    if (hHolder == nullptr || hElement == nullptr)
        return -1;
    const auto hint = m_rowHint.constFind(hStructure);
    if (hint != m_rowHint.constEnd()) {
        HSTRUCTUREELEMENT hAt = nullptr;
        if (StructureQueryElementByIndex(hHolder, *hint, &hAt) == RC_SUCCESS && hAt == hElement)
            return *hint;
    }
    int row = -1;
    BOOL found = FALSE;
    if (StructureQueryIndexForElement(hHolder, hElement, &row, &found) != RC_SUCCESS || !found)
        return -1;
    m_rowHint.insert(hStructure, row);
    return row;
}

// Goes from the node to its holder and asks for the holder's wrapper and row. The result must
// equal the index that index() made for the same structure, with the same row and the same node
// pointer, or views would lose track of the tree.
QModelIndex GrammarOutlineModel::parent(const QModelIndex &child) const
{
    GrammarNode *node = nodeAt(child);
    if (node == nullptr)
        return QModelIndex();
    HSTRUCTURE hHolder = holderOf(node);
    // The holder is the root, so this is a top-level row, whose parent is the invalid index.
    if (hHolder == nullptr || isRoot(hHolder))
        return QModelIndex();
    StructureNode *parentNode = StructureNode::forHandle(hHolder);
    if (parentNode == nullptr)
        return QModelIndex();
    const int row = rowOfStructure(parentNode);
    if (row < 0)
        return QModelIndex();
    watchStructure(parentNode);
    return createIndex(row, 0, parentNode);
}

// Finds the row of a node, or an invalid index if the node is detached or belongs to another
// grammar. Drops use it to check nodes again that were remembered earlier.
QModelIndex GrammarOutlineModel::indexOf(GrammarNode *node) const
{
    if (node == nullptr)
        return QModelIndex();
    // Only a node of this grammar has a row here.
    HSTRUCTURE hRoot = nullptr;
    if (m_array->hGrammar() == nullptr || GrammarQueryRootNode(m_array->hGrammar(), &hRoot) != RC_SUCCESS)
        return QModelIndex();
    // Climbs holder by holder until a root or nothing is reached. For a top-level structure the
    // first holder is already the root and the loop does not run. Another grammar's root also ends
    // the loop, but then fails the comparison.
    HSTRUCTURE hTop = holderOf(node);
    while (hTop != nullptr && hTop != hRoot && !isRoot(hTop))
        hTop = enclosingOf(hTop);
    if (hTop != hRoot)
        return QModelIndex();
    // Structures go through the row hint; elements have none and are searched for in the holder's
    // list each time.
    if (auto *structure = qobject_cast<StructureNode *>(node)) {
        const int row = rowOfStructure(structure);
        return row < 0 ? QModelIndex() : createIndex(row, 0, node);
    }
    HSTRUCTURE hHolder = holderOf(node);
    HSTRUCTUREELEMENT hElement = listedElementOf(node);
    int row = -1;
    BOOL found = FALSE;
    if (hHolder == nullptr || StructureQueryIndexForElement(hHolder, hElement, &row, &found) != RC_SUCCESS || !found)
        return QModelIndex();
    return createIndex(row, 0, node);
}

// A path holds plain row numbers and so outlives a reset, which indexes do not. The third child of
// the second child of the first structure is {0, 1, 2}.
QList<int> GrammarOutlineModel::pathOf(const QModelIndex &index) const
{
    QList<int> path;
    for (QModelIndex i = index; i.isValid(); i = parent(i))
        path.prepend(i.row());
    return path;
}

// Walks down again and gives up at the first row that no longer exists. An empty path gives the
// invalid index, the same answer as a failure.
QModelIndex GrammarOutlineModel::indexAt(const QList<int> &path) const
{
    QModelIndex at;
    for (int row : path) {
        at = index(row, 0, at);
        if (!at.isValid())
            return QModelIndex();
    }
    return at;
}

int GrammarOutlineModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_array->count();
    GrammarNode *node = nodeAt(parent);
    return node == nullptr ? 0 : node->countOfChildren();
}

int GrammarOutlineModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool GrammarOutlineModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

QIcon GrammarOutlineModel::iconFor(const QString &name) const
{
    auto it = m_icons.constFind(name);
    if (it != m_icons.constEnd())
        return *it;
    QIcon icon(QStringLiteral(":/icons/") + name);
    // An icon made from a missing file is not null, but it offers no sizes; that is the sign to
    // draw one. Either result is kept by name, so this happens once for each name.
    if (icon.availableSizes().isEmpty())
        icon = drawnIcon(name);
    m_icons.insert(name, icon);
    return icon;
}

QVariant GrammarOutlineModel::data(const QModelIndex &index, int role) const
{
    GrammarNode *node = nodeAt(index);
    if (node == nullptr)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return shownName(node->name());
    case Qt::EditRole:
        // The editor gets the name as it is, without the visible symbols; otherwise an edit would
        // write the symbols into the name.
        return node->name();
    case Qt::DecorationRole:
        return iconFor(node->icon());
    case Qt::FontRole:
        if (node->displayBold()) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return QVariant();
    default:
        return QVariant();
    }
}

bool GrammarOutlineModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    GrammarNode *node = nodeAt(index);
    if (node == nullptr || role != Qt::EditRole)
        return false;
    const QString name = value.toString();
    // An unchanged name counts as accepted, but the grammar is not reported as edited.
    if (name == node->name())
        return true;
    if (name.isEmpty()) {
        Prompts::current().beep();
        return false;
    }
    node->setName(name);
    // setName() returns nothing, so the name is read back to learn whether it was taken.
    if (node->name() != name)
        return false;
    Q_EMIT dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    Q_EMIT grammarEdited();
    return true;
}

Qt::ItemFlags GrammarOutlineModel::flags(const QModelIndex &index) const
{
    // The invalid index is the space outside the rows; allowing drops there lets structures be
    // dropped at the top level.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
    // Only structures can take a drop on themselves.
    if (qobject_cast<StructureNode *>(nodeAt(index)) != nullptr)
        flags |= Qt::ItemIsDropEnabled;
    return flags;
}

// The begin call must come before the core changes and the end call after it. The new count is
// read from the core in between: with 3 rows before, anything but 4 means the views were told of a
// row that is not there, and the reset puts them right.
bool GrammarOutlineModel::insertRowBy(const QModelIndex &parent, int row, const std::function<void()> &change)
{
    OwnEdit edit(this);
    const QPersistentModelIndex held(parent);
    const int before = rowCount(parent);
    beginInsertRows(parent, row, row);
    change();
    const bool ok = rowCount(held) == before + 1;
    endInsertRows();
    if (!ok) {
        resetFromCore();
        return false;
    }
    Q_EMIT grammarEdited();
    return true;
}

// Announces the removal while the node still has its row, then has the node take itself out. The
// node may be gone afterwards, so from there on only the parent is used, to count the rows that
// are left.
bool GrammarOutlineModel::removeRowOf(const QModelIndex &index)
{
    GrammarNode *node = nodeAt(index);
    if (node == nullptr)
        return false;
    OwnEdit edit(this);
    const QPersistentModelIndex parent(index.parent());
    const int row = index.row();
    const int before = rowCount(parent);
    beginRemoveRows(parent, row, row);
    node->removeObjectFromEnclosing();
    const bool ok = rowCount(parent) == before - 1;
    endRemoveRows();
    if (!ok) {
        resetFromCore();
        return false;
    }
    Q_EMIT grammarEdited();
    return true;
}

// The guard lives until after enableUpdates(true), so the one notice sent at the end does not
// reset a model whose rows are already right.
void GrammarOutlineModel::editInOneNotice(const std::function<void()> &edits)
{
    OwnEdit edit(this);
    m_array->disableUpdates();
    edits();
    m_array->enableUpdates(true);
}

// Creates the structure, names it while it stands alone and only then adds it, so the views never
// see it without a name. Each early return gives up the new structure through its Ref.
QModelIndex GrammarOutlineModel::addEmptyStructure()
{
    HGRAMMAR hGrammar = m_array->hGrammar();
    if (hGrammar == nullptr)
        return QModelIndex();
    Ref<HSTRUCTURE> hStructure;
    RC rc = StructureCreate(hStructure.out(), hGrammar);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QModelIndex();
    }
    const QByteArray base = tr("new structure").toLatin1();
    Ref<HSTRING> hName;
    rc = GrammarQueryNewStructureName(hGrammar, base.constData(), hName.out());
    if (rc == RC_SUCCESS) {
        // Not yet one of the grammar's structures, so no expression can name
        // it: its listeners need not map again for its name.
        m_array->disableUpdates();
        rc = StructureSetName(hStructure.get(), hName.get());
        m_array->enableUpdates(false);
    }
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QModelIndex();
    }
    // The row behind the last one: with 3 structures the new one gets row 3.
    const int row = rowCount();
    const bool ok = insertRowBy(QModelIndex(), row, [&] {
        // The grammar's listeners hear nothing of the new, empty structure:
        // it changes no mapping.
        m_array->disableUpdates();
        // A failure is only traced here; insertRowBy() notices it because the row count has not
        // grown.
        RC added = GrammarAddNode(hGrammar, hStructure.get());
        if (added != RC_SUCCESS)
            TRACE_RC(added);
        m_array->enableUpdates(false);
    });
    return ok ? index(row, 0) : QModelIndex();
}

// ---- Drag and drop ------------------------------------------------------------

Qt::DropActions GrammarOutlineModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions GrammarOutlineModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

QStringList GrammarOutlineModel::mimeTypes() const
{
    return {kStructureMimeType, kStructureElementMimeType};
}

// Remembers the dragged nodes for the drop to come and returns an empty parcel that serves as the
// drag's identity. The caller owns the returned object; the model only keeps a weak pointer, which
// turns null when the drag is over and its data deleted.
QMimeData *GrammarOutlineModel::mimeData(const QModelIndexList &indexes) const
{
    // The dragged rows in outline order, each once.
    QList<QPair<QList<int>, GrammarNode *>> rows;
    for (const QModelIndex &index : indexes) {
        GrammarNode *node = nodeAt(index);
        if (node == nullptr || index.column() != 0)
            continue;
        const bool seen = std::any_of(rows.cbegin(), rows.cend(), [node](const auto &r) { return r.second == node; });
        if (!seen)
            rows.append({pathOf(index), node});
    }
    // Paths compare number by number, which is outline order: {0} comes before {0, 2}, and that
    // before {1}.
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    m_dragNodes.clear();
    m_dragHasElements = false;
    for (const auto &r : rows) {
        m_dragNodes.append(r.second);
        if (qobject_cast<StructureElementNode *>(r.second) != nullptr)
            m_dragHasElements = true;
    }
    // The types are declared without data: the nodes stay here, and only a
    // drop of this very drag is taken.
    auto *data = new QMimeData;
    data->setData(kStructureMimeType, QByteArray());
    data->setData(kStructureElementMimeType, QByteArray());
    m_dragData = data;
    return data;
}

// Tells whether the target is the dragged node or lies somewhere below it. The walk up starts at
// the target itself, so a structure dropped on itself is caught too.
bool GrammarOutlineModel::dragContains(GrammarNode *dragged, const QModelIndex &target) const
{
    auto *draggedStructure = qobject_cast<StructureNode *>(dragged);
    auto *targetStructure = qobject_cast<StructureNode *>(nodeAt(target));
    if (draggedStructure != nullptr && targetStructure != nullptr && draggedStructure->isAncestorOf(targetStructure))
        return true;
    for (QModelIndex i = target; i.isValid(); i = parent(i)) {
        if (nodeAt(i) == dragged)
            return true;
    }
    return false;
}

Qt::DropAction GrammarOutlineModel::dropOperation(const QMimeData *data, Qt::DropAction action, int row,
                                                  const QModelIndex &parent) const
{
    // Compares the data object itself, not its contents: a drag from another outline has the same
    // types but is refused.
    if (data == nullptr || data != m_dragData.data() || !data->hasFormat(kStructureMimeType) || m_dragNodes.isEmpty())
        return Qt::IgnoreAction;
    // A node may have been deleted or taken out of the grammar since the drag began. One such node
    // refuses the whole drop.
    for (const QPointer<GrammarNode> &node : m_dragNodes) {
        if (node.isNull() || !indexOf(node).isValid())
            return Qt::IgnoreAction;
    }
    // The top level holds structures only, so one element among the dragged rows is enough to
    // refuse; for the others the requested action is not looked at.
    if (!parent.isValid())
        return m_dragHasElements ? Qt::IgnoreAction : Qt::MoveAction;
    // Row -1 means dropped on the parent itself rather than between its children, which only a
    // structure accepts.
    if (row == -1 && qobject_cast<StructureNode *>(nodeAt(parent)) == nullptr)
        return Qt::IgnoreAction;
    for (const QPointer<GrammarNode> &node : m_dragNodes) {
        if (dragContains(node, parent))
            return Qt::IgnoreAction;
    }
    return action == Qt::CopyAction ? Qt::CopyAction : Qt::MoveAction;
}

bool GrammarOutlineModel::canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                                          const QModelIndex &parent) const
{
    return dropOperation(data, action, row, parent) != Qt::IgnoreAction;
}

bool GrammarOutlineModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                                       const QModelIndex &parent)
{
    const Qt::DropAction operation = dropOperation(data, action, row, parent);
    if (operation == Qt::IgnoreAction)
        return false;
    // Moves can shift the destination: when top-level row 0 goes into the structure at row 2, that
    // structure ends at row 1. A persistent index follows it.
    const QPersistentModelIndex destParent(parent);
    int destRow;
    // Dropped on a structure or on the empty space, the nodes go behind the last row.
    if (parent.isValid())
        destRow = row == -1 ? rowCount(parent) : row;
    else
        destRow = row == -1 ? rowCount() : row;
    const QList<QPointer<GrammarNode>> dragged = m_dragNodes;
    m_dropped.clear();
    OwnEdit edit(this);
    m_array->disableUpdates();
    bool ok = true;
    if (operation == Qt::MoveAction) {
        for (const QPointer<GrammarNode> &node : dragged) {
            if (node.isNull() || !moveNode(node, destParent, destRow)) {
                ok = false;
                continue;
            }
            // The next node goes right behind this one, whose row is asked for anew because the
            // move may have shifted it. With A B C D and A and B dropped at 4, A ends at row 3,
            // the next destination is 4, and B then gives C D A B.
            destRow = indexOf(node).row() + 1;
            m_dropped.append(node);
        }
    } else {
        // Copies inserted at one place from the last to the first keep
        // their order.
        for (auto it = dragged.crbegin(); it != dragged.crend(); ++it) {
            if (it->isNull() || !copyNode(*it, destParent, destRow))
                ok = false;
        }
    }
    // The model's guard is still in force, so this notice reaches the other listeners without
    // resetting the rows.
    m_array->enableUpdates(true);
    if (!ok)
        resetFromCore();
    Q_EMIT grammarEdited();
    return true;
}

// Looks the nodes up afresh, so the rows are right even if others have moved since; a node that is
// gone is left out.
QModelIndexList GrammarOutlineModel::lastDropped() const
{
    QModelIndexList rows;
    for (const QPointer<GrammarNode> &node : m_dropped) {
        const QModelIndex at = indexOf(node);
        if (at.isValid())
            rows.append(at);
    }
    return rows;
}

// destRow follows Qt's convention: the row to insert before, counted while the node is still in
// its old place.
bool GrammarOutlineModel::moveNode(GrammarNode *node, const QModelIndex &destParent, int destRow)
{
    const QModelIndex source = indexOf(node);
    if (!source.isValid())
        return false;
    const QModelIndex sourceParent = parent(source);
    const int sourceRow = source.row();
    // Dropping row 2 before row 2 or before row 3 changes nothing, and beginMoveRows() would
    // refuse it.
    if (sourceParent == destParent && (destRow == sourceRow || destRow == sourceRow + 1))
        return true; // already there
    HSTRUCTURE hFrom = holderOf(node);
    HSTRUCTURE hTo = nullptr;
    if (destParent.isValid()) {
        auto *to = qobject_cast<StructureNode *>(nodeAt(destParent));
        hTo = to != nullptr ? to->structureHandle() : nullptr;
    } else if (HGRAMMAR hGrammar = m_array->hGrammar()) {
        // The top level is the element list of the grammar's root, so such a move uses the same
        // element calls as any other.
        GrammarQueryRootNode(hGrammar, &hTo);
    }
    HSTRUCTUREELEMENT hElement = listedElementOf(node);
    if (hFrom == nullptr || hTo == nullptr || hElement == nullptr)
        return false;
    // The core inserts after the element was taken out, which moves later siblings up by one. From
    // row 1 to before row 4 of the same parent, the final row is 3.
    const int finalRow = sourceParent == destParent && sourceRow < destRow ? destRow - 1 : destRow;
    // Qt also refuses to move rows into their own descendants; nothing has been changed in the
    // core by then.
    if (!beginMoveRows(sourceParent, sourceRow, sourceRow, destParent, destRow))
        return false;
    // The element is held while it is between its two places.
    Ref<HSTRUCTUREELEMENT> held;
    RC rc = held.Share(hElement);
    if (rc == RC_SUCCESS)
        rc = StructureDeleteElementAtIndex(hFrom, sourceRow);
    bool ok = rc == RC_SUCCESS;
    if (ok && qobject_cast<StructureElementNode *>(node) != nullptr) {
        // An element no longer derives from its old base element.  (An
        // embedded structure keeps its link: it names its base structure.)
        HSTRUCTUREELEMENT hParent = nullptr;
        if (StructureElementQueryParent(hElement, &hParent) == RC_SUCCESS && hParent != nullptr &&
            (rc = StructureElementSetParent(hElement, nullptr)) != RC_SUCCESS)
            TRACE_RC(rc);
    }
    if (ok && (rc = StructureInsertElementAtIndex(hTo, hElement, finalRow)) != RC_SUCCESS) {
        TRACE_RC(rc);
        // Refused (a structure may not enclose itself): back where it was.
        if (StructureInsertElementAtIndex(hFrom, hElement, sourceRow) != RC_SUCCESS)
            TRACE_RC(rc);
        ok = false;
    }
    // A begun move must be ended even if the core refused it. The views then believe in a move
    // that did not happen, which is why dropMimeData() resets the model after a false result.
    endMoveRows();
    if (!ok)
        TRACE_RC(rc);
    return ok;
}

// Works only below a structure. A drop at the top level never gets here, since dropOperation()
// makes it a move.
bool GrammarOutlineModel::copyNode(GrammarNode *node, const QModelIndex &destParent, int destRow)
{
    auto *to = qobject_cast<StructureNode *>(nodeAt(destParent));
    if (to == nullptr)
        return false;
    GrammarNode *copy = node->copy();
    if (copy == nullptr)
        return false;
    const bool ok = insertRowBy(destParent, destRow, [&] { to->insertObjectInChildrenAtIndex(copy, destRow); });
    if (ok) {
        // Copies are made from the last to the first, so putting each in front leaves m_dropped in
        // outline order.
        m_dropped.prepend(copy);
    } else if (copy->attachedToCore()) {
        // The copy and its wrapper would keep each other alive.
        copy->removeObjectFromEnclosing();
    } else {
        // Not attached to a core object, the copy still belongs to this method.
        delete copy;
    }
    return ok;
}

} // namespace vx::grammar
