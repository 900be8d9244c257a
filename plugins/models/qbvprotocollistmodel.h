// Every protocol of the recognition catalogue with a check box, as a flat
// list in catalogue order (displayMode 0) or as the catalogue's display tree
// (displayMode 1); "selectedList" presets and reads the checked protocols.
// The tree's rows below the top level are made when they are first asked
// for: the whole tree, seven levels deep, holds over a quarter of a million.
// A protocol has one check, whichever rows show it: the filter goes by
// protocol number, so a row cannot be ticked while another row of the same
// protocol is not. A row's box is its own protocol's alone, never a summary
// of the rows below it.
#pragma once

#include "qbvabstractmodelinterface.h"

#include <QAbstractItemModel>
#include <QList>
#include <QSet>
#include <QStringList>

class CPREProtocolNode;

struct ProtocolListItem {
    ProtocolListItem() = default;
    ProtocolListItem(ProtocolListItem* parent, CPREProtocolNode* node, quint16 number);
    ~ProtocolListItem();
    ProtocolListItem(const ProtocolListItem&) = delete;
    ProtocolListItem& operator=(const ProtocolListItem&) = delete;

    ProtocolListItem* parent = nullptr;
    QList<ProtocolListItem*> children;
    CPREProtocolNode* node = nullptr;
    bool childrenMade = false;  // tree items: children holds every child
    quint16 number = 0;
    QString id;
    QString shortName;
    QString longName;
};

class QbvProtocolListModel : public QAbstractItemModel, public QbvAbstractModelInterface {
    Q_OBJECT
    Q_PROPERTY(int displayMode READ displayMode WRITE setDisplayMode)
    Q_PROPERTY(QStringList selectedList READ selectedList WRITE setSelectedList)
public:
    Q_INVOKABLE QbvProtocolListModel();
    Q_INVOKABLE explicit QbvProtocolListModel(QObject* parent);
    ~QbvProtocolListModel() override;

    int displayMode() const { return m_displayMode; }
    void setDisplayMode(int mode);
    QStringList selectedList();
    void setSelectedList(const QStringList& numbers);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    bool load(QSettings& settings) override;
    bool save(QSettings& settings) override;
    bool insertItem(const QList<QVariant>& values) override;

private:
    void buildList();
    void buildTree();
    void setHeader();
    bool belongsToCurrentRoot(const ProtocolListItem* item) const;
    bool mayHaveChildren(const ProtocolListItem* item) const;
    // The tree item's children, made once.
    void makeChildren(ProtocolListItem* item) const;
    // Tells the views of every row made so far that shows the protocol.
    void announceCheck(const ProtocolListItem* item, quint16 number);

    int m_displayMode = 0;
    QStringList m_header;
    ProtocolListItem m_listRoot;
    ProtocolListItem m_treeRoot;
    ProtocolListItem m_emptyRoot;  // current only while the mode switches
    ProtocolListItem* m_currentRoot = &m_listRoot;
    // The checked protocols, for the list and the tree alike.
    QSet<quint16> m_checkedNumbers;
};
