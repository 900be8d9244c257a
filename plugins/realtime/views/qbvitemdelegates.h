// The two cell painters of the analysis tables: a percentage bar for the
// share column of the Top tables, and a rise or drop mark beside a value
// that breaks its reference value in the traffic tables.
#pragma once

#include <QStyledItemDelegate>

class QbvPercentItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class QbvReferenceItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The mark's picture, installation data beside the program: rise for a
    // state of 1, drop for any other state but 0.
    static QString markPath(int state);
};
