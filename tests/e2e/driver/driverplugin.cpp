// Drives the real protokoll-test from a test: Qt loads this generic plugin into the program
// when QT_QPA_GENERIC_PLUGINS names it. It reads one command a line on standard input and
// answers one line on standard output:
//   entries             the port group's entries, "name=tooltip" separated by tabs
//   choose COMn         clicks that entry of the port group; "ok", or "box ..." if one showed
//   press Btn_11        clicks the button and waits for the exchange to end: "result <line>",
//                       or "box <title>\t<text>" when an error box showed (it is closed)
//   text NAME           the text of a control
//   close               closes the window
// On Linux, with PROTOKOLL_DRIVER_ANNOUNCE_PAINT set it also prints "painted <resident KiB>" once,
// when the window first paints, for measuring the start-up.

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#ifndef _WIN32
#include "support/processstate.h"
#endif

#include <QGenericPlugin>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

QWidget *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("Form1"))
            return w;
    }
    return nullptr;
}

void reply(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    ::write(STDOUT_FILENO, bytes.constData(), size_t(bytes.size()));
}

QString controlText(QWidget *w)
{
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    return {};
}

class TestDriver : public QObject
{
public:
    TestDriver()
#ifndef _WIN32
        : m_input(STDIN_FILENO, QSocketNotifier::Read)
#endif
    {
#ifdef _WIN32
        // Windows' notifiers watch sockets only: a thread of its own reads the commands, and
        // the event loop takes them.
        std::thread([this] {
            char buffer[1024];
            for (;;) {
                const int n = int(::read(STDIN_FILENO, buffer, sizeof buffer));
                if (n <= 0)
                    return;
                const QByteArray bytes(buffer, n);
                QMetaObject::invokeMethod(
                    this, [this, bytes] { take(bytes); }, Qt::QueuedConnection);
            }
        }).detach();
#else
        connect(&m_input, &QSocketNotifier::activated, this, &TestDriver::readCommands);
        if (qEnvironmentVariableIsSet("PROTOKOLL_DRIVER_ANNOUNCE_PAINT"))
            qApp->installEventFilter(this);
#endif
        m_watch.setInterval(1);
        connect(&m_watch, &QTimer::timeout, this, &TestDriver::watch);
    }

protected:
#ifndef _WIN32
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::Paint && widget &&
            widget->window()->objectName() == QLatin1String("Form1")) {
            qApp->removeEventFilter(this);
            reply(QStringLiteral("painted %1").arg(residentKiB()));
        }
        return false;
    }
#endif

private:
    enum class Waiting { Nothing, Result, Choice };

#ifndef _WIN32
    void readCommands()
    {
        char buffer[1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            m_input.setEnabled(false);
            return;
        }
        take(QByteArray(buffer, int(n)));
    }
#endif

    void take(const QByteArray &bytes)
    {
        m_pendingInput.append(bytes);
        qsizetype end;
        while ((end = m_pendingInput.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pendingInput.left(end)).trimmed();
            m_pendingInput.remove(0, end + 1);
            m_commands.append(line);
        }
        runQueued();
    }

    // Commands that came while a click's answer was awaited run once it has come, in turn.
    void runQueued()
    {
        while (m_waiting == Waiting::Nothing && !m_commands.isEmpty())
            run(m_commands.takeFirst());
    }

    void run(const QString &line)
    {
        const QString verb = line.section(u' ', 0, 0);
        const QString arg = line.section(u' ', 1);
        QWidget *window = mainWindow();
        if (!window)
            return reply(QStringLiteral("error no window"));
        if (verb == QLatin1String("entries")) {
            QStringList entries;
            for (auto *radio : window->findChildren<QRadioButton *>())
                entries << radio->text() + u'=' + radio->toolTip();
            return reply(entries.join(u'\t'));
        }
        if (verb == QLatin1String("text")) {
            auto *w = window->findChild<QWidget *>(arg);
            return reply(w ? controlText(w) : QStringLiteral("error no control ") + arg);
        }
        if (verb == QLatin1String("close")) {
            window->close();
            return reply(QStringLiteral("ok"));
        }
        auto *button = window->findChild<QAbstractButton *>(arg);
        if (!button || (verb != QLatin1String("press") && verb != QLatin1String("choose")))
            return reply(QStringLiteral("error cannot ") + line);
        m_waiting = verb == QLatin1String("press") ? Waiting::Result : Waiting::Choice;
        m_panel = window->findChild<QLabel *>(QStringLiteral("Panel1"));
        m_sawEmpty = false;
        m_clicked = false;
        m_since.start();
        QMetaObject::invokeMethod(
            button,
            [this, button] {
                m_clicked = true;
                button->click();
                // The exchange runs inside the click. One that fails at once (a line that hangs
                // up as the telegram goes out) never shows the emptied line to the watch.
                if (m_waiting == Waiting::Result && m_panel && !m_panel->text().isEmpty())
                    finish(QStringLiteral("result ") + m_panel->text());
            },
            Qt::QueuedConnection);
        m_watch.start();
    }

    void watch()
    {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            const QString shown = box->windowTitle() + u'\t' + box->text();
            box->accept();
            return finish(QStringLiteral("box ") + shown);
        }
        if (!m_clicked)
            return;
        if (m_waiting == Waiting::Choice)
            return finish(QStringLiteral("ok"));
        const QString text = m_panel->text();
        if (text.isEmpty())
            m_sawEmpty = true;
        else if (m_sawEmpty)
            return finish(QStringLiteral("result ") + text);
        if (m_since.elapsed() > 5000)
            finish(QStringLiteral("timeout ") + text);
    }

    void finish(const QString &answer)
    {
        m_watch.stop();
        m_waiting = Waiting::Nothing;
        reply(answer);
        QTimer::singleShot(0, this, [this] { runQueued(); });
    }

#ifndef _WIN32
    QSocketNotifier m_input;
#endif
    QTimer m_watch;
    QByteArray m_pendingInput;
    QStringList m_commands;
    Waiting m_waiting = Waiting::Nothing;
    QLabel *m_panel = nullptr;
    bool m_sawEmpty = false;
    bool m_clicked = false;
    QElapsedTimer m_since;
};

} // namespace

class DriverPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "driver.json")

public:
    QObject *create(const QString &, const QString &) override { return new TestDriver; }
};

#include "driverplugin.moc"
