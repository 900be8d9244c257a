#include "cstyleeditorplugin.h"

#include "LoggingCategories.h"
#include "cqsseditor.h"

#include <QApplication>
#include <QDebug>
#include <QKeyEvent>

CStyleEditorPlugin::CStyleEditorPlugin(QObject* parent) : QObject(parent), m_editor(new CQssEditor())
{
    // The editor installed its filter first, so this one is asked first.
    QCoreApplication::instance()->installEventFilter(this);
}

CStyleEditorPlugin::~CStyleEditorPlugin()
{
    delete m_editor;
}

int CStyleEditorPlugin::initialize(QbvPluginManager*)
{
    return 0;
}

QString CStyleEditorPlugin::name()
{
    return QStringLiteral("StyleEditorPlugin");
}

void CStyleEditorPlugin::analysisStarting() {}

bool CStyleEditorPlugin::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F12) {
        qCDebug(styleEditorLog) << "-----------";
        // Over the window the key was pressed in: the key press reaches a
        // window's widget, or first its native window, the active one.
        m_editor->showOver(watched->isWidgetType() ? static_cast<QWidget*>(watched)->window()
                                                   : QApplication::activeWindow());
        return true;
    }
    return QObject::eventFilter(watched, event);
}
