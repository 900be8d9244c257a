// The title line of the analysis pages: when the analysis started and how
// long it has run, refreshed once a second.
#pragma once

#include <QWidget>

class QLabel;
class QTimer;
class NetworkConfigInterface;

class CTitleWidget : public QWidget {
    Q_OBJECT
public:
    explicit CTitleWidget(QWidget* parent = nullptr, NetworkConfigInterface* network = nullptr);
    ~CTitleWidget() override;

    QString startText() const;
    QString durationText() const;

    // While a start is under way the line says that a new run is starting,
    // not the figures of the run before.
    void setStarting(bool starting);

public slots:
    void refreshData();

private:
    QLabel* m_start;
    QLabel* m_duration;
    QTimer* m_refreshTimer;
    NetworkConfigInterface* m_network;
    bool m_starting = false;
};
