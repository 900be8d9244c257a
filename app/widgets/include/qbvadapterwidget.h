// The machine's network adapters with live counters, each row with a check
// box to choose it for capture. The rows come from the adapter monitor,
// created by class name; without it the list stays empty. An adapter that
// cannot be counted says so in place of its counters, with the reason in
// lines below its row. Rows keep their places: a new adapter comes at the
// end, one that comes back under an id shown before takes its old place.
// A chosen adapter that is not there (not yet, or gone) stays chosen: a
// greyed row saying so stands for it in its place, where the operator can
// untick it, and the adapter takes that row when it comes.
#pragma once

#include "qbvwidget.h"

#include <QColor>
#include <QFrame>
#include <QList>
#include <QStringList>

#include <string>
#include <vector>

class QPalette;
class QTreeWidgetItem;
class QbvAdapterWidgetPrivate;

class QBV_WIDGET_API QbvAdapterWidget : public QFrame {
    Q_OBJECT
    Q_PROPERTY(bool start READ start WRITE setStart)
public:
    explicit QbvAdapterWidget(QWidget* parent = nullptr);
    ~QbvAdapterWidget() override;

    // Softer than an adapter's own row, still easy to read: the words below
    // a row, and what stands for an adapter that is not there.
    static QColor mutedText(const QPalette& palette);

    // Counting: the rows show live counters and follow the adapters that
    // come and go.
    bool start();
    void setStart(bool on);
    // Following: the rows follow the adapters that come and go, for a
    // list shown elsewhere by name only; no adapter is captured for it.
    bool follow();
    void setFollow(bool on);
    // Whole Mbps of the fastest adapter, as decimal digits.
    QString getMaxAdapterBandwidth();
    unsigned int gateWayAddr();
    // The ticked adapters, those that are there, in the order of the rows.
    QStringList getSelectedWiredAdapters();
    int getSelectedWiredAdapters(std::vector<std::string>& adapters);
    // Ticks the adapters; one that is not there gets a row that stands for
    // it.
    void setSelectedWiredAdapters(QStringList adapters);
    // The choice to keep: the ticked adapters, those that are not there
    // too, in the order of the rows.
    QStringList chosenAdapters();
    // The rows of the adapters that are there.
    QList<QTreeWidgetItem*> getAdapterList();

signals:
    // The counting that setStart(true) began is under way: every listed
    // adapter counts or says why not. Also after each later listing.
    void adaptersStarted();

public slots:
    void adapterUpdate(QStringList values);
    // Removes the rows of adapters that are not in the list (they are
    // gone), but for those of chosen ones, which say they are not there.
    void keepAdapters(QStringList adapterIds);
    // The adapter's counting capture cannot run, for the reason in lines;
    // its next row of counters takes the reason away.
    void adapterCannotCount(QString adapterId, QStringList reason);

private:
    QTreeWidgetItem* findRow(const QString& adapterId) const;

    QbvAdapterWidgetPrivate* d;
    QObject* m_monitor = nullptr;
};
