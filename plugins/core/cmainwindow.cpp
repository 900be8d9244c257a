/*
 * Builds and runs the frameless, fixed-size main window: a title strip of tool buttons, a
 * navigation bar, a proxy area that shows the home page or a plug-in's work widget, and a status
 * bar. The constructor installs the user's translators, builds the widgets and connects the title
 * buttons by name; the first showing then puts the home page into the proxy area. The window moves
 * when dragged near its top and switches its own maximised size. A close by the operator, from the
 * close button or the window manager, first asks through endAgreed whether a running capture or
 * analysis may end. That question is withdrawn if the run ends while it is open.
 */
#include "cmainwindow.h"

#include "LoggingCategories.h"
#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"
#include "ReportInterface.h"
#include "caboutdialog.h"
#include "chomepage.h"
#include "cnetworkanalyse.h"
#include "qbvdialogparts.h"
#include "qbvlesswindowdialog.h"
#include "qbvnavigationwidget.h"
#include "qbvpluginmanager.h"
#include "qbvproxywidget.h"

#include "bvhpl.h"

#include <QAction>
#include <QIcon>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStatusBar>
#include <QToolButton>
#include <QTranslator>
#include <QVBoxLayout>

#include <utility>

namespace {

// Radius of the rounded mask on the frameless window.
constexpr int kCornerRadius = 10;
// Size that the maximise button restores the window to.
const QSize kRestoredSize(819, 579);
// Position the window is moved to when maximised.
const QPoint kMaximisedPosition(-8, -30);

// A box layout of the form: named, given spacing, no margins.
template <class Layout>
Layout* makeLayout(QWidget* owner, const char* name, int spacing)
{
    auto* layout = new Layout(owner);
    layout->setObjectName(QString::fromLatin1(name));
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

QWidget* makeWidget(QWidget* parent, const char* name)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QString userLanguage()
{
    // The language code from the multilingual library, called with zh_cn. setLanguage uses the
    // result as a folder name under mui.
    return QString::fromUtf16(BVMUI_GetUserLanguage(u"zh_cn"));
}

NetworkConfigInterface* captureControl()
{
    // Null when no plug-in offers the core analysis interface; runDue then counts no capture.
    auto* core = qbvFindPluginInterface<CoreAnalyseInterface>();
    return core ? core->networkConfigInterface() : nullptr;
}

} // namespace

CMainWindow::CMainWindow() : QMainWindow(nullptr)
{
    // Before any window shows: every list drops down under its box.
    qbvTellQtWindowPlaces();
    // The translators are installed before the logo label and the title below call tr().
    setLanguage(userLanguage());
    setupUi();
    // The maximise button is hidden, though its slot stays connected by name.
    findChild<QToolButton*>(QStringLiteral("toolButtonMax"))->hide();
    // Has no parent, so the destructor deletes it; the first showing puts it into the proxy area.
    m_homePage = new CHomePage();
    moveToDesktopCentre();
    // Frameless: the title strip's buttons and the mouse handlers below stand in for the window
    // manager's frame.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    // Kept to the window's size: a window manager that resizes a fixed-size
    // window all the same (IceWM does, when a tool asks it to) gets it drawn
    // whole.
    qbvApplyRoundedMask(this, kCornerRadius);

    auto* logo = new QLabel(tr("TORVA"), this);
    logo->setObjectName(QStringLiteral("logoLabel"));
    m_navigationWidget->setDefaultWidget(logo);
    setWindowIcon(QIcon(QStringLiteral(":/img/Resources/logo16x16.png")));
    setWindowTitle(tr("TORVA"));
}

CMainWindow::~CMainWindow()
{
    delete m_homePage;
}

void CMainWindow::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainWindow"));
    setWindowModality(Qt::NonModal);
    // Fixed for the window manager too, which then offers nothing to
    // resize or maximise it.
    setFixedSize(805, 571);
    QFont windowFont = font();
    windowFont.setStyleStrategy(QFont::PreferAntialias);
    setFont(windowFont);

    QWidget* centralwidget = makeWidget(this, "centralwidget");
    auto* verticalLayout2 = makeLayout<QVBoxLayout>(centralwidget, "verticalLayout_2", 0);

    QWidget* topWidget = makeWidget(centralwidget, "topWidget");
    topWidget->setMaximumHeight(122);
    auto* verticalLayout = makeLayout<QVBoxLayout>(topWidget, "verticalLayout", 0);

    QWidget* titleWidget = makeWidget(topWidget, "titleWidget");
    titleWidget->setFixedHeight(22);
    auto* horizontalLayout = makeLayout<QHBoxLayout>(titleWidget, "horizontalLayout", 1);
    horizontalLayout->setContentsMargins(0, 1, 10, 0);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // The object names matter: connectSlotsByName links the on_<name>_clicked slots to them, and
    // findChild looks them up.
    for (const char* name : {"toolButtonContext", "toolButtonMin", "toolButtonMax", "toolButtonClose"}) {
        auto* button = new QToolButton(titleWidget);
        button->setObjectName(QString::fromLatin1(name));
        button->setMinimumSize(31, 22);
        button->setMaximumHeight(22);
        button->setText(QString());
        horizontalLayout->addWidget(button);
    }
    verticalLayout->addWidget(titleWidget);

    m_navigationWidget = new QbvNavigationWidget(topWidget);
    m_navigationWidget->setObjectName(QStringLiteral("qbvNavigationWidget"));
    m_navigationWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_navigationWidget->setFixedHeight(80);
    m_navigationWidget->setStyleSheet(QString());
    verticalLayout->addWidget(m_navigationWidget);
    verticalLayout2->addWidget(topWidget);

    m_proxyWidget = new QbvProxyWidget(centralwidget);
    m_proxyWidget->setObjectName(QStringLiteral("qbvProxyWidget"));
    m_proxyWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_proxyWidget->setStyleSheet(QString());
    verticalLayout2->addWidget(m_proxyWidget);
    setCentralWidget(centralwidget);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("statusBar"));
    bar->setFixedHeight(34);
    bar->setSizeGripEnabled(false);
    setStatusBar(bar);

    // The close button has no on_ slot; it goes through closeByOperator, which asks before
    // closing.
    connect(findChild<QToolButton*>(QStringLiteral("toolButtonClose")), &QToolButton::clicked, this,
            &CMainWindow::closeByOperator);
    // Must follow the creation of every named child, or that child's slot stays unconnected.
    QMetaObject::connectSlotsByName(this);
}

void CMainWindow::setLanguage(const QString& language)
{
    // An empty language loads nothing.
    if (language.isEmpty())
        return;
    // A language names one folder below "mui"; nothing may lead elsewhere.
    if (language.contains(QLatin1Char('/')) || language.contains(QLatin1Char('\\')) ||
        language.startsWith(QLatin1Char('.')))
        return;
    qCDebug(corePluginLog) << "---------加载语言文件-------";
    // For example, the application folder followed by /mui/zh_cn.
    const QDir folder(QStringLiteral("%1/mui/%2").arg(QCoreApplication::applicationDirPath(), language));
    if (!folder.exists())
        return;
    const QFileInfoList files =
        folder.entryInfoList({QStringLiteral("*.qm")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files) {
        // Parented to the window; a translator that fails to load is deleted at once.
        auto* translator = new QTranslator(this);
        if (translator->load(file.absoluteFilePath())) {
            // Installed whether or not the debug line is written.
            const bool installed = QCoreApplication::installTranslator(translator);
            qCDebug(corePluginLog) << "加载语言文件:" << file.absoluteFilePath() << installed;
        } else {
            qCDebug(corePluginLog) << "加载语言文件失败:" << file.absoluteFilePath();
            delete translator;
        }
    }
}

void CMainWindow::setVisible(bool visible)
{
    QMainWindow::setVisible(visible);
    // The proxy's animation flag also marks the first showing. The home page is set then, and set
    // again only after setAnimation(false).
    if (visible && !m_proxyWidget->isAnimation()) {
        m_proxyWidget->setWidget(m_homePage);
        m_proxyWidget->setAnimation(true);
    }
}

void CMainWindow::moveToDesktopCentre()
{
    const QSize desktop = QGuiApplication::primaryScreen()->virtualSize();
    // Centres the window on the primary screen's virtual desktop: a 1920 by 1080 desktop and an
    // 805 by 571 window give (557, 254).
    move((desktop.width() - width()) / 2, (desktop.height() - height()) / 2);
}

void CMainWindow::showStartPage()
{
    // Empties the navigation stack before the home page replaces the work widget.
    m_navigationWidget->popAllWidget();
    m_proxyWidget->setWidget(m_homePage);
}

void CMainWindow::on_toolButtonMax_clicked()
{
    if (m_maximised) {
        // Restoring fixes the stored size and centres the window again. Maximising fixes the
        // primary screen's available size instead.
        setFixedSize(kRestoredSize);
        moveToDesktopCentre();
    } else {
        setFixedSize(QGuiApplication::primaryScreen()->availableGeometry().size());
        move(kMaximisedPosition);
    }
    m_maximised = !m_maximised;
}

// The context button does nothing.
void CMainWindow::on_toolButtonContext_clicked() {}

void CMainWindow::on_toolButtonMin_clicked()
{
    // A click while already minimised does nothing.
    if (isMinimized())
        return;
    qCDebug(corePluginLog) << Q_FUNC_INFO;
    showMinimized();
}

void CMainWindow::showInformation(const QString& text)
{
    qbvShowInformation(this, text);
}

void CMainWindow::productUpdate()
{
    showInformation(tr("产品更新."));
}

void CMainWindow::productOnlineResource()
{
    showInformation(tr("在线资源."));
}

void CMainWindow::productAbout()
{
    // Modal and run with exec(), so this returns only once the dialog is closed.
    CAboutDialog about;
    about.setModal(true);
    about.exec();
}

void CMainWindow::productHelp()
{
    showInformation(tr("帮助."));
}

void CMainWindow::keyPressEvent(QKeyEvent* event)
{
    // Outside a dialog no button takes Return itself; a field that does
    // (a line's returnPressed) has the focus then, not a button.
    const bool press = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QWidget* focused = focusWidget();
    const bool button = qobject_cast<QToolButton*>(focused) || qobject_cast<QPushButton*>(focused);
    // Auto-repeat is ignored, so holding the key clicks only once. Both button types derive from
    // QAbstractButton, which the cast relies on.
    if (press && button && !event->isAutoRepeat()) {
        static_cast<QAbstractButton*>(focused)->animateClick();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void CMainWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // The cursor's offset from the frame's top-left corner, kept for the moves below.
        m_dragOffset = event->globalPos() - frameGeometry().topLeft();
        event->accept();
    }
}

void CMainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // An x of 0 or less marks no drag, so a press at the frame's very left edge never drags.
        m_dragOffset.setX(0);
        event->accept();
    }
}

void CMainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_dragOffset.x() <= 0)
        return;
    // Only presses within the top QBV_DRAG_BAND_HEIGHT pixels of the frame move the window.
    if (m_dragOffset.y() < QBV_DRAG_BAND_HEIGHT)
        move(event->globalPos() - m_dragOffset);
    event->accept();
}

bool CMainWindow::runDue() const
{
    // Closing throws the run away: its figures, its report, a plan's count;
    // also once its capture ended, while "结束分析" would still report it.
    // A start under way counts as its run: the answer applies to it.
    NetworkConfigInterface* network = captureControl();
    // Capturing means a start is under way, or a start time is set with no stop time yet.
    const bool capturing = network && (network->isStartingCapture() ||
                                       (network->captureStartTime() != 0 && network->captureStopTime() == 0));
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    AnalysisControlInterface* control = realTime ? realTime->analysisControlInterface() : nullptr;
    // Either a capture or a due run reported by the real-time analysis keeps the close question.
    return capturing || (control && control->runDue());
}

bool CMainWindow::endAgreed()
{
    auto* reports = qbvFindPluginInterface<ReportInterface>();
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    AnalysisControlInterface* control = realTime ? realTime->analysisControlInterface() : nullptr;
    // Asked again should another run be under way by the time one ended.
    while (runDue()) {
        if (reports)
            reports->connectBuildEnded(this, SLOT(withdrawEndQuestion()));
        if (control)
            control->connectStartingChanged(this, SLOT(withdrawEndQuestion()));
        // Cleared before each question, so only a withdrawal during this question counts.
        m_endQuestionWithdrawn = false;
        // A yes ends the asking. m_endQuestion lets withdrawEndQuestion reach the open box.
        if (qbvAskQuestion(this, tr("分析正在进行，关闭程序将结束分析且不生成报表，确认关闭？"), false, &m_endQuestion))
            break;
        // The run it warned of ended first: the operator's close goes on.
        if (!std::exchange(m_endQuestionWithdrawn, false))
            return false;
        qCInfo(corePluginLog) << "the run ended while the close question was open: the close goes on";
    }
    // After agreement, any unsaved report is settled; without a report plug-in the close is
    // agreed.
    return !reports || reports->settleUnsavedReport();
}

void CMainWindow::withdrawEndQuestion()
{
    // Withdraws only a visible question, and only once no run is due any more.
    if (!m_endQuestion || !m_endQuestion->isVisible() || runDue())
        return;
    m_endQuestionWithdrawn = true;
    // Closing the box returns no agreement; the flag set here makes endAgreed loop and check
    // runDue again.
    m_endQuestion->close();
}

void CMainWindow::closeByOperator()
{
    // close() raises a close event that is not spontaneous, so closeEvent does not ask a second
    // time.
    if (endAgreed())
        close();
}

void CMainWindow::closeEvent(QCloseEvent* event)
{
    // The window manager's close (Alt+F4) is the operator's, as the title
    // strip's is; the program's own close, when the system ends it, asks
    // nobody.
    if (event->spontaneous() && !endAgreed()) {
        // The window stays open when the operator declines.
        event->ignore();
        return;
    }
    // The window goes at once; the plug-ins' release waits for the driver.
    if (m_capture)
        m_capture->stopForClose();
    event->accept();
}

void CMainWindow::pushWidget(QWidget* widget)
{
    m_navigationWidget->pushWidget(widget);
}

void CMainWindow::popWidget()
{
    m_navigationWidget->popWidget();
}

void CMainWindow::popAllWidget()
{
    m_navigationWidget->popAllWidget();
}

QAction* CMainWindow::returnHomeAction()
{
    // A new action on each call, owned by the window; triggering it returns to the start page.
    auto* action = new QAction(QIcon(QStringLiteral(":/img/Resources/home.png")), tr("返回首页"), this);
    action->setObjectName(QStringLiteral("returnHome"));
    connect(action, &QAction::triggered, this, &CMainWindow::showStartPage);
    return action;
}

void CMainWindow::addStartAction(QAction* action, int priority)
{
    m_homePage->addStartAction(action, priority);
}

void CMainWindow::setWorkWidget(QWidget* widget)
{
    // A null widget leaves the current work widget shown.
    if (!widget) {
        qCWarning(corePluginLog) << "CMainWindow::setWorkWidget widget is NULL!";
        return;
    }
    m_proxyWidget->setWidget(widget);
}

void CMainWindow::setSourceWidgetName(QString className)
{
    m_proxyWidget->setSourceWidgetName(className);
}

QRect CMainWindow::workRect()
{
    return m_proxyWidget->rect();
}

void CMainWindow::setAnimation(bool on)
{
    m_proxyWidget->setAnimation(on);
}
