/*
 * Line-edit delegate for threshold cells. The editor opens with the cell's displayed text stripped
 * of its comparison prefix, and the edited text goes back to the model under EditRole without any
 * prefix added.
 */
#include "editordelegate.h"

#include <QLineEdit>

EditorDelegate::EditorDelegate(QObject* parent) : QItemDelegate(parent) {}

QWidget* EditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    return new QLineEdit(parent);
}

QString EditorDelegate::bareValue(const QString& text)
{
    // Two-character prefixes are checked first, since "<=" also contains "<": "<=500" gives "500",
    // and ">80" gives "80".
    if (text.contains(QLatin1String("<=")) || text.contains(QLatin1String(">=")))
        return text.mid(2);
    if (text.contains(QLatin1Char('<')) || text.contains(QLatin1Char('>')))
        return text.mid(1);
    return text;
}

void EditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    static_cast<QLineEdit*>(editor)->setText(bareValue(index.data(Qt::DisplayRole).toString()));
}

void EditorDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
}

void EditorDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                          const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}
