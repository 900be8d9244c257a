#include "qbvtableview.h"

#include "qbvmodelbyname.h"

#include <QHeaderView>

namespace {

constexpr int kRowHeight = 21;

} // namespace

QbvTableView::QbvTableView(QWidget* parent) : QTableView(parent)
{
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
    // The style's minimum for the font would otherwise raise the height.
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setVisible(false);
    verticalHeader()->setHighlightSections(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAlternatingRowColors(true);
}

QString QbvTableView::modelName() const
{
    return m_modelName;
}

void QbvTableView::setModelName(const QString& name)
{
    bindModelByName(this, m_modelName, name);
}
