/*
 * Builds one table per engine lookup table at construction and shows the table chosen by
 * protocolType as a read-only five-column model. Tables are numbered from 0 in lookup order,
 * counting only the tables that are kept. Rows follow protocol number, because entryAt walks the
 * chosen map in key order. insertItem adds custom entries to table 0 only. save writes every
 * custom entry, and every built-in entry with the state bit, to a "protocols" settings array.
 */
#include "qbvprotocolmodel.h"

#include "bvpre.h"

#include <QColor>
#include <QSettings>
#include <QSize>

#include <iterator>

namespace {

// Lookup tables read by number; the last one is not consulted.
constexpr unsigned short kLookupTables = 6;
// Every number from 1 through this one is probed in each lookup table, so each table costs 49999
// engine calls.
constexpr int kLastBuiltInNumber = 49999;
// Custom entries start here in number and in EtherType key.
constexpr int kFirstCustomNumber = 50000;
constexpr quint16 kFirstCustomKey = 1111;

constexpr int kBuiltIn = 0x1;
constexpr int kCustomRecord = 0x2;
constexpr int kState = 0x4;

// A null catalogue string becomes an empty QString instead of being read.
QString text(const char16_t* value)
{
    return value ? QString::fromUtf16(value) : QString();
}

// The catalogue keeps red in the lowest byte.
quint32 toRgb(quint32 colour)
{
    // Swaps the low and third bytes and drops the top byte: 0x00332211 (red 0x11, green 0x22, blue
    // 0x33) becomes 0x112233.
    return ((colour & 0xff) << 16) | (colour & 0xff00) | ((colour >> 16) & 0xff);
}

} // namespace

QbvProtocolModel::QbvProtocolModel() : QbvProtocolModel(nullptr) {}

QbvProtocolModel::QbvProtocolModel(QObject* parent) : QAbstractTableModel(parent)
{
    // Column 2's title is replaced per table in setProtocolType.
    m_header = QStringList{tr("协议名称"), tr("协议简称"), tr("以太网类型："), tr("类型"), tr("状态")};
    buildTables();
}

QbvProtocolModel::~QbvProtocolModel() = default;

void QbvProtocolModel::buildTables()
{
    // Counts only the tables that are kept, so a skipped or empty lookup leaves no gap in the
    // numbering.
    int type = 0;
    for (unsigned short at = 0; at < kLookupTables; ++at) {
        CLookupTableInfo* lookup = BVPRE_GetLookupTableAt(at);
        if (!lookup)
            continue;
        const QString name = text(lookup->tableName);
        if (name == QLatin1String("EthernetIITypeTable") || name == QLatin1String("ProtocolFieldTable"))
            continue;
        auto table = std::make_unique<Table>();
        for (int number = 1; number <= kLastBuiltInNumber; ++number) {
            unsigned key = 0;
            // A number with no entry in this lookup is not listed; only the first entry's key is
            // kept.
            if (!BVPRE_GetFirstLookupTableEntry(static_cast<unsigned short>(number), lookup, &key))
                continue;
            ProtocolTableEntry entry;
            entry.number = number;
            entry.flags = kBuiltIn;
            if (const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolInfo(static_cast<unsigned short>(number))) {
                entry.longName = text(info->longName);
                entry.shortName = text(info->shortName);
                entry.colour = toRgb(info->color);
            }
            entry.key = static_cast<quint16>(key);
            // Table names that are not numbers give 0.
            entry.tableId = name.toInt();
            (*table)[number] = entry;
        }
        // Empty tables are dropped, so m_tables may hold fewer tables than there are lookups.
        if (!table->empty())
            m_tables[type++] = std::move(table);
    }
}

const QbvProtocolModel::Table* QbvProtocolModel::currentTable() const
{
    // A protocolType with no table gives null, and the model then has no rows.
    auto found = m_tables.find(m_protocolType);
    return found == m_tables.end() ? nullptr : found->second.get();
}

const ProtocolTableEntry* QbvProtocolModel::entryAt(int row) const
{
    const Table* table = currentTable();
    if (!table || row < 0 || row >= int(table->size()))
        return nullptr;
    // std::next on a map steps one entry at a time, so each lookup costs time in proportion to the
    // row.
    return &std::next(table->begin(), row)->second;
}

void QbvProtocolModel::setProtocolType(int type)
{
    // The count is read before m_protocolType changes, so the removal covers the rows the views
    // currently hold.
    const int oldCount = rowCount();
    if (oldCount > 0)
        beginRemoveRows(QModelIndex(), 0, oldCount - 1);
    m_protocolType = type;
    if (oldCount > 0)
        endRemoveRows();
    // The rows of the new table are announced as they appear; the model
    // has shown none since the removal.
    const int newCount = rowCount();
    if (newCount > 0) {
        beginInsertRows(QModelIndex(), 0, newCount - 1);
        endInsertRows();
    }
    static const char* const keyTitles[] = {"以太网类型：", "协议号：", "端口号：", "端口号："};
    // A type outside 0 to 3 keeps the previous title, but the header change is still signalled.
    if (type >= 0 && type < 4)
        m_header[2] = tr(keyTitles[type]);
    emit headerDataChanged(Qt::Horizontal, 2, 2);
    if (newCount > 0)
        emit dataChanged(index(0, 0), index(newCount - 1, columnCount() - 1));
}

int QbvProtocolModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    const Table* table = currentTable();
    return table ? int(table->size()) : 0;
}

int QbvProtocolModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_header.size();
}

QVariant QbvProtocolModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() >= 5)
        return QVariant();
    const ProtocolTableEntry* entry = entryAt(index.row());
    if (!entry)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return entry->longName;
        case 1:
            return entry->shortName;
        case 2:
            return int(entry->key);
        case 3:
            return (entry->flags & kBuiltIn) ? tr("内建") : tr("自定义");
        default:
            return (entry->flags & kState) ? 1 : 0;
        }
    case QBV_PROTOCOL_CODE_ROLE:
        if (index.column() == 3)
            return QString((entry->flags & kBuiltIn) ? "1" : (entry->flags & kCustomRecord) ? "2" : "0");
        if (index.column() == 4)
            return QString((entry->flags & kState) ? "1" : "0");
        return QStringLiteral("0");
    case Qt::ForegroundRole:
        // The alpha is forced to opaque because colour holds RGB only.
        return QColor(QRgb(0xff000000u | entry->colour));
    case Qt::SizeHintRole:
        return QSize(100, 25);
    default:
        return QVariant();
    }
}

bool QbvProtocolModel::setData(const QModelIndex&, const QVariant&, int)
{
    return false;
}

QVariant QbvProtocolModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section >= 0 && section < m_header.size())
        return m_header.at(section);
    return QVariant();
}

Qt::ItemFlags QbvProtocolModel::flags(const QModelIndex&) const
{
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

bool QbvProtocolModel::load(QSettings&)
{
    return false;
}

bool QbvProtocolModel::save(QSettings& settings)
{
    settings.beginWriteArray(QStringLiteral("protocols"));
    int element = 0;
    for (const auto& table : m_tables) {
        for (const auto& numbered : *table.second) {
            const ProtocolTableEntry& entry = numbered.second;
            // Only built-in entries without the state bit are skipped, so custom entries are
            // always written.
            if ((entry.flags & kBuiltIn) && !(entry.flags & kState))
                continue;
            // The element counter grows only for written entries, which keeps the array indices
            // contiguous.
            settings.setArrayIndex(element++);
            settings.setValue(QStringLiteral("flag"), entry.flags);
            settings.setValue(QStringLiteral("number"), entry.number);
            settings.setValue(QStringLiteral("tableID"), entry.tableId);
            settings.setValue(QStringLiteral("port"), int(entry.key));
            settings.setValue(QStringLiteral("color"), uint(entry.colour));
        }
    }
    settings.endArray();
    return true;
}

bool QbvProtocolModel::insertItem(const QList<QVariant>& values)
{
    if (values.size() < 2 || values.size() > 3)
        return false;
    // Custom entries always go to table 0, which is created here if buildTables kept none.
    std::unique_ptr<Table>& slot = m_tables[0];
    if (!slot)
        slot = std::make_unique<Table>();
    Table& table = *slot;
    // Each custom entry gets the next free number and EtherType key, so a
    // second one never replaces the first.
    int number = kFirstCustomNumber;
    // Takes the first free number from 50000 up: with 50000 and 50001 present, the entry gets
    // 50002.
    while (table.count(number))
        ++number;
    quint16 key = kFirstCustomKey;
    // After each increment the scan starts over, since an entry already passed may hold the new
    // key.
    for (bool taken = true; taken;) {
        taken = false;
        for (const auto& numbered : table) {
            if (numbered.second.key == key) {
                taken = true;
                ++key;
                break;
            }
        }
    }
    // A key below 1111 can only come from quint16 wrapping past 0xffff. Numbers above 0xffff would
    // not fit the 16-bit protocol number.
    if (number > 0xffff || key < kFirstCustomKey)
        return false;
    ProtocolTableEntry entry;
    entry.number = number;
    entry.flags = 0;
    entry.longName = values.at(0).toString();
    entry.shortName = values.at(1).toString();
    entry.key = key;
    entry.tableId = 0;
    bool isNumber = false;
    // A third value that does not convert to uint leaves the colour 0.
    const uint colour = values.size() > 2 ? values.at(2).toUInt(&isNumber) : 0;
    entry.colour = isNumber ? colour : 0;
    // The row is the entry's place in number order, found before insertion, which matches the
    // order entryAt uses.
    const int row = int(std::distance(table.begin(), table.lower_bound(number)));
    // Insert signals go out only while table 0 is shown; otherwise the row appears when that table
    // is chosen.
    const bool shown = m_protocolType == 0;
    if (shown)
        beginInsertRows(QModelIndex(), row, row);
    table[number] = entry;
    if (shown)
        endInsertRows();
    return true;
}
