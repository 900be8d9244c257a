// Message boxes of the scheduling plug-in beside the widget library's:
// a notice that does not block (results that arrive while nobody waits for
// them) and an error box.
#pragma once

#include <QString>

class QWidget;

// Information box titled "提示" with the button "确定" that does not block
// and deletes itself when closed.
void showScheduleNotice(const QString& text);

// Modal box titled "错误" with the standard OK button.
void showScheduleError(QWidget* parent, const QString& text);
