// Models of the views, found by class name through the class factory.
#pragma once

#include <QString>

class QAbstractItemModel;
class QAbstractItemView;
class QObject;

// A new instance of the model class registered under className, with
// parent as its Qt parent; when there is none (or the class is no item
// model) a one-row model that says so. Never null.
QAbstractItemModel* createModelByName(const QString& className, QObject* parent);

// The common work of the views' setModelName: nothing when name equals the
// stored name; otherwise stores it and shows a new model of that class.
// Earlier models stay children of the view.
void bindModelByName(QAbstractItemView* view, QString& storedName, const QString& name);
