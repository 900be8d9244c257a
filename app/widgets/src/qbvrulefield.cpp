/*
 * Builds the shared kind list and value field into the owner's layout and turns list entries into
 * kinds. With "any" hidden the list starts at kind 1, so each entry index is one less than its
 * kind. apply then empties the field and sets that kind's validator and placeholder, or disables
 * the field for kind 0.
 */
#include "qbvrulefield.h"


#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

QbvRuleField::QbvRuleField(QWidget* owner, const char* context, const QVector<QbvRuleKind>& kinds)
    : comboBox(new QComboBox(owner)), lineEdit(new QLineEdit(owner)), m_context(context), m_kinds(kinds)
{
    // The layout is installed on owner, so owner must not already have a layout.
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(comboBox);
    layout->addWidget(lineEdit);
    for (const QbvRuleKind& kind : m_kinds)
        comboBox->addItem(QCoreApplication::translate(m_context, kind.entry));
}

void QbvRuleField::setAnyOffered(bool offered)
{
    m_anyOffered = offered;
    comboBox->clear();
    for (int kind = offered ? 0 : 1; kind < m_kinds.size(); ++kind)
        comboBox->addItem(QCoreApplication::translate(m_context, m_kinds.at(kind).entry));
}

int QbvRuleField::kindOfIndex(int index) const
{
    // With "any" hidden, entry 0 is kind 1. An empty list gives index -1, which becomes kind 0
    // when "any" is hidden and so disables the field.
    return m_anyOffered ? index : index + 1;
}

int QbvRuleField::kind() const
{
    return kindOfIndex(comboBox->currentIndex());
}

void QbvRuleField::apply(int index)
{
    const int kind = kindOfIndex(index);
    if (kind == 0) {
        lineEdit->clear();
        lineEdit->setPlaceholderText(QString());
        lineEdit->setEnabled(false);
        return;
    }
    // A kind outside the table keeps the old validator and text and only enables the field.
    if (kind > 0 && kind < m_kinds.size()) {
        lineEdit->clear();
        lineEdit->setValidator(m_kinds.at(kind).validator);
        lineEdit->setPlaceholderText(m_kinds.at(kind).placeholder);
    }
    lineEdit->setEnabled(true);
}

bool qbvSplitPair(const QString& text, QChar separator, QString* first, QString* second)
{
    const QStringList parts = text.split(separator);
    // On failure the outputs are left untouched; "1-2-3" gives three parts and returns false.
    if (parts.size() != 2)
        return false;
    *first = parts.at(0);
    *second = parts.at(1);
    return true;
}
