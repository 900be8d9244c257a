// Root object of the general data models plug-in: it only registers the
// model classes with the class factory, so that others create them by name.
#pragma once

#include "QbvPluginInterface.h"

#include <QObject>

class QbvGeneralModelSet : public QObject, public QbvPluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QbvPluginInterface_iid FILE "QbvGeneralModelSet.json")
    Q_INTERFACES(QbvPluginInterface)
public:
    explicit QbvGeneralModelSet(QObject* parent = nullptr);

    int initialize(QbvPluginManager* manager) override;
    QString name() override;
    void analysisStarting() override;
};
