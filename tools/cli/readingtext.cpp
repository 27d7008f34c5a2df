/*
 * Turns a run's readings into tab-separated lines and back. The writer takes tabs and line breaks
 * out of titles and series names, because the reader splits at both without any quoting.
 */
#include "readingtext.h"

QByteArray readingsAsText(const QList<Reading> &readings, const QString &title)
{
    QString line = title;
    QByteArray text = "title\t" + line.replace(u'\n', u' ').replace(u'\t', u' ').toUtf8() + '\n';
    for (const Reading &r : readings) {
        QString series = r.series;
        series.replace(u'\t', u' ').replace(u'\n', u' ');
        // 17 significant digits bring a double back exactly. Without a value the field is empty
        // but its tab stays, so the line still has the four fields the reader asks for.
        text += series.toUtf8() + '\t' + QByteArray::number(r.elapsedS, 'f', 3) + '\t' +
                factsOf(r.outcome).word + '\t' +
                (r.value ? QByteArray::number(*r.value, 'g', 17) : QByteArray()) + '\n';
    }
    return text;
}

TitledReadings readingsFromText(const QByteArray &text)
{
    TitledReadings read;
    QList<Reading> &readings = read.readings;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("title\t")) {
            read.title = QString::fromUtf8(line.mid(6));
            continue;
        }
        const QList<QByteArray> fields = line.split('\t');
        const std::optional<Outcome> outcome =
            fields.size() == 4 ? outcomeNamed(fields[2]) : std::nullopt;
        if (!outcome)
            continue;
        // An empty last field fails to parse, and so comes back as no value rather than 0.
        bool isNumber = false;
        const double value = fields[3].toDouble(&isNumber);
        readings.append({QString::fromUtf8(fields[0]), fields[1].toDouble(), *outcome,
                         isNumber ? std::optional<double>(value) : std::nullopt});
    }
    return read;
}
