// The Windows build (scripts/windows.sh) under Wine: protokoll-cli.exe and the window on
// Win32's own serial calls, against the simulated device on a COM port Wine maps to its line,
// and over the network through the tests' own ser2net.

#include "support/buttontable.h"
#include "support/processes.h"
#include "support/qtprinters.h"
#include "support/ser2net.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

const QString kFolder = QStringLiteral(PROTOKOLL_WINDOWS_FOLDER);
const QString kDriverPlugins = QStringLiteral(PROTOKOLL_WINDOWS_DRIVER_PLUGINS);
const QString kWine = QStringLiteral("/usr/lib/wine/wine64");
const QString kWineServer = QStringLiteral("/usr/lib/wine/wineserver");

// The COM port Wine maps to the simulated device's line.
const QString kDevicePort = QStringLiteral("COM5");

// Why the tests cannot run here; empty where they can.
QString whyNot()
{
    if (!QFileInfo(kFolder + "/protokoll-cli.exe").isFile())
        return QStringLiteral("no Windows build in %1: scripts/windows.sh makes it (and, once a "
                              "machine, the Qt for Windows it needs, scripts/windows-qt.sh)")
            .arg(kFolder);
    if (!QFileInfo(kWine).isExecutable())
        return QStringLiteral("Wine is not installed: scripts/setup.sh --windows");
    if (::geteuid() != 0)
        return QStringLiteral("Wine maps the machine's serial ports as COM ports of its own; "
                              "only root may hide them from it in a mount namespace");
    return {};
}

// "Z:\\tmp\\x": a path of this machine as the Windows programs see it.
QString windowsPath(const QString &path)
{
    return QStringLiteral("Z:") + QDir::toNativeSeparators(path).replace(u'/', u'\\');
}

// A registry file's string, its backslashes doubled.
QString registryString(const QString &text)
{
    return u'"' + QString(text).replace(u'\\', QStringLiteral("\\\\")) + u'"';
}

struct Ran
{
    int status = -1;
    QString out;
    QString err;
};

// A Wine of the test's own: its prefix in a scratch folder, COM5 mapped to the simulated
// device's line and COM1 to COM4 hidden. Every run is in a mount namespace of its own in which
// the machine's serial ports are /dev/null: Wine maps /dev/ttyS0 as a COM port of its own, and
// opening the machine's real port is never a test's to do. Wine hands a program no variable
// that begins with QT_, so Qt's settings go into the prefix's own environment.
class WineBench
{
public:
    explicit WineBench(const QString &deviceLine)
    {
        QFile ports(m_scratch.filePath("settings.reg"));
        if (!ports.open(QIODevice::WriteOnly))
            return;
        QString text = QStringLiteral("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n");
        for (int n = 1; n <= 4; ++n)
            text += QStringLiteral("\"COM%1\"=\"\"\n").arg(n);
        text += QStringLiteral("\"%1\"=%2\n\n").arg(kDevicePort, registryString(deviceLine));
        text += QStringLiteral("[HKEY_CURRENT_USER\\Environment]\n"
                               "\"QT_QPA_PLATFORM\"=\"offscreen\"\n"
                               "\"QT_QPA_GENERIC_PLUGINS\"=\"protokolldriver\"\n"
                               "\"QT_COMMAND_LINE_PARSER_NO_GUI_MESSAGE_BOXES\"=\"1\"\n") +
                QStringLiteral("\"QT_PLUGIN_PATH\"=%1\n")
                    .arg(registryString(windowsPath(kDriverPlugins)));
        ports.write(text.toUtf8());
        ports.close();
        const Ran made = inNamespace(QStringLiteral("\"$wine\" wineboot -i >/dev/null 2>&1 && "
                                                    "\"$wine\" regedit \"$1\" && "
                                                    "\"$wineserver\" -w"),
                                     {ports.fileName()}, {}, 180000);
        m_ready = made.status == 0;
        m_whyNotReady = made.err;
    }
    ~WineBench() { inNamespace(QStringLiteral("\"$wineserver\" -k"), {}, {}, 10000); }

    bool ready() const { return m_ready; }
    QString whyNotReady() const { return m_whyNotReady; }

    // One of the build's programs, with its arguments and its standard input.
    Ran run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
    {
        return inNamespace(QStringLiteral("cd \"$folder\" && \"$wine\" \"$@\"; rc=$?; "
                                          "\"$wineserver\" -k; exit $rc"),
                           QStringList{program} + arguments, input, 120000);
    }

private:
    Ran inNamespace(const QString &script, const QStringList &arguments, const QByteArray &input,
                    int timeoutMs)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WINEPREFIX", m_scratch.filePath("prefix"));
        env.insert("WINEDEBUG", "-all");
        env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
        env.insert("wine", kWine);
        env.insert("wineserver", kWineServer);
        env.insert("folder", kFolder);
        process.setProcessEnvironment(env);
        const QString masked =
            QStringLiteral("for node in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do "
                           "[ -e \"$node\" ] && mount --bind /dev/null \"$node\"; done; ");
        process.start(QStringLiteral("unshare"), QStringList{"--mount", "--propagation", "private",
                                                             "sh", "-c", masked + script, "sh"} +
                                                     arguments);
        process.write(input);
        process.closeWriteChannel();
        Ran ran;
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
            ran.err = QStringLiteral("did not end within %1 ms").arg(timeoutMs);
            return ran;
        }
        ran.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // The programs end their lines as Windows does.
        ran.out = QString::fromUtf8(process.readAllStandardOutput()).remove(u'\r');
        ran.err += QString::fromUtf8(process.readAllStandardError()).remove(u'\r');
        return ran;
    }

    QTemporaryDir m_scratch;
    bool m_ready = false;
    QString m_whyNotReady;
};

struct WindowsBuild : ::testing::Test
{
    static void SetUpTestSuite()
    {
        if (!whyNot().isEmpty())
            return;
        s_runtime = std::make_unique<ScratchRuntime>();
        if (!s_runtime->activate())
            return;
        s_device = std::make_unique<SimProcess>(s_runtime->portPath());
        if (s_device->started())
            s_wine = std::make_unique<WineBench>(s_runtime->portPath());
    }
    static void TearDownTestSuite()
    {
        s_wine.reset();
        s_device.reset();
        s_runtime.reset();
    }
    void SetUp() override
    {
        if (const QString why = whyNot(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(s_device && s_device->started());
        ASSERT_TRUE(s_wine && s_wine->ready()) << s_wine->whyNotReady().toStdString();
    }

    static inline std::unique_ptr<ScratchRuntime> s_runtime;
    static inline std::unique_ptr<SimProcess> s_device;
    static inline std::unique_ptr<WineBench> s_wine;
};

TEST_F(WindowsBuild, ProtokollCliPressesEveryButtonOnAComPortAndShowsWhatTheLinuxBuildShows)
{
    QStringList arguments{"-p", kDevicePort};
    QStringList expected;
    for (const ButtonRow &button : kButtonTable) {
        arguments << "-b" << button.buttonName();
        expected << button.simResult();
    }
    const Ran ran = s_wine->run("protokoll-cli.exe", arguments);
    EXPECT_EQ(ran.status, 0) << ran.err.toStdString();
    EXPECT_EQ(ran.out.split(u'\n', Qt::SkipEmptyParts), expected) << ran.err.toStdString();
    // The device heard every telegram, in order, from the Windows program.
    QStringList telegrams;
    for (const ButtonRow &button : kButtonTable)
        telegrams << QString::fromLatin1(button.telegram());
    EXPECT_EQ(s_device->telegrams().mid(s_device->telegrams().size() - telegrams.size()),
              telegrams);
    // The port by the name of its device, as Windows names COM10 and above.
    const Ran byDevice =
        s_wine->run("protokoll-cli.exe", {"-p", "\\\\.\\" + kDevicePort, "-b", "FR11"});
    EXPECT_EQ(byDevice.status, 0) << byDevice.err.toStdString();
    EXPECT_EQ(byDevice.out, QString("+021.47 [7]\n"));
}

TEST_F(WindowsBuild, APortWindowsLacksIsItsCodeTwoAndTheProgramSaysWhatItIsAndLacks)
{
    const Ran missing = s_wine->run("protokoll-cli.exe", {"-p", "COM9", "-b", "FR11"});
    EXPECT_EQ(missing.status, 4) << missing.err.toStdString();
    EXPECT_EQ(missing.out, QString("\n")) << "the result line stays empty behind the box";
    EXPECT_TRUE(missing.err.startsWith(
        "protokoll-cli: Unable to open com port (win error code: 2)\n\\\\.\\COM9: "))
        << missing.err.toStdString();

    const Ran sheet =
        s_wine->run("protokoll-cli.exe", {"-p", kDevicePort, "-b", "FR11", "--sheet", "run.xlsx"});
    EXPECT_EQ(sheet.status, 2);
    EXPECT_TRUE(sheet.err.contains("--sheet is not in this build for Windows"))
        << sheet.err.toStdString();
}

TEST_F(WindowsBuild, TheWindowChoosesTheComPortAndAClickShowsTheDevicesAnswer)
{
    const Ran ran =
        s_wine->run("protokoll-test.exe", {},
                    "choose " + kDevicePort.toUtf8() + "\npress Btn_11\npress Btn_CL01\nclose\n");
    EXPECT_EQ(ran.status, 0) << ran.err.toStdString();
    EXPECT_EQ(ran.out, QString("ok\nresult +021.47 [7]\nresult CL01 OK [7]\nok\n"))
        << ran.err.toStdString();
}

TEST_F(WindowsBuild, TheNetworkLineReachesTheDeviceThroughSer2net)
{
    if (!Ser2Net::available())
        GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh --tests)";
    const QString line = s_runtime->filePath("protokoll-test/ttyN0");
    SimProcess device(line);
    ASSERT_TRUE(device.started());
    Ser2Net server({{line, true}, {line, false}});
    ASSERT_TRUE(server.started()) << server.log().toStdString();
    for (const int form : {0, 1}) {
        const Ran ran =
            s_wine->run("protokoll-cli.exe", {"-p", server.url(form), "-b", "FR11", "-b", "CL01"});
        SCOPED_TRACE(server.url(form).toStdString());
        EXPECT_EQ(ran.status, 0) << ran.err.toStdString();
        EXPECT_EQ(ran.out, QString("+021.47 [7]\nCL01 OK [7]\n")) << ran.err.toStdString();
    }
}

} // namespace
