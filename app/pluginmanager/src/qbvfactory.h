// Class factory: meta-objects registered by class name, instances made on
// demand with the caller's parent.
#pragma once

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QString>

class QbvFactory : public QObject {
    Q_OBJECT
public:
    explicit QbvFactory(QObject* parent);
    ~QbvFactory() override;

    virtual QObject* newObject(const char* className, QObject* parent);
    // The first registration of a name wins.
    virtual bool registerObject(const char* className, const QMetaObject& metaObject);

private:
    QHash<QString, QMetaObject> m_classes;
};
