/*
 * Builds item models from class names registered with the plugin manager and puts them into views.
 * When the name is empty, or what it yields is no item model, a one-row model holding the word
 * error and a message is returned instead, so views always get a model.
 */
#include "qbvmodelbyname.h"

#include "qbvpluginmanager.h"

#include <QAbstractItemView>
#include <QStandardItemModel>

QAbstractItemModel* createModelByName(const QString& className, QObject* parent)
{
    QString message;
    if (className.isEmpty()) {
        message = QStringLiteral("your modeName is empty!!!");
    } else {
        QObject* object = QbvPluginManager::instance()->newObject(className.toUtf8().constData(), parent);
        if (auto* model = qobject_cast<QAbstractItemModel*>(object))
            return model;
        // The object was made but is not an item model, so it is deleted here instead of being
        // kept.
        delete object;
        message = QStringLiteral("Don't find [%1] Object, Please use the QbvFactoryInterface Registration!")
                      .arg(className);
    }
    auto* errorModel = new QStandardItemModel(1, 2, parent);
    errorModel->setItem(0, 0, new QStandardItem(QStringLiteral("error")));
    errorModel->setItem(0, 1, new QStandardItem(message));
    return errorModel;
}

void bindModelByName(QAbstractItemView* view, QString& storedName, const QString& name)
{
    // Setting the same name again keeps the model on show rather than building another.
    if (name == storedName)
        return;
    storedName = name;
    view->setModel(createModelByName(name, view));
}
