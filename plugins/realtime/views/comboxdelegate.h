// Severity editor of the event-threshold tables: a combo box of the four
// severity texts.
#pragma once

#include <QItemDelegate>

class ComboxDelegate : public QItemDelegate {
    Q_OBJECT
public:
    explicit ComboxDelegate(QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
};
