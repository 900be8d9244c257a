// Asks for a report's new base name and remark.
#pragma once

#include <QDialog>

class QLineEdit;

class CModifyReportDialog : public QDialog {
    Q_OBJECT
public:
    CModifyReportDialog(const QString& name, const QString& remark, QWidget* parent = nullptr);

    QString reportName() const;
    QString remark() const;

private:
    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_remarkEdit = nullptr;
};
