// Lists the machine's network adapters and, while counting is on, counts
// per adapter the packets and bytes a capture of its own sees (a driver per
// adapter, so that any number of adapters is counted; it reads only the
// frames' lengths, so that an adapter nothing else captures on costs a small
// ring). Once a second, on its own tick, it reports one row of display texts
// per adapter whose figures changed (adapterUpdate). An adapter whose
// counting capture cannot run, or whose interface is down, is listed all the
// same, and said why (adapterCannotCount). Every listing ends with the ids
// of the adapters that exist (adaptersPresent). While counting, the tick
// lists them again when the system's interfaces changed (one came, went,
// came again under its old name, went up or down or got another address),
// and so does an adapter whose capture ends by an error, so that adapters
// that come or go show within seconds and one that becomes usable is
// counted. While following ("follow"), for a list that shows only names,
// the tick lists them again as well, and no capture opens. Listing runs on
// a thread of the monitor's own that lives while it has such work, and each
// adapter's capture opens and closes on a lane of its own, so that the page
// showing the adapters always answers and an adapter whose opening hangs
// holds only its own row; the rows reach the page by queued delivery. Only
// the first listing ("initAdapterList") runs at once, so that the list is
// filled when it is made.
#pragma once

#include "qbvabstractmodelinterface.h"

#include <QObject>
#include <QStringList>

class QbvAdapterMonitorPrivate;

class QbvAdapterMonitor : public QObject, public QbvAbstractModelInterface {
    Q_OBJECT
    Q_PROPERTY(bool enable READ enable WRITE setEnable)
    Q_PROPERTY(bool follow READ follow WRITE setFollow)
    Q_PROPERTY(QString maxAdapterBandwidth READ maxAdapterBandwidth WRITE ignoreText)
    Q_PROPERTY(bool initAdapterList READ initAdapterList WRITE ignoreFlag)
    Q_PROPERTY(uint gateWay READ gateWay WRITE ignoreNumber)
public:
    Q_INVOKABLE QbvAdapterMonitor();
    Q_INVOKABLE explicit QbvAdapterMonitor(QObject* parent);
    ~QbvAdapterMonitor() override;

    bool load(QSettings& settings) override;
    bool save(QSettings& settings) override;
    bool insertItem(const QList<QVariant>& values) override;

signals:
    // Name, address, speed, packets/s, bits/s, packets, bytes, utilisation,
    // adapter id.
    void adapterUpdate(QStringList values);
    // The ids of every adapter the last listing found.
    void adaptersPresent(QStringList ids);
    // The adapter is not counted: its capture cannot run, for the reason
    // given in lines (the capture library's words, then what capturing
    // needs when the right was missing).
    void adapterCannotCount(QString adapterId, QStringList reason);
    // Counting was switched on, or adapters were listed again while it is
    // on: every listed adapter now counts or has been said why not.
    void adaptersStarted();

private:
    friend class QbvAdapterMonitorPrivate;

    bool enable() const;
    void setEnable(bool on);
    // The adapters are listed again as they come and go, not counted.
    bool follow() const;
    void setFollow(bool on);
    QString maxAdapterBandwidth() const;
    bool initAdapterList();
    uint gateWay() const;
    // The read-only properties accept writes and change nothing.
    void ignoreText(const QString&) {}
    void ignoreFlag(bool) {}
    void ignoreNumber(uint) {}

    QbvAdapterMonitorPrivate* d;
};

// Speed assumed for the bandwidth when no adapter reports one, so that the
// start page never gets a bandwidth of 0.
constexpr quint64 QBV_UNKNOWN_ADAPTER_MBPS = 1000;
