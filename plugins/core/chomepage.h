// The first page of the work area: one large start button per feature,
// laid out two per row by ascending priority at the first showing.
#pragma once

#include <QList>
#include <QWidget>

class QAction;
class QGridLayout;
class QToolButton;

class CHomePage : public QWidget {
    Q_OBJECT
public:
    Q_INVOKABLE explicit CHomePage(QWidget* parent = nullptr);

    void addStartAction(QAction* action, int priority);
    void setVisible(bool visible) override;

private:
    void setupUi();
    void layoutStartButtons();

    QWidget* m_centerWidget = nullptr;
    QGridLayout* m_centerGridLayout = nullptr;
    QList<QToolButton*> m_startButtons;
};
