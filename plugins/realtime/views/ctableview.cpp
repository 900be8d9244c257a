#include "ctableview.h"

#include "cabstracttrafficmodel.h"
#include "qbvitemdelegates.h"
#include "qbvtableview.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

constexpr int kSectionWidth = 140;
constexpr int kWidthWithoutParent = 650;

// As tall as its header and every row take, whatever the style makes of
// them, whenever they change: a table that could scroll by itself would
// hide rows that no scroll bar shows and take the wheel from the page.
class RowsFittingTable : public QbvTableView {
public:
    using QbvTableView::QbvTableView;

protected:
    void updateGeometries() override
    {
        QbvTableView::updateGeometries();
        const QHeaderView* header = horizontalHeader();
        const QScrollBar* across = horizontalScrollBar();
        const int height = 2 * frameWidth() + (header->isHidden() ? 0 : header->sizeHint().height()) +
                           verticalHeader()->length() + (across->isVisible() ? across->sizeHint().height() : 0);
        if (minimumHeight() != height)
            setMinimumHeight(height);
    }
};

} // namespace

CTableView::CTableView(QWidget* parent)
    : QFrame(parent), m_title(new QLabel(this)), m_summary(new QLabel(this)), m_table(new RowsFittingTable(this))
{
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QHBoxLayout;
    m_title->setObjectName(QStringLiteral("tableTitle"));
    m_title->setMinimumWidth(100);
    m_summary->setObjectName(QStringLiteral("tableSummary"));
    m_summary->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    heading->addWidget(m_title);
    heading->addWidget(m_summary);
    heading->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_table->horizontalHeader()->setDefaultSectionSize(kSectionWidth);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setMinimumWidth(parent ? parent->width() : kWidthWithoutParent);
    layout->addLayout(heading);
    layout->addWidget(m_table);
}

QbvTableView* CTableView::table() const
{
    return m_table;
}

void CTableView::setModel(QbvAbstractTableModel* model)
{
    m_title->setText(model->title());
    connect(model, SIGNAL(setSummaryData(const QStringList&)), this, SLOT(setSummaryData(const QStringList&)));
    m_table->setModel(model);
    auto* traffic = qobject_cast<CAbstractTrafficModel*>(model);
    const bool tcp = traffic && traffic->modelKey() == QLatin1String("tcpTraffic");
    m_table->setItemDelegateForColumn(tcp ? 3 : 2, new QbvReferenceItemDelegate(m_table));
    // Item names such as the TCP ratios are wider than the usual column.
    for (int column = 0; column < model->columnCount(); ++column) {
        m_table->resizeColumnToContents(column);
        if (m_table->columnWidth(column) < kSectionWidth)
            m_table->setColumnWidth(column, kSectionWidth);
    }
}

void CTableView::setSummaryData(const QStringList& list)
{
    m_summary->setText(list.join(QString()));
}
