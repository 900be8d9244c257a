// What the address and port rule widgets share: the kind list above the
// value field, the validator and placeholder of each kind, the "any" entry
// that may or may not be offered, and the operator messages they show.
#pragma once

#include <QString>
#include <QVector>

class QComboBox;
class QLineEdit;
class QValidator;
class QWidget;

struct QbvRuleKind {
    const char* entry;        // list entry, translated in the widget's context
    QValidator* validator;    // null for kind 0, "any"
    QString placeholder;
};

class QbvRuleField {
public:
    // kinds[0] is "any"; context is the widget's class name.
    QbvRuleField(QWidget* owner, const char* context, const QVector<QbvRuleKind>& kinds);

    // Refills the list, with "any" first when offered; the list's change
    // signal then applies the kind of entry 0.
    void setAnyOffered(bool offered);
    bool anyOffered() const { return m_anyOffered; }
    int kind() const;
    int kindOfIndex(int index) const;
    // Empties the field and sets it up for the kind of the list entry.
    void apply(int index);

    QComboBox* comboBox;
    QLineEdit* lineEdit;

private:
    const char* m_context;
    QVector<QbvRuleKind> m_kinds;
    bool m_anyOffered = true;
};

// Splits at separator keeping empty parts; true when there are exactly two.
bool qbvSplitPair(const QString& text, QChar separator, QString* first, QString* second);
