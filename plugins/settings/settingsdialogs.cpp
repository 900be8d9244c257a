/*
 * Forwards the settings dialog helpers to the widget library's qbv functions, one call each with
 * the arguments unchanged.
 */
#include "settingsdialogs.h"

#include "qbvdialogparts.h"

void applyRoundedMask(QWidget* widget, int radius)
{
    qbvApplyRoundedMask(widget, radius);
}

QLabel* addDialogTitleRow(QDialog* dialog, QBoxLayout* layout)
{
    return qbvAddDialogTitleRow(dialog, layout);
}

QPushButton* addDialogButtonRow(QDialog* dialog, QBoxLayout* layout)
{
    return qbvAddDialogButtonRow(dialog, layout);
}

void showSettingsInformation(QWidget* parent, const QString& message)
{
    qbvShowInformation(parent, message);
}

bool askSettingsQuestion(QWidget* parent, const QString& message)
{
    return qbvAskQuestion(parent, message);
}
