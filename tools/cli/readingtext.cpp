#include "readingplot.h"

QByteArray readingsAsText(const QList<Reading> &readings)
{
    QByteArray text;
    for (const Reading &r : readings) {
        const char *kind = r.kind == Reading::Kind::Value     ? "value"
                           : r.kind == Reading::Kind::Silence ? "silence"
                           : r.kind == Reading::Kind::Problem ? "problem"
                                                              : "answer";
        QString series = r.series;
        series.replace(u'\t', u' ').replace(u'\n', u' ');
        text += series.toUtf8() + '\t' + QByteArray::number(r.elapsedS, 'f', 3) + '\t' + kind +
                '\t' + QByteArray::number(r.value, 'g', 17) + '\n';
    }
    return text;
}
