/*
 * Two paint routines for table cells. The percent delegate draws a dark green bar sized by the
 * ChartValueRole value, with the DisplayRole text centred over it. The reference delegate draws
 * the DisplayRole text with a rise or drop picture chosen by ReferenceStateRole. Both fall back to
 * the default painting when their role holds nothing to draw, and both fill the selection
 * highlight first. Pictures are loaded from disk and then kept in QPixmapCache under their path.
 */
#include "qbvitemdelegates.h"

#include "cabstracttrafficmodel.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QRegion>

namespace {

// Cells this wide or narrower have no room for the mark.
constexpr int kMarkMinimumCellWidth = 100;
// The mark's left edge sits 48 px left of the cell's right edge and 2 px below its top; the text
// starts 4 px in.
constexpr int kMarkLeftOfRightEdge = 48;
constexpr int kMarkBelowTop = 2;
constexpr int kTextIndent = 4;

void fillSelection(QPainter* painter, const QStyleOptionViewItem& option)
{
    // The highlight is drawn only for a selected cell in an active window; otherwise the
    // background is left as it is.
    if ((option.state & QStyle::State_Selected) && (option.state & QStyle::State_Active))
        painter->fillRect(option.rect, option.palette.highlight());
}

QPixmap mark(int state)
{
    const QString path = QbvReferenceItemDelegate::markPath(state);
    QPixmap picture;
    // A picture that fails to load is returned null and not cached, so the load is tried again on
    // the next paint.
    if (!QPixmapCache::find(path, &picture) && picture.load(path))
        QPixmapCache::insert(path, picture);
    return picture;
}

} // namespace

void QbvPercentItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    const QVariant value = index.data(ChartValueRole);
    if (!value.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    fillSelection(painter, option);
    const QRect cell = option.rect.adjusted(1, 1, -1, -1);
    // A host counted as sender and receiver can exceed the whole: the bar
    // stays inside its cell.
    const int percent = qBound(0, value.toInt(), 100);
    QRect bar = cell;
    // The bar width is proportional to the percentage, at least 1 px. An inner cell 200 px wide
    // gets a 74 px bar at 37 percent, and a 1 px sliver at 0 percent.
    bar.setWidth(qMax(1, int(cell.width() * (percent / 100.0))));
    painter->setPen(Qt::NoPen);
    painter->setBrush(QBrush(Qt::darkGreen, Qt::SolidPattern));
    painter->drawRect(bar);
    // The figure is centred over the bar: black on the cell's ground, white
    // where the dark bar lies behind it, so that no digit is lost.
    const QString text = index.data(Qt::DisplayRole).toString();
    const QRegion onBar(bar);
    painter->setClipRegion(QRegion(option.rect).subtracted(onBar));
    painter->setPen(Qt::black);
    painter->drawText(option.rect, Qt::AlignCenter, text);
    painter->setClipRegion(onBar);
    painter->setPen(Qt::white);
    painter->drawText(option.rect, Qt::AlignCenter, text);
    painter->restore();
}

QString QbvReferenceItemDelegate::markPath(int state)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/image/zh_cn/") +
           (state == 1 ? QStringLiteral("rise.png") : QStringLiteral("drop.png"));
}

void QbvReferenceItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    const QVariant state = index.data(ReferenceStateRole);
    // No state, or a state of 0, gets the default painting with no mark.
    if (!state.isValid() || state.toInt() == 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    fillSelection(painter, option);
    painter->drawText(option.rect.adjusted(kTextIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(Qt::DisplayRole).toString());
    if (option.rect.width() > kMarkMinimumCellWidth) {
        const QPixmap picture = mark(state.toInt());
        if (!picture.isNull())
            painter->drawPixmap(option.rect.right() + 1 - kMarkLeftOfRightEdge, option.rect.top() + kMarkBelowTop,
                                picture);
    }
    painter->restore();
}
