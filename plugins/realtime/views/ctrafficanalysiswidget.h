// The traffic analysis page: the four traffic tables stacked in a scroll
// area, refreshed once a second while the page is shown and whenever it
// comes into view, all from one reading of the counters.
#pragma once

#include <QList>
#include <QScrollArea>

class QTimer;
class QVBoxLayout;
class CAbstractTrafficModel;

class CTrafficAnalysisWidget : public QScrollArea {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CTrafficAnalysisWidget(QWidget* parent = nullptr);

    void addModel(CAbstractTrafficModel* model);
    void setRefreshing(bool on);
    bool isRefreshing() const;
    QList<CAbstractTrafficModel*> models() const;
    void setVisible(bool visible) override;

public slots:
    void updateModel();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_contents;
    QVBoxLayout* m_layout;
    QTimer* m_refreshTimer;
    QList<CAbstractTrafficModel*> m_models;
};
