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

// The offscreen platform asks for the runtime folder, which a plot needs none of; where
// XDG_RUNTIME_DIR is unset Qt would say so after every plot.
void dropRuntimeFolderWarning(QtMsgType type, const QMessageLogContext &context,
                              const QString &text)
{
    if (type != QtWarningMsg || !text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
        qt_message_output(type, context, text);
}

} // namespace

int main(int argc, char *argv[])
{
    openClosedStandardStreams();
    qInstallMessageHandler(dropRuntimeFolderWarning);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("protokoll-plot: usage: protokoll-plot FILE.svg|FILE.png < readings\n", stderr);
        return 2;
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 2;
    QString title;
    const QList<Reading> readings = readingsFromText(in.readAll(), &title);
    QString error;
    if (!drawReadings(readings, title, QFile::decodeName(argv[1]), &error)) {
        std::fprintf(stderr, "protokoll-plot: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
