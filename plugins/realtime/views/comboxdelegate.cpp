/*
 * Edits a severity cell through a combo box of the four translated severity texts, preselecting
 * the text the cell shows and writing the chosen text back as the cell's edit value.
 */
#include "comboxdelegate.h"

#include <QComboBox>
#include <QCoreApplication>

ComboxDelegate::ComboxDelegate(QObject* parent) : QItemDelegate(parent) {}

QWidget* ComboxDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* editor = new QComboBox(parent);
    // The texts the items show for severities 0 to 3, in that order.
    static const char* const severities[] = {
        QT_TRANSLATE_NOOP("EVENT_THRESHOLD_ITEM", "信息"),
        QT_TRANSLATE_NOOP("EVENT_THRESHOLD_ITEM", "注意"),
        QT_TRANSLATE_NOOP("EVENT_THRESHOLD_ITEM", "警报"),
        QT_TRANSLATE_NOOP("EVENT_THRESHOLD_ITEM", "错误"),
    };
    for (const char* severity : severities)
        editor->addItem(QCoreApplication::translate("EVENT_THRESHOLD_ITEM", severity));
    // The delegate filters the editor's own events; const_cast is needed because createEditor is
    // const.
    editor->installEventFilter(const_cast<ComboxDelegate*>(this));
    return editor;
}

void ComboxDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* combo = static_cast<QComboBox*>(editor);
    // Exact, case-sensitive match; with no match the combo stays on its first item, severity 0.
    const int found = combo->findText(index.data(Qt::DisplayRole).toString(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0)
        combo->setCurrentIndex(found);
}

void ComboxDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    // Stores the text, not the index, so the model has to accept the translated name.
    model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
}

void ComboxDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                          const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}
