#include "scheduledialogs.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("scheduleDialogs", source);
}

} // namespace

void showScheduleNotice(const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Information, text(QT_TRANSLATE_NOOP("scheduleDialogs", "提示")), message,
                                QMessageBox::NoButton, nullptr);
    box->addButton(text(QT_TRANSLATE_NOOP("scheduleDialogs", "确定")), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void showScheduleError(QWidget* parent, const QString& message)
{
    QMessageBox box(QMessageBox::Critical, text(QT_TRANSLATE_NOOP("scheduleDialogs", "错误")), message, QMessageBox::Ok,
                    parent);
    box.exec();
}
