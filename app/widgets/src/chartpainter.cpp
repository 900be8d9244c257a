/*
 * Draws named, coloured percentage slices with QPainter in one of three forms: bars with value
 * labels over a drawn axis, a flat pie, or a 3-D pie made of gradient-filled tops and front walls.
 * A legend can then be added in one of three layouts. The setters store the box, legend position,
 * type, font and shadow flag, and each returns 0. addPiece appends slices in drawing order. draw
 * dispatches on the type. Both pie drawers advance m_startAngle by each slice's span and never
 * reset it. drawLegend's around layout therefore walks back from the end angle, and a second draw
 * starts where the last one ended.
 */
#include "chartpainter.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// A percentage times 3.6 gives degrees, so 100 % is the full 360.
constexpr double kDegreesPerPercent = 3.6;
constexpr double kWhole = 100;
// Height in pixels of the 3-D pie's wall below the top ellipse.
constexpr double kPieDepth = 50;
constexpr double kShadowOffset = 5;
constexpr double kLegendGap = 20;
// Space in pixels before each bar. It is also subtracted once per bar when bar widths are worked
// out.
constexpr double kBarGap = 15;
// Added to both axes of the ellipse when placing surrounding labels. Because pointOnRim halves
// them, the label end sits 50 px further out on each side.
constexpr double kLabelDistance = 100;
constexpr int kFontPixelSize = 11;

// Qt's pie calls take sixteenths of a degree.
int sixteenths(double degrees)
{
    // Truncates toward zero: 22.5 degrees gives 360, and 0.03 gives 0.
    return static_cast<int>(degrees * 16);
}

QRect truncated(double x, double y, double w, double h)
{
    // Each coordinate is cast toward zero rather than rounded, so 10.9 becomes 10 and -0.5 becomes
    // 0.
    return QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
}

QPoint truncated(double x, double y)
{
    return QPoint(static_cast<int>(x), static_cast<int>(y));
}

bool isFront(int quadrant)
{
    // Quadrants 3 and 4, 180 to 360 degrees, are the lower half of the ellipse on screen, the side
    // whose wall faces the viewer.
    return quadrant == 3 || quadrant == 4;
}

bool isBack(int quadrant)
{
    return quadrant == 1 || quadrant == 2;
}

} // namespace

CChartPainter::CChartPainter() : m_font(QStringLiteral("verdana"))
{
    // The pixel size is fixed, so text keeps the same size whatever the device's resolution.
    m_font.setPixelSize(kFontPixelSize);
}

CChartPainter::~CChartPainter()
{
    m_pieces.clear();
}

int CChartPainter::setRect(double x, double y, double width, double height)
{
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    // setRect also moves the legend, so a later setRect overrides an earlier setLegendPos. Call
    // setLegendPos after it.
    m_legendX = x + width + kLegendGap;
    m_legendY = y;
    return 0;
}

int CChartPainter::setLegendPos(double x, double y)
{
    m_legendX = x;
    m_legendY = y;
    return 0;
}

int CChartPainter::setType(int type)
{
    m_type = type;
    return 0;
}

int CChartPainter::setLegendType(int type)
{
    m_legendType = type;
    return 0;
}

int CChartPainter::setFont(const QFont& font)
{
    m_font = font;
    return 0;
}

int CChartPainter::setShadow(bool shadow)
{
    m_shadow = shadow;
    return 0;
}

int CChartPainter::addPiece(const QString& name, Qt::GlobalColor color, float percentage)
{
    return addPiece(name, QColor(color), percentage);
}

int CChartPainter::addPiece(const QString& name, const QColor& color, float percentage)
{
    CChartPiece piece;
    piece.setName(name);
    piece.setColor(color);
    piece.setPercentage(percentage);
    // Slices keep their adding order, which is the counter-clockwise order of the pie slices and
    // the left-to-right order of the bars.
    m_pieces.push_back(piece);
    return 0;
}

QPointF CChartPainter::pointOnRim(double angle, double w, double h) const
{
    // Only when both are zero is the chart's own box used. A single zero is taken as given.
    if (w == 0 && h == 0) {
        w = m_width;
        h = m_height;
    }
    const double a = angle * kPi / 180;
    // The sine is subtracted because screen y grows downward, so 90 degrees is the top of the
    // ellipse. Example: box 0,0,100,100 at 90 degrees gives about (50, 0).
    return QPointF(centerX() + std::cos(a) * w / 2, centerY() - std::sin(a) * h / 2);
}

double CChartPainter::normalizeAngle(double angle)
{
    // Exactly 360 is kept as 360 rather than wrapped to 0.
    if (angle == 360)
        return 360;
    const double whole = std::trunc(angle);
    // Wraps the whole degrees and keeps the fraction: 450.5 gives 90.5. fmod keeps the sign, so
    // -30 stays -30.
    return std::fmod(whole, 360) + (angle - whole);
}

int CChartPainter::quadrantOf(double angle)
{
    // 360, the end of a full circle, counts as quadrant 4. A negative angle matches none of the
    // ranges below and yields 0, while 450 wraps to 90 and yields 2.
    if (angle == 360)
        return 4;
    const double a = normalizeAngle(angle);
    if (a >= 0 && a < 90)
        return 1;
    if (a >= 90 && a < 180)
        return 2;
    if (a >= 180 && a < 270)
        return 3;
    if (a >= 270 && a < 360)
        return 4;
    return 0;
}

QString CChartPainter::valueText(const CChartPiece& piece)
{
    // Two decimals and a percent sign: 12.5 gives "12.50%".
    return QString::number(static_cast<double>(piece.percentage()), 'f', 2) + QLatin1Char('%');
}

int CChartPainter::draw(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setFont(m_font);
    // With no slices, only the painter settings above are applied.
    if (m_pieces.empty())
        return 0;
    switch (m_type) {
    case Histogram:
        drawHistogram(painter);
        break;
    case FlatPie:
        drawFlatPie(painter);
        break;
    case Pie3D:
        drawPie3D(painter);
        break;
    // An unknown type draws nothing and still returns 0.
    default:
        break;
    }
    return 0;
}

void CChartPainter::drawShadowPie(QPainter* painter, double y, double sweep) const
{
    painter->setBrush(QBrush(Qt::darkGray, Qt::SolidPattern));
    // Uses the pie's box and current start angle, moved down to y. The sweep is the total of all
    // slices, so the shadow covers only the filled part of the circle.
    painter->drawPie(truncated(m_x, y, m_width, m_height), sixteenths(m_startAngle), sixteenths(sweep));
}

double CChartPainter::pieDegreesPerPercent() const
{
    // Slices that add up to more than the whole share the circle in
    // proportion; their figures stay as given.
    double sum = 0;
    for (const CChartPiece& piece : m_pieces)
        sum += piece.percentage();
    // Example: slices of 60 and 60 add up to 120, which gives 3 degrees per percent, so each slice
    // spans 180. A sum under 100 leaves a gap rather than stretching the slices.
    return sum > kWhole ? 360.0 / sum : kDegreesPerPercent;
}

void CChartPainter::drawPie3D(QPainter* painter)
{
    // drawLegendAround reads this depth to lower labels on the front half.
    m_depth = kPieDepth;
    const double cx = centerX();
    const double cy = centerY();
    // The gradient reaches half a width beyond the ellipse on each side. Its 0.5 stop, set to each
    // slice's colour, therefore falls on the centre, between black and white.
    QLinearGradient top(QPointF(m_x - m_width / 2, cy), QPointF(m_x + 1.5 * m_width, cy));
    top.setColorAt(0, Qt::black);
    top.setColorAt(1, Qt::white);
    QLinearGradient wall(QPointF(m_x, m_y + m_height), QPointF(m_x + m_width, m_y + m_height));
    wall.setColorAt(0, Qt::black);

    const double degreesPerPercent = pieDegreesPerPercent();
    double total = 0;
    for (const CChartPiece& piece : m_pieces)
        total += piece.percentage() * degreesPerPercent;
    if (m_shadow)
        drawShadowPie(painter, m_y + m_depth + kShadowOffset, total);

    // The cut faces of the pie that look to the front.
    const auto drawFace = [&](double angle, const QColor& color) {
        const QPointF p = pointOnRim(angle);
        QPolygonF face;
        face << p << p + QPointF(0, m_depth) << QPointF(cx, cy + m_depth) << QPointF(cx, cy);
        wall.setColorAt(1, color);
        painter->setBrush(wall);
        painter->drawPolygon(face, Qt::OddEvenFill);
    };
    // The cut faces are drawn before any slice, so the tops and walls painted afterwards cover
    // them where they overlap. Example: start 0 with slices totalling 50 % ends at 180, quadrant
    // 3, so the end face is drawn in the last slice's colour. The start, quadrant 1, also gets a
    // face, in the first slice's colour.
    const int endQuadrant = quadrantOf(m_startAngle + total);
    if (endQuadrant == 2 || endQuadrant == 3)
        drawFace(m_startAngle + total, m_pieces.back().color());
    const int startQuadrant = quadrantOf(m_startAngle);
    if (startQuadrant == 1 || startQuadrant == 4)
        drawFace(m_startAngle, m_pieces.front().color());

    const QRectF topRect(m_x, m_y, m_width, m_height);
    const QRectF bottomRect = topRect.translated(0, m_depth);
    for (const CChartPiece& piece : m_pieces) {
        const double span = piece.percentage() * degreesPerPercent;
        const double s = m_startAngle;
        const double e = s + span;
        // Advanced before drawing, so the next slice, and later drawLegend, begin at this slice's
        // end.
        m_startAngle = e;

        top.setColorAt(0.5, piece.color());
        painter->setBrush(top);
        painter->drawPie(truncated(m_x, m_y, m_width, m_height), sixteenths(s), sixteenths(span));

        // a0 and a1 are the wrapped angles that decide how the slice crosses the front rim. s and
        // e stay unwrapped for the arcs.
        const double a0 = normalizeAngle(s);
        const int q0 = quadrantOf(s);
        const double a1 = normalizeAngle(e);
        const int q1 = quadrantOf(e);
        const QPointF p1 = pointOnRim(e);
        const QPointF ps = pointOnRim(s);
        QPainterPath path;
        // From the left end of the front rim to the slice's end.
        const auto firstOutline = [&] {
            path.moveTo(m_x, cy);
            // Runs along the top front rim from 180 to a1, then back along the bottom rim from a1
            // to 180, closing the wall.
            path.arcTo(topRect, 180, a1 - 180);
            path.lineTo(p1.x(), p1.y() + m_depth);
            path.arcTo(bottomRect, a1, 180 - a1);
            path.lineTo(m_x, cy);
        };
        // From the slice's start to the right end of the front rim.
        const auto secondOutline = [&] {
            path.moveTo(ps);
            path.arcTo(topRect, s, 360 - a0);
            path.lineTo(m_x + m_width, cy + m_depth);
            path.arcTo(bottomRect, 0, a0 - 360);
        };
        // The whole slice lies on the front half without passing 360, so its wall spans exactly
        // the slice, for example s 200 to e 250.
        if (isFront(q0) && isFront(q1) && a0 < a1) {
            path.moveTo(ps.x() - 1, ps.y());
            path.arcTo(topRect, s, span);
            path.lineTo(p1.x(), p1.y() + m_depth);
            path.arcTo(bottomRect, e, -span);
        } else if (isFront(q0) && isFront(q1) && a0 > a1) {
            firstOutline();
            secondOutline();
        } else if (isBack(q0) && isFront(q1) && a1 > a0) {
            firstOutline();
        } else if (isFront(q0) && isBack(q1) && a1 < a0) {
            secondOutline();
        } else if (isBack(q0) && isBack(q1) && a1 < a0) {
            path.moveTo(m_x, cy);
            path.arcTo(topRect, 180, 180);
            path.lineTo(m_x + m_width, cy + m_depth);
            path.arcTo(bottomRect, 0, -180);
            path.lineTo(m_x, cy);
        }
        // A slice that stays on the back half, such as 30 to 80, leaves the path empty and gets no
        // wall.
        if (!path.isEmpty()) {
            wall.setColorAt(1, piece.color());
            painter->fillPath(path, wall);
        }
    }
}

void CChartPainter::drawFlatPie(QPainter* painter)
{
    // Zero depth keeps drawLegendAround from lowering any label.
    m_depth = 0;
    const double cx = centerX();
    // The gradient runs to black only at 2.5 heights, so the bottom of the pie is just 40 % of the
    // way to black.
    QLinearGradient gradient(QPointF(cx, m_y), QPointF(cx, m_y + 2.5 * m_height));
    gradient.setColorAt(1, Qt::black);
    const double degreesPerPercent = pieDegreesPerPercent();
    if (m_shadow) {
        double total = 0;
        for (const CChartPiece& piece : m_pieces)
            total += piece.percentage() * degreesPerPercent;
        drawShadowPie(painter, m_y + kShadowOffset, total);
    }
    QPen pen;
    pen.setWidth(2);
    for (const CChartPiece& piece : m_pieces) {
        const double span = piece.percentage() * degreesPerPercent;
        gradient.setColorAt(0, piece.color());
        painter->setBrush(gradient);
        pen.setColor(piece.color());
        painter->setPen(pen);
        painter->drawPie(truncated(m_x, m_y, m_width, m_height), sixteenths(m_startAngle), sixteenths(span));
        m_startAngle += span;
    }
}

void CChartPainter::drawHistogram(QPainter* painter)
{
    const double n = static_cast<double>(m_pieces.size());
    // n bars, each preceded by a 15 px gap, share the width. Width 200 with 4 slices gives 35 px
    // bars at 50 px steps, and the last bar ends exactly at the right edge.
    const double barWidth = (m_width - kBarGap * n) / n;
    const double step = barWidth + kBarGap;
    const double cx = centerX();
    QLinearGradient gradient(QPointF(cx, m_y), QPointF(cx, m_y + m_height));
    gradient.setColorAt(0, Qt::black);
    QPen pen;
    pen.setWidth(3);
    const QFontMetrics metrics(m_font);
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        const CChartPiece& piece = m_pieces[i];
        const double v = piece.percentage();
        const double left = m_x + kBarGap + static_cast<double>(i) * step;
        if (m_shadow) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(QBrush(Qt::darkGray, Qt::SolidPattern));
            painter->drawRect(truncated(left - kBarGap / 2, m_y + m_height - 1, barWidth, 2.5 - v * m_height / 100));
        }
        gradient.setColorAt(1, piece.color());
        painter->setBrush(gradient);
        pen.setColor(piece.color());
        painter->setPen(pen);
        // A negative height draws upward from the base line. A bar is v % of the height plus 5 px,
        // so height 200 and v 25 give 55 px, and 0 still shows a 5 px stub.
        painter->drawRect(truncated(left, m_y + m_height, barWidth, -(v * m_height / 100 + 5)));

        const QString label = valueText(piece);
        painter->setPen(QPen(Qt::black));
        // The label is centred on the bar by its measured width. Its baseline sits half a line
        // above the value's height, ignoring the 5 px stub.
        painter->drawText(truncated(left + barWidth / 2 - metrics.horizontalAdvance(label) / 2.0,
                                    m_y + m_height - v * m_height / 100 - metrics.height() / 2.0),
                          label);
    }
    painter->setPen(QPen(Qt::black));
    // Nine ticks at each tenth of the height, leaving out both ends.
    for (int k = 1; k <= 9; ++k) {
        const double tickY = m_y + m_height / 10 * k;
        painter->drawLine(truncated(m_x - 3, tickY), truncated(m_x + 3, tickY));
    }
    // The vertical axis, then two strokes that form an arrowhead at its top.
    painter->drawLine(truncated(m_x, m_y + m_height), truncated(m_x, m_y));
    painter->drawLine(truncated(m_x, m_y), truncated(m_x - 4, m_y + 10));
    painter->drawLine(truncated(m_x, m_y), truncated(m_x + 4, m_y + 10));
    painter->drawLine(truncated(m_x, m_y + m_height), truncated(m_x + m_width, m_y + m_height));
}

int CChartPainter::drawLegend(QPainter* painter)
{
    // The 1 px black pen also outlines each colour box.
    painter->setPen(QPen(Qt::black, 1));
    painter->setFont(m_font);
    const int h = QFontMetrics(m_font).height();
    switch (m_legendType) {
    case LegendBelow:
        drawLegendBelow(painter, h);
        break;
    case LegendBeside:
        drawLegendBeside(painter, h);
        break;
    case LegendAround:
        drawLegendAround(painter, h);
        break;
    default:
        break;
    }
    return 0;
}

void CChartPainter::drawLegendBeside(QPainter* painter, int h)
{
    // Walks the slices backwards, but y comes from i, so the entries still read top to bottom in
    // adding order, one h+1 row each.
    for (int i = static_cast<int>(m_pieces.size()) - 1; i >= 0; --i) {
        const CChartPiece& piece = m_pieces[static_cast<size_t>(i)];
        const float lx = static_cast<float>(m_legendX + 1);
        const float ly = static_cast<float>(m_legendY + 1 + i * (h + 1) - 2);
        painter->setBrush(piece.color());
        painter->drawRect(truncated(lx, ly, h - 2, h - 4));
        painter->drawText(truncated(lx + h + 1, ly + h / 2 + 1),
                          piece.name() + QLatin1Char('-') + valueText(piece));
    }
}

void CChartPainter::drawLegendBelow(QPainter* painter, int h)
{
    const QFontMetrics metrics(m_font);
    double lx = m_x;
    double ly = m_y + m_height + 25;
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        const CChartPiece& piece = m_pieces[i];
        // Each entry moves right by the previous text width plus h+10, leaving 5 px after the
        // text. Every index divisible by 3 resets to a new row, so i=0 opens the first row h+5
        // below the 25 px gap.
        lx += h + 10;
        if (i % 3 == 0) {
            lx = m_x;
            ly += h + 5;
        }
        painter->setBrush(piece.color());
        painter->drawRect(truncated(lx, ly, h, h));
        const QString text = piece.name() + QLatin1Char('-') + valueText(piece);
        painter->drawText(truncated(lx + h + 5, ly + h / 2 + 5), text);
        lx += metrics.horizontalAdvance(text);
    }
}

void CChartPainter::drawLegendAround(QPainter* painter, int h)
{
    const QFontMetrics metrics(m_font);
    // Starts at the angle draw left behind and steps back half a slice to each label's middle.
    // Example: start 0 with slices 30 and 70 ends at 360, so labels go at 234 and then 54.
    double angle = m_startAngle;
    const double degreesPerPercent = pieDegreesPerPercent();
    for (auto it = m_pieces.rbegin(); it != m_pieces.rend(); ++it) {
        const double half = it->percentage() * degreesPerPercent / 2;
        angle -= half;
        QPointF a = pointOnRim(angle);
        QPointF b = pointOnRim(angle, m_width + kLabelDistance, m_height + kLabelDistance);
        if (isFront(quadrantOf(angle))) {
            // On the front half the line starts halfway down the 3-D wall.
            a.ry() += m_depth / 2;
            b.ry() += m_depth / 2;
        }
        painter->drawLine(truncated(a.x(), a.y()), truncated(b.x() - 20, b.y() - 20));
        const QString text = it->name() + QStringLiteral(" - ") + valueText(*it);
        const double tw = metrics.horizontalAdvance(text) + 10;
        const double th = h + 10;
        const double radians = angle * kPi / 180;
        // Shifts the text by half its width toward the angle's side, so right-hand labels extend
        // rightward away from the pie and left-hand ones leftward.
        b = QPointF(b.x() - tw / 2 + std::cos(radians) * tw / 2, b.y() + th / 2 + std::sin(radians) * th / 2);
        painter->drawText(truncated(b.x() + 5, b.y() - th / 2 + 5), text);
        angle -= half;
    }
}
