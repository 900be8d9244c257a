// A tree view that finds its model by class name: set modelName (in a
// form or in code) and the view shows a new instance of the model class
// registered under that name with the class factory, or a one-row model
// that tells what is missing.
#pragma once

#include "qbvwidget.h"

#include <QTreeView>

class QBV_WIDGET_API QbvTreeView : public QTreeView {
    Q_OBJECT
    Q_PROPERTY(QString modelName READ modelName WRITE setModelName)
public:
    explicit QbvTreeView(QWidget* parent = nullptr);

    QString modelName() const;
    void setModelName(const QString& name);

private:
    QString m_modelName;
};
