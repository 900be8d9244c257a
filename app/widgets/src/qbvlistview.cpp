/*
 * A list view whose model is built from a class name by bindModelByName.
 */
#include "qbvlistview.h"

#include "qbvmodelbyname.h"

QbvListView::QbvListView(QWidget* parent) : QListView(parent) {}

QString QbvListView::modelName() const
{
    return m_modelName;
}

void QbvListView::setModelName(const QString& name)
{
    bindModelByName(this, m_modelName, name);
}
