#include "readingplot.h"

#include "records/logpath.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr int kWidth = 800;
constexpr int kLeft = 80, kRight = 30, kTop = 64, kBottom = 50;
// The panels share 350 pixels, and get 140 each at the least.
constexpr int kPanelsHeight = 350, kLeastPanelHeight = 140;

// The series' colours; red, orange and grey are kept for the outcomes that are no reading.
const QColor kSeriesColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0x2c, 0xa0, 0x2c),
                                 QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                                 QColor(0x17, 0xbe, 0xcf), QColor(0xbc, 0xbd, 0x22)};

// How an exchange that gave no reading is marked where it happened, in red, orange, pink and
// greys, which no series uses.
struct OutcomeMark
{
    Outcome outcome;
    QRgb colour;
    Qt::PenStyle style;
    const char *legend; // an answer is marked only where it holds no number
};

const OutcomeMark kMarks[] = {
    {Outcome::Answer, 0x444444, Qt::SolidLine, "answer without a number"},
    {Outcome::Cut, 0xe377c2, Qt::DashDotDotLine, "cut: still arriving when the wait ended"},
    {Outcome::Silence, 0x7f7f7f, Qt::DotLine, "??? silence"},
    {Outcome::Problem, 0xd62728, Qt::DashLine, "Problem: the line failed"},
    {Outcome::OpenFailure, 0xff7f0e, Qt::DashDotLine, "open failure: the port could not be opened"},
};

const OutcomeMark &markFor(Outcome outcome)
{
    const auto mark = std::find_if(std::begin(kMarks), std::end(kMarks),
                                   [&](const OutcomeMark &m) { return m.outcome == outcome; });
    return mark != std::end(kMarks) ? *mark : kMarks[0];
}

// The mark of an exchange that gave no reading; none for a reading.
const OutcomeMark *markOf(const Reading &r)
{
    return r.value ? nullptr : &markFor(r.outcome);
}

QPen markPen(const OutcomeMark &mark)
{
    return QPen(QColor(mark.colour), 1.5, mark.style);
}

// Round steps for an axis: 1, 2 or 5 times a power of ten, about four of them.
double stepFor(double span, int steps)
{
    if (span <= 0)
        return 1;
    const double raw = span / steps;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * power >= raw)
            return m * power;
    }
    return 10 * power;
}

QStringList seriesOf(const QList<Reading> &readings)
{
    QStringList series;
    for (const Reading &r : readings) {
        if (!series.contains(r.series))
            series << r.series;
    }
    return series;
}

int panelHeightFor(qsizetype panels)
{
    return std::max(kLeastPanelHeight, int(kPanelsHeight / std::max<qsizetype>(panels, 1)));
}

QSize sizeFor(const QList<Reading> &readings)
{
    const qsizetype panels = std::max<qsizetype>(seriesOf(readings).size(), 1);
    return {kWidth, kTop + int(panels) * panelHeightFor(panels) + kBottom};
}

// The span of a series' readings, widened a little so that no point lies on the frame; a
// series of one value or none spans 2 around it. Whether it had any reading at all.
struct ValueSpan
{
    double min = 0;
    double max = 0;
    bool any = false;
};

ValueSpan spanOf(const QList<Reading> &readings, const QString &series)
{
    ValueSpan span;
    for (const Reading &r : readings) {
        if (r.series != series || !r.value)
            continue;
        span.min = span.any ? std::min(span.min, *r.value) : *r.value;
        span.max = span.any ? std::max(span.max, *r.value) : *r.value;
        span.any = true;
    }
    if (span.max - span.min < 1e-9) {
        span.min -= 1;
        span.max += 1;
    }
    const double pad = (span.max - span.min) * 0.08;
    span.min -= pad;
    span.max += pad;
    return span;
}

// The series' points and the line through them.
void drawSeries(QPainter &p, const QPolygonF &line, const QColor &colour)
{
    p.setPen(QPen(colour, 2));
    if (line.size() > 1)
        p.drawPolyline(line);
    p.setBrush(colour);
    for (const QPointF &point : line)
        p.drawEllipse(point, 2.5, 2.5);
    p.setBrush(Qt::NoBrush);
}

// One series in its own panel, on the time axis all panels share.
void drawPanel(QPainter &p, const QRectF &area, const QList<Reading> &readings,
               const QString &series, const QColor &colour, double tMax, double tStep,
               bool timeLabels)
{
    const ValueSpan span = spanOf(readings, series);
    const auto x = [&](double t) { return area.left() + t / tMax * area.width(); };
    // The top band holds the series' name: no point goes under it.
    constexpr double labelBand = 20;
    const auto y = [&](double v) {
        return area.bottom() - (v - span.min) / (span.max - span.min) * (area.height() - labelBand);
    };

    const QPen grid(QColor(0xdd, 0xdd, 0xdd), 1);
    // A series without a single reading (a command's) has no value axis.
    const double vStep = stepFor(span.max - span.min, 4);
    for (double v = std::ceil(span.min / vStep) * vStep; span.any && v <= span.max; v += vStep) {
        p.setPen(grid);
        p.drawLine(QPointF(area.left(), y(v)), QPointF(area.right(), y(v)));
        p.setPen(Qt::black);
        p.drawText(QRectF(0, y(v) - 8, kLeft - 8, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v));
    }
    for (double t = 0; t <= tMax + 1e-9; t += tStep) {
        p.setPen(grid);
        p.drawLine(QPointF(x(t), area.top()), QPointF(x(t), area.bottom()));
        if (timeLabels) {
            p.setPen(Qt::black);
            p.drawText(QRectF(x(t) - 30, area.bottom() + 4, 60, 16), Qt::AlignCenter,
                       QString::number(t));
        }
    }
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);
    p.drawText(QRectF(area.left() + 6, area.top() + 2, area.width() - 12, 16),
               Qt::AlignLeft | Qt::AlignVCenter, series);

    // What gave no reading, across the panel where it happened.
    QPolygonF line;
    for (const Reading &r : readings) {
        if (r.series != series)
            continue;
        if (r.value) {
            line << QPointF(x(r.elapsedS), y(*r.value));
        } else if (const OutcomeMark *mark = markOf(r)) {
            p.setPen(markPen(*mark));
            p.drawLine(QPointF(x(r.elapsedS), area.top() + 18),
                       QPointF(x(r.elapsedS), area.bottom()));
        }
    }
    drawSeries(p, line, colour);
}

void draw(QPainter &p, const QList<Reading> &readings, const QString &title)
{
    const QSize size = sizeFor(readings);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(QPoint(), size), Qt::white);
    p.setPen(Qt::black);
    QFont bold = p.font();
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(QRectF(kLeft, 6, kWidth - kLeft - kRight, 20), Qt::AlignLeft | Qt::AlignVCenter,
               title);
    p.setFont(QFont());

    // The legend: each outcome that is no reading once, as far as the run had it.
    double legendX = kLeft;
    for (const Outcome outcome : {Outcome::Answer, Outcome::Cut, Outcome::Silence, Outcome::Problem,
                                  Outcome::OpenFailure}) {
        const bool happened = std::any_of(readings.begin(), readings.end(), [&](const Reading &r) {
            return markOf(r) && r.outcome == outcome;
        });
        if (!happened)
            continue;
        const OutcomeMark &mark = markFor(outcome);
        p.setPen(markPen(mark));
        p.drawLine(QPointF(legendX, 38), QPointF(legendX, 52));
        p.setPen(Qt::black);
        const QString text = QString::fromLatin1(mark.legend);
        const double width = p.fontMetrics().horizontalAdvance(text) + 8;
        p.drawText(QRectF(legendX + 5, 36, width, 18), Qt::AlignLeft | Qt::AlignVCenter, text);
        legendX += width + 18;
    }

    double tMax = 0;
    for (const Reading &r : readings)
        tMax = std::max(tMax, r.elapsedS);
    // A second at the least, and a little room after the last reading.
    tMax = std::max(tMax * 1.02, 1.0);
    const double tStep = stepFor(tMax, 5);

    const QStringList series = seriesOf(readings);
    const int panelHeight = panelHeightFor(series.size());
    for (qsizetype s = 0; s < series.size(); ++s) {
        const QRectF area(kLeft, kTop + double(s) * panelHeight, kWidth - kLeft - kRight,
                          panelHeight - 10);
        drawPanel(p, area, readings, series[s], kSeriesColours[s % std::size(kSeriesColours)], tMax,
                  tStep, s == series.size() - 1);
    }
    p.setPen(Qt::black);
    p.drawText(QRectF(kLeft, size.height() - 26, kWidth - kLeft - kRight, 16), Qt::AlignCenter,
               QStringLiteral("elapsed time (s)"));
}

} // namespace

Expected<void, QString> drawReadings(const QList<Reading> &readings, const QString &title,
                                     const QString &path)
{
    const QSize size = sizeFor(readings);
    QByteArray picture;
    QBuffer buffer(&picture);
    buffer.open(QIODevice::WriteOnly);
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(), size));
        svg.setTitle(title);
        QPainter painter(&svg);
        draw(painter, readings, title);
        painter.end();
    } else {
        QImage image(size, QImage::Format_RGB32);
        QPainter painter(&image);
        draw(painter, readings, title);
        painter.end();
        if (!image.save(&buffer, "PNG"))
            return Unexpected{QStringLiteral("the picture could not be encoded")};
    }
    // By the rules of every file a run writes whole: never through a link, onto a FIFO or into
    // another user's file.
    return writeWholeFile(path, picture);
}
