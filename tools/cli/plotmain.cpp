// protokoll-plot: draws the readings protokoll-cli hands it on standard input (readingtext.h
// has their form): a title, then one exchange a line.
// A program of its own, so that protokoll-cli loads no GUI library unless a plot is asked for.
//   protokoll-plot FILE.svg|FILE.png

#include "commandline/parseerror.h"
#include "commandline/programframe.h"
#include "common/exitstatus.h"
#include "common/printline.h"
#include "readingplot.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace {

// The offscreen platform asks for a runtime folder, which a plot needs none of. Where none is
// set, a private one stands in for this run and goes with it: Qt neither says that it is
// missing nor leaves its own stand-in, /tmp/runtime-$USER, behind.
std::unique_ptr<QCoreApplication> offscreenApplication(int &argc, char **argv)
{
    static std::optional<QTemporaryDir> runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime.emplace();
        if (runtime->isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}

void describePlotOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Draws the readings protokoll-cli --plot hands it on standard input, "
                       "as SVG or PNG by the file's name."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("FILE.svg or FILE.png"));
}

int drawFromInput(const QCommandLineParser &parser, const ProgramFrame &)
{
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return refuseCommandLine(QStringLiteral("give one FILE.svg or FILE.png"));
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return refuseCommandLine(QStringLiteral("standard input cannot be read"));
    const TitledReadings read = readingsFromText(in.readAll());
    if (const auto drawn = drawReadings(read.readings, read.title, files.first()); !drawn) {
        printNote(drawn.error());
        return int(ExitStatus::LogFailure);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    return runProgram(argc, argv,
                      {"protokoll-plot", ProgramFrame::StopWaiting::InEventLoop,
                       describePlotOptions, drawFromInput, offscreenApplication});
}
