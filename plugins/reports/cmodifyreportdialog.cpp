/*
 * Fixed-size dialog with two line edits, prefilled with the given name and remark, plus OK and
 * cancel buttons. OK goes through the overridden accept, which passes both texts to the optional
 * Apply callback and closes only if the callback agrees. Afterwards the texts can still be read
 * through reportName and remark.
 */
#include "cmodifyreportdialog.h"

#include "qbvdialogparts.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CModifyReportDialog::CModifyReportDialog(const QString& name, const QString& remark, QWidget* parent)
    : QDialog(parent, Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("CModifyReportDialog"));
    setWindowTitle(tr("修改报表"));
    qbvAskForDialogDecorations(this);

    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    grid->addWidget(new QLabel(tr("报告名称："), group), 0, 0);
    m_nameEdit = new QLineEdit(name, group);
    m_nameEdit->setObjectName(QStringLiteral("reportNameLineEdit"));
    grid->addWidget(m_nameEdit, 0, 1);
    grid->addWidget(new QLabel(tr("备注："), group), 1, 0);
    m_remarkEdit = new QLineEdit(remark, group);
    m_remarkEdit->setObjectName(QStringLiteral("remarkLineEdit"));
    grid->addWidget(m_remarkEdit, 1, 1);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* confirm = new QPushButton(tr("确定"), this);
    confirm->setObjectName(QStringLiteral("confirmPushButton"));
    auto* cancel = new QPushButton(tr("取消"), this);
    cancel->setObjectName(QStringLiteral("cancelPushButton"));
    buttons->addWidget(confirm);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Connected to QDialog::accept, but the call is virtual, so the override below runs and can
    // keep the dialog open.
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Fixed for the window manager too: one that may resize it frames it
    // with a handle, a strip with grips below the buttons.
    setFixedSize(QSize(342, 136).expandedTo(minimumSizeHint()));
}

void CModifyReportDialog::accept()
{
    // With no callback set, any name and remark close the dialog, including empty ones.
    if (m_apply && !m_apply(reportName(), remark()))
        return;
    QDialog::accept();
}

QString CModifyReportDialog::reportName() const
{
    return m_nameEdit->text();
}

QString CModifyReportDialog::remark() const
{
    return m_remarkEdit->text();
}
