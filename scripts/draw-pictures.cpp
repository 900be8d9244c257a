// Draws the pictures of the navigation tool bars (48 x 48) and the
// scheduled-analysis home button (128 x 128, caption included): white lines
// on a transparent ground, one pen for every tool-bar picture, so that all
// bars look alike on the blue navigation bar. Built and run by
// scripts/draw-pictures.sh; takes the source folder and writes the PNG files
// into the plug-ins' resource folders.
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

// Side in pixels of each tool-bar picture. Those drawings mostly keep their paths 4 or more pixels
// from the edge, so the 1.5-pixel half-width of the 3-pixel pen stays inside the image.
constexpr int kBarSize = 48;
constexpr qreal kBarLine = 3.0;
constexpr int kHomeSize = 128;
constexpr qreal kHomeLine = 5.0;
// The captions of the other home pictures: white, 22 pixels,
// centred below the drawing.
constexpr int kCaptionPixels = 22;
// The clock's circle reaches y = 50 + 38 = 88, or 90.5 with half the 5-pixel pen. A caption box
// from 96 to 96 + 24 = 120 therefore stays clear of both the circle and the bottom edge.
constexpr int kCaptionTop = 96;
constexpr int kCaptionHeight = 24;

using Drawing = std::function<void(QPainter&)>;

QPen whiteLine(qreal width)
{
    return QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Leaves the path open, with no segment from the last point back to the first, unlike drawPolygon,
// which the closed outlines use.
void polyline(QPainter& p, std::initializer_list<QPointF> points)
{
    p.drawPolyline(QPolygonF(QVector<QPointF>(points)));
}

// An arrowhead at the end of a line, as two strokes.
void arrowHead(QPainter& p, QPointF tip, QPointF from, qreal length)
{
    // back points from the tip towards from. wing keeps the tip as its start, while setLength and
    // setAngle move only its far end, giving strokes 42 degrees either side of the line. For
    // importInto, tip (24, 32) and from (24, 5) give angle 90, and the wings end near (16.6, 23.8)
    // and (31.4, 23.8), a head pointing down.
    const QLineF back(tip, from);
    QLineF wing = back;
    wing.setLength(length);
    wing.setAngle(back.angle() + 42);
    p.drawLine(wing);
    wing.setAngle(back.angle() - 42);
    p.drawLine(wing);
}

// Clears a disc to full transparency, erasing strokes already drawn there so later ones stand on
// empty ground. save and restore return the caller's composition mode, pen and brush.
void punchHole(QPainter& p, QPointF centre, qreal radius)
{
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(centre, radius, radius);
    p.restore();
}

void home(QPainter& p)
{
    polyline(p, {{5, 24}, {24, 6}, {43, 24}});
    polyline(p, {{11, 19}, {11, 42}, {37, 42}, {37, 19}});
    polyline(p, {{20, 42}, {20, 30}, {28, 30}, {28, 42}});
}

// Each track stops short of the knob by its radius of 5, so no line crosses the hollow knob. Knob
// 30 on y = 12 gives pieces from 6 to 25 and from 35 to 42.
void sliders(QPainter& p)
{
    struct Slider {
        qreal y, knob;
    };
    for (const Slider s : {Slider{12, 30}, Slider{24, 16}, Slider{36, 33}}) {
        p.drawLine(QPointF(6, s.y), QPointF(s.knob - 5, s.y));
        p.drawLine(QPointF(s.knob + 5, s.y), QPointF(42, s.y));
        p.drawEllipse(QPointF(s.knob, s.y), 5, 5);
    }
}

// Tooth i is centred at 45 · i degrees. Offsets −13 and +13 lie on the root radius 14.5, and
// offsets −8 and +8 on the tip radius 19.5. A tooth thus spans 16 degrees at its tip and 26 at its
// base, and neighbours meet across 19 degrees of root.
void gear(QPainter& p)
{
    const QPointF c(24, 24);
    constexpr int kTeeth = 8;
    QPolygonF outline;
    for (int i = 0; i < kTeeth; ++i) {
        const qreal a = i * 360.0 / kTeeth;
        for (const auto& [offset, radius] : {std::pair{-13.0, 14.5}, std::pair{-8.0, 19.5}, std::pair{8.0, 19.5},
                                             std::pair{13.0, 14.5}}) {
            const qreal r = qDegreesToRadians(a + offset);
            outline << c + QPointF(radius * qCos(r), radius * qSin(r));
        }
    }
    p.drawPolygon(outline);
    p.drawEllipse(c, 6, 6);
}

void segments(QPainter& p)
{
    p.drawRoundedRect(QRectF(18, 5, 12, 10), 2, 2);
    p.drawRoundedRect(QRectF(5, 33, 12, 10), 2, 2);
    p.drawRoundedRect(QRectF(31, 33, 12, 10), 2, 2);
    p.drawLine(QPointF(24, 15), QPointF(24, 24));
    polyline(p, {{11, 33}, {11, 24}, {37, 24}, {37, 33}});
}

void tray(QPainter& p)
{
    polyline(p, {{6, 29}, {6, 42}, {42, 42}, {42, 29}});
}

void importInto(QPainter& p)
{
    tray(p);
    p.drawLine(QPointF(24, 5), QPointF(24, 32));
    arrowHead(p, QPointF(24, 32), QPointF(24, 5), 11);
}

void exportOut(QPainter& p)
{
    tray(p);
    p.drawLine(QPointF(24, 32), QPointF(24, 5));
    arrowHead(p, QPointF(24, 5), QPointF(24, 32), 11);
}

// Ticks fall at x = 11, 17.5, 24, 30.5 and 37; the next, 43.5, fails x < 40. k alternates, so the
// first, third and fifth ticks reach y = 25 and the two between stop at 21.
void ruler(QPainter& p)
{
    p.drawRect(QRectF(4, 15, 40, 18));
    int k = 0;
    for (qreal x = 11; x < 40; x += 6.5, ++k)
        p.drawLine(QPointF(x, 15), QPointF(x, k % 2 ? 21 : 25));
}

void gauge(QPainter& p)
{
    const QPointF c(24, 31);
    const qreal r = 18;
    // drawArc counts sixteenths of a degree counter-clockwise from 3 o'clock, so 0 to 180 · 16 is
    // the upper half circle. The base line below closes it.
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 0, 180 * 16);
    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
    for (const qreal degrees : {150.0, 90.0, 30.0}) {
        const qreal a = qDegreesToRadians(degrees);
        const QPointF direction(qCos(a), -qSin(a));
        p.drawLine(c + direction * (r - 5), c + direction * (r - 1));
    }
    const qreal needle = qDegreesToRadians(48.0);
    p.drawLine(c, c + QPointF(qCos(needle), -qSin(needle)) * (r - 6));
    p.drawLine(QPointF(10, 41), QPointF(38, 41));
}

void lineChart(QPainter& p)
{
    polyline(p, {{6, 6}, {6, 42}, {42, 42}});
    polyline(p, {{12, 33}, {19, 23}, {26, 29}, {33, 14}, {41, 20}});
}

void podium(QPainter& p)
{
    p.drawPolygon(QPolygonF({{5, 42}, {5, 25}, {17, 25}, {17, 13}, {31, 13}, {31, 31}, {43, 31}, {43, 42}}));
    p.drawLine(QPointF(17, 25), QPointF(17, 42));
    p.drawLine(QPointF(31, 31), QPointF(31, 42));
    p.drawLine(QPointF(24, 20), QPointF(24, 34));
    p.drawLine(QPointF(21.5, 22), QPointF(24, 20));
}

// The second moveTo starts a new subpath at (21, 26), the lowest point of the first curve (y = 17
// + ¾ · 12), so no stroke joins it to (29, 6). The final lineTo stops at y = 31, the bottom of the
// circle of radius 5 around (37, 26).
void stethoscope(QPainter& p)
{
    p.drawLine(QPointF(10, 6), QPointF(14, 6));
    p.drawLine(QPointF(28, 6), QPointF(32, 6));
    QPainterPath tube;
    tube.moveTo(13, 6);
    tube.lineTo(13, 17);
    tube.cubicTo(13, 29, 29, 29, 29, 17);
    tube.lineTo(29, 6);
    tube.moveTo(21, 26);
    tube.lineTo(21, 33);
    tube.cubicTo(21, 44, 37, 44, 37, 34);
    tube.lineTo(37, 31);
    p.drawPath(tube);
    p.drawEllipse(QPointF(37, 26), 5, 5);
}

void shield(QPainter& p)
{
    QPainterPath outline;
    outline.moveTo(24, 5);
    outline.lineTo(40, 11);
    outline.lineTo(40, 23);
    outline.cubicTo(40, 33, 33, 39, 24, 43);
    outline.cubicTo(15, 39, 8, 33, 8, 23);
    outline.lineTo(8, 11);
    outline.closeSubpath();
    p.drawPath(outline);
    polyline(p, {{16, 24}, {22, 30}, {32, 18}});
}

void restart(QPainter& p)
{
    const QPointF c(24, 25);
    const qreal r = 16;
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    constexpr qreal kStart = 70, kSpan = 290;
    // 70 and 290 degrees become 1120 and 4640 sixteenths. The arc runs counter-clockwise from 70
    // to 360 degrees, leaving the gap between 0 and 70 open.
    p.drawArc(box, int(kStart * 16), int(kSpan * 16));
    const qreal end = qDegreesToRadians(kStart + kSpan);
    const QPointF tip = c + QPointF(qCos(end), -qSin(end)) * r;
    // Along the arc's travel at its end, a little back.
    const qreal before = qDegreesToRadians(kStart + kSpan - 25);
    // The tip at 360 degrees is (40, 25). The point 25 degrees earlier, near (38.5, 31.8), lies
    // back along the arc, so the head points upward, the way the arc travels at its end.
    arrowHead(p, tip, c + QPointF(qCos(before), -qSin(before)) * r, 10);
}

void stop(QPainter& p)
{
    p.drawEllipse(QPointF(24, 24), 18, 18);
    p.save();
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(17, 17, 14, 14), 1.5, 1.5);
    p.restore();
}

void calendar(QPainter& p)
{
    p.drawRoundedRect(QRectF(6, 10, 36, 32), 3, 3);
    p.drawLine(QPointF(6, 19), QPointF(42, 19));
    p.drawLine(QPointF(15, 5), QPointF(15, 13));
    p.drawLine(QPointF(33, 5), QPointF(33, 13));
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (const QPointF cell : {QPointF(12, 25), QPointF(21.5, 25), QPointF(31, 25), QPointF(12, 33), QPointF(21.5, 33)})
        p.drawRect(QRectF(cell, QSizeF(5, 4)));
    p.restore();
}

void paperPlane(QPainter& p)
{
    p.drawPolygon(QPolygonF({{5, 22}, {43, 7}, {32, 41}, {21, 30}}));
    p.drawLine(QPointF(21, 30), QPointF(43, 7));
    polyline(p, {{21, 30}, {21, 41}, {27, 35}});
}

void document(QPainter& p)
{
    p.drawRect(QRectF(10, 5, 28, 38));
    for (const qreal y : {14.0, 21.0, 28.0})
        p.drawLine(QPointF(16, y), QPointF(32, y));
    p.drawLine(QPointF(16, 35), QPointF(26, 35));
}

// The hole of radius 12 erases the page's lower right corner beneath the lens. The lens ring
// reaches 8 + 1.5 = 9.5 pixels out, leaving a clear band of 2.5 pixels around it.
void documentLens(QPainter& p)
{
    p.drawRect(QRectF(7, 5, 26, 34));
    for (const qreal y : {13.0, 20.0})
        p.drawLine(QPointF(13, y), QPointF(27, y));
    const QPointF lens(32, 31);
    punchHole(p, lens, 12);
    p.drawEllipse(lens, 8, 8);
    p.drawLine(lens + QPointF(6, 6), QPointF(44, 43));
}

// The scheduled analysis: a clock.
void clockFace(QPainter& p)
{
    const QPointF c(64, 50);
    const qreal r = 38;
    p.drawEllipse(c, r, r);
    for (int hour = 0; hour < 12; hour += 3) {
        const qreal a = qDegreesToRadians(hour * 30.0);
        // Angles count clockwise from 12 o'clock, hence sine for x and minus cosine for y: hour 3
        // gives 90 degrees and direction (1, 0). Marks run from 29 to 34 pixels out.
        const QPointF direction(qSin(a), -qCos(a));
        p.drawLine(c + direction * (r - 9), c + direction * (r - 4));
    }
    p.drawLine(c, c + QPointF(0, -23));
    p.drawLine(c, c + QPointF(17, 10));
    p.save();
    p.setBrush(Qt::white);
    p.drawEllipse(c, 3, 3);
    p.restore();
}

struct Picture {
    const char* file;
    Drawing draw;
    const char* caption; // home pictures only
};

QImage draw(const Picture& picture)
{
    // A caption alone selects the 128-pixel size, the 5-pixel pen and the text; without one the
    // tool-bar settings apply.
    const bool homeButton = picture.caption != nullptr;
    const int size = homeButton ? kHomeSize : kBarSize;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // Only strokes become opaque on the cleared ground. The pen is set before the drawing runs, so
    // drawings that need another pen or brush wrap the change in save and restore.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(whiteLine(homeButton ? kHomeLine : kBarLine));
    picture.draw(p);
    if (homeButton) {
        QFont font(QStringLiteral("WenQuanYi Micro Hei"));
        // Pixel size keeps the text 22 pixels tall in the image regardless of screen resolution;
        // the plain white pen replaces the line pen.
        font.setPixelSize(kCaptionPixels);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, kCaptionTop, size, kCaptionHeight), Qt::AlignCenter, QString::fromUtf8(picture.caption));
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    // Created first because QFont and text drawing need a GUI application. Exit code 2 marks wrong
    // usage, 1 any file not written.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <source folder>\n", argv[0]);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const Picture pictures[] = {
        {"plugins/core/Resources/home.png", home, nullptr},
        {"plugins/realtime/res/analysisSetting.png", sliders, nullptr},
        {"plugins/realtime/res/trafficAnalysis.png", lineChart, nullptr},
        {"plugins/realtime/res/topAnalysis.png", podium, nullptr},
        {"plugins/realtime/res/diagnosis.png", stethoscope, nullptr},
        {"plugins/realtime/res/securityAnalysis.png", shield, nullptr},
        {"plugins/realtime/res/restartAnalysis.png", restart, nullptr},
        {"plugins/realtime/res/closeAnalysis.png", stop, nullptr},
        {"plugins/realtime/res/referenceValue.png", ruler, nullptr},
        {"plugins/realtime/res/eventThreshold.png", gauge, nullptr},
        {"plugins/settings/res/baseSetting.png", gear, nullptr},
        {"plugins/settings/res/netSegment.png", segments, nullptr},
        {"plugins/settings/res/importSetting.png", importInto, nullptr},
        {"plugins/settings/res/exportSetting.png", exportOut, nullptr},
        {"plugins/schedule/res/schedulePlan.png", calendar, nullptr},
        {"plugins/schedule/res/sendSetting.png", paperPlane, nullptr},
        {"plugins/schedule/res/timerAnalyse.png", clockFace, "定时分析"},
        {"plugins/reports/images/reportManage.png", document, nullptr},
        {"plugins/reports/images/viewReport.png", documentLens, nullptr},
    };
    int result = 0;
    for (const Picture& picture : pictures) {
        const QString path = root.filePath(QString::fromLatin1(picture.file));
        // Its result is not checked; a folder that cannot be made shows up as a failed save.
        QDir().mkpath(QFileInfo(path).path());
        if (draw(picture).save(path)) {
            std::printf("%s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            result = 1;
        }
    }
    return result;
}
