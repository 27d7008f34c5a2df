#include "readingplot.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>

namespace {

constexpr QSize kSize(800, 480);
constexpr int kLeft = 80, kRight = 190, kTop = 30, kBottom = 60;

const QColor kColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                           QColor(0x2c, 0xa0, 0x2c), QColor(0x94, 0x67, 0xbd),
                           QColor(0xff, 0x7f, 0x0e), QColor(0x8c, 0x56, 0x4b)};

// Round steps for an axis: 1, 2 or 5 times a power of ten, about five of them.
double stepFor(double span)
{
    if (span <= 0)
        return 1;
    const double raw = span / 5;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * power >= raw)
            return m * power;
    }
    return 10 * power;
}

void draw(QPainter &p, const QList<Reading> &readings)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(QPoint(), kSize), Qt::white);
    const QRectF area(kLeft, kTop, kSize.width() - kLeft - kRight, kSize.height() - kTop - kBottom);

    double tMax = 0, vMin = 0, vMax = 0;
    bool anyValue = false;
    QStringList series;
    for (const Reading &r : readings) {
        tMax = std::max(tMax, r.elapsedS);
        if (!series.contains(r.series))
            series << r.series;
        if (r.kind != Reading::Kind::Value)
            continue;
        vMin = anyValue ? std::min(vMin, r.value) : r.value;
        vMax = anyValue ? std::max(vMax, r.value) : r.value;
        anyValue = true;
    }
    if (vMax - vMin < 1e-9) {
        vMin -= 1;
        vMax += 1;
    }
    const double pad = (vMax - vMin) * 0.05;
    vMin -= pad;
    vMax += pad;
    // A second at the least, and a little room after the last reading.
    tMax = std::max(tMax * 1.02, 1.0);
    const auto x = [&](double t) { return area.left() + t / tMax * area.width(); };
    const auto y = [&](double v) {
        return area.bottom() - (v - vMin) / (vMax - vMin) * area.height();
    };

    // Axes with their ticks and units.
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(area.bottomLeft(), area.bottomRight());
    p.drawLine(area.bottomLeft(), area.topLeft());
    const double tStep = stepFor(tMax);
    for (double t = 0; t <= tMax + 1e-9; t += tStep) {
        p.drawLine(QPointF(x(t), area.bottom()), QPointF(x(t), area.bottom() + 4));
        p.drawText(QRectF(x(t) - 30, area.bottom() + 6, 60, 16), Qt::AlignCenter,
                   QString::number(t));
    }
    p.drawText(QRectF(area.left(), area.bottom() + 26, area.width(), 16), Qt::AlignCenter,
               QStringLiteral("elapsed time (s)"));
    const double vStep = stepFor(vMax - vMin);
    for (double v = std::ceil(vMin / vStep) * vStep; v <= vMax; v += vStep) {
        p.drawLine(QPointF(area.left() - 4, y(v)), QPointF(area.left(), y(v)));
        p.drawText(QRectF(0, y(v) - 8, kLeft - 8, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v));
    }
    p.drawText(QRectF(8, 6, 300, 18), Qt::AlignLeft, QStringLiteral("value of the answer"));

    // One line per telegram, and its label in the legend.
    for (qsizetype s = 0; s < series.size(); ++s) {
        const QColor colour = kColours[s % std::size(kColours)];
        QPolygonF line;
        for (const Reading &r : readings) {
            if (r.series == series[s] && r.kind == Reading::Kind::Value)
                line << QPointF(x(r.elapsedS), y(r.value));
        }
        p.setPen(QPen(colour, 2));
        if (!line.isEmpty())
            p.drawPolyline(line);
        p.setBrush(colour);
        for (const QPointF &point : std::as_const(line))
            p.drawEllipse(point, 2.5, 2.5);
        p.setBrush(Qt::NoBrush);
        const double legendY = kTop + 10 + double(s) * 20;
        p.drawLine(QPointF(kSize.width() - kRight + 12, legendY),
                   QPointF(kSize.width() - kRight + 36, legendY));
        p.setPen(Qt::black);
        p.drawText(QRectF(kSize.width() - kRight + 42, legendY - 9, kRight - 44, 18),
                   Qt::AlignLeft | Qt::AlignVCenter, series[s]);
    }

    // Silence and Problem where they happened, on the time axis.
    for (const Reading &r : readings) {
        if (r.kind != Reading::Kind::Silence && r.kind != Reading::Kind::Problem)
            continue;
        const bool silence = r.kind == Reading::Kind::Silence;
        p.setPen(QPen(silence ? Qt::darkGray : Qt::red, 1, Qt::DashLine));
        p.drawLine(QPointF(x(r.elapsedS), area.top()), QPointF(x(r.elapsedS), area.bottom()));
        p.drawText(QRectF(x(r.elapsedS) - 30, area.top() - 16, 60, 14), Qt::AlignCenter,
                   silence ? QStringLiteral("???") : QStringLiteral("Problem"));
    }
    const double legendY = kTop + 10 + double(series.size()) * 20 + 10;
    p.setPen(Qt::black);
    p.drawText(QRectF(kSize.width() - kRight + 12, legendY, kRight - 14, 36),
               Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("dashed: ??? silence, Problem a failed line"));
}

} // namespace

bool drawReadings(const QList<Reading> &readings, const QString &path, QString *error)
{
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = file.errorString();
            return false;
        }
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(kSize);
        svg.setViewBox(QRect(QPoint(), kSize));
        svg.setTitle(QStringLiteral("protokoll-cli readings"));
        QPainter painter(&svg);
        draw(painter, readings);
        painter.end();
        if (file.error() != QFileDevice::NoError) {
            *error = file.errorString();
            return false;
        }
        return true;
    }
    QImage image(kSize, QImage::Format_RGB32);
    QPainter painter(&image);
    draw(painter, readings);
    painter.end();
    if (!image.save(path, "PNG")) {
        *error = QStringLiteral("cannot write the picture");
        return false;
    }
    return true;
}
