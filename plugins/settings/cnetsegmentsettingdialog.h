// Adds or edits one network segment: its name, location and rules, checked
// before the dialog closes.
#pragma once

#include "qbvlesswindowdialog.h"

class CNetSegmentSettingItem;
class QLabel;
class QLineEdit;
class QTextEdit;

class CNetSegmentSettingDialog : public QbvLessWindowDialog {
    Q_OBJECT
public:
    // Adds a segment.
    explicit CNetSegmentSettingDialog(QWidget* parent = nullptr);
    // Edits the item's copy; the item itself is not changed.
    CNetSegmentSettingDialog(const CNetSegmentSettingItem* item, QWidget* parent = nullptr);
    ~CNetSegmentSettingDialog() override;

    // After an accepted exec(): the new item, which the caller then owns.
    CNetSegmentSettingItem* takeResultItem();

    // The checks of accept() without the message box: the message of the
    // first that fails, or an empty text with the result item made; field:
    // the entry the message is about.
    QString checkInput(QWidget** field = nullptr);

public slots:
    void accept() override;
    // Adds the rule of one line to the result item's segment.
    bool validNetSegmentCheck(QString rule);

private:
    void setupUi(bool edit);

    QString m_oldName;
    CNetSegmentSettingItem* m_resultItem = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLineEdit* m_nameLineEdit = nullptr;
    QLineEdit* m_positionLineEdit = nullptr;
    QTextEdit* m_ruleTextEdit = nullptr;
};
