// Root interface of every plug-in: the plug-in manager initialises the
// plug-ins through it, and the analysis control tells them an analysis
// is about to start.
#pragma once

#include <QString>
#include <QtPlugin>

class QbvPluginManager;

class QbvPluginInterface {
public:
    // Called once on every plug-in, in list order, after all plug-in files
    // are loaded. The result is ignored.
    virtual int initialize(QbvPluginManager* manager) = 0;
    // Written to the load log.
    virtual QString name() = 0;
    // Right before an analysis starts capture, on every plug-in in list order.
    virtual void analysisStarting() = 0;

protected:
    ~QbvPluginInterface() = default;
};

#define QbvPluginInterface_iid "com.brimvale.qbv.QbvPluginInterface"
Q_DECLARE_INTERFACE(QbvPluginInterface, QbvPluginInterface_iid)
