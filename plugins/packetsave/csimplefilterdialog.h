// The capture filter dialog: the simple filter editor under a title row of
// its own; accepting applies the filter to capture at once and keeps it in
// "SimpleFilters.dat".
#pragma once

#include "qbvlesswindowdialog.h"

#include <QString>

class QLabel;
class QToolButton;
class QbvSimpleFilterWidget;

class CSimpleFilterDialog : public QbvLessWindowDialog {
    Q_OBJECT
public:
    explicit CSimpleFilterDialog(QWidget* parent = nullptr);

    void setDocument(const QString& text);
    QString getDocument();
    QString getFilterSummaryList();
    QbvSimpleFilterWidget* filterWidget() const { return m_filterWidget; }

public slots:
    void accept() override;

private:
    void setupUi();

    QbvSimpleFilterWidget* m_filterWidget = nullptr;
    QString m_filterPath;
    QToolButton* logoButton = nullptr;
    QLabel* titleLabel = nullptr;
    QToolButton* toolButton = nullptr;
};
