// What protokoll-cli takes on its command line, and refuses before anything is sent.

#include "clifixture.h"

namespace {

// Runs each refused command line against one simulated device that stands ready to answer, then
// looks once at what that device heard. Status 2, an empty stdout and a pointer to --help are
// expected of every row.
TEST_F(CommandLine, WrongOptionsAreRefusedBeforeAnythingIsSent)
{
    startSim();
    // Where a row holds --press Btn_11, that press is valid by itself, so the refusal has to come
    // from what stands beside it. The limit of a gap is tried just past its edge: an hour is
    // 3600000 ms, and the row asks for 3600001.
    const struct
    {
        const char *meaning;
        QStringList arguments;
    } rows[] = {
        {"an unknown option", {"--press", "Btn_11", "--bogus"}},
        {"an unknown button", {"--press", "Btn_11", "--press", "Btn_18"}},
        {"a gap that is no number", {"--press", "Btn_11", "--gap", "soon"}},
        {"a negative gap", {"--press", "Btn_11", "--gap", "-5"}},
        {"a gap longer than an hour", {"--press", "Btn_11", "--gap", "3600001"}},
        {"an empty port", {"--press", "Btn_11", "--port", ""}},
        {"a log that cannot be written", {"--press", "Btn_11", "--log", link + ".d/none/x.csv"}},
        {"a stray argument", {"--press", "Btn_11", "FR11"}},
        {"nothing to do", {}},
        {"a caption both columns bear", {"--press", "Temperatur"}},
        {"a caption in a column it is not in", {"--press", "CL01/2"}},
        {"no rounds", {"--press", "Btn_11", "--count", "0"}},
        {"a period that is no number", {"--press", "Btn_11", "--every", "soon"}},
        {"a period of no time", {"--press", "Btn_11", "--every", "0"}},
        {"a log headed by another program's columns",
         {"--press", "Btn_11", "--log", runtime.filePath("theirs.csv")}},
        {"a plot of no known kind", {"--press", "Btn_11", "--plot", "out.pdf"}},
        {"two plots", {"--press", "Btn_11", "--plot", "a.svg", "--plot", "b.svg"}},
        {"two logs",
         {"--press", "Btn_11", "--log", runtime.filePath("x.csv"), "--log",
          runtime.filePath("y.csv")}},
        {"two ports under both names", {"--press", "Btn_11", "-p", "COM1"}},
        {"two gaps", {"--press", "Btn_11", "--gap", "10", "--gap", "20"}},
        {"a telegram with a bad escape", {"--send", "FR\\q"}},
        {"an empty telegram", {"--send", ""}},
        {"a telegram of 65 bytes", {"--send", QString(65, u'x')}},
        {"a plot in a folder that is not there",
         {"--press", "Btn_11", "--plot", link + ".d/none/x.png"}},
    };
    // Well-formed CSV, but with a header that is not the log's. It has to be on disk before the
    // loop, since the row that names theirs.csv is about a file that already exists.
    const QByteArray theirHeader = "when,what,how much\r\n1,2,3\r\n";
    QFile theirs(runtime.filePath("theirs.csv"));
    ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
    theirs.write(theirHeader);
    theirs.close();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        // The port comes first in every row, so "nothing to do" still names one, and "two ports
        // under both names" becomes two only through its own -p COM1.
        const CliRun run = cli(QStringList{"--port", link} << row.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, QString());
        EXPECT_TRUE(run.err.startsWith("protokoll-cli: ")) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("see --help")) << run.err.toStdString();
    }
    // The device has run since before the first row, so an empty list here speaks for all rows
    // together.
    EXPECT_EQ(sim->telegrams(), QStringList()) << "a refused command line sent something";
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(theirs.readAll(), theirHeader) << "another program's log was appended to";
}

// The device is up on its link all the while: the refusal is for the missing --port, and the tool
// must not pick a port by itself.
TEST_F(CommandLine, PressesNeedANamedPortAndNothingIsSentWithoutOne)
{
    startSim();
    const CliRun run = cli({"--press", "Btn_11"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.startsWith("protokoll-cli: name the port with --port"))
        << run.err.toStdString();
    EXPECT_EQ(sim->telegrams(), QStringList());
}

TEST_F(CommandLine, ButtonsAreNamedByNameTelegramUniqueCaptionOrCaptionAndColumn)
{
    // Runs before the device is started and without --port: listing the buttons needs neither.
    const CliRun table = cli({"--list-buttons"});
    EXPECT_EQ(table.status, 0);
    const QStringList lines = table.out.split(u'\n', Qt::SkipEmptyParts);
    QStringList expected;
    // One line per button in the table's own order, with name, caption, column and telegram parted
    // by tabs.
    for (const ButtonRow &row : kButtonTable) {
        expected << QStringList{row.buttonName(), QString::fromLatin1(row.caption),
                                QString::number(row.column), QString::fromLatin1(row.telegram())}
                        .join(u'\t');
    }
    EXPECT_EQ(lines, expected);

    startSim();
    // Four ways to name a button, with case ignored: dichte/1 finds FR13 and cl02 finds CL02. The
    // device must hear them in the order they were given.
    const CliRun run = cli({"--port", link, "-b", "Temperatur/2", "-b", "dichte/1", "-b", "cl02",
                            "-b", "Integrator2/2"});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(sim->telegrams(), QStringList({"FR21", "FR13", "CL02", "FR27"}));

    // Druck stands in both columns, so the message has to offer both candidates, Btn_12 and
    // Btn_22, for the user to choose from.
    const CliRun ambiguous = cli({"--port", link, "-b", "Druck"});
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_TRUE(ambiguous.err.contains("Btn_12") && ambiguous.err.contains("Btn_22"))
        << ambiguous.err.toStdString();
    const CliRun unknown = cli({"--port", link, "-b", "Viskositaet"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.contains("no button is named 'Viskositaet'"))
        << unknown.err.toStdString();
    // The four are those of the run that succeeded; the two refused runs after it must add none.
    EXPECT_EQ(sim->telegrams().size(), 4) << "a refused command line sent something";
}

TEST_F(CommandLine, ListPortsPrintsTheWindowsTableAndItsComNamesWork)
{
    startSim();
    // A made-up system: one UART, one FTDI USB adapter with its ids, serial number, driver and
    // latency timer, and the device's link in the runtime folder.
    QTemporaryDir root;
    const QDir tree(root.path());
    for (const char *dir :
         {"sys/class/tty/ttyS0", "sys/class/tty/ttyUSB0", "dev", "devices/usb1/1-1/1-1:1.0/ttyUSB0",
          "devices/pnp0/00:01/00:01:0/00:01:0.0", "drivers/ftdi_sio",
          "bus/serial-base/drivers/port", "bus/serial-base/drivers/ctrl", "bus/pnp/drivers/serial"})
        ASSERT_TRUE(tree.mkpath(dir));
    // The file is closed, and its content written out, when the QFile goes out of scope at the end
    // of each call, before the tool reads the tree.
    const auto write = [&](const char *path, const QByteArray &content) {
        QFile file(tree.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    write("sys/class/tty/ttyS0/type", "4\n");
    // Product, ids and serial number lie in 1-1, two folders above ttyUSB0, while the latency
    // timer lies in ttyUSB0 itself: the tool has to climb from the tty to find the former.
    write("devices/usb1/1-1/product", "FT232R USB UART\n");
    write("devices/usb1/1-1/idVendor", "0403\n");
    write("devices/usb1/1-1/idProduct", "6001\n");
    write("devices/usb1/1-1/serial", "A50285BI\n");
    write("devices/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer", "16\n");
    // The driver column shows the name of the folder this link leads to, ftdi_sio.
    ASSERT_TRUE(QFile::link(tree.filePath("drivers/ftdi_sio"),
                            tree.filePath("devices/usb1/1-1/1-1:1.0/ttyUSB0/driver")));
    // Empty plain files are enough for the two device nodes, as the test lists them and never
    // opens them.
    write("dev/ttyS0", {});
    write("dev/ttyUSB0", {});
    // The serial core's port and controller stand between the UART's tty and its driver.
    for (const auto &[device, driver] :
         {std::pair{"devices/pnp0/00:01/00:01:0/00:01:0.0", "bus/serial-base/drivers/port"},
          std::pair{"devices/pnp0/00:01/00:01:0", "bus/serial-base/drivers/ctrl"},
          std::pair{"devices/pnp0/00:01", "bus/pnp/drivers/serial"}})
        ASSERT_TRUE(QFile::link(tree.filePath(driver), tree.filePath(device) + "/driver"));
    ASSERT_TRUE(QFile::link(tree.filePath("devices/pnp0/00:01/00:01:0/00:01:0.0"),
                            tree.filePath("sys/class/tty/ttyS0/device")));
    ASSERT_TRUE(QFile::link(tree.filePath("devices/usb1/1-1/1-1:1.0/ttyUSB0"),
                            tree.filePath("sys/class/tty/ttyUSB0/device")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both runs below get this environment: com3 means the link only while the two made-up ports
    // ahead of it are counted.
    env.insert("PROTOKOLL_ROOT", root.path());

    const CliRun run = cli({"--list-ports"}, env);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The link points to the pseudo-terminal, whose path changes from run to run, so the expected
    // text takes it from the link.
    const QString pts = QFileInfo(link).symLinkTarget();
    // Each line has eight columns, and one with nothing to show stays empty but keeps its tab. The
    // "" at the end is what split leaves after the last newline.
    EXPECT_EQ(
        run.out.split(u'\n'),
        QStringList(
            {"COM1\t" + tree.filePath("dev/ttyS0") + "\tbuilt-in serial port\tUART\t\t\tserial\t",
             "COM2\t" + tree.filePath("dev/ttyUSB0") +
                 "\tFT232R USB UART\tUSB adapter\t0403:6001\tA50285BI\tftdi_sio\t16 ms",
             "COM3\t" + link + "\tvirtual port (" + pts + ")\tvirtual\t\t\t\t", ""}))
        << "the first four columns stay as they were; no header line when stdout is no terminal";

    // A COM name in any case, as Windows takes them; the plot names the device it stands for.
    const QString plot = runtime.filePath("com3.svg");
    const CliRun press = cli({"--port", "com3", "--press", "Btn_21", "--plot", plot}, env);
    EXPECT_EQ(press.status, 0) << press.err.toStdString();
    EXPECT_EQ(press.out, QString("+019.86 [7]\n"));
    QFile svg(plot);
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QString drawn = QString::fromUtf8(svg.readAll());
    // The port was given as com3, yet the plot must show it as COM3, with the path it stands for.
    EXPECT_TRUE(drawn.contains("protokoll-cli on COM3 (" + link + "), ")) << drawn.toStdString();
}

TEST_F(CommandLineOnOwnLine, PlotWithoutItsHelperIsRefusedBeforeAnythingIsSent)
{
    if (QFileInfo::exists(INSTALLED_PLOTTER))
        GTEST_SKIP() << "an installed " << INSTALLED_PLOTTER << " stands in for the missing one";
    // protokoll-cli alone, without protokoll-plot beside it.
    const QString lonely = runtime.filePath("lonely/protokoll-cli");
    QDir().mkpath(runtime.filePath("lonely"));
    // QFile::copy carries the permissions over, so the copy can be executed.
    ASSERT_TRUE(QFile::copy(cliBinary(), lonely));
    QProcess run;
    // Started directly, since it is the copy that has to run.
    run.start(lonely, {"-p", device.portPath(), "-b", "FR11", "--plot", runtime.filePath("x.png")});
    ASSERT_TRUE(run.waitForFinished(20000));
    EXPECT_EQ(run.exitCode(), 2);
    EXPECT_TRUE(run.readAllStandardError().contains("its helper")) << "no word of the helper";
    EXPECT_EQ(device.receive(200), QByteArray()) << "something was sent";
}

TEST_F(CommandLineOnOwnLine, SendTakesTheArgumentsOwnBytesWithTheEscapesOnTop)
{
    // The shell hands over bytes that are no UTF-8 as they are: printf makes the lone FF.
    QProcess run;
    // With sh -c the first argument after the script is $0, so the tool's path, the port and the
    // two bytes of é arrive as $0, $1 and $2. Inside double quotes the shell leaves \x41 alone,
    // and the tool turns it into A. exec puts the tool in the shell's place, so the exit code is
    // its own.
    run.start("/bin/sh", {"-c",
                          "exec \"$0\" --port \"$1\" --send \"$2\" --send \"$(printf "
                          "'\\377')\\x41\"",
                          cliBinary(), device.portPath(), QString::fromUtf8("\xc3\xa9")});
    ASSERT_TRUE(run.waitForFinished(20000));
    // Status 1 is the silence of a line that answers nothing; the telegrams themselves were
    // accepted.
    EXPECT_EQ(run.exitCode(), 1) << run.readAllStandardError().toStdString();
    // The literal is split before A because a hex escape in C++ takes in every hex digit that
    // follows, and \xffA would be one escape.
    EXPECT_EQ(device.receive(), QByteArray("\xc3\xa9\xff"
                                           "A"));
}

} // namespace
