// What the test's own Secret Service holds, asked over the session bus as
// another program would (the keychain's jobs belong to the thread that
// asks the keyring).
#pragma once

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMap>
#include <QString>
#include <QVariantList>

inline QDBusMessage callSecrets(const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusInterface service(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                           interface);
    return service.callWithArgumentList(QDBus::Block, method, arguments);
}

// A secret as the Secret Service passes it: (session, parameters, value,
// content type).
struct ServiceSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const ServiceSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, ServiceSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

Q_DECLARE_METATYPE(ServiceSecret)

// Once, before keyringEntry.
inline void registerSecretTypes()
{
    qDBusRegisterMetaType<ServiceSecret>();
    qDBusRegisterMetaType<QMap<QString, QString>>();
}

// What the keyring holds under name for the program (another program
// keeps its own under its name as server), or "(none)".
inline QString keyringEntry(const QString& name, const QString& server = QStringLiteral("TORVA"))
{
    const QString service = QStringLiteral("org.freedesktop.Secret.Service");
    const QDBusMessage session =
        callSecrets(service, QStringLiteral("OpenSession"),
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    const QMap<QString, QString> attributes{{QStringLiteral("server"), server}, {QStringLiteral("user"), name}};
    const QDBusMessage found =
        callSecrets(service, QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
    if (session.type() != QDBusMessage::ReplyMessage || found.type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("(no answer)");
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().value(0));
    if (unlocked.isEmpty())
        return QStringLiteral("(none)");
    QDBusInterface item(QStringLiteral("org.freedesktop.secrets"), unlocked.first().path(),
                        QStringLiteral("org.freedesktop.Secret.Item"));
    const QDBusMessage secret =
        item.call(QStringLiteral("GetSecret"), QVariant::fromValue(session.arguments().value(1).value<QDBusObjectPath>()));
    if (secret.type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("(no answer)");
    return QString::fromUtf8(qdbus_cast<ServiceSecret>(secret.arguments().value(0)).value);
}

// Puts secret in the keyring under name as the keychain of an earlier
// version did (its schema's attributes), or removes what is there with an
// empty secret; false when the keyring did not take it. Another program's
// keychain names itself as server.
inline bool putKeyringEntry(const QString& name, const QString& secret,
                            const QString& server = QStringLiteral("TORVA"))
{
    const QString service = QStringLiteral("org.freedesktop.Secret.Service");
    const QMap<QString, QString> attributes{{QStringLiteral("server"), server},
                                            {QStringLiteral("user"), name},
                                            {QStringLiteral("type"), QStringLiteral("plaintext")},
                                            {QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")}};
    if (secret.isEmpty()) {
        const QDBusMessage found = callSecrets(service, QStringLiteral("SearchItems"),
                                               {QVariant::fromValue(QMap<QString, QString>{
                                                   {QStringLiteral("server"), server},
                                                   {QStringLiteral("user"), name}})});
        if (found.type() != QDBusMessage::ReplyMessage)
            return false;
        for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(found.arguments().value(0))) {
            QDBusInterface item(QStringLiteral("org.freedesktop.secrets"), path.path(),
                                QStringLiteral("org.freedesktop.Secret.Item"));
            if (item.call(QStringLiteral("Delete")).type() != QDBusMessage::ReplyMessage)
                return false;
        }
        return true;
    }
    const QDBusMessage session =
        callSecrets(service, QStringLiteral("OpenSession"),
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (session.type() != QDBusMessage::ReplyMessage)
        return false;
    QVariantMap properties;
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"), name);
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes));
    const ServiceSecret value{session.arguments().value(1).value<QDBusObjectPath>(), QByteArray(), secret.toUtf8(),
                              QStringLiteral("text/plain")};
    QDBusInterface collection(QStringLiteral("org.freedesktop.secrets"),
                              QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                              QStringLiteral("org.freedesktop.Secret.Collection"));
    return collection.call(QStringLiteral("CreateItem"), properties, QVariant::fromValue(value), true).type() ==
           QDBusMessage::ReplyMessage;
}
