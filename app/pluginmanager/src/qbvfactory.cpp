/*
 * Maps class names to meta-objects and builds instances on request through
 * QMetaObject::newInstance, then gives each one the caller's parent. A name must be registered
 * with registerObject before newObject can build it; an unknown name yields null.
 */
#include "qbvfactory.h"

#include "LoggingCategories.h"

#include <QDebug>
#include <QWidget>

QbvFactory::QbvFactory(QObject* parent) : QObject(parent) {}

QbvFactory::~QbvFactory()
{
    qCDebug(pluginManagerLog) << "~QbvFactory()";
}

QObject* QbvFactory::newObject(const char* className, QObject* parent)
{
    // The const char* name is turned into a QString key with Latin-1, the same way registerObject
    // builds its key, so the two lookups match.
    const auto found = m_classes.constFind(QString::fromLatin1(className));
    if (found == m_classes.constEnd())
        return nullptr;
    QObject* object = found->newInstance();
    // A null from newInstance (such as a class without a Q_INVOKABLE constructor taking no
    // arguments) or a null parent is returned as it is, with no parent set.
    if (!object || !parent)
        return object;
    if (!object->isWidgetType()) {
        object->setParent(parent);
    } else if (parent->isWidgetType()) {
        // A widget may only have a widget for parent; otherwise it stays free.
        static_cast<QWidget*>(object)->setParent(static_cast<QWidget*>(parent));
    }
    return object;
}

bool QbvFactory::registerObject(const char* className, const QMetaObject& metaObject)
{
    const QString key = QString::fromLatin1(className);
    if (m_classes.contains(key))
        return false;
    m_classes.insert(key, metaObject);
    return true;
}
