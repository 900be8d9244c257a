// The small fixed about box of the main window.
#pragma once

#include <QDialog>

class CAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDialog(QWidget* parent = nullptr);

public slots:
    void openUrl(QString url);

private:
    void setupUi();
};
