// Stands in for the fault-watch plug-in in the security model tests: it
// names the hosts of 10.0.0.0/8 "host-<last octet>" and knows no others.
#include "FaultWatchInterfaces.h"

#include <QObject>
#include <QStringList>

class SecurityTestHostNames : public QObject, public FaultWatchPluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID FaultWatchPluginInterface_iid)
    Q_INTERFACES(QbvPluginInterface FaultWatchPluginInterface)
public:
    int initialize(QbvPluginManager*) override { return 0; }
    QString name() override { return QStringLiteral("Diagnosis"); }
    void analysisStarting() override {}
    QString hostName(QString ip) override
    {
        const QStringList octets = ip.split(QLatin1Char('.'));
        if (octets.size() != 4 || octets.first() != QLatin1String("10"))
            return QString();
        return QStringLiteral("host-") + octets.last();
    }
};

#include "hostnames.moc"
