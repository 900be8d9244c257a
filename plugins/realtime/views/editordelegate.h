// Threshold editor of the event-threshold tables: a line edit with the
// bare number(s), the comparison prefix stripped.
#pragma once

#include <QItemDelegate>

class EditorDelegate : public QItemDelegate {
    Q_OBJECT
public:
    explicit EditorDelegate(QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // The cell text without its "<", ">", "<=" or ">=".
    static QString bareValue(const QString& text);
};
