// Root object of the style sheet editor plug-in: F12 anywhere in the
// application shows the editor of the application's style sheet.
#pragma once

#include "QbvPluginInterface.h"

#include <QObject>

class CQssEditor;

class CStyleEditorPlugin : public QObject, public QbvPluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QbvPluginInterface_iid FILE "StyleEditorPlugin.json")
    Q_INTERFACES(QbvPluginInterface)
public:
    explicit CStyleEditorPlugin(QObject* parent = nullptr);
    ~CStyleEditorPlugin() override;

    int initialize(QbvPluginManager* manager) override;
    QString name() override;
    void analysisStarting() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CQssEditor* m_editor;
};
