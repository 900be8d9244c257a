// The settings page "事件阈值": one titled table per threshold group, in
// which the operator changes severities and thresholds; edits apply at once.
#pragma once

#include "comboxdelegate.h"
#include "editordelegate.h"

#include <QWidget>

class EventThresholdInterface;

class CEventThresholdWidget : public QWidget {
    Q_OBJECT
public:
    // Shows the thresholds of the real-time analysis plug-in; empty without it.
    Q_INVOKABLE explicit CEventThresholdWidget(QWidget* parent = nullptr);
    CEventThresholdWidget(EventThresholdInterface* thresholds, QWidget* parent);
    ~CEventThresholdWidget() override;

private:
    void build(EventThresholdInterface* thresholds);

    // Shared by every table of the page.
    ComboxDelegate m_comboxDelegate;
    EditorDelegate m_editorDelegate;
};
