#include "readingplot.h"

namespace {

const char *nameOf(Reading::Kind kind)
{
    switch (kind) {
    case Reading::Kind::Value:
        return "value";
    case Reading::Kind::Silence:
        return "silence";
    case Reading::Kind::Problem:
        return "problem";
    case Reading::Kind::OpenFailure:
        return "open-failure";
    case Reading::Kind::Answer:
        break;
    }
    return "answer";
}

Reading::Kind kindOf(const QByteArray &name)
{
    for (Reading::Kind kind : {Reading::Kind::Value, Reading::Kind::Silence, Reading::Kind::Problem,
                               Reading::Kind::OpenFailure, Reading::Kind::Answer}) {
        if (name == nameOf(kind))
            return kind;
    }
    return Reading::Kind::Answer;
}

} // namespace

QByteArray readingsAsText(const QList<Reading> &readings, const QString &title)
{
    QString line = title;
    QByteArray text = "title\t" + line.replace(u'\n', u' ').replace(u'\t', u' ').toUtf8() + '\n';
    for (const Reading &r : readings) {
        const char *kind = nameOf(r.kind);
        QString series = r.series;
        series.replace(u'\t', u' ').replace(u'\n', u' ');
        text += series.toUtf8() + '\t' + QByteArray::number(r.elapsedS, 'f', 3) + '\t' + kind +
                '\t' + QByteArray::number(r.value, 'g', 17) + '\n';
    }
    return text;
}

QList<Reading> readingsFromText(const QByteArray &text, QString *title)
{
    QList<Reading> readings;
    for (const QByteArray &line : text.split('\n')) {
        if (title && line.startsWith("title\t")) {
            *title = QString::fromUtf8(line.mid(6));
            continue;
        }
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 4)
            readings.append({QString::fromUtf8(fields[0]), fields[1].toDouble(), kindOf(fields[2]),
                             fields[3].toDouble()});
    }
    return readings;
}
