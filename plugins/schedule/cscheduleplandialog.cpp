/*
 * Builds the dialog that adds or edits a schedule plan and checks what was entered before it
 * closes. The constructors fill the fields from the clock and the fastest adapter, or from an
 * existing plan. A timer keeps the adapter list in step with the real-time plug-in's list while
 * the dialog is open. The cycle buttons switch the time edits between a full date and a time of
 * day, and they enable the weekday boxes. accept() runs checkInput, which on success stores a plan
 * that plan() hands over once; otherwise the dialog says what is wrong, at the field to fix where
 * there is one.
 */
#include "cscheduleplandialog.h"

#include "CoreInterfaces.h"
#include "PacketInterfaces.h"
#include "RealTimeInterfaces.h"
#include "cscheduleplanitem.h"
#include "cscheduleplanmanager.h"
#include "qbvadapterid.h"
#include "qbvadapterwidget.h"
#include "qbvdialogparts.h"
#include "qbvpluginmanager.h"
#include "qbvproxywidget.h"
#include "qbvsettingsfile.h"
#include "scheduledialogs.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

namespace {

// Indexes into the real-time plug-in's adapter rows: the name is in column 0 and the adapter id in
// column 8. Next come the poll period in milliseconds and the bandwidth spin box's top value.
constexpr int kAdapterNameColumn = 0;
constexpr int kAdapterIdColumn = 8;
constexpr int kAdapterFollowMs = 1000;
constexpr int kLargestBandwidth = 999999999;

// Drops milliseconds, so that 10:00:00.700 and 10:00:00.200 compare equal and a stored plan holds
// whole seconds.
QDateTime toSecond(const QDateTime& moment)
{
    const QTime time = moment.time();
    return QDateTime(moment.date(), QTime(time.hour(), time.minute(), time.second()));
}

// The local clock runs the whole day through, with no change of offset: it
// shows every time of day once.
bool clockRunsWholeDay(const QDate& day)
{
    // A day with a clock change fails: a day that skips an hour spans 82800 seconds, a repeated
    // hour gives 90000, and the two midnights differ in offset.
    const QDateTime start(day, QTime(0, 0));
    const QDateTime end(day.addDays(1), QTime(0, 0));
    return start.isValid() && end.isValid() && start.offsetFromUtc() == end.offsetFromUtc() &&
           start.secsTo(end) == 86400;
}

// The day itself, or the last before it whose clock shows every time of day.
QDate dayWithEveryTime(const QDate& day)
{
    // Looks back at most six days. If none of those seven days runs whole, the day itself is
    // returned unchanged.
    for (int back = 0; back < 7; ++back) {
        if (clockRunsWholeDay(day.addDays(-back)))
            return day.addDays(-back);
    }
    return day;
}

// The label and the edit take the given object names and are owned by the grid's widget once the
// layout is installed.
QDateTimeEdit* addTimeRow(QGridLayout* grid, int row, const char* labelName, const QString& label, const char* editName)
{
    auto* caption = new QLabel(label);
    caption->setObjectName(QLatin1String(labelName));
    grid->addWidget(caption, row, 0);
    auto* edit = new QDateTimeEdit();
    edit->setObjectName(QLatin1String(editName));
    grid->addWidget(edit, row, 1);
    return edit;
}

// The fastest adapter's speed in Mbps, as the real-time start page's list
// gives it; 0 without that list.
int fastestAdapterMbps()
{
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    // Clamped to the spin box's top value; for example 10000000000 Mbps becomes 999999999.
    return realTime ? int(qMin<quint64>(realTime->fastestAdapterMbps(), kLargestBandwidth)) : 0;
}

} // namespace

bool checkSavePacketFilter()
{
    // Nothing is required when the core is missing or when switchAt answers false for the
    // SetFilter key of savePacket.ini. Otherwise the network configuration must hold a non-empty
    // filter, and a missing analysis plug-in counts as having none.
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    if (!core)
        return true;
    if (!QbvSettingsFile::switchAt(core->settingsPath("savePacket.ini"), nullptr, QStringLiteral("SavePacket/SetFilter")))
        return true;
    auto* analyse = qbvFindPluginInterface<CoreAnalyseInterface>();
    NetworkConfigInterface* network = analyse ? analyse->networkConfigInterface() : nullptr;
    return network && !network->filter().isEmpty();
}

CSchedulePlanDialog::CSchedulePlanDialog(QWidget* parent) : QbvLessWindowDialog(parent)
{
    setupUi();
    setCaption(tr("添加调度计划"));
    // As the start page does.
    m_bandWidthSpinBox->setValue(fastestAdapterMbps());
    // A new plan starts now, to the second, and ends an hour later (3600000 ms).
    const QDateTime now = toSecond(scheduleNow());
    m_beginDateTimeEdit->setDateTime(now);
    m_endDateTimeEdit->setDateTime(now.addMSecs(3600000));
}

CSchedulePlanDialog::CSchedulePlanDialog(const CSchedulePlanItem* plan, QWidget* parent) : QbvLessWindowDialog(parent)
{
    setupUi();
    setCaption(tr("修改调度计划"));
    // Mode 1 lets checkInput accept the plan's own name; m_oldName carries it into the name, bound
    // and conflict checks.
    m_mode = 1;
    if (plan) {
        m_oldName = plan->planName;
        showPlan(plan);
    }
}

CSchedulePlanDialog::~CSchedulePlanDialog()
{
    // Still owned here when the dialog closes without plan() taking it.
    delete m_plan;
    // Only a dialog that switched the list on switches it off again.
    auto* realTime = m_listShown ? qbvFindPluginInterface<RealTimeAnalysisInterface>() : nullptr;
    if (realTime)
        realTime->setAdapterListShown(false);
}

CSchedulePlanItem* CSchedulePlanDialog::plan()
{
    // Ownership passes to the caller, and a second call returns null.
    CSchedulePlanItem* built = m_plan;
    m_plan = nullptr;
    return built;
}

void CSchedulePlanDialog::setCaption(const QString& caption)
{
    m_titleLabel->setText(caption);
    // The window list and the window switcher name it as it names itself.
    setWindowTitle(caption);
}

void CSchedulePlanDialog::setupUi()
{
    setObjectName(QStringLiteral("schedulePlanDialog"));
    resize(441, 433);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 10);
    m_titleLabel = qbvAddDialogTitleRow(this, layout);

    auto* nameRow = new QHBoxLayout();
    auto* nameLabel = new QLabel(tr("任务名称："), this);
    nameLabel->setObjectName(QStringLiteral("label"));
    nameRow->addWidget(nameLabel);
    m_planNameLineEdit = new QLineEdit(this);
    m_planNameLineEdit->setObjectName(QStringLiteral("planNameLineEdit"));
    nameRow->addWidget(m_planNameLineEdit);
    layout->addLayout(nameRow);

    auto* analysis = new QGroupBox(tr("分析设置"), this);
    analysis->setObjectName(QStringLiteral("groupBox"));
    auto* analysisGrid = new QGridLayout(analysis);
    auto* bandwidthLabel = new QLabel(tr("网络带宽："), analysis);
    bandwidthLabel->setObjectName(QStringLiteral("label_2"));
    analysisGrid->addWidget(bandwidthLabel, 0, 0);
    m_bandWidthSpinBox = new QSpinBox(analysis);
    m_bandWidthSpinBox->setObjectName(QStringLiteral("bandWidthSpinBox"));
    m_bandWidthSpinBox->setRange(0, kLargestBandwidth);
    m_bandWidthSpinBox->setSuffix(QStringLiteral("Mbps"));
    analysisGrid->addWidget(m_bandWidthSpinBox, 0, 1);
    auto* adapterLabel = new QLabel(tr("网络适配器："), analysis);
    adapterLabel->setObjectName(QStringLiteral("label_4"));
    analysisGrid->addWidget(adapterLabel, 1, 0, Qt::AlignTop);
    m_adapterListWidget = new QListWidget(analysis);
    m_adapterListWidget->setObjectName(QStringLiteral("adapterListWidget"));
    m_adapterListWidget->setMaximumHeight(80);
    analysisGrid->addWidget(m_adapterListWidget, 1, 1);
    auto* savePath = new QbvProxyWidget(analysis);
    savePath->setObjectName(QStringLiteral("savePathProxyWidget"));
    savePath->setSourceWidgetName(QStringLiteral("CSavePathWidget"));
    // Without the packet-saving plug-in there is no panel to show. Set after
    // the panel is made: set before, it hides the proxy for good.
    savePath->setFailedHide(true);
    analysisGrid->addWidget(savePath, 2, 0, 1, 2);
    layout->addWidget(analysis);

    auto* timing = new QGroupBox(tr("时间设置"), this);
    timing->setObjectName(QStringLiteral("groupBox_2"));
    auto* timingLayout = new QVBoxLayout(timing);
    auto* radioRow = new QHBoxLayout();
    m_onceRadioButton = new QRadioButton(tr("一次"), timing);
    m_onceRadioButton->setObjectName(QStringLiteral("onceRadioButton"));
    m_onceRadioButton->setChecked(true);
    m_everyDayRadioButton = new QRadioButton(tr("每天"), timing);
    m_everyDayRadioButton->setObjectName(QStringLiteral("everyDayRadioButton"));
    m_everyWeekRadioButton = new QRadioButton(tr("每周"), timing);
    m_everyWeekRadioButton->setObjectName(QStringLiteral("everyWeekRadioButton"));
    for (QRadioButton* radio : {m_onceRadioButton, m_everyDayRadioButton, m_everyWeekRadioButton})
        radioRow->addWidget(radio);
    radioRow->addStretch();
    timingLayout->addLayout(radioRow);
    auto* times = new QGroupBox(timing);
    times->setObjectName(QStringLiteral("groupBox_3"));
    auto* timesLayout = new QVBoxLayout(times);
    auto* timesGrid = new QGridLayout();
    m_beginDateTimeEdit = addTimeRow(timesGrid, 0, "label_5", tr("开始时间："), "beginDateTimeEdit");
    m_endDateTimeEdit = addTimeRow(timesGrid, 1, "label_6", tr("结束时间："), "endDateTimeEdit");
    timesGrid->setColumnStretch(1, 1);
    timesLayout->addLayout(timesGrid);
    auto* dayRow = new QHBoxLayout();
    // A box's place in this table is the weekday number stored in a plan: 0 is Monday and 6 is
    // Sunday, the same order m_weekdayBoxes keeps.
    const char* const dayNames[7][2] = {
        {"mondayCheckBox", QT_TR_NOOP("星期一")},    {"tuesdayCheckBox", QT_TR_NOOP("星期二")},
        {"wednesdayCheckBox", QT_TR_NOOP("星期三")}, {"thursdayCheckBox", QT_TR_NOOP("星期四")},
        {"fridayCheckBox", QT_TR_NOOP("星期五")},    {"saturdayCheckBox", QT_TR_NOOP("星期六")},
        {"sundayCheckBox", QT_TR_NOOP("星期日")}};
    for (const auto& day : dayNames) {
        auto* box = new QCheckBox(tr(day[1]), times);
        box->setObjectName(QLatin1String(day[0]));
        dayRow->addWidget(box);
        m_weekdayBoxes.append(box);
    }
    timesLayout->addLayout(dayRow);
    timingLayout->addWidget(times);
    layout->addWidget(timing);

    qbvAddDialogButtonRow(this, layout);

    qbvApplyRoundedMask(this, 8);

    // Filled before the timer's first tick, so the dialog opens with the adapters already listed.
    showAdapters();
    // Adapters come and go while the dialog is open: it follows the
    // analysis' list, which follows them while a page shows it.
    if (auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>()) {
        realTime->setAdapterListShown(true);
        m_listShown = true;
    }
    // Each tick of the timer reconciles the list through showAdapters.
    auto* follow = new QTimer(this);
    connect(follow, &QTimer::timeout, this, &CSchedulePlanDialog::showAdapters);
    follow->start(kAdapterFollowMs);

    for (QRadioButton* radio : {m_onceRadioButton, m_everyDayRadioButton, m_everyWeekRadioButton})
        connect(radio, &QRadioButton::toggled, this, &CSchedulePlanDialog::setWeekCheckBox);
    // Emitted by hand because setChecked(true) ran before these connections existed. This way
    // setWeekCheckBox runs once for Once: it sets the full date format and disables the weekdays.
    emit m_onceRadioButton->toggled(true);

    // Typing goes to the name at once, and Tab reaches the title row's
    // buttons only after the fields.
    m_planNameLineEdit->setFocus();
}

void CSchedulePlanDialog::showAdapters()
{
    auto* realTime = qbvFindPluginInterface<RealTimeAnalysisInterface>();
    if (!realTime)
        return;
    QStringList ids;
    QStringList names;
    // Null rows are skipped, so ids and names stay parallel, with one entry for each listed
    // adapter.
    for (QTreeWidgetItem* row : realTime->adapterList()) {
        if (!row)
            continue;
        ids.append(row->text(kAdapterIdColumn));
        names.append(row->text(kAdapterNameColumn));
    }
    // Every line stays where it is while the dialog is open, so that a
    // click ticks the adapter it was aimed at: one that goes is greyed in
    // place and says so, its tick kept, and is itself again when it comes
    // back; a new one comes in after the adapter the list shows before it.
    for (int row = 0; row < m_adapterIds.size(); ++row) {
        const QString& id = m_adapterIds.at(row);
        const int listed = ids.indexOf(id);
        // Each change is applied once: an id is greyed only on the tick it vanishes, and shown
        // again with its current name only on the tick it returns.
        if (listed < 0 && !m_absent.contains(id)) {
            m_absent.insert(id);
            showLine(m_adapterListWidget->item(row), m_adapterListWidget->item(row)->text(), false);
        } else if (listed >= 0 && m_absent.remove(id)) {
            showLine(m_adapterListWidget->item(row), names.at(listed), true);
        }
    }
    for (int row = 0; row < ids.size(); ++row) {
        if (m_adapterIds.contains(ids.at(row)))
            continue;
        // Ids are added in the list's order, so the one before is always placed already. For
        // example, with listed A, B, C and only A and C known, B goes to place 1, just after A.
        const int place = row == 0 ? 0 : m_adapterIds.indexOf(ids.at(row - 1)) + 1;
        addLine(place, ids.at(row), names.at(row));
    }
}

QListWidgetItem* CSchedulePlanDialog::addLine(int place, const QString& adapterId, const QString& name)
{
    auto* item = new QListWidgetItem(name);
    // Lines are checkable and start unticked. The ids and the rows are inserted at the same place,
    // so one row number indexes both.
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    m_adapterListWidget->insertItem(place, item);
    m_adapterIds.insert(place, adapterId);
    return item;
}

void CSchedulePlanDialog::showLine(QListWidgetItem* item, const QString& name, bool present)
{
    if (present) {
        item->setText(name);
        item->setForeground(QBrush());
        return;
    }
    // The greyed text keeps the name the line showed when its adapter vanished.
    item->setText(tr("%1（不存在）").arg(name));
    item->setForeground(QbvAdapterWidget::mutedText(m_adapterListWidget->palette()));
}

void CSchedulePlanDialog::showPlan(const CSchedulePlanItem* plan)
{
    m_planNameLineEdit->setText(plan->planName);
    m_bandWidthSpinBox->setValue(static_cast<int>(plan->bandWidth));
    // An adapter of the plan that is not there (one that comes later) gets
    // a line of its own where its name sorts, and stays in the plan.
    for (const QString& id : plan->adapters) {
        // For an absent adapter, placeAmong picks its row among the known ids, and addLine keeps
        // the ids and rows aligned. Its line shows the interface name and is ticked like the
        // others.
        int row = m_adapterIds.indexOf(id);
        if (row < 0) {
            row = QbvAdapterId::placeAmong(id, m_adapterIds);
            m_absent.insert(id);
            showLine(addLine(row, id, QString()), QbvAdapterId::interfaceName(id), false);
        }
        m_adapterListWidget->item(row)->setCheckState(Qt::Checked);
    }
    switch (plan->cycle) {
    case CSchedulePlanItem::EveryDay:
        m_everyDayRadioButton->setChecked(true);
        break;
    case CSchedulePlanItem::EveryWeek:
        m_everyWeekRadioButton->setChecked(true);
        break;
    default:
        m_onceRadioButton->setChecked(true);
        break;
    }
    m_beginDateTimeEdit->setDateTime(plan->beginTime);
    m_endDateTimeEdit->setDateTime(plan->endTime);
    if (plan->cycle == CSchedulePlanItem::EveryWeek) {
        // value() gives null for a weekday outside 0 to 6, so such a number is ignored.
        for (int day : plan->weekList) {
            if (QCheckBox* box = m_weekdayBoxes.value(day))
                box->setChecked(true);
        }
    }
    // Runs after the times are set, because the edits keep the plan's stored dates.
    keepEveryTimeOfDay();
}

void CSchedulePlanDialog::keepEveryTimeOfDay()
{
    // A one-off plan keeps its full date as entered.
    if (m_onceRadioButton->isChecked())
        return;
    // Only the time of day counts, but the edit refuses one that its
    // hidden date lacks (the hour a clock change skips).
    for (QDateTimeEdit* edit : {m_beginDateTimeEdit, m_endDateTimeEdit}) {
        // Moves the hidden date back to a day whose clock shows every time of day and keeps the
        // time shown. For example, a date on a day that skips 2:00 to 3:00 moves to the day
        // before.
        const QDate day = dayWithEveryTime(edit->date());
        if (day != edit->date())
            edit->setDateTime(QDateTime(day, edit->time()));
    }
}

void CSchedulePlanDialog::showEvent(QShowEvent* event)
{
    // The base places the dialog over its parent, on the screen; it moves
    // on down from there as far as the screen has room.
    QbvLessWindowDialog::showEvent(event);
    // Only the first show moves the dialog, so hiding it and showing it again does not push it
    // further down.
    if (!m_moved) {
        m_moved = true;
        const QRect frame = frameGeometry();
        QScreen* screen = QGuiApplication::screenAt(frame.center());
        // Room is the gap between the frame's bottom and the screen's available bottom. The move
        // is 0 to 75 pixels: 40 pixels of room gives 40, 200 gives 75, and a frame already past
        // the edge gives 0.
        const int room = (screen ? screen : this->screen())->availableGeometry().bottom() - frame.bottom();
        move(pos() + QPoint(0, qBound(0, room, 75)));
    }
}

void CSchedulePlanDialog::setWeekCheckBox(bool status)
{
    // Only Once turning on lifts the limits and sets the full date format. Every other toggle,
    // including Once turning off, sets the time-of-day format.
    const QObject* from = sender();
    for (QDateTimeEdit* edit : {m_beginDateTimeEdit, m_endDateTimeEdit}) {
        if (from == m_onceRadioButton && status) {
            edit->clearMinimumDateTime();
            edit->clearMaximumDateTime();
            edit->setCurrentSection(QDateTimeEdit::YearSection);
            edit->setDisplayFormat(QStringLiteral("yyyy/M/d H:mm:ss"));
        } else {
            edit->setCurrentSection(QDateTimeEdit::HourSection);
            edit->setDisplayFormat(QStringLiteral("H:mm:ss"));
        }
    }
    // The weekday boxes are enabled only when Weekly turns on.
    const bool weekly = from == m_everyWeekRadioButton && status;
    for (QCheckBox* box : qAsConst(m_weekdayBoxes))
        box->setEnabled(weekly);
    keepEveryTimeOfDay();
}

CSchedulePlanItem* CSchedulePlanDialog::buildPlan() const
{
    auto* plan = new CSchedulePlanItem();
    // Every ticked line goes into the plan, including lines greyed as absent.
    plan->bandWidth = m_bandWidthSpinBox->value();
    for (int row = 0; row < m_adapterListWidget->count(); ++row) {
        if (m_adapterListWidget->item(row)->checkState() == Qt::Checked)
            plan->adapters.append(m_adapterIds.value(row));
    }
    plan->planName = m_planNameLineEdit->text();
    // createTime is the moment the plan is built, formatted with kPlanTimeFormat.
    plan->createTime = scheduleNow().toString(QLatin1String(kPlanTimeFormat));
    plan->cycle = m_everyWeekRadioButton->isChecked()  ? CSchedulePlanItem::EveryWeek
                  : m_everyDayRadioButton->isChecked() ? CSchedulePlanItem::EveryDay
                                                       : CSchedulePlanItem::Once;
    plan->beginTime = toSecond(m_beginDateTimeEdit->dateTime());
    plan->endTime = toSecond(m_endDateTimeEdit->dateTime());
    // Weekdays are stored only for weekly plans, as indexes 0 (Monday) to 6.
    if (plan->cycle == CSchedulePlanItem::EveryWeek) {
        for (int day = 0; day < m_weekdayBoxes.size(); ++day) {
            if (m_weekdayBoxes.at(day)->isChecked())
                plan->weekList.append(day);
        }
    }
    return plan;
}

bool CSchedulePlanDialog::beginsBeforeEnd() const
{
    const QDateTime begin = toSecond(m_beginDateTimeEdit->dateTime());
    const QDateTime end = toSecond(m_endDateTimeEdit->dateTime());
    // For daily or weekly plans, 22:00 to 06:00 passes as an overnight run, while equal times
    // fail.
    if (m_onceRadioButton->isChecked())
        return begin < end;
    // Daily and weekly plans show only the time of day: an earlier end is
    // on the next day.
    return begin.time() != end.time();
}

QString CSchedulePlanDialog::checkInput(QWidget** focus, bool* asError)
{
    CSchedulePlanManager* manager = CSchedulePlanManager::instance();
    const QString name = m_planNameLineEdit->text();
    // The checks run in order and the first failure is returned, with *focus set to the field to
    // fix where there is one.
    if (name.isEmpty()) {
        *focus = m_planNameLineEdit;
        return tr("请设置任务名称.");
    }
    // Names stay unique when editing too: the conflict check tells plans
    // apart by name.
    if ((m_mode == 0 || name != m_oldName) && !manager->isNameFree(name)) {
        *focus = m_planNameLineEdit;
        return tr("该调度计划已设置.");
    }
    if (m_bandWidthSpinBox->value() <= 0) {
        *focus = m_bandWidthSpinBox;
        return tr("请设置网络带宽.");
    }
    bool anyAdapter = false;
    for (int row = 0; row < m_adapterListWidget->count(); ++row)
        anyAdapter = anyAdapter || m_adapterListWidget->item(row)->checkState() == Qt::Checked;
    if (!anyAdapter) {
        *focus = m_adapterListWidget;
        return tr("请选择网络适配器.");
    }
    // A missing filter has no field here, so it is reported as an error rather than as a prompt.
    if (!checkSavePacketFilter()) {
        *asError = true;
        return tr("请设置过滤器.");
    }
    if (!beginsBeforeEnd())
        return tr("开始时间应小于结束时间.");
    bool anyDay = false;
    for (QCheckBox* box : qAsConst(m_weekdayBoxes))
        anyDay = anyDay || box->isChecked();
    if (m_everyWeekRadioButton->isChecked() && !anyDay) {
        *focus = m_weekdayBoxes.value(0);
        return tr("请先设置星期.");
    }
    // Built only after the cheaper checks pass, and deleted on each later refusal, so only an
    // accepted plan reaches m_plan.
    CSchedulePlanItem* plan = buildPlan();
    // Told before anything is taken: what is saved must read back whole.
    const QString bound = manager->boundProblem(m_oldName, plan);
    if (!bound.isEmpty()) {
        delete plan;
        return bound;
    }
    // The message names the plan that clashed, or no name at all when conflictingPlan gives null.
    if (!manager->checkConflict(plan, m_oldName)) {
        delete plan;
        const CSchedulePlanItem* other = manager->conflictingPlan();
        return tr("与调度计划【") + (other ? other->planName : QString()) + tr("】时间设置冲突.");
    }
    // Replaces a plan left by an earlier successful check.
    delete m_plan;
    m_plan = plan;
    return QString();
}

void CSchedulePlanDialog::accept()
{
    QWidget* focus = nullptr;
    bool asError = false;
    const QString complaint = checkInput(&focus, &asError);
    if (complaint.isEmpty()) {
        QbvLessWindowDialog::accept();
        return;
    }
    // asError brings up the schedule error box. A field to fix gets the fill-in prompt beside it.
    // Anything else, such as the begin and end order, gets a plain notice.
    if (asError)
        showScheduleError(this, complaint);
    else if (focus)
        qbvAskToFillIn(focus, complaint);
    else
        qbvShowInformation(this, complaint);
}
