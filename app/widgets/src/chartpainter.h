// The painter behind the pie chart view: slices in, a histogram, a flat
// pie or a shaded 3-D pie out, with a legend below, beside or around it.
// Angles in degrees, 0 at three o'clock, counter-clockwise positive.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

#include <vector>

class QPainter;

class CChartPiece {
public:
    CChartPiece() = default;

    void setName(const QString& name) { m_name = name; }
    void setColor(const QColor& color) { m_color = color; }
    void setColor(Qt::GlobalColor color) { m_color = QColor(color); }
    // Percent of the whole pie; 100 is the full circle.
    void setPercentage(float percentage) { m_percentage = percentage; }

    QString name() const { return m_name; }
    QColor color() const { return m_color; }
    float percentage() const { return m_percentage; }

private:
    QString m_name;
    QColor m_color;
    float m_percentage = 0;
};

class CChartPainter {
public:
    enum ChartType { Histogram = 0, FlatPie = 1, Pie3D = 2 };
    enum LegendType { LegendBelow = 0, LegendBeside = 1, LegendAround = 2 };

    CChartPainter();
    ~CChartPainter();

    // For the pies, the bounding box of the top ellipse; the legend goes
    // 20 pixels to its right.
    int setRect(double x, double y, double width, double height);
    int setLegendPos(double x, double y);
    int setType(int type);
    int setLegendType(int type);
    int setFont(const QFont& font);
    int setShadow(bool shadow);
    int addPiece(const QString& name, Qt::GlobalColor color, float percentage);
    int addPiece(const QString& name, const QColor& color, float percentage);
    int draw(QPainter* painter);
    // After draw, whose end angle it starts from.
    int drawLegend(QPainter* painter);

private:
    QPointF pointOnRim(double angle, double w = 0, double h = 0) const;
    static double normalizeAngle(double angle);
    static int quadrantOf(double angle);
    double centerX() const { return m_x + m_width / 2; }
    double centerY() const { return m_y + m_height / 2; }
    void drawShadowPie(QPainter* painter, double y, double sweep) const;
    void drawPie3D(QPainter* painter);
    void drawFlatPie(QPainter* painter);
    void drawHistogram(QPainter* painter);
    void drawLegendBelow(QPainter* painter, int h);
    void drawLegendBeside(QPainter* painter, int h);
    void drawLegendAround(QPainter* painter, int h);
    static QString valueText(const CChartPiece& piece);
    // 3.6, or less when the slices add up to more than 100 %.
    double pieDegreesPerPercent() const;

    double m_startAngle = 0;
    double m_x = 0;
    double m_y = 0;
    double m_width = 100;
    double m_height = 100;
    double m_depth = 0;
    double m_legendX = 120;
    double m_legendY = 0;
    bool m_shadow = true;
    std::vector<CChartPiece> m_pieces;
    int m_type = Pie3D;
    int m_legendType = LegendBeside;
    QFont m_font;
};
