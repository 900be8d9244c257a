// Asks for a report's new base name and remark.
#pragma once

#include <QDialog>

#include <functional>

class QLineEdit;

class CModifyReportDialog : public QDialog {
    Q_OBJECT
public:
    // Takes the name and remark; false when it refused them (and has said
    // why): the dialog then stays open with what was typed.
    using Apply = std::function<bool(const QString& name, const QString& remark)>;

    CModifyReportDialog(const QString& name, const QString& remark, QWidget* parent = nullptr);

    QString reportName() const;
    QString remark() const;
    void setApply(Apply apply) { m_apply = std::move(apply); }

public slots:
    // "确定": closes once the name and remark are taken.
    void accept() override;

private:
    Apply m_apply;
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_remarkEdit = nullptr;
};
