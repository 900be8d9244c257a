/*
 * Shows the protocol catalogue either as a flat list (mode 0: short and long name) or as a tree
 * (mode 1: short name only) taken from the engine's protocol nodes. The model owns both item trees
 * through root items it holds. m_currentRoot points at the root being shown, or at an empty root
 * while setDisplayMode switches. Tree levels below the top are built only when a view first asks
 * an item for its rows. Ticks are kept by protocol number, so a number shows ticked in every row
 * that carries it, in both views.
 */
#include "qbvprotocollistmodel.h"

#include "bvpre.h"

namespace {

// Levels that may hang below a top-level item of the tree: the catalogue's
// display tree repeats itself (IP under IP), so every walk is bounded.
constexpr int kMaxTreeLevel = 7;

QString text(const char16_t* value)
{
    return value ? QString::fromUtf16(value) : QString();
}

// 0 for a top-level item.
int levelOf(const ProtocolListItem* item)
{
    int level = 0;
    // Stops at the item whose parent is a root, since a root has no parent; a child of a top-level
    // item is level 1.
    for (; item->parent && item->parent->parent; item = item->parent)
        ++level;
    return level;
}

} // namespace

ProtocolListItem::ProtocolListItem(ProtocolListItem* parent, CPREProtocolNode* node, quint16 number)
    : parent(parent), node(node), number(number)
{
    // A number the catalogue does not know leaves all three names empty.
    if (const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolInfo(number)) {
        id = text(info->id);
        shortName = text(info->shortName);
        longName = text(info->longName);
    }
}

ProtocolListItem::~ProtocolListItem()
{
    qDeleteAll(children);
}

QbvProtocolListModel::QbvProtocolListModel() : QbvProtocolListModel(nullptr) {}

QbvProtocolListModel::QbvProtocolListModel(QObject* parent) : QAbstractItemModel(parent)
{
    buildList();
    buildTree();
    setHeader();
}

// The three roots are members, and their destructors delete every item below them.
QbvProtocolListModel::~QbvProtocolListModel() = default;

void QbvProtocolListModel::buildList()
{
    const unsigned short count = BVPRE_GetProtocolListCount();
    for (unsigned short i = 0; i < count; ++i) {
        const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolListAt(i);
        // Null catalogue entries are skipped, so list rows need not match catalogue indices.
        if (info)
            m_listRoot.children.append(new ProtocolListItem(&m_listRoot, nullptr, info->number));
    }
}

void QbvProtocolListModel::buildTree()
{
    // The engine's root node and its siblings are groups that are not shown; their children become
    // the top-level items.
    for (CPREProtocolNode* group = BVPRE_GetProtocolRoot(); group; group = group->GetNextSibling()) {
        for (CPREProtocolNode* node = group->GetFirstChild(); node; node = node->GetNextSibling())
            m_treeRoot.children.append(new ProtocolListItem(&m_treeRoot, node, node->GetProtocolNumber()));
    }
}

void QbvProtocolListModel::makeChildren(ProtocolListItem* item) const
{
    if (!item->node || item->childrenMade)
        return;
    // Marked before the level check, so an item at the limit counts as done with no children, and
    // mayHaveChildren then answers from its empty list. Items at level 7 get no children, so at
    // most eight levels show.
    item->childrenMade = true;
    if (levelOf(item) >= kMaxTreeLevel)
        return;
    for (CPREProtocolNode* node = item->node->GetFirstChild(); node; node = node->GetNextSibling())
        item->children.append(new ProtocolListItem(item, node, node->GetProtocolNumber()));
}

bool QbvProtocolListModel::mayHaveChildren(const ProtocolListItem* item) const
{
    if (!item->node || item->childrenMade)
        return !item->children.isEmpty();
    // Counted from the engine's records: nothing is made for the arrow.
    return levelOf(item) < kMaxTreeLevel && item->node->GetChildCount() > 0;
}

void QbvProtocolListModel::setHeader()
{
    // columnCount follows the header's size, so the header must change between the begin and end
    // of a column change.
    if (m_displayMode == 0)
        m_header = QStringList{tr("协议"), tr("描述")};
    else
        m_header = QStringList{tr("协议树")};
}

void QbvProtocolListModel::setDisplayMode(int mode)
{
    if (mode != 0 && mode != 1)
        return;
    // Switching to the mode already shown still removes and inserts every row.
    ProtocolListItem* newRoot = mode == 0 ? &m_listRoot : &m_treeRoot;
    // The model passes through a state without rows, in which the column
    // count changes with the header (tree mode has one column).
    const int oldCount = m_currentRoot->children.size();
    if (oldCount > 0) {
        beginRemoveRows(QModelIndex(), 0, oldCount - 1);
        m_currentRoot = &m_emptyRoot;
        endRemoveRows();
    }
    m_currentRoot = &m_emptyRoot;
    const int oldColumns = m_header.size();
    const int newColumns = mode == 0 ? 2 : 1;
    // Begun before setHeader so that views see the old column count at begin and the new one after
    // end; going from list to tree removes column 1.
    if (newColumns < oldColumns)
        beginRemoveColumns(QModelIndex(), newColumns, oldColumns - 1);
    else if (newColumns > oldColumns)
        beginInsertColumns(QModelIndex(), oldColumns, newColumns - 1);
    m_displayMode = mode;
    setHeader();
    if (newColumns < oldColumns)
        endRemoveColumns();
    else if (newColumns > oldColumns)
        endInsertColumns();
    const int newCount = newRoot->children.size();
    if (newCount > 0)
        beginInsertRows(QModelIndex(), 0, newCount - 1);
    // The new rows appear only once the root changes inside the insert.
    m_currentRoot = newRoot;
    if (newCount > 0)
        endInsertRows();
    // The header texts and all top-level cells are announced, even when the number of rows or
    // columns did not change.
    emit headerDataChanged(Qt::Horizontal, 0, m_header.size() - 1);
    if (newCount > 0)
        emit dataChanged(index(0, 0), index(newCount - 1, m_header.size() - 1));
}

// In catalogue order whichever view and rows the ticks were given in, so
// that the same ticks come back the same at every opening.
QStringList QbvProtocolListModel::selectedList()
{
    QStringList texts;
    // Gives three texts per ticked entry: number, short name, then long name. Ticked numbers with
    // no catalogue entry are left out.
    for (const ProtocolListItem* item : qAsConst(m_listRoot.children))
        if (m_checkedNumbers.contains(item->number))
            texts << QString::number(item->number) << item->shortName << item->longName;
    return texts;
}

void QbvProtocolListModel::setSelectedList(const QStringList& numbers)
{
    m_checkedNumbers.clear();
    for (const QString& text : numbers) {
        const int number = text.toInt();
        // Out-of-range numbers such as -1 or 70000 are dropped.
        if (number >= 0 && number <= 0xFFFF)
            m_checkedNumbers.insert(static_cast<quint16>(number));
    }
    const int count = m_currentRoot->children.size();
    // Only column 0 of the top-level rows of the shown view is announced.
    if (count > 0)
        emit dataChanged(index(0, 0), index(count - 1, 0), {Qt::CheckStateRole});
}

void QbvProtocolListModel::announceCheck(const ProtocolListItem* item, quint16 number)
{
    // Walks only the children already made; rows built later read the tick when they are made.
    for (int row = 0; row < item->children.size(); ++row) {
        const ProtocolListItem* child = item->children.at(row);
        if (child->number == number) {
            const QModelIndex shown = createIndex(row, 0, const_cast<ProtocolListItem*>(child));
            emit dataChanged(shown, shown, {Qt::CheckStateRole});
        }
        announceCheck(child, number);
    }
}

bool QbvProtocolListModel::belongsToCurrentRoot(const ProtocolListItem* item) const
{
    // An index kept from the other view across a mode switch leads to a root that is not shown,
    // and then gets no parent and no rows.
    while (item->parent)
        item = item->parent;
    return item == m_currentRoot;
}

QModelIndex QbvProtocolListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    const ProtocolListItem* parentItem =
        parent.isValid() ? static_cast<const ProtocolListItem*>(parent.internalPointer()) : m_currentRoot;
    // The internal pointer is the item; top-level rows come from m_currentRoot.
    return createIndex(row, column, parentItem->children.at(row));
}

QModelIndex QbvProtocolListModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    const auto* item = static_cast<const ProtocolListItem*>(index.internalPointer());
    ProtocolListItem* parentItem = item->parent;
    // A top-level item's parent is the shown root, which has no index.
    if (!parentItem || parentItem == m_currentRoot || !belongsToCurrentRoot(item))
        return QModelIndex();
    // The parent's row is its place among the grandparent's children.
    return createIndex(parentItem->parent->children.indexOf(parentItem), 0, parentItem);
}

int QbvProtocolListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    if (!parent.isValid())
        return m_currentRoot->children.size();
    auto* item = static_cast<ProtocolListItem*>(parent.internalPointer());
    if (!belongsToCurrentRoot(item))
        return 0;
    // The first row count asked of a tree item builds its children.
    makeChildren(item);
    return item->children.size();
}

bool QbvProtocolListModel::hasChildren(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return false;
    if (!parent.isValid())
        return !m_currentRoot->children.isEmpty();
    const auto* item = static_cast<const ProtocolListItem*>(parent.internalPointer());
    // Lets a view draw the expand arrow before rowCount builds the children.
    return belongsToCurrentRoot(item) && mayHaveChildren(item);
}

int QbvProtocolListModel::columnCount(const QModelIndex&) const
{
    return m_header.size();
}

QVariant QbvProtocolListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const auto* item = static_cast<const ProtocolListItem*>(index.internalPointer());
    if (role == Qt::DisplayRole) {
        if (index.column() == 0)
            return item->shortName;
        // The long name shows in list mode only; the tree has one column.
        if (index.column() == 1 && m_displayMode == 0)
            return item->longName;
        return QString();
    }
    if (role == Qt::CheckStateRole && index.column() == 0)
        return m_checkedNumbers.contains(item->number) ? Qt::Checked : Qt::Unchecked;
    return QVariant();
}

bool QbvProtocolListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != 0)
        return true;
    const auto* item = static_cast<const ProtocolListItem*>(index.internalPointer());
    // The views send only Unchecked and Checked; other states change nothing.
    const int state = value.toInt();
    if (state == Qt::Unchecked)
        m_checkedNumbers.remove(item->number);
    else if (state == Qt::Checked)
        m_checkedNumbers.insert(item->number);
    else
        return true;
    // Announced from the shown root, so every built row with the same number redraws, not only the
    // edited one.
    announceCheck(m_currentRoot, item->number);
    return true;
}

QVariant QbvProtocolListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_header.size())
        return m_header.at(section);
    return QVariant();
}

Qt::ItemFlags QbvProtocolListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() == 0)
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

bool QbvProtocolListModel::load(QSettings&)
{
    // Ticks are not kept in the settings here; they pass through selectedList and setSelectedList.
    return false;
}

bool QbvProtocolListModel::save(QSettings&)
{
    return false;
}

bool QbvProtocolListModel::insertItem(const QList<QVariant>&)
{
    return false;
}
