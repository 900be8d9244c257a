// The protocol picker of the simple filter editor: every protocol of the
// catalogue with a check box, as a list or as the catalogue's tree. A thin
// shell around the protocol list model, which it creates by class name.
#pragma once

#include "qbvlesswindowdialog.h"

#include <QStringList>

class QAbstractItemModel;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;
class QbvTreeView;

class CProtocolDialog : public QbvLessWindowDialog {
    Q_OBJECT
public:
    explicit CProtocolDialog(QWidget* parent = nullptr);

    // 0 list, 1 tree; 0 without a model.
    int displayMode();
    void setSelectedList(const QStringList& numbers);
    // Number, short name and long name of each checked protocol.
    QStringList selectedList();

public slots:
    void comboBoxChanged(int index);

private:
    void setupUi();
    void retranslateUi();

    QAbstractItemModel* protocolModel = nullptr;

public:
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;
    QComboBox* protocolModeComboBox = nullptr;
    QbvTreeView* qbvTreeView = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QPushButton* confirmPushButton = nullptr;
    QPushButton* cancelPushButton = nullptr;
    QToolButton* logoButton = nullptr;
    QLabel* titleLabel = nullptr;
    QSpacerItem* horizontalSpacer_2 = nullptr;
    QToolButton* toolButton = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
};
