#pragma once

#include "comsettings.h"
#include "discovery/portnames.h"
#include "exchange/exchangeport.h"
#include "exchange/replyclock.h"
#ifndef _WIN32
#include "guard/lockfiles.h"
#include "modemlines.h"
#include "ttyqueues.h"

#include <QSerialPort>
#endif

#include <QObject>

#include <memory>
#include <utility>

class LineGuard;
class QTimer;

// The serial port the tool talks through. It is named "COM1".."COM96"; the port table says
// which device each name stands for. A program that names the line itself may give the path
// of its device instead. Every operation is synchronous, and every failure is
// thrown as an EComPort.
//
// Opening first makes sure no other program holds the line (flock, exclusive mode, UUCP lock
// files) and holds it against them until the port closes; a refused open leaves the line
// untouched. A device that disappears (an adapter pulled out, the far end of a virtual port
// closed) is closed at once, during an operation or while the port sits open, so that the next
// exchange opens it afresh instead of talking to a dead handle.
class TComPort final : public QObject, public ExchangePort
{
    Q_OBJECT

public:
    explicit TComPort(QList<PortEntry> portTable, QObject *parent = nullptr);
    ~TComPort() override;

    QString Port() const { return m_port; }
    // A COM name, or a device's absolute path. Takes effect at once: an open port is closed and
    // opened again under the new name.
    void setPort(const QString &name);

    const TComSettings &settings() const { return m_settings; }
    // Used by the next OpenPort.
    void setSettings(const TComSettings &settings) { m_settings = settings; }

    const QList<PortEntry> &portTable() const { return m_portTable; }
    // The device the current name stands for; empty when it stands for none.
    QString devicePath() const;

#ifndef _WIN32
    // Where UUCP lock files are looked for and written; /var/lock unless a test says otherwise.
    void setLockDirectory(const QString &dir)
    {
        m_lockDir = dir;
    }
    // Where links that name a device under another name are looked for; /dev and
    // /dev/serial/by-id and by-path unless a test says otherwise.
    void setLinkFolders(const QStringList &folders)
    {
        m_linkFolders = folders;
    }
    // How modem lines are changed at the open; a test can record the calls.
    void setModemLineCall(ModemLineCall call)
    {
        m_modemLines = std::move(call);
    }
    // How the driver's queues are read; a test can put a driver of its own in place.
    void setTtyQueues(TtyQueues queues)
    {
        m_queues = std::move(queues);
    }
#endif

    void OpenPort() override;
    void DiscardInput() override;
    void WriteText(const QByteArray &text) override;
    int WaitingCount() override;
    QByteArray ReadWaiting(int count) override;
    void ClosePort() override;
    bool Connected() const override;
#ifndef _WIN32
    // The open line's descriptor, for a program that moves the bytes itself without the
    // event loop; -1 while the port is closed.
    int handle() const
    {
        return Connected() ? int(m_serial->handle()) : -1;
    }
#endif
    // Noted from the arrivals Qt reads while the event loop runs, so it costs the exchange nothing.
    ReplyTiming replyTiming() const override
    {
        return m_replyClock.timing();
    }
    QByteArray unreadAtFailure() const override
    {
        return m_unreadAtFailure;
    }

Q_SIGNALS:
    // The device went away and the port was closed.
    void deviceLost();

private:
#ifdef _WIN32
    // The Win32 handle of the open line, as Windows' own serial calls take it.
    void *openHandle(const char *operation);
    [[noreturn]] void fail(const char *operation, unsigned long error);
    void lookForArrivals();

    QList<PortEntry> m_portTable;
    QString m_port = QStringLiteral("COM1");
    TComSettings m_settings;
    void *m_handle = nullptr;
    qint64 m_seenWaiting = 0; // what the last look at the queue found
    std::unique_ptr<QTimer> m_arrivals;
    ReplyClock m_replyClock;
    QByteArray m_unreadAtFailure;
#else
    QSerialPort &openSerial(const char *operation);
    [[noreturn]] void fail(const char *operation, const QString &reason = {});
    bool deviceGone() const;
    void drainOutput(QSerialPort &serial, qint64 deadlineMs);
    void closeIfGone();
    void watch(QSerialPort &serial);
    void noteArrival();
    qint64 systemQueued(QSerialPort &serial, const char *operation);

    QList<PortEntry> m_portTable;
    QString m_port = QStringLiteral("COM1");
    TComSettings m_settings;
    QString m_lockDir;
    QStringList m_linkFolders = deviceLinkFolders();
    ModemLineCall m_modemLines = changeModemLines;
    TtyQueues m_queues;
    std::unique_ptr<LineGuard> m_guard;
    std::unique_ptr<QSerialPort> m_serial;
    bool m_gonePending = false;
    ReplyClock m_replyClock;
    QByteArray m_unreadAtFailure;
    std::optional<int> m_adapterHoldsMs;
#endif
};
