/*
 * Reads the decode engine's decoders once, when the model is made, into items the model owns. It
 * shows them as a table of protocol short name and description, with a check box in the first
 * column. Ticks set only the items' enabled flags; load and save carry those flags to and from the
 * settings, one key per short name.
 */
#include "qbvdecodermodel.h"

#include "bvpre.h"

#include <QSettings>

#ifdef TORVA_HAVE_BVPDE
#include "bvpde.h"
#endif

namespace {

// One item per decoder of the process-wide decode engine, in its order;
// none when the program is built without the decode engine.
QList<DecoderItem*> readDecoders()
{
    QList<DecoderItem*> items;
#ifdef TORVA_HAVE_BVPDE
    CPDEDecodeEngine* engine = nullptr;
    // Without an engine the model has no rows.
    if (BVPDE_GetDefaultDecodeEngine(&engine) != 0 || !engine)
        return items;
    CPDEDecodeProtocolArray* decoders = nullptr;
    engine->GetProtocolArray(&decoders);
    if (decoders) {
        const unsigned count = decoders->GetCount();
        for (unsigned i = 0; i < count; ++i) {
            CPDEDecodeProtocol* decoder = decoders->GetAt(i);
            // A null entry ends the walk, so the decoders after it are not listed.
            if (!decoder)
                break;
            auto* item = new DecoderItem;
            uint16_t number = 0;
            // The id stays empty when the decoder gives no protocol number or the catalogue has no
            // entry for that number.
            if (decoder->GetProtocolId(&number) == 0) {
                if (const BVPRE_PROTOCOL_INFO* info = BVPRE_GetProtocolInfo(number))
                    item->id = info->shortName ? QString::fromUtf16(info->shortName) : QString();
            }
            const char16_t* description = nullptr;
            if (decoder->GetDescription(&description) == 0 && description)
                item->description = QString::fromUtf16(description);
            int enabled = 0;
            // Enabled only when the query succeeds and reports a nonzero state.
            item->enabled = decoder->GetEnabled(&enabled) == 0 && enabled != 0;
            items.append(item);
        }
        // The texts are already copied into QStrings, so the array and the engine can be released
        // here.
        decoders->Release();
    }
    engine->Release();
#endif
    return items;
}

} // namespace

QbvDecoderModel::QbvDecoderModel() : QbvDecoderModel(nullptr) {}

QbvDecoderModel::QbvDecoderModel(QObject* parent) : QAbstractTableModel(parent)
{
    m_header = QStringList{tr("协议"), tr("解码器")};
    m_items = readDecoders();
}

QbvDecoderModel::~QbvDecoderModel()
{
    qDeleteAll(m_items);
}

int QbvDecoderModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_items.size();
}

int QbvDecoderModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_header.size();
}

QVariant QbvDecoderModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size() || index.column() >= 2)
        return QVariant();
    const DecoderItem* item = m_items.at(index.row());
    if (role == Qt::DisplayRole)
        return index.column() == 0 ? item->id : item->description;
    if (role == Qt::CheckStateRole && index.column() == 0)
        return item->enabled ? Qt::Checked : Qt::Unchecked;
    return QVariant();
}

bool QbvDecoderModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (index.column() != 0 || index.row() < 0 || index.row() >= m_items.size())
        return false;
    // Any state other than Unchecked, such as PartiallyChecked, counts as enabled.
    if (role == Qt::CheckStateRole)
        m_items.at(index.row())->enabled = value.toInt() != Qt::Unchecked;
    return true;
}

QVariant QbvDecoderModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal && section >= 0 && section < m_header.size())
        return m_header.at(section);
    // Vertical sections, and horizontal ones past the header, show their number counted from 1.
    return section + 1;
}

Qt::ItemFlags QbvDecoderModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() == 0)
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

bool QbvDecoderModel::load(QSettings& settings)
{
    settings.beginReadArray(QStringLiteral("decoder"));
    // A decoder with no stored key reads as disabled, so only keys written by save enable
    // anything.
    for (DecoderItem* item : qAsConst(m_items))
        item->enabled = settings.value(item->id, false).toBool();
    settings.endArray();
    return true;
}

bool QbvDecoderModel::save(QSettings& settings)
{
    settings.beginWriteArray(QStringLiteral("decoder"), -1);
    // Writes the same per-name keys that load reads, with no array indices.
    for (const DecoderItem* item : qAsConst(m_items))
        settings.setValue(item->id, item->enabled);
    settings.endArray();
    return true;
}

bool QbvDecoderModel::insertItem(const QList<QVariant>&)
{
    // Rows come only from the engine; none can be added.
    return false;
}
