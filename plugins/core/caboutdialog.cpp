/*
 * Builds the about box in code: a fixed-size dialog with a read-only text area, a row holding the
 * logo and the product title, and a bottom row with a confirm button, a spacer and a maker image.
 * Every child sits at an absolute geometry inside the fixed size; only the two rows use layouts.
 */
#include "caboutdialog.h"

#include "qbvdialogparts.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent)
{
    setupUi();
}

void CAboutDialog::setupUi()
{
    setObjectName(QStringLiteral("AboutDialog"));
    // Fixed, so that the absolute geometries below stay inside the dialog.
    setFixedSize(383, 287);
    setWindowTitle(tr("TORVA"));
    qbvAskForDialogDecorations(this);

    // Nothing in this file sets its text.
    auto* text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("plainTextEdit"));
    text->setGeometry(10, 10, 351, 81);
    text->setReadOnly(true);
    text->setBackgroundVisible(true);

    auto* titleRow = new QWidget(this);
    titleRow->setObjectName(QStringLiteral("widget"));
    titleRow->setGeometry(10, 100, 308, 22);
    auto* horizontalLayout = new QHBoxLayout(titleRow);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    // A 20 by 20 box with scaled contents, so the logo image is stretched to fill it.
    auto* image = new QLabel(titleRow);
    image->setObjectName(QStringLiteral("image"));
    image->setMinimumHeight(20);
    image->setMaximumSize(20, 20);
    image->setPixmap(QPixmap(QStringLiteral(":/img/Resources/logo16x16.png")));
    image->setScaledContents(true);
    horizontalLayout->addWidget(image);
    auto* label = new QLabel(tr("TORVA 网络流量分析与诊断系统"), titleRow);
    label->setObjectName(QStringLiteral("label_8"));
    label->setMinimumHeight(20);
    horizontalLayout->addWidget(label);

    auto* buttonRow = new QWidget(this);
    buttonRow->setObjectName(QStringLiteral("widget1"));
    buttonRow->setGeometry(10, 240, 361, 40);
    auto* horizontalLayout2 = new QHBoxLayout(buttonRow);
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout2->setContentsMargins(0, 0, 0, 0);
    auto* confirm = new QPushButton(tr("确定"), buttonRow);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    // Confirming accepts the dialog, which ends exec() for a modal caller.
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    horizontalLayout2->addWidget(confirm);
    // The expanding spacer pushes the confirm button to the left and the maker image to the right.
    horizontalLayout2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* maker = new QLabel(buttonRow);
    maker->setObjectName(QStringLiteral("brimvale"));
    maker->setPixmap(QPixmap(QStringLiteral(":/res/img/brimvale.png")));
    maker->setScaledContents(true);
    horizontalLayout2->addWidget(maker);
}

// Hands the string to the desktop services, which open it with the system's handler for its
// scheme.
void CAboutDialog::openUrl(QString url)
{
    QDesktopServices::openUrl(QUrl(url));
}
