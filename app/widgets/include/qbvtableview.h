// A table view that finds its model by class name: set modelName (in a
// form or in code) and the view shows a new instance of the model class
// registered under that name with the class factory, or a one-row model
// that tells what is missing.
#pragma once

#include "qbvwidget.h"

#include <QTableView>

class QBV_WIDGET_API QbvTableView : public QTableView {
    Q_OBJECT
    Q_PROPERTY(QString modelName READ modelName WRITE setModelName)
public:
    explicit QbvTableView(QWidget* parent = nullptr);

    QString modelName() const;
    void setModelName(const QString& name);
    // A new model is shown from its first row and column.
    void setModel(QAbstractItemModel* model) override;

protected:
    void paintEvent(QPaintEvent* event) override;

public slots:
    // Widens each column whose texts in the rows on show (or its header)
    // are wider than it; no column becomes narrower, and the stretched
    // last column is left to the stretch.
    void widenColumnsToContents();

private:
    QString m_modelName;
};
