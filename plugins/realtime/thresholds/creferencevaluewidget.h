// The settings page of the reference values: one row per item (label,
// comparison, percentage) in a box per group, and a button that shows the
// defaults. Each edit reaches its item at once; hiding the page writes
// back every row as shown.
#pragma once

#include "AnalysisDataEntry.h"

#include <QGroupBox>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QSpinBox;
class QVBoxLayout;
class ReferenceValueInterface;

// One reference item and the controls that show it.
struct ReferenceValueRow {
    REFERENCE_VALUE_ITEM* item = nullptr; // not owned
    QLabel* label = nullptr;
    QComboBox* compare = nullptr;
    QSpinBox* value = nullptr;

    void showItem(const REFERENCE_VALUE_ITEM* shown);
    void showDefaults();
    // The controls back into the item.
    void apply();
};

using ReferenceValueRows = QMap<QString, ReferenceValueRow*>;

// The box of one group, two rows side by side per grid row.
class CReferenceModelWidget : public QGroupBox {
    Q_OBJECT
public:
    CReferenceModelWidget(QString groupKey, QList<REFERENCE_VALUE_ITEM*>* items, ReferenceValueRows* rows,
                          QWidget* parent);
};

class CReferenceValueWidget : public QWidget {
    Q_OBJECT
public:
    // Builds from the reference values of the real-time plug-in; empty when
    // it is not loaded.
    Q_INVOKABLE explicit CReferenceValueWidget(QWidget* parent = nullptr);
    // Builds from the given registry (may be null: an empty page).
    CReferenceValueWidget(ReferenceValueInterface* registry, QWidget* parent);
    ~CReferenceValueWidget() override;

    // Every row shows its item's values again.
    void refresh();
    void applyEdits();

public slots:
    void setDefault();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void build(ReferenceValueInterface* registry);

    QVBoxLayout* m_layout;
    QMap<QString, QList<REFERENCE_VALUE_ITEM*>>* m_items = nullptr;
    ReferenceValueRows* m_rows;
};
