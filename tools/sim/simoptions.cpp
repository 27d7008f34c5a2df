/*
 * Turns protokoll-sim's command line into a SimPlan. The caller has describeSimOptions declare the
 * options, lets the parser parse, and then calls simPlanOf, which starts from the plan's defaults
 * and overwrites what the options name. It hands the plan to readAnswers for the reply table and
 * the recording, then to readFaults for faults and timing. The first error ends the reading and is
 * returned in place of a plan, so no half-read plan gets out. An option's name is a plain string
 * both where it is declared and where it is read, and the two must match.
 */
#include "simoptions.h"

#include "link/comsettings.h"

#include "commandline/repeatedoptions.h"
#include "commandline/wholenumber.h"
#include "records/logpath.h"

#include <QRandomGenerator>

#include <climits>

namespace {

// The text of a file an option names; or why it has none, naming the option and the file.
Expected<QString, QString> textOfFile(const QString &option, const QString &path)
{
    const auto read = readInputFile(path, kMostInputBytes);
    if (!read)
        return Unexpected{QStringLiteral("--%1 %2: %3").arg(option, path, read.error())};
    // The NUL is looked for in the raw bytes. Bytes that are not UTF-8 show only after decoding,
    // as U+FFFD, so a file that really holds that character is refused as well.
    const QByteArray &content = *read;
    const QString text = QString::fromUtf8(content);
    if (content.contains('\0') || text.contains(QChar::ReplacementCharacter))
        return Unexpected{QStringLiteral("--%1 %2: not a text file").arg(option, path)};
    return text;
}

} // namespace

// Must run before the parser parses: Qt treats an undeclared option as unknown, and asking for its
// value yields only a warning and an empty string.
void describeSimOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral(
            "Plays the measuring device on a serial line at %1 bit/s, 8N1, without flow control,\n"
            "and keeps the line's time on a virtual port: a byte takes 1.04 ms each way.\n"
            "It reads four-byte telegrams and answers each from its reply table; the built-in\n"
            "readings are made up. An unknown telegram gets no answer. Every telegram and answer\n"
            "is printed with a time stamp.")
            .arg(Simulator::defaultLineRate()));
    parser.addHelpOption();
    parser.addVersionOption();
    // An entry with a third string takes a value, one without is a plain flag. In the text of
    // line-rate %2 stands before %1, but arg() fills the lowest number first, so the rate still
    // goes to %1 and the bits to %2.
    parser.addOptions({
        {QStringLiteral("link"),
         QStringLiteral("Create a virtual port linked at <path>. Default: /dev/ttyV0 for root, "
                        "$XDG_RUNTIME_DIR/protokoll-test/ttyV0 for anyone else."),
         QStringLiteral("path")},
        {QStringLiteral("device"),
         QStringLiteral("Serve the real serial port <path> instead, e.g. over a null-modem cable."),
         QStringLiteral("path")},
        {QStringLiteral("reply"),
         QStringLiteral(
             "Answer TELEGRAM with TEXT; escapes \\r \\n \\t \\0 \\\\ \\xHH. Repeatable."),
         QStringLiteral("TELEGRAM=TEXT")},
        {QStringLiteral("replay"),
         QStringLiteral("Answer as a recorded device did, from <file>, a log of protokoll-tap "
                        "or of protokoll-cli: each request it holds, whatever its length, with "
                        "the recorded bytes at their recorded times after the end of the "
                        "request (a tap's log keeps every piece the adapter handed over, "
                        "protokoll-cli's the first and the last byte); several answers to one "
                        "request in their order, again from the start after the last. A request "
                        "never recorded gets no answer."),
         QStringLiteral("file")},
        {QStringLiteral("replies"),
         QStringLiteral("Answer from <file> as well: one --reply entry a line, optionally behind "
                        "the device's own answer time (\"40ms FR11=+021.47\\r\\n\"); # starts a "
                        "comment, at the start of a line or after white space (a # of the answer "
                        "there is \\x23). A telegram given twice is an error. What the file does "
                        "not name gets no answer. --reply overrides an entry."),
         QStringLiteral("file")},
        {QStringLiteral("seed"),
         QStringLiteral("Where a line of --replies gives a reading's range, the reading wanders "
                        "within it from answer to answer, a slow drift with a little noise, "
                        "written as the line's answer writes it; <n> makes the readings of a "
                        "run the same as another's. Default: a new seed every run."),
         QStringLiteral("n")},
        {QStringLiteral("fill-built-in"),
         QStringLiteral("With --replies: answer what the file does not name from the built-in "
                        "readings.")},
        {QStringLiteral("delay"), QStringLiteral("Answer <ms> milliseconds late."),
         QStringLiteral("ms")},
        {QStringLiteral("silent"), QStringLiteral("Never answer.")},
        {QStringLiteral("chatter"), QStringLiteral("Send '*' every 20 ms without being asked.")},
        {QStringLiteral("hangup-after"),
         QStringLiteral("Close the line and stop after <n> answers (0: at the first telegram)."),
         QStringLiteral("n")},
        {QStringLiteral("split"),
         QStringLiteral("Send each answer in two halves, the second 200 ms after the first.")},
        {QStringLiteral("split-gap"), QStringLiteral("The gap of --split, in milliseconds."),
         QStringLiteral("ms")},
        {QStringLiteral("line-rate"),
         QStringLiteral("Keep the time of a line at <baud> bit/s, %2 bits a byte (8N1), in both "
                        "directions, as a real line does: a telegram is heard only when its last "
                        "byte would have arrived, and an answer goes out a byte at a time. "
                        "Default: %1, the device's own rate, on a virtual port; 0 on a real "
                        "port, whose line keeps its own time. 0 delivers every byte at once.")
             .arg(Simulator::defaultLineRate())
             .arg(TComSettings().bitsPerByte()),
         QStringLiteral("baud")},
        {QStringLiteral("resync-pause"),
         QStringLiteral("A pause of <ms> milliseconds or more within a telegram drops what came "
                        "of it and starts a new one. Default: %1, right for a program; a person "
                        "typing telegrams in a terminal wants 2000 or more.")
             .arg(TelegramFramer::kDefaultResyncPauseMs),
         QStringLiteral("ms")},
        {QStringLiteral("ready-file"),
         QStringLiteral("Once the port is served, write <file> for scripts: a line port=<path> "
                        "and a line com=<COMn>, the tool's name for the port (empty where it "
                        "does not list it)."),
         QStringLiteral("file")},
    });
}

namespace {

// --replies, --replay, --seed and --reply: what the device answers.
Expected<void, QString> readAnswers(const QCommandLineParser &parser, SimPlan &plan)
{
    // A file of replies first: --reply on the command line overrides an entry of it.
    if (parser.isSet(QStringLiteral("replies"))) {
        const QString path = parser.value(QStringLiteral("replies"));
        // The file is the data sheet: what it does not name gets no answer, unless asked.
        if (!parser.isSet(QStringLiteral("fill-built-in")))
            plan.table = ReplyTable();
        // Set after the table may have been replaced, since a new ReplyTable has an empty source
        // and the simulator's log would then call a telegram merely unknown instead of naming this
        // file.
        plan.table.setSource(path);
        const auto text = textOfFile(QStringLiteral("replies"), path);
        if (!text)
            return Unexpected{text.error()};
        // Entries go in over what the table holds: with --fill-built-in a telegram the file names
        // loses its built-in reading and the rest keep theirs.
        if (const auto set = plan.table.setFromText(*text); !set)
            return Unexpected{QStringLiteral("--replies %1, %2").arg(path, set.error())};
    }
    if (parser.isSet(QStringLiteral("replay"))) {
        const QString path = parser.value(QStringLiteral("replay"));
        const auto text = textOfFile(QStringLiteral("replay"), path);
        if (!text)
            return Unexpected{text.error()};
        // Not const, so that the plan can take it by move. Once it is given to Simulator::replay,
        // requests are answered from the recording and the table is not asked.
        auto recording = Recording::fromLog(*text);
        if (!recording)
            return Unexpected{QStringLiteral("--replay %1, %2").arg(path, recording.error())};
        plan.recording = std::move(*recording);
    }
    if (parser.isSet(QStringLiteral("seed"))) {
        // Asked only when the option is set, so the default 0 here is never used and 0 stays a
        // seed one can choose. The seed belongs to the table, so it has to be set after --replies
        // may have put a new table in place.
        const auto seed = wholeNumber(parser, {QStringLiteral("seed"), 0, INT_MAX, 0});
        if (!seed)
            return Unexpected{seed.error()};
        plan.table.setSeed(quint32(*seed));
    } else {
        plan.table.setSeed(QRandomGenerator::global()->generate());
    }
    // Without --replies the built-in readings are in the table anyway, so the flag alone is
    // refused rather than ignored.
    if (parser.isSet(QStringLiteral("fill-built-in")) && !parser.isSet(QStringLiteral("replies")))
        return Unexpected{QStringLiteral("--fill-built-in goes with --replies")};
    // Last, so that these entries win over the file's. An entry also clears the telegram's answer
    // time and range: after a sheet line "40ms FR11=+021.47\r\n", --reply FR11=21.5 answers 21.5
    // with no delay of its own. Of two entries for one telegram the later stands.
    for (const QString &entry : parser.values(QStringLiteral("reply"))) {
        if (const auto set = plan.table.setFromEntry(entry); !set)
            return Unexpected{QStringLiteral("--reply: %1").arg(set.error())};
    }
    return {};
}

// The faults to play and the line's time.
Expected<void, QString> readFaults(const QCommandLineParser &parser, SimPlan &plan)
{
    // A real line keeps its own time.
    const int defaultRate = plan.devicePath.isEmpty() ? Simulator::defaultLineRate() : 0;
    const QString ms = QStringLiteral("milliseconds");
    // At most 2,147,483 ms, about 35 minutes; in nanoseconds that is some 2.1e12, far within the
    // qint64 the simulator reckons in.
    const auto delay = wholeNumber(parser, {QStringLiteral("delay"), 0, INT_MAX / 1000, 0, ms});
    // The default -1 lies outside the accepted range and means never, as the simulator compares
    // only when the number is 0 or more. With 0, onTelegram hangs up instead of giving its first
    // answer; with 3, sentPiece ends the run after the third.
    const auto hangupAfter = wholeNumber(parser, {QStringLiteral("hangup-after"), 0, INT_MAX, -1});
    // The default is read from the plan's own faults, so it must be taken before the assignments
    // below. Without --split the gap is accepted but has no effect.
    const auto splitGap = wholeNumber(
        parser, {QStringLiteral("split-gap"), 0, INT_MAX / 1000, plan.faults.splitGapMs, ms});
    // Starts at 1, because a pause of 0 ms or more would be found between any two bytes. The upper
    // end is one hour.
    const auto resyncPause = wholeNumber(parser, {QStringLiteral("resync-pause"), 1, 3'600'000,
                                                  TelegramFramer::kDefaultResyncPauseMs, ms});
    // A rate given explicitly counts on a real port too. With 0, lineTimeNs is 0 for any number of
    // bytes, so nothing is paced.
    const auto lineRate = wholeNumber(parser, {QStringLiteral("line-rate"), 0, 4000000, defaultRate,
                                               QStringLiteral("bits per second")});
    // All five are read before any is checked, and the order of this list decides which error is
    // reported. The plan is written only after the loop, when each value is known to be there.
    for (const auto *number : {&delay, &hangupAfter, &splitGap, &resyncPause, &lineRate}) {
        if (!*number)
            return Unexpected{number->error()};
    }
    plan.faults.delayMs = *delay;
    plan.faults.hangupAfter = *hangupAfter;
    plan.faults.splitGapMs = *splitGap;
    plan.lineRate = *lineRate;
    plan.resyncPauseMs = *resyncPause;
    // The flags do not exclude one another: with silent and chatter together, telegrams get no
    // answer while run still sends its '*'.
    plan.faults.silent = parser.isSet(QStringLiteral("silent"));
    plan.faults.chatter = parser.isSet(QStringLiteral("chatter"));
    plan.faults.split = parser.isSet(QStringLiteral("split"));
    return {};
}

} // namespace

Expected<SimPlan, QString> simPlanOf(const QCommandLineParser &parser)
{
    // Comes before any file is opened. The exception is reply, whose values are all used; value(),
    // which reads the other options, gives only the last one.
    if (const auto plain = refuseStrayArguments(parser, {"reply"}); !plain)
        return Unexpected{plain.error()};
    SimPlan plan;
    plan.linkPath = parser.value(QStringLiteral("link"));
    // An empty path means a virtual port from here on, so "--device=" with nothing behind it, as
    // from an unset shell variable, has to be an error or the wrong port would be served without a
    // word.
    plan.devicePath = parser.value(QStringLiteral("device"));
    if (parser.isSet(QStringLiteral("device")) && plan.devicePath.isEmpty())
        return Unexpected{QStringLiteral("--device takes the path of a serial port")};
    plan.readyFile = parser.value(QStringLiteral("ready-file"));
    if (const auto answers = readAnswers(parser, plan); !answers)
        return Unexpected{answers.error()};
    // Needs devicePath already set, as the default line rate depends on it.
    if (const auto faults = readFaults(parser, plan); !faults)
        return Unexpected{faults.error()};
    return plan;
}
