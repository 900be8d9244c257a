// The style sheet editor: the application's style sheet in a code editor,
// a selector tool that names the widget the mouse moved over last and
// lists its properties, and buttons that apply the sheet at once or save it
// to "<program folder>/mui/zh_cn/torva.qss".
#pragma once

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QTableWidget;
class QTextEdit;
class QToolButton;

class CQssEditor : public QWidget {
    Q_OBJECT
public:
    explicit CQssEditor(QWidget* parent = nullptr);

    // The style sheet file of the installation.
    static QString styleSheetPath();
    // Shows the editor over the middle of the window (kept on its screen),
    // as a window of the modal dialog that runs, if any; an editor already
    // shown there stays as it is.
    void showOver(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_tbnAim_clicked();
    void on_pushButtonApply_clicked();
    void on_pushButtonSave_clicked();
    void on_pushButtonCancel_clicked();
    void on_tableWidget_cellDoubleClicked(int row, int column);

private:
    void buildForm();
    void showTargetInfo(QWidget* target);
    bool handleSelectorShortcut(QObject* watched, QEvent* event);
    void setCell(int row, int column, const QString& text);
    QString cellText(int row, int column) const;

    QPointer<QWidget> m_target;
    QTextEdit* m_textEdit = nullptr;
    QToolButton* m_aim = nullptr;
    QLineEdit* m_lineEditAim = nullptr;
    QTableWidget* m_table = nullptr;
};
