// The dialog that adds a plan or edits one: name, bandwidth, adapters of
// the real-time analysis (and those of the plan that are not there), the
// packet-saving panel, cycle, begin, end and weekdays. Confirming checks the entries in a fixed order and either
// names the first problem and stays open, or builds a new plan.
#pragma once

#include "qbvlesswindowdialog.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class CSchedulePlanItem;
class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QRadioButton;
class QSpinBox;

class CSchedulePlanDialog : public QbvLessWindowDialog {
    Q_OBJECT
public:
    explicit CSchedulePlanDialog(QWidget* parent = nullptr);
    CSchedulePlanDialog(const CSchedulePlanItem* plan, QWidget* parent);
    ~CSchedulePlanDialog() override;

    // The plan built by a successful accept(), handed over to the caller
    // (null afterwards and after a refusal).
    CSchedulePlanItem* plan();

public slots:
    void accept() override;
    void setWeekCheckBox(bool status);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setupUi();
    // The adapters the real-time analysis lists, the checked ones kept,
    // also when they go.
    void showAdapters();
    // A new unticked line at place.
    QListWidgetItem* addLine(int place, const QString& adapterId, const QString& name);
    // The line shows the adapter's name, greyed and said to be missing
    // when it is not there.
    void showLine(QListWidgetItem* item, const QString& name, bool present);
    // The caption of the title row, which is also the window's title.
    void setCaption(const QString& caption);
    void showPlan(const CSchedulePlanItem* plan);
    // A daily or weekly plan takes any time of day, whatever day it is
    // entered on.
    void keepEveryTimeOfDay();
    // The first complaint, or an empty text once the plan is built.
    QString checkInput(QWidget** focus, bool* asError);
    CSchedulePlanItem* buildPlan() const;
    // The begin comes before the end: for a daily or weekly plan any end
    // but the begin's own time of day.
    bool beginsBeforeEnd() const;

    QString m_oldName;
    int m_mode = 0; // 0 add, 1 edit
    QStringList m_adapterIds;
    // The lines' adapters that are not there.
    QSet<QString> m_absent;
    bool m_listShown = false;
    QList<QCheckBox*> m_weekdayBoxes;
    CSchedulePlanItem* m_plan = nullptr;
    bool m_moved = false;

    QLabel* m_titleLabel = nullptr;
    QLineEdit* m_planNameLineEdit = nullptr;
    QSpinBox* m_bandWidthSpinBox = nullptr;
    QListWidget* m_adapterListWidget = nullptr;
    QRadioButton* m_onceRadioButton = nullptr;
    QRadioButton* m_everyDayRadioButton = nullptr;
    QRadioButton* m_everyWeekRadioButton = nullptr;
    QDateTimeEdit* m_beginDateTimeEdit = nullptr;
    QDateTimeEdit* m_endDateTimeEdit = nullptr;
};

// False when the packet-saving settings ask for a capture filter and the
// core's capture filter is empty.
bool checkSavePacketFilter();
