// Parts every frameless dialog and page of the plug-ins shares: the
// rounded window, the title row, the confirm and cancel buttons, and the operator's information and
// question boxes.
#pragma once

#include "qbvwidget.h"

#include <QString>

class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;
class QWidget;

// Clips the widget to a rounded rectangle of its size, now and whenever
// its layout makes it grow or shrink.
QBV_WIDGET_API void qbvApplyRoundedMask(QWidget* widget, int radius);

// Logo button "logoButton", title label "titleLabel", spacer and close
// button "toolButton" (which rejects the dialog), added to layout; returns
// the title label. Tab does not stop on the two buttons: it goes through
// the dialog's fields.
QBV_WIDGET_API QLabel* qbvAddDialogTitleRow(QDialog* dialog, QBoxLayout* layout);

// "确定" "confirmPushButton" (which runs the dialog's accept) and "取消"
// "cancelPushButton" (reject) at the right of a row added to layout;
// returns "确定".
QBV_WIDGET_API QPushButton* qbvAddDialogButtonRow(QDialog* dialog, QBoxLayout* layout);

// Modal information box titled "提示" with the one button "确定".
QBV_WIDGET_API void qbvShowInformation(QWidget* parent, const QString& text);

// Information box titled "提示" with the one button "确定" that does not
// block its caller and deletes itself when closed: results that arrive
// while nobody waits for them.
QBV_WIDGET_API void qbvShowNotice(const QString& text);

// Modal question box titled "确认" with "是" and "否"; true for "是".
QBV_WIDGET_API bool qbvAskQuestion(QWidget* parent, const QString& text);
