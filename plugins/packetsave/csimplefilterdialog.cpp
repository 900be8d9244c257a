#include "csimplefilterdialog.h"

#include "LoggingCategories.h"
#include "PacketInterfaces.h"
#include "qbvdialogparts.h"
#include "qbvownfiles.h"
#include "qbvsimplefilterwidget.h"
#include "savepacketsettings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kCornerRadius = 8;

} // namespace

CSimpleFilterDialog::CSimpleFilterDialog(QWidget* parent) : QbvLessWindowDialog(parent)
{
    setupUi();
    setWindowTitle(tr("数据包过滤器"));
    titleLabel->setText(windowTitle());
    m_filterPath = simpleFiltersPath();
    connect(m_filterWidget->confirmPushButton, &QPushButton::clicked, this, &CSimpleFilterDialog::accept);
    connect(m_filterWidget->cancelPushButton, &QPushButton::clicked, this, &CSimpleFilterDialog::reject);
    connect(toolButton, &QToolButton::clicked, this, &CSimpleFilterDialog::reject);
}

void CSimpleFilterDialog::setupUi()
{
    setObjectName(QStringLiteral("simpleFilterDialog"));
    resize(441, 545);
    // Tight margins: the editor fills the dialog's fixed outline.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 4);
    layout->setSpacing(0);
    auto* title = new QHBoxLayout;
    title->setContentsMargins(4, 2, 2, 0);
    // Flat buttons: the program's logo and a close mark, drawn by the style
    // unless the style sheet draws them.
    logoButton = new QToolButton(this);
    logoButton->setObjectName(QStringLiteral("logoButton"));
    logoButton->setAutoRaise(true);
    // Tab goes through the editor's fields, the dialog opens in the first.
    logoButton->setFocusPolicy(Qt::NoFocus);
    logoButton->setIcon(parentWidget() ? parentWidget()->window()->windowIcon() : QIcon());
    title->addWidget(logoButton);
    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    title->addWidget(titleLabel);
    title->addStretch();
    toolButton = new QToolButton(this);
    toolButton->setObjectName(QStringLiteral("toolButton"));
    toolButton->setAutoRaise(true);
    toolButton->setFocusPolicy(Qt::NoFocus);
    toolButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    title->addWidget(toolButton);
    layout->addLayout(title);
    auto* band = new QWidget(this);
    band->setObjectName(QStringLiteral("widget"));
    band->setMaximumHeight(22);
    layout->addWidget(band);
    m_filterWidget = new QbvSimpleFilterWidget(this);
    layout->addWidget(m_filterWidget);

    // Rounded corners, cut once for the dialog's size.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size())), kCornerRadius, kCornerRadius);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void CSimpleFilterDialog::setDocument(const QString& text)
{
    m_filterWidget->setDocument(text);
}

QString CSimpleFilterDialog::getDocument()
{
    return m_filterWidget->getDocument();
}

QString CSimpleFilterDialog::getFilterSummaryList()
{
    return m_filterWidget->getFilterSummaryList();
}

void CSimpleFilterDialog::accept()
{
    if (!m_filterWidget->dialogStateCheck())
        return;
    m_filterWidget->createFilterDocument();
    const QString document = m_filterWidget->getDocument();
    // Only into the operator's own file: a pipe in its place would hold the
    // window, and a link of another user lead elsewhere.
    const QString refusal = QbvOwnFiles::refusalToWrite(m_filterPath, 0600);
    const QByteArray bytes = document.toUtf8();
    QFile file(m_filterPath);
    const bool saved = refusal.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       file.write(bytes) == bytes.size() && file.flush();
    if (!saved) {
        const QString why = refusal.isEmpty() ? file.errorString() : refusal;
        qCWarning(packetSaveLog) << "过滤器文件" << m_filterPath << "创建失败" << why;
        // A filter that is not kept would be gone after a restart, and a
        // plan that saves with it refused: the dialog stays and says why.
        qbvShowAskedNotice(tr("过滤器未保存：无法写入“%1”：%2。").arg(QDir::toNativeSeparators(m_filterPath), why),
                           Qt::ApplicationModal);
        return;
    }
    file.close();
    // Capture takes the filter at once, also while an analysis runs.
    if (NetworkConfigInterface* network = findNetworkConfig())
        network->setFilter(document);
    QbvLessWindowDialog::accept();
}
