#include "creferencevalue.h"

#include "CoreInterfaces.h"
#include "pluginlookup.h"

#include <QDebug>
#include <QSettings>

namespace {

const char* const kGroupNames[] = {"globalTraffic", "ipTraffic", "tcpPkt", "totalPkt"};

} // namespace

CReferenceValue::CReferenceValue(QObject* parent) : QObject(parent), m_fileName(QStringLiteral("referenceValue.ini"))
{
    if (auto* settings = pluginlookup::find<SystemSettingInterface>(Q_FUNC_INFO, __LINE__))
        settings->registerImportExportSetting(this, 1);
}

CReferenceValue::~CReferenceValue()
{
    for (const QList<REFERENCE_VALUE_ITEM*>& group : qAsConst(m_items))
        qDeleteAll(group);
}

QString CReferenceValue::groupName(int group)
{
    if (group < 0 || group >= int(sizeof(kGroupNames) / sizeof(kGroupNames[0])))
        return QString();
    return QString::fromLatin1(kGroupNames[group]);
}

void CReferenceValue::registerRefValue(REFERENCE_VALUE_ITEM* item)
{
    if (!item)
        return;
    m_items[groupName(item->group)].append(item);
    qDebug() << Q_FUNC_INFO << __LINE__ << QStringLiteral("注册参考值成功：") + item->id + QStringLiteral(", ") + item->name;
}

REFERENCE_VALUE_ITEM* CReferenceValue::findItem(QString id)
{
    for (const QList<REFERENCE_VALUE_ITEM*>& group : qAsConst(m_items)) {
        for (REFERENCE_VALUE_ITEM* item : group) {
            if (item && item->id == id)
                return item;
        }
    }
    qDebug() << Q_FUNC_INFO << __LINE__ << QStringLiteral("参考值：") + id + QStringLiteral("不存在");
    return nullptr;
}

QMap<QString, QList<REFERENCE_VALUE_ITEM*>>* CReferenceValue::items()
{
    return &m_items;
}

QString CReferenceValue::settingsPath() const
{
    auto* core = pluginlookup::find<CoreGuiInterface>(Q_FUNC_INFO, __LINE__);
    return core ? core->settingsPath(m_fileName.toLatin1().constData()) : QString();
}

void CReferenceValue::load()
{
    const QString path = settingsPath();
    if (!path.isEmpty())
        loadFile(path);
}

bool CReferenceValue::save()
{
    const QString path = settingsPath();
    return !path.isEmpty() && saveFile(path);
}

void CReferenceValue::restoreDefaults()
{
    for (const QList<REFERENCE_VALUE_ITEM*>& group : qAsConst(m_items)) {
        for (REFERENCE_VALUE_ITEM* item : group) {
            if (item)
                item->restoreDefault();
        }
    }
}

int CReferenceValue::order()
{
    return 1;
}

QString CReferenceValue::displayName()
{
    return tr("参考值");
}

void CReferenceValue::exportSetting(QString folder)
{
    saveFile(folder + QLatin1Char('/') + m_fileName);
}

bool CReferenceValue::importSetting(QString folder)
{
    loadFile(folder + QLatin1Char('/') + m_fileName);
    if (auto* plugin = pluginlookup::find<RealTimeAnalysisInterface>(Q_FUNC_INFO, __LINE__))
        plugin->reloadReferenceValueWidget();
    return true;
}

bool CReferenceValue::saveFile(QString path)
{
    return bindFile(path, true);
}

void CReferenceValue::loadFile(QString path)
{
    bindFile(path, false);
}

// One settings array per group; entry i belongs to the group's i-th item.
bool CReferenceValue::bindFile(const QString& path, bool writing)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    for (auto group = m_items.cbegin(); group != m_items.cend(); ++group) {
        if (writing)
            settings.beginWriteArray(group.key());
        else
            settings.beginReadArray(group.key());
        const QList<REFERENCE_VALUE_ITEM*>& items = group.value();
        for (int i = 0; i < items.size(); ++i) {
            settings.setArrayIndex(i);
            if (!items.at(i))
                continue;
            if (writing)
                items.at(i)->save(&settings);
            else
                items.at(i)->load(&settings);
        }
        settings.endArray();
    }
    if (!writing)
        return true;
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    qWarning() << Q_FUNC_INFO << __LINE__ << "cannot write" << path;
    return false;
}
