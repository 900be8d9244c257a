#include "qbvadapterwidget.h"

#include "qbvadapterid.h"
#include "qbvpluginmanager.h"

#include <QHBoxLayout>
#include <QSet>
#include <QTreeWidget>
#include <QVariant>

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
    // Where the row of a chosen adapter that is not there goes: its old
    // place when it was shown before, else where its name sorts.
    int placeOfAbsent(const QString& adapterId);
    // The row stands for an adapter that is not there: greyed, and saying so.
    void showAbsent(QTreeWidgetItem* row);
    QStringList rowIds() const;

    // Every row, also those of chosen adapters that are not there, in the
    // order of the tree.
    QList<QTreeWidgetItem*> rows;
    // Every adapter id shown so far, in the order of the rows: one that
    // comes back takes its old place.
    QStringList order;
    // The chosen adapters whose rows stand in for them until they come.
    QSet<QString> absent;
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

int QbvAdapterWidgetPrivate::placeOfAbsent(const QString& adapterId)
{
    if (order.contains(adapterId))
        return placeOf(adapterId);
    const int place = QbvAdapterId::placeAmong(adapterId, rowIds());
    if (place < rows.size())
        order.insert(order.indexOf(rows.at(place)->text(kAdapterIdColumn)), adapterId);
    else
        order.append(adapterId);
    return place;
}

QStringList QbvAdapterWidgetPrivate::rowIds() const
{
    QStringList ids;
    for (QTreeWidgetItem* row : rows)
        ids << row->text(kAdapterIdColumn);
    return ids;
}

void QbvAdapterWidgetPrivate::showAbsent(QTreeWidgetItem* row)
{
    showReason(row, {});
    for (int column = kAddressColumn; column < kFirstCounterColumn; ++column)
        row->setText(column, QString());
    row->setText(kFirstCounterColumn, QbvAdapterWidget::tr("不存在"));
    for (int column = kFirstCounterColumn + 1; column <= kLastCounterColumn; ++column)
        row->setText(column, QStringLiteral("--"));
    const QColor grey = QbvAdapterWidget::mutedText(tree->palette());
    for (int column = 0; column < kRowTexts; ++column)
        row->setForeground(column, grey);
    absent.insert(row->text(kAdapterIdColumn));
}

void QbvAdapterWidgetPrivate::showReason(QTreeWidgetItem* row, const QStringList& reason)
{
    if (row->childCount() == 0 && reason.isEmpty())
        return;
    qDeleteAll(row->takeChildren());
    const QString tip = reason.join(QLatin1Char('\n'));
    for (int column = 0; column < kRowTexts; ++column)
        row->setToolTip(column, tip);
    const QColor muted = QbvAdapterWidget::mutedText(tree->palette());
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

QColor QbvAdapterWidget::mutedText(const QPalette& palette)
{
    const QColor text = palette.color(QPalette::Text);
    const QColor base = palette.color(QPalette::Base);
    return QColor((text.red() * 6 + base.red() * 4) / 10, (text.green() * 6 + base.green() * 4) / 10,
                  (text.blue() * 6 + base.blue() * 4) / 10);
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

bool QbvAdapterWidget::follow()
{
    return m_monitor && m_monitor->property("follow").toBool();
}

void QbvAdapterWidget::setFollow(bool on)
{
    if (m_monitor)
        m_monitor->setProperty("follow", on);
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
    for (const QString& id : chosenAdapters()) {
        if (!d->absent.contains(id))
            ids.append(id);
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
    for (const QString& id : qAsConst(adapters)) {
        QTreeWidgetItem* item = findRow(id);
        if (!item) {
            const int place = d->placeOfAbsent(id);
            item = new QTreeWidgetItem();
            item->setText(0, QbvAdapterId::interfaceName(id));
            item->setText(kAdapterIdColumn, id);
            d->showAbsent(item);
            d->tree->insertTopLevelItem(place, item);
            d->rows.insert(place, item);
        }
        item->setCheckState(0, Qt::Checked);
    }
}

QStringList QbvAdapterWidget::chosenAdapters()
{
    QStringList ids;
    for (QTreeWidgetItem* item : qAsConst(d->rows)) {
        if (item->checkState(0) == Qt::Checked)
            ids.append(item->text(kAdapterIdColumn));
    }
    return ids;
}

QList<QTreeWidgetItem*> QbvAdapterWidget::getAdapterList()
{
    QList<QTreeWidgetItem*> present;
    for (QTreeWidgetItem* item : qAsConst(d->rows)) {
        if (!d->absent.contains(item->text(kAdapterIdColumn)))
            present.append(item);
    }
    return present;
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
    const QString& id = values.at(kAdapterIdColumn);
    if (QTreeWidgetItem* item = findRow(id)) {
        // A chosen adapter that comes takes the row that stood for it.
        const bool comes = d->absent.remove(id);
        for (int column = 0; comes && column < kRowTexts; ++column)
            item->setForeground(column, QBrush());
        for (int column = comes ? 0 : kAddressColumn; column <= kLastCounterColumn; ++column)
            item->setText(column, values.at(column));
        d->showReason(item, {});
        return;
    }
    const int place = d->placeOf(id);
    auto* item = new QTreeWidgetItem(values);
    item->setCheckState(0, Qt::Unchecked);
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
    for (QTreeWidgetItem* item : QList<QTreeWidgetItem*>(d->rows)) {
        const QString id = item->text(kAdapterIdColumn);
        if (adapterIds.contains(id, Qt::CaseSensitive))
            continue;
        // A chosen adapter that is not there keeps its row, which says so;
        // one not chosen leaves no trace.
        if (item->checkState(0) == Qt::Checked) {
            if (!d->absent.contains(id))
                d->showAbsent(item);
            continue;
        }
        d->absent.remove(id);
        d->rows.removeOne(item);
        delete item;
    }
}
