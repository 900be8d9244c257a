// What the diagnosis tests that load plug-ins share: an application whose
// settings lie in a folder of its own, the plug-in roots, and frames handed
// through the stand-in core.
#pragma once

#include "FaultWatchInterfaces.h"
#include "diagnosis_test_support.h"
#include "own_config.h"
#include "qbvnetsegment.h"
#include "qbvpluginmanager.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace diagtest {

using torvatest::runWithOwnConfig;

// One network segment "实验室" at "三楼": 198.51.100.0/24.
inline void writeLabSegment()
{
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Brimvale/TORVA");
    QDir().mkpath(folder);
    QSettings settings(folder + QStringLiteral("/netSegment.ini"), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.beginWriteArray(QStringLiteral("NetSegment"));
    settings.setArrayIndex(0);
    settings.setValue(QStringLiteral("name"), QStringLiteral("实验室"));
    settings.setValue(QStringLiteral("position"), QStringLiteral("三楼"));
    QbvIPV4NetSegment segment(QStringLiteral("实验室"), QStringLiteral("三楼"));
    segment.AddIPv4Group(ip("198.51.100.0"), ip("198.51.100.0"), 24, false);
    segment.save(&settings);
    settings.endArray();
}

// The first plug-in root that answers the interface id.
inline QObject* pluginRoot(const char* iid)
{
    for (QObject* plugin : QbvPluginManager::instance()->pluginList()) {
        if (plugin->qt_metacast(iid))
            return plugin;
    }
    return nullptr;
}

inline QObject* pluginNamed(const char* className)
{
    for (QObject* plugin : QbvPluginManager::instance()->pluginList()) {
        if (qstrcmp(plugin->metaObject()->className(), className) == 0)
            return plugin;
    }
    return nullptr;
}

// Through the stand-in core, to every registered receiver.
inline void deliver(const diagframes::Bytes& frame, double seconds, int captured = -1)
{
    QObject* core = pluginNamed("TestCorePlugin");
    QVERIFY(core);
    const QByteArray bytes(reinterpret_cast<const char*>(frame.data()), int(frame.size()));
    QVERIFY(QMetaObject::invokeMethod(core, "deliver", Q_ARG(QByteArray, bytes), Q_ARG(quint64, at(seconds)),
                                      Q_ARG(int, captured)));
}

} // namespace diagtest
