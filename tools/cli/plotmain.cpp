// protokoll-plot: draws the readings protokoll-cli hands it on standard input, one a line:
// series, elapsed seconds, kind (value, answer, silence, problem) and value, separated by tabs.
// A program of its own, so that protokoll-cli loads no GUI library unless a plot is asked for.
//   protokoll-plot FILE.svg|FILE.png

#include "process/standardstreams.h"
#include "readingplot.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>

namespace {

Reading::Kind kindOf(const QByteArray &name)
{
    if (name == "value")
        return Reading::Kind::Value;
    if (name == "silence")
        return Reading::Kind::Silence;
    if (name == "problem")
        return Reading::Kind::Problem;
    return Reading::Kind::Answer;
}

} // namespace

int main(int argc, char *argv[])
{
    openClosedStandardStreams();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("protokoll-plot: usage: protokoll-plot FILE.svg|FILE.png < readings\n", stderr);
        return 2;
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 2;
    QList<Reading> readings;
    for (const QByteArray &line : in.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 4)
            readings.append({QString::fromUtf8(fields[0]), fields[1].toDouble(), kindOf(fields[2]),
                             fields[3].toDouble()});
    }
    QString error;
    if (!drawReadings(readings, QFile::decodeName(argv[1]), &error)) {
        std::fprintf(stderr, "protokoll-plot: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
