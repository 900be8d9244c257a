/*
 * A tree view whose model is picked by name: setModelName hands the stored name and the new one to
 * bindModelByName.
 */
#include "qbvtreeview.h"

#include "qbvmodelbyname.h"

QbvTreeView::QbvTreeView(QWidget* parent) : QTreeView(parent) {}

QString QbvTreeView::modelName() const
{
    return m_modelName;
}

void QbvTreeView::setModelName(const QString& name)
{
    bindModelByName(this, m_modelName, name);
}
