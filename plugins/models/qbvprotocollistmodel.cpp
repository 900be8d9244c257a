#include "qbvprotocollistmodel.h"

#include "bvpre.h"

#include <algorithm>
#include <vector>

namespace {

// Levels that may hang below a top-level item of the tree: the catalogue's
// display tree repeats itself (IP under IP), so every walk is bounded.
constexpr int kMaxTreeLevel = 7;

QString text(const char16_t* value)
{
    return value ? QString::fromUtf16(value) : QString();
}

void clearChecks(ProtocolListItem* item)
{
    for (ProtocolListItem* child : item->children) {
        child->checked = false;
        clearChecks(child);
    }
}

// Checks the items of number below item; the subtree of a checked item is
// not searched further.
void checkNumber(ProtocolListItem* item, int number)
{
    for (ProtocolListItem* child : item->children) {
        if (child->number == number)
            child->checked = true;
        else
            checkNumber(child, number);
    }
}

// 0 for a top-level item.
int levelOf(const ProtocolListItem* item)
{
    int level = 0;
    for (; item->parent && item->parent->parent; item = item->parent)
        ++level;
    return level;
}

// Whether item or an item above it carries number.
bool onPath(const ProtocolListItem* item, int number)
{
    for (; item->parent; item = item->parent)
        if (item->number == number)
            return true;
    return false;
}

// A walk below a row whose children are not made: the numbers applied to
// the tree and not gathered yet, found in visiting order where they would
// be checked (not below a node of their own).
struct PendingWalk {
    QList<int> wanted;
    std::vector<int> path;  // numbers from the top-level item down
    size_t above = 0;       // entries of path above the walk's first level
    QList<quint16> found;
};

int visitPending(void* context, unsigned short number, unsigned level)
{
    auto* walk = static_cast<PendingWalk*>(context);
    walk->path.resize(walk->above + level - 1);
    if (walk->wanted.contains(number) &&
        std::find(walk->path.begin(), walk->path.end(), number) == walk->path.end()) {
        walk->found.append(number);
        walk->wanted.removeAll(number);
        if (walk->wanted.isEmpty())
            return -1;
    }
    walk->path.push_back(number);
    return 1;
}

} // namespace

ProtocolListItem::ProtocolListItem(ProtocolListItem* parent, CPREProtocolNode* node, quint16 number)
    : parent(parent), node(node), number(number)
{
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

QbvProtocolListModel::~QbvProtocolListModel() = default;

void QbvProtocolListModel::buildList()
{
    const unsigned short count = BVPRE_GetProtocolListCount();
    for (unsigned short i = 0; i < count; ++i) {
        const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolListAt(i);
        if (info)
            m_listRoot.children.append(new ProtocolListItem(&m_listRoot, nullptr, info->number));
    }
}

void QbvProtocolListModel::buildTree()
{
    for (CPREProtocolNode* group = BVPRE_GetProtocolRoot(); group; group = group->GetNextSibling()) {
        for (CPREProtocolNode* node = group->GetFirstChild(); node; node = node->GetNextSibling())
            m_treeRoot.children.append(new ProtocolListItem(&m_treeRoot, node, node->GetProtocolNumber()));
    }
}

void QbvProtocolListModel::makeChildren(ProtocolListItem* item) const
{
    if (!item->node || item->childrenMade)
        return;
    item->childrenMade = true;
    if (levelOf(item) >= kMaxTreeLevel)
        return;
    for (CPREProtocolNode* node = item->node->GetFirstChild(); node; node = node->GetNextSibling()) {
        auto* child = new ProtocolListItem(item, node, node->GetProtocolNumber());
        child->checked = m_treeNumbers.contains(child->number) && !onPath(item, child->number);
        item->children.append(child);
    }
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
    if (m_displayMode == 0)
        m_header = QStringList{tr("协议"), tr("描述")};
    else
        m_header = QStringList{tr("协议树")};
}

void QbvProtocolListModel::setDisplayMode(int mode)
{
    if (mode != 0 && mode != 1)
        return;
    gatherChecked();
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
    m_currentRoot = newRoot;
    if (newCount > 0)
        endInsertRows();
    applyNumbers();
    emit headerDataChanged(Qt::Horizontal, 0, m_header.size() - 1);
    if (newCount > 0)
        emit dataChanged(index(0, 0), index(newCount - 1, m_header.size() - 1));
}

QStringList QbvProtocolListModel::selectedList()
{
    gatherChecked();
    return m_selectionTexts;
}

void QbvProtocolListModel::setSelectedList(const QStringList& numbers)
{
    m_selectedNumbers.clear();
    for (const QString& number : numbers)
        m_selectedNumbers.append(number.toInt());
    applyNumbers();
    const int count = m_currentRoot->children.size();
    if (count > 0)
        emit dataChanged(index(0, 0), index(count - 1, 0), {Qt::CheckStateRole});
}

void QbvProtocolListModel::gatherChecked()
{
    m_selectedNumbers.clear();
    m_selectionTexts.clear();
    gatherBelow(m_currentRoot);
}

void QbvProtocolListModel::gatherBelow(const ProtocolListItem* item)
{
    for (const ProtocolListItem* child : item->children) {
        if (child->checked)
            select(child->number, child->shortName, child->longName);
        if (child->node && !child->childrenMade)
            gatherNotMade(child);
        else
            gatherBelow(child);
    }
}

void QbvProtocolListModel::gatherNotMade(const ProtocolListItem* item)
{
    const int level = levelOf(item);
    if (level >= kMaxTreeLevel)
        return;
    PendingWalk walk;
    for (int number : qAsConst(m_treeNumbers))
        if (!m_selectedNumbers.contains(number) && !walk.wanted.contains(number))
            walk.wanted.append(number);
    if (walk.wanted.isEmpty())
        return;
    for (const ProtocolListItem* up = item; up->parent; up = up->parent)
        walk.path.push_back(up->number);
    walk.above = walk.path.size();
    BVPRE_WalkProtocolTree(item->node, static_cast<unsigned>(kMaxTreeLevel - level), visitPending, &walk);
    for (quint16 number : qAsConst(walk.found)) {
        const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolInfo(number);
        select(number, info ? text(info->shortName) : QString(), info ? text(info->longName) : QString());
    }
}

void QbvProtocolListModel::select(quint16 number, const QString& shortName, const QString& longName)
{
    if (m_selectedNumbers.contains(number))
        return;
    m_selectedNumbers.append(number);
    m_selectionTexts << QString::number(number) << shortName << longName;
}

void QbvProtocolListModel::applyNumbers()
{
    if (m_currentRoot == &m_treeRoot)
        m_treeNumbers = m_selectedNumbers;
    clearChecks(m_currentRoot);
    for (int number : qAsConst(m_selectedNumbers))
        checkNumber(m_currentRoot, number);
}

bool QbvProtocolListModel::belongsToCurrentRoot(const ProtocolListItem* item) const
{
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
    return createIndex(row, column, parentItem->children.at(row));
}

QModelIndex QbvProtocolListModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    const auto* item = static_cast<const ProtocolListItem*>(index.internalPointer());
    ProtocolListItem* parentItem = item->parent;
    if (!parentItem || parentItem == m_currentRoot || !belongsToCurrentRoot(item))
        return QModelIndex();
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
        if (index.column() == 1 && m_displayMode == 0)
            return item->longName;
        return QString();
    }
    if (role == Qt::CheckStateRole && index.column() == 0)
        return item->checked ? Qt::Checked : Qt::Unchecked;
    return QVariant();
}

bool QbvProtocolListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != 0)
        return true;
    auto* item = static_cast<ProtocolListItem*>(index.internalPointer());
    // The views send only Unchecked and Checked; other states change nothing.
    const int state = value.toInt();
    if (state == Qt::Unchecked)
        item->checked = false;
    else if (state == Qt::Checked)
        item->checked = true;
    else
        return true;
    emit dataChanged(index, index, {Qt::CheckStateRole});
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
