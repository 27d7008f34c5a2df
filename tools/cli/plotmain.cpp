// protokoll-plot: draws the readings protokoll-cli hands it on standard input (readingtext.h
// has their form): a title, then one exchange a line.
// A program of its own, so that protokoll-cli loads no GUI library unless a plot is asked for.
//   protokoll-plot FILE.svg|FILE.png

#include "commandline/printline.h"
#include "process/standardstreams.h"
#include "readingplot.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <optional>

int main(int argc, char *argv[])
{
    openClosedStandardStreams();
    // The offscreen platform asks for a runtime folder, which a plot needs none of. Where none
    // is set, a private one stands in for this run and goes with it: Qt neither says that it
    // is missing nor leaves its own stand-in, /tmp/runtime-$USER, behind.
    std::optional<QTemporaryDir> runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime.emplace();
        if (runtime->isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        printNote(QStringLiteral("usage: protokoll-plot FILE.svg|FILE.png < readings"));
        return 2;
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 2;
    const TitledReadings read = readingsFromText(in.readAll());
    if (const auto drawn = drawReadings(read.readings, read.title, QFile::decodeName(argv[1]));
        !drawn) {
        printNote(drawn.error());
        return 1;
    }
    return 0;
}
