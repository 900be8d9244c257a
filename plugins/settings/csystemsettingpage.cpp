/*
 * Scroll page that gathers settings widgets from other plug-ins and talks to them only through
 * dynamic properties. addSettingWidget parks each widget hidden with its priority; showPage lays
 * them out once, sorted by priority, and puts the page in the workspace. saveAll, exportSetting,
 * importSetting and checkSetting set a property on every live widget, and save and check read the
 * same property back as that widget's answer.
 */
#include "csystemsettingpage.h"

#include "CoreInterfaces.h"
#include "qbvpluginmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>

namespace {

const char kPriorityProperty[] = "baseSettingPriority";

} // namespace

CSystemSettingPage::CSystemSettingPage(QWidget* parent)
    : QScrollArea(parent), m_content(new QWidget(this)), m_contentLayout(new QVBoxLayout(m_content))
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CSystemSettingPage"));
    setFrameShape(QFrame::NoFrame);
    m_content->setObjectName(QStringLiteral("baseSetting"));
    m_contentLayout->setSpacing(0);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    // The content fills the page and scrolls once the widgets need more.
    setWidgetResizable(true);
    setWidget(m_content);
    // Its fields take the keyboard and show where it is; the page around
    // them would be a Tab stop that shows nothing.
    setFocusPolicy(Qt::NoFocus);
}

void CSystemSettingPage::addSettingWidget(QWidget* widget, int priority)
{
    if (!widget)
        return;
    // Kept on the widget itself, so the sort in showPage reads it from there.
    widget->setProperty(kPriorityProperty, priority);
    widget->setParent(this);
    // Shown once laid out; one added after that would lie over the page.
    widget->hide();
    m_widgets.append(widget);
}

QList<QWidget*> CSystemSettingPage::settingWidgets() const
{
    QList<QWidget*> widgets;
    for (const QPointer<QWidget>& widget : m_widgets) {
        if (widget)
            widgets.append(widget);
    }
    return widgets;
}

void CSystemSettingPage::showPage()
{
    // Widgets their plug-ins deleted leave null pointers, dropped here before sorting.
    m_widgets.removeAll(QPointer<QWidget>());
    if (m_widgets.isEmpty())
        return;
    // The layout is built only on the first show; a widget added later stays a hidden child of the
    // page but is still commanded.
    if (m_contentLayout->count() == 0) {
        // Stable, so equal priorities keep the order of adding: A 2, B 1, C 2 lay out as B, A, C.
        std::stable_sort(m_widgets.begin(), m_widgets.end(), [](const QPointer<QWidget>& a, const QPointer<QWidget>& b) {
            return a->property(kPriorityProperty).toInt() < b->property(kPriorityProperty).toInt();
        });
        for (QWidget* widget : qAsConst(m_widgets)) {
            widget->setParent(m_content);
            m_contentLayout->addWidget(widget);
            widget->show();
        }
        // The expanding spacer keeps the widgets at the top of a taller page.
        m_contentLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    }
    if (auto* core = qbvFindPluginInterface<CoreGuiInterface>())
        core->workspaceInterface()->setWorkWidget(this);
}

void CSystemSettingPage::commandWidgets(const char* property, const QString& value)
{
    for (QWidget* widget : settingWidgets())
        widget->setProperty(property, value);
}

QStringList CSystemSettingPage::saveAll()
{
    const char* const command = "saveConfig";
    // Set to an empty string; after the set, whatever text a widget left in the property is read
    // as its failure.
    commandWidgets(command, QLatin1String(""));
    QStringList failed;
    for (QWidget* widget : settingWidgets()) {
        const QString failure = widget->property(command).toString();
        if (!failure.isEmpty())
            failed << failure;
    }
    return failed;
}

int CSystemSettingPage::order()
{
    return 0;
}

QString CSystemSettingPage::displayName()
{
    return tr("基本设置");
}

void CSystemSettingPage::exportSetting(QString folder)
{
    commandWidgets("exportSetting", folder);
}

bool CSystemSettingPage::importSetting(QString folder)
{
    commandWidgets("importSetting", folder);
    // Reports success whatever the widgets did.
    return true;
}

SettingsCheck CSystemSettingPage::checkSetting(QString folder)
{
    SettingsCheck check;
    for (QWidget* widget : settingWidgets()) {
        const QString file = widget->property("settingFile").toString();
        const QFileInfo stored(QDir(folder).filePath(file));
        // A widget counts only when it names a file present in the folder; a dangling link counts
        // too, since exists() follows links.
        if (file.isEmpty() || !(stored.exists() || stored.isSymLink()))
            continue;
        check.files << file;
        // Set to the folder, then read back at once: any lines the widget left there are added as
        // refusals.
        widget->setProperty("checkSetting", folder);
        const QString refusals = widget->property("checkSetting").toString();
        if (!refusals.isEmpty())
            check.refusals << refusals.split(QLatin1Char('\n'));
    }
    return check;
}
