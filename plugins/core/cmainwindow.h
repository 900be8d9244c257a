// The one top-level window: frameless with rounded corners, a title strip
// with window buttons, the navigation bar and the work area in which every
// plug-in shows its pages.
#pragma once

#include "CoreInterfaces.h"

#include <QMainWindow>
#include <QPoint>
#include <QPointer>

class CHomePage;
class CNetworkAnalyse;
class QMessageBox;
class QbvNavigationWidget;
class QbvProxyWidget;
class QToolButton;

class CMainWindow : public QMainWindow,
                    public NavigationBarInterface,
                    public StartPageInterface,
                    public WorkspaceInterface {
    Q_OBJECT
    Q_PROPERTY(QString language READ language WRITE setLanguage)
public:
    CMainWindow();
    ~CMainWindow() override;

    // Installs the translations "mui/<language>/*.qm" beside the program.
    void setLanguage(const QString& language);
    QString language() const { return QString(); }

    void setVisible(bool visible) override;
    // The capture control that the window's close stops.
    void setCaptureControl(CNetworkAnalyse* capture) { m_capture = capture; }

    void pushWidget(QWidget* widget) override;
    void popWidget() override;
    void popAllWidget() override;
    QAction* returnHomeAction() override;
    void addStartAction(QAction* action, int priority) override;
    void setWorkWidget(QWidget* widget) override;
    void setSourceWidgetName(QString className) override;
    QRect workRect() override;
    void setAnimation(bool on) override;

public slots:
    void showStartPage();
    void on_toolButtonMax_clicked();
    void on_toolButtonContext_clicked();
    void on_toolButtonMin_clicked();
    void productUpdate();
    void productOnlineResource();
    void productAbout();
    void productHelp();

private slots:
    // A run can end while the question before closing is open (a plan's,
    // once its report is built; a start, as it ends unstarted): the
    // question no longer holds and goes, and the close goes on.
    void withdrawEndQuestion();

protected:
    // Return and Enter press the focused button, as Space does.
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();
    void moveToDesktopCentre();
    void showInformation(const QString& text);
    // True when closing drops no run that is still to be reported and no
    // report that was never saved, or the operator agrees to it.
    bool endAgreed();
    // A run is still to be reported: closing would drop it.
    bool runDue() const;
    // The title strip's close: asks first as endAgreed does.
    void closeByOperator();

    QbvNavigationWidget* m_navigationWidget = nullptr;
    QbvProxyWidget* m_proxyWidget = nullptr;
    CHomePage* m_homePage = nullptr;
    CNetworkAnalyse* m_capture = nullptr;
    QPoint m_dragOffset;
    bool m_maximised = false;
    // The question before closing, while it is open.
    QPointer<QMessageBox> m_endQuestion;
    // It went because its run ended, not by an answer.
    bool m_endQuestionWithdrawn = false;
};
