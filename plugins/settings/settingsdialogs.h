// What the settings dialogs and pages share: the rounded window of a
// frameless dialog, its title row, and the operator's message boxes (the
// widget library's, under the names the settings code uses).
#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

// Clips the widget to a rounded rectangle of its size, now and whenever
// its layout makes it grow or shrink.
void applyRoundedMask(QWidget* widget, int radius);

// Logo button, title label, spacer and close button (which rejects the
// dialog), added to layout.
QLabel* addDialogTitleRow(QDialog* dialog, QBoxLayout* layout);

// "确定" (which runs the dialog's accept) and "取消" (reject) at the right
// of a row added to layout; returns "确定".
QPushButton* addDialogButtonRow(QDialog* dialog, QBoxLayout* layout);

// Information box titled "提示" with the one button "确定".
void showSettingsInformation(QWidget* parent, const QString& text);

// Question box titled "确认" with "是" and "否"; true for "是".
bool askSettingsQuestion(QWidget* parent, const QString& text);
