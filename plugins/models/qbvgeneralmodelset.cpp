/*
 * Registers four model classes, under their class names, with the plug-in manager's factory as
 * soon as the plug-in object is made. The other plug-in calls do nothing beyond returning the
 * plug-in's name, or zero from initialize.
 */
#include "qbvgeneralmodelset.h"

#include "qbvadaptermonitor.h"
#include "qbvdecodermodel.h"
#include "qbvpluginmanager.h"
#include "qbvprotocollistmodel.h"
#include "qbvprotocolmodel.h"

QbvGeneralModelSet::QbvGeneralModelSet(QObject* parent) : QObject(parent)
{
    // Registered here, not in initialize: plug-ins listed after this one
    // create these classes in their constructors.
    QbvPluginManager* manager = QbvPluginManager::instance();
    manager->registerObject("QbvDecoderModel", QbvDecoderModel::staticMetaObject);
    manager->registerObject("QbvProtocolModel", QbvProtocolModel::staticMetaObject);
    manager->registerObject("QbvProtocolListModel", QbvProtocolListModel::staticMetaObject);
    manager->registerObject("QbvAdapterMonitor", QbvAdapterMonitor::staticMetaObject);
}

int QbvGeneralModelSet::initialize(QbvPluginManager*)
{
    return 0;
}

QString QbvGeneralModelSet::name()
{
    return QStringLiteral("GeneralModelSet");
}

// Nothing to prepare when an analysis starts.
void QbvGeneralModelSet::analysisStarting() {}
