#include "qbvdialogparts.h"

#include <QBitmap>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("QbvDialogParts", source);
}

void setRoundedMask(QWidget* widget, int radius)
{
    QBitmap mask(widget->size());
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setBrush(Qt::color1);
    painter.setPen(Qt::color1);
    painter.drawRoundedRect(mask.rect(), radius, radius, Qt::AbsoluteSize);
    painter.end();
    widget->setMask(mask);
}

// A mask made once for the first size would cut off whatever the layout
// adds below it.
class RoundedMaskKeeper : public QObject {
public:
    RoundedMaskKeeper(QWidget* widget, int radius) : QObject(widget), m_radius(radius) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            setRoundedMask(static_cast<QWidget*>(watched), m_radius);
        return false;
    }

private:
    int m_radius;
};

} // namespace

void qbvApplyRoundedMask(QWidget* widget, int radius)
{
    setRoundedMask(widget, radius);
    widget->installEventFilter(new RoundedMaskKeeper(widget, radius));
}

QLabel* qbvAddDialogTitleRow(QDialog* dialog, QBoxLayout* layout)
{
    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("titleLayout"));
    auto* logo = new QToolButton(dialog);
    logo->setObjectName(QStringLiteral("logoButton"));
    logo->setFocusPolicy(Qt::NoFocus);
    logo->setMinimumSize(20, 20);
    row->addWidget(logo);
    auto* title = new QLabel(dialog);
    title->setObjectName(QStringLiteral("titleLabel"));
    row->addWidget(title);
    row->addStretch();
    auto* close = new QToolButton(dialog);
    close->setObjectName(QStringLiteral("toolButton"));
    // The style sheet gives it its picture; without one it still shows.
    close->setIcon(dialog->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setMinimumSize(35, 26);
    // Clicked (or Esc), never reached by Tab: the dialog opens with the
    // focus in its first field.
    close->setFocusPolicy(Qt::NoFocus);
    row->addWidget(close);
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    layout->addLayout(row);
    return title;
}

QPushButton* qbvAddDialogButtonRow(QDialog* dialog, QBoxLayout* layout)
{
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* confirm = new QPushButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "确定")), dialog);
    confirm->setObjectName(QStringLiteral("confirmPushButton"));
    confirm->setDefault(true);
    row->addWidget(confirm);
    auto* cancel = new QPushButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "取消")), dialog);
    cancel->setObjectName(QStringLiteral("cancelPushButton"));
    row->addWidget(cancel);
    layout->addLayout(row);
    // accept() is virtual: the dialog's own checks run.
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return confirm;
}

void qbvShowInformation(QWidget* parent, const QString& message)
{
    QMessageBox box(QMessageBox::Information, text(QT_TRANSLATE_NOOP("QbvDialogParts", "提示")), message,
                    QMessageBox::NoButton, parent);
    box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "确定")), QMessageBox::AcceptRole);
    box.exec();
}

void qbvShowNotice(const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Information, text(QT_TRANSLATE_NOOP("QbvDialogParts", "提示")), message,
                                QMessageBox::NoButton, nullptr);
    box->addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "确定")), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closing the main window ends the program, notices open or not.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->setModal(false);
    box->show();
}

bool qbvAskQuestion(QWidget* parent, const QString& message)
{
    QMessageBox box(QMessageBox::Question, text(QT_TRANSLATE_NOOP("QbvDialogParts", "确认")), message,
                    QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "是")), QMessageBox::YesRole);
    box.addButton(text(QT_TRANSLATE_NOOP("QbvDialogParts", "否")), QMessageBox::NoRole);
    box.exec();
    return box.clickedButton() == yes;
}
