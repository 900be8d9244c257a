/*
 * Shows the scheduling plug-in's critical error box through the widget library's message helper,
 * under a translated title.
 */
#include "scheduledialogs.h"

#include "qbvdialogparts.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("scheduleDialogs", source);
}

} // namespace

void showScheduleError(QWidget* parent, const QString& message)
{
    qbvShowMessage(parent, QMessageBox::Critical, text(QT_TRANSLATE_NOOP("scheduleDialogs", "错误")), message);
}
