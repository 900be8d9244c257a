#include "cregstereventthreshold.h"

#include "CoreInterfaces.h"
#include "qbvpluginmanager.h"

#include <QDebug>
#include <QDir>
#include <QSettings>

#include <algorithm>

const char CRegsterEventThreshold::kFileName[] = "eventThreshold.ini";
const char CRegsterEventThreshold::kFaultGroup[] = "FaultDiagonis";
const char CRegsterEventThreshold::kSecurityGroup[] = "SecurityAnalysis";

namespace {

constexpr int kImportExportOrder = 3;

} // namespace

CRegsterEventThreshold::CRegsterEventThreshold(QObject* parent) : QObject(parent)
{
    if (SystemSettingInterface* settings = qbvFindPluginInterface<SystemSettingInterface>())
        settings->registerImportExportSetting(this, kImportExportOrder);
}

CRegsterEventThreshold::~CRegsterEventThreshold()
{
    for (CEventThresholdList* list : qAsConst(m_groups)) {
        qDeleteAll(*list);
        delete list;
    }
}

void CRegsterEventThreshold::registerEventThreshold(EVENT_THRESHOLD_ITEM* item)
{
    if (!item)
        return;
    QString group;
    if (item->group == 0)
        group = QString::fromLatin1(kFaultGroup);
    else if (item->group == 1)
        group = QString::fromLatin1(kSecurityGroup);
    else
        return;
    CEventThresholdList*& list = m_groups[group];
    if (!list)
        list = new CEventThresholdList;
    list->append(item);
}

QMap<QString, CEventThresholdList*>* CRegsterEventThreshold::items()
{
    return &m_groups;
}

QString CRegsterEventThreshold::settingsFile()
{
    if (CoreGuiInterface* core = qbvFindPluginInterface<CoreGuiInterface>())
        return core->settingsPath(kFileName);
    return QString();
}

void CRegsterEventThreshold::load()
{
    const QString path = settingsFile();
    if (!path.isEmpty())
        loadFile(path);
}

bool CRegsterEventThreshold::save()
{
    const QString path = settingsFile();
    return !path.isEmpty() && saveFile(path);
}

void CRegsterEventThreshold::restoreDefaults()
{
    for (CEventThresholdList* list : qAsConst(m_groups)) {
        for (EVENT_THRESHOLD_ITEM* item : qAsConst(*list))
            item->currentValue = item->defaultValue;
    }
}

template <class Visit>
void CRegsterEventThreshold::visitGroups(QSettings& settings, Visit visit)
{
    settings.setIniCodec("UTF-8");
    for (auto group = m_groups.cbegin(); group != m_groups.cend(); ++group) {
        if (group.value())
            visit(group.key(), *group.value());
    }
}

void CRegsterEventThreshold::loadFile(QString path)
{
    QSettings settings(path, QSettings::IniFormat);
    visitGroups(settings, [&settings](const QString& group, CEventThresholdList& list) {
        // An entry past the stored ones would read as zeros: those items
        // (registered since the file was written) keep their own values.
        const int count = std::min(settings.beginReadArray(group), list.size());
        for (int i = 0; i < count; ++i) {
            settings.setArrayIndex(i);
            list.at(i)->load(&settings);
        }
        settings.endArray();
    });
}

bool CRegsterEventThreshold::saveFile(QString path)
{
    QSettings settings(path, QSettings::IniFormat);
    visitGroups(settings, [&settings](const QString& group, CEventThresholdList& list) {
        settings.beginWriteArray(group);
        for (int i = 0; i < list.size(); ++i) {
            settings.setArrayIndex(i);
            if (EVENT_THRESHOLD_ITEM* item = list.at(i))
                item->save(&settings);
        }
        settings.endArray();
    });
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    qWarning() << Q_FUNC_INFO << __LINE__ << "cannot write" << path;
    return false;
}

int CRegsterEventThreshold::order()
{
    return kImportExportOrder;
}

QString CRegsterEventThreshold::displayName()
{
    return tr("事件阈值");
}

void CRegsterEventThreshold::exportSetting(QString folder)
{
    saveFile(QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(kFileName)));
}

bool CRegsterEventThreshold::importSetting(QString folder)
{
    loadFile(QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(kFileName)));
    return true;
}
