// The protocol decoders the decode engine has loaded: protocol, decoder
// description and a check box for the enabled state. The check boxes change
// this model only, never the decoders; "decoder" in the settings keeps them.
#pragma once

#include "qbvabstractmodelinterface.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

struct DecoderItem {
    QString id;            // short name of the decoder's protocol
    QString description;
    bool enabled = false;
};

class QbvDecoderModel : public QAbstractTableModel, public QbvAbstractModelInterface {
    Q_OBJECT
public:
    Q_INVOKABLE QbvDecoderModel();
    Q_INVOKABLE explicit QbvDecoderModel(QObject* parent);
    ~QbvDecoderModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    bool load(QSettings& settings) override;
    bool save(QSettings& settings) override;
    bool insertItem(const QList<QVariant>& values) override;

private:
    QStringList m_header;
    QList<DecoderItem*> m_items;
};
