// The scheduling plug-in's error box, beside the widget library's boxes.
#pragma once

#include <QString>

class QWidget;

// Modal box titled "错误" with the standard OK button.
void showScheduleError(QWidget* parent, const QString& text);
