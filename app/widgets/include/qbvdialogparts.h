// Parts every frameless dialog and page of the plug-ins shares: the
// rounded window, the title row, the confirm and cancel buttons, and the operator's information and
// question boxes.
#pragma once

#include "qbvwidget.h"

#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QString>
#include <Qt>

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

// The parent of a box, so that the window manager keeps the box above the
// window it belongs to: parent when that is on screen, else the modal
// dialog that is open, else the active window, else the main window (the
// top-level widget "MainWindow"); null when there is none of them. Never a
// notice: for a notice in front, the window that notice belongs to.
QBV_WIDGET_API QWidget* qbvBoxParent(QWidget* parent = nullptr);

// Asks the window manager to decorate window, a fixed-size box or dialog
// about to be shown, as a dialog: a title and a close button, nothing to
// minimise or maximise.
QBV_WIDGET_API void qbvAskForDialogDecorations(QWidget* window);

// Where window's frame lies on the screen now, as the X server has it where
// there is one: what Qt last heard of the place of a frameless window can
// be stale once the window manager has taken it on.
QBV_WIDGET_API QRect qbvFrameOnScreen(const QWidget* window);

// From now on, Qt learns where each of the program's windows lies when it
// shows, also where the window manager put it without telling (a list
// drops down under its box, not where Qt last believed the window). Once
// per program; the boxes and dialogs placed below ask for it themselves.
QBV_WIDGET_API void qbvTellQtWindowPlaces();

// Moves window, about to be shown, to the middle of owner's window (of the
// screen when owner is null or hidden), kept on that screen.
QBV_WIDGET_API void qbvPlaceOver(QWidget* window, QWidget* owner);

// Modal box over qbvBoxParent(parent) with the one button "确定", placed in
// the middle of that window and decorated as a dialog.
QBV_WIDGET_API void qbvShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                   const QString& text);

// Modal information box titled "提示" with the one button "确定", over
// qbvBoxParent(parent).
QBV_WIDGET_API void qbvShowInformation(QWidget* parent, const QString& text);

// The information box that asks for field to be filled in (or chosen);
// afterwards the field has the focus, its text selected, so that what the
// operator types replaces it.
QBV_WIDGET_API void qbvAskToFillIn(QWidget* field, const QString& text);

// Shows box as a notice that opens by itself (an adapter's end, a plan's
// start refused, a planned delivery's failure): it does not block its
// caller, does not hold the program open and deletes itself when closed; it
// stays above the window it belongs to, and no window belongs to it. A
// window opened later that is modal or a box, and a box open before it,
// are never covered by it: the notice moves beside them where the screen
// has room, else stays below the later window. No box blocks another, so
// boxes open together are answered in any order, each reached by the
// keyboard alone (Alt+Tab) as well. One that the operator
// must answer before going on is Qt::ApplicationModal: it holds up the
// program's other windows meanwhile. Nobody asked for it: it opens as
// qbvLeaveOtherProgramsTheKeyboard says.
QBV_WIDGET_API void qbvShowUnaskedNoticeBox(QMessageBox* box, Qt::WindowModality modality = Qt::NonModal);

// Window, not yet shown, opens by itself whenever it shows (a notice, the
// countdown back after a plan's run), maybe while the operator types in
// another program or on another workspace. It takes no keyboard as it
// shows and asks for attention instead (the main window too while a notice
// waits), until it is answered; the window manager's activation or offer of
// the keyboard (Alt+Tab, the task bar, a click) gives it the keyboard once
// it has been on show a moment. The windows that its modality holds up
// (Qt::WindowModal: the window it belongs to; Qt::ApplicationModal: every
// window of the program but the boxes) take no key, click or shortcut
// while it shows (but the release of a press begun before it showed), and
// their activation gives it the keyboard; where the keyboard is in one of
// them as it shows, it takes the keyboard at once. It is not modal to Qt.
// It takes no key or click in its first moment on show, nor while keys
// keep coming then, judged by when the X server says they were pressed; a
// box's buttons show it greyed.
QBV_WIDGET_API void qbvLeaveOtherProgramsTheKeyboard(QWidget* window);

// Whether window is a notice shown by qbvShowUnaskedNoticeBox or
// qbvShowAskedNotice.
QBV_WIDGET_API bool qbvIsNotice(const QWidget* window);

// A notice titled "提示" with the one button "确定" that opens by itself, as
// qbvShowUnaskedNoticeBox shows it: results that arrive while nobody waits
// for them. Returns the notice, which is on show.
QBV_WIDGET_API QMessageBox* qbvShowUnaskedNotice(const QString& text, Qt::WindowModality modality = Qt::NonModal);

// A notice titled "提示" with the one button "确定" in answer to the
// operator's own click or key in the window of actedIn (the window in
// front where null): a refused save, a report of theirs that could not be
// built. While the keyboard is still in that window, it takes the keyboard
// at once and answers at once, as a question does; once the operator has
// gone on elsewhere (another program, another window) it opens by itself
// as qbvShowUnaskedNotice opens one. It is otherwise shown as
// qbvShowUnaskedNoticeBox shows one, holding up what modality says.
// Returns the notice, which is on show.
QBV_WIDGET_API QMessageBox* qbvShowAskedNotice(const QString& text, Qt::WindowModality modality = Qt::NonModal,
                                               QWidget* actedIn = nullptr);

// Every question of the program: a modal box titled "确认" with the question
// mark and "是" and "否", over qbvBoxParent(parent); true for "是". Closed
// without an answer (Esc, the title bar's close, or its loop ended by the
// system's end) it answers closedAnswer.
// While it is open *open points at the box, so that a question whose words
// stop being true can be closed, as if unanswered.
QBV_WIDGET_API bool qbvAskQuestion(QWidget* parent, const QString& text, bool closedAnswer = false,
                                   QPointer<QMessageBox>* open = nullptr);

// What the operator keeps of something never saved that a step would drop.
enum class QbvSaveAnswer {
    Save, // "保存": save it, then go on
    Drop, // "不保存": go on without it
    Stay, // "取消", Esc or the window's close: the step does not go on
};

// Modal question box titled "确认" with "保存", "不保存" and "取消" over
// qbvBoxParent(parent), as qbvAskQuestion asks.
QBV_WIDGET_API QbvSaveAnswer qbvAskToSave(QWidget* parent, const QString& text);
