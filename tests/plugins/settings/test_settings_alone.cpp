// The settings plug-in loaded after the core plug-in only, as long as the
// real-time analysis plug-in is missing: the base-settings button leaves
// the work area alone without widgets, and save-all still saves the
// segments.
#include "CoreInterfaces.h"
#include "SettingInterfaces.h"
#include "qbvpluginmanager.h"
#include "settingstesthelpers.h"

#include <QAction>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

QTemporaryDir* g_config = nullptr;

QAction* settingsAction(const char* name)
{
    for (QObject* plugin : QbvPluginManager::instance()->pluginList()) {
        if (qobject_cast<SystemSettingInterface*>(plugin))
            return plugin->findChild<QAction*>(QLatin1String(name));
    }
    return nullptr;
}

} // namespace

class TestSettingsAlone : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void emptyPageKeepsTheWorkArea();
    void saveAllWithoutRealTimeAnalysis();
};

void TestSettingsAlone::initTestCase()
{
    QVERIFY(QbvPluginManager::instance()->loadPlugins(QStringLiteral(TORVA_SETTINGS_ALONE_DIR)));
    auto* core = qbvFindPluginInterface<CoreGuiInterface>();
    QVERIFY(core && core->startUp());
    core->showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(core->mainWindow()));
}

void TestSettingsAlone::cleanupTestCase()
{
    QbvPluginManager::release();
}

void TestSettingsAlone::emptyPageKeepsTheWorkArea()
{
    QWidget* window = qbvFindPluginInterface<CoreGuiInterface>()->mainWindow();
    QWidget* home = window->findChild<QWidget*>(QStringLiteral("HomePage"));
    QTRY_VERIFY(home->isVisible());
    settingsAction("systemSetting")->trigger();
    QTest::qWait(50);
    QVERIFY(home->isVisible());
    QVERIFY(!window->findChild<QWidget*>(QStringLiteral("CSystemSettingPage")));
}

void TestSettingsAlone::saveAllWithoutRealTimeAnalysis()
{
    const QString segments = qbvFindPluginInterface<CoreGuiInterface>()->settingsPath("netSegment.ini");
    QVERIFY(!QFileInfo::exists(segments));
    // The settings area, as the operator opens it: its tool bar is made then.
    settingsAction("systemSetting")->trigger();
    // The return-home action of the settings tool bar (each tool bar has its own).
    QAction* home = nullptr;
    QWidget* window = qbvFindPluginInterface<CoreGuiInterface>()->mainWindow();
    for (QToolButton* button : window->findChildren<QToolButton*>()) {
        if (button->defaultAction() != settingsAction("baseSetting"))
            continue;
        for (QToolButton* sibling : button->parentWidget()->findChildren<QToolButton*>()) {
            if (sibling->defaultAction()->objectName() == QLatin1String("returnHome"))
                home = sibling->defaultAction();
        }
    }
    QVERIFY(home);
    // The plug-in says so in its debug lines, which are off by default.
    QLoggingCategory::setFilterRules(QStringLiteral("torva.settings.debug=true"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("no real-time analysis plug-in")));
    home->trigger();
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(QFileInfo::exists(segments));
    QVERIFY(fileBytes(segments).contains("NetSegment"));
}

int main(int argc, char** argv)
{
    return runWithOwnConfig<TestSettingsAlone>(argc, argv, &g_config);
}

#include "test_settings_alone.moc"
