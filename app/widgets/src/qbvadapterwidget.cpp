#include "qbvadapterwidget.h"

#include "qbvpluginmanager.h"

#include <QHBoxLayout>
#include <QTreeWidget>
#include <QVariant>

#include <algorithm>

namespace {

constexpr int kAdapterIdColumn = 8;
constexpr int kRowTexts = 9;
// A later report of the same adapter replaces its address and speed (an
// interface may get them after it was first listed) and its counters.
constexpr int kAddressColumn = 1;
constexpr int kFirstCounterColumn = 3;
constexpr int kLastCounterColumn = 7;

} // namespace

class QbvAdapterWidgetPrivate {
public:
    // The reason lines below the row, spanning the columns; none takes
    // them away.
    void showReason(QTreeWidgetItem* row, const QStringList& reason);

    // Where a new row for the adapter goes among the rows shown.
    int placeOf(const QString& adapterId);

    // A chosen adapter that is not listed, with its place among the chosen
    // ones.
    struct Awaited {
        QString adapterId;
        int place;
    };
    QList<Awaited>::iterator findAwaited(const QString& adapterId);

    QList<QTreeWidgetItem*> rows;
    // Every adapter id shown so far, in the order of the rows: one that
    // comes back takes its old place.
    QStringList order;
    // Ticked when they come.
    QList<Awaited> awaited;
    QTreeWidget* tree = nullptr;
};

int QbvAdapterWidgetPrivate::placeOf(const QString& adapterId)
{
    int rank = order.indexOf(adapterId);
    if (rank < 0) {
        order.append(adapterId);
        return rows.size();
    }
    for (int place = 0; place < rows.size(); ++place) {
        if (order.indexOf(rows.at(place)->text(kAdapterIdColumn)) > rank)
            return place;
    }
    return rows.size();
}

QList<QbvAdapterWidgetPrivate::Awaited>::iterator QbvAdapterWidgetPrivate::findAwaited(const QString& adapterId)
{
    return std::find_if(awaited.begin(), awaited.end(),
                        [&adapterId](const Awaited& each) { return each.adapterId == adapterId; });
}

void QbvAdapterWidgetPrivate::showReason(QTreeWidgetItem* row, const QStringList& reason)
{
    if (row->childCount() == 0 && reason.isEmpty())
        return;
    qDeleteAll(row->takeChildren());
    const QString tip = reason.join(QLatin1Char('\n'));
    for (int column = 0; column < kRowTexts; ++column)
        row->setToolTip(column, tip);
    // Softer than the adapters' own rows, still easy to read.
    const QColor text = tree->palette().color(QPalette::Text);
    const QColor base = tree->palette().color(QPalette::Base);
    const QColor muted((text.red() * 6 + base.red() * 4) / 10, (text.green() * 6 + base.green() * 4) / 10,
                       (text.blue() * 6 + base.blue() * 4) / 10);
    for (const QString& line : reason) {
        auto* item = new QTreeWidgetItem(row, QStringList{line});
        // Words to read, not a row to choose.
        item->setFlags(Qt::ItemIsEnabled);
        item->setForeground(0, muted);
        item->setToolTip(0, tip);
        item->setFirstColumnSpanned(true);
    }
    row->setExpanded(!reason.isEmpty());
}

QbvAdapterWidget::QbvAdapterWidget(QWidget* parent) : QFrame(parent), d(new QbvAdapterWidgetPrivate)
{
    d->tree = new QTreeWidget(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d->tree);
    d->tree->setColumnCount(kRowTexts);
    d->tree->setHeaderLabels({tr("名称"), tr("IP地址"), tr("速度"), tr("每秒包数"), tr("每秒位数"), tr("数据包"),
                              tr("字节"), tr("利用率"), tr("设备名字")});
    d->tree->setColumnHidden(kAdapterIdColumn, true);
    // Whoever gives the list the focus means its rows: Space and the arrows
    // tick and move there.
    setFocusProxy(d->tree);
    // Wide enough for a 10 Gbps adapter's speed text.
    const int widths[] = {140, 100, 100, 80, 80, 90, 100, 60};
    for (int column = 0; column < 8; ++column)
        d->tree->setColumnWidth(column, widths[column]);

    m_monitor = QbvPluginManager::instance()->newObject("QbvAdapterMonitor", this);
    if (m_monitor) {
        connect(m_monitor, SIGNAL(adapterUpdate(QStringList)), this, SLOT(adapterUpdate(QStringList)));
        connect(m_monitor, SIGNAL(adaptersPresent(QStringList)), this, SLOT(keepAdapters(QStringList)));
        connect(m_monitor, SIGNAL(adapterCannotCount(QString, QStringList)), this,
                SLOT(adapterCannotCount(QString, QStringList)));
        connect(m_monitor, SIGNAL(adaptersStarted()), this, SIGNAL(adaptersStarted()));
        // Reading it enumerates the adapters: their rows arrive at once.
        m_monitor->property("initAdapterList");
    }
}

QbvAdapterWidget::~QbvAdapterWidget()
{
    delete d;
}

bool QbvAdapterWidget::start()
{
    return m_monitor && m_monitor->property("enable").toBool();
}

void QbvAdapterWidget::setStart(bool on)
{
    if (m_monitor)
        m_monitor->setProperty("enable", on);
}

QString QbvAdapterWidget::getMaxAdapterBandwidth()
{
    return m_monitor ? m_monitor->property("maxAdapterBandwidth").toString() : QString();
}

unsigned int QbvAdapterWidget::gateWayAddr()
{
    return m_monitor ? m_monitor->property("gateWay").toUInt() : 0;
}

QStringList QbvAdapterWidget::getSelectedWiredAdapters()
{
    QStringList ids;
    for (int i = 0; i < d->tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = d->tree->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            ids.append(item->text(kAdapterIdColumn));
    }
    return ids;
}

int QbvAdapterWidget::getSelectedWiredAdapters(std::vector<std::string>& adapters)
{
    adapters.clear();
    for (const QString& id : getSelectedWiredAdapters())
        adapters.push_back(id.toStdString());
    return static_cast<int>(adapters.size());
}

void QbvAdapterWidget::setSelectedWiredAdapters(QStringList adapters)
{
    for (int place = 0; place < adapters.size(); ++place) {
        const QString& id = adapters.at(place);
        if (QTreeWidgetItem* item = findRow(id)) {
            item->setCheckState(0, Qt::Checked);
            continue;
        }
        if (d->findAwaited(id) == d->awaited.end())
            d->awaited.append({id, place});
    }
}

QStringList QbvAdapterWidget::chosenAdapters()
{
    QStringList chosen = getSelectedWiredAdapters();
    QList<QbvAdapterWidgetPrivate::Awaited> absent = d->awaited;
    std::stable_sort(absent.begin(), absent.end(),
                     [](const auto& one, const auto& other) { return one.place < other.place; });
    for (const auto& each : qAsConst(absent))
        chosen.insert(qMin(each.place, chosen.size()), each.adapterId);
    return chosen;
}

QList<QTreeWidgetItem*> QbvAdapterWidget::getAdapterList()
{
    return d->rows;
}

QTreeWidgetItem* QbvAdapterWidget::findRow(const QString& adapterId) const
{
    for (int i = 0; i < d->tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = d->tree->topLevelItem(i);
        if (item->text(kAdapterIdColumn) == adapterId)
            return item;
    }
    return nullptr;
}

void QbvAdapterWidget::adapterUpdate(QStringList values)
{
    if (values.size() != kRowTexts)
        return;
    if (QTreeWidgetItem* item = findRow(values.at(kAdapterIdColumn))) {
        for (int column = kAddressColumn; column <= kLastCounterColumn; ++column)
            item->setText(column, values.at(column));
        d->showReason(item, {});
        return;
    }
    const int place = d->placeOf(values.at(kAdapterIdColumn));
    auto* item = new QTreeWidgetItem(values);
    const auto awaited = d->findAwaited(values.at(kAdapterIdColumn));
    const bool chosen = awaited != d->awaited.end();
    if (chosen)
        d->awaited.erase(awaited);
    item->setCheckState(0, chosen ? Qt::Checked : Qt::Unchecked);
    d->tree->insertTopLevelItem(place, item);
    d->rows.insert(place, item);
}

void QbvAdapterWidget::adapterCannotCount(QString adapterId, QStringList reason)
{
    QTreeWidgetItem* item = findRow(adapterId);
    if (!item)
        return;
    item->setText(kFirstCounterColumn, tr("无法计数"));
    for (int column = kFirstCounterColumn + 1; column <= kLastCounterColumn; ++column)
        item->setText(column, QStringLiteral("--"));
    d->showReason(item, reason);
}

void QbvAdapterWidget::keepAdapters(QStringList adapterIds)
{
    const QStringList chosen = chosenAdapters();
    for (QTreeWidgetItem* item : QList<QTreeWidgetItem*>(d->rows)) {
        const QString id = item->text(kAdapterIdColumn);
        if (!adapterIds.contains(id, Qt::CaseSensitive)) {
            // A chosen adapter that goes stays chosen.
            if (item->checkState(0) == Qt::Checked)
                d->awaited.append({id, chosen.indexOf(id)});
            d->rows.removeOne(item);
            delete item;
        }
    }
}
