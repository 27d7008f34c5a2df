#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// ser2net of the test's own: on 127.0.0.1, on ports the system gave it, with a configuration
// file written in a scratch folder; never the system's service, its configuration or its
// ports (Debian's serves ttyS0). Stopped with SIGTERM: a reload (SIGHUP) with a client
// connected crashes ser2net 4.3.11.
class Ser2Net
{
public:
    // One line it serves.
    struct Export
    {
        QString device;
        bool telnet = true; // rfc2217://, else socket://
        QString lineSettings = QStringLiteral("9600n81,local");
        bool tuned = true; // tcp(nodelay=true) and chardelay: false, as docs/network.md advises
    };

    // Whether ser2net is installed; a test that needs it says it skipped otherwise.
    static bool available();

    // threads: ser2net's -t, how many threads serve the connections (its default is one).
    explicit Ser2Net(QList<Export> exports, int threads = 1);
    ~Ser2Net();
    Ser2Net(const Ser2Net &) = delete;
    Ser2Net &operator=(const Ser2Net &) = delete;

    // Listening on every port, or why not.
    bool started() const { return m_started; }
    QString log();
    // "rfc2217://127.0.0.1:40123" for export i.
    QString url(int i) const;
    quint16 port(int i) const { return m_ports.value(i); }
    // Gone at once, as a bench machine that loses power: no goodbye on any connection.
    void kill();

private:
    QTemporaryDir m_scratch;
    QList<Export> m_exports;
    QList<quint16> m_ports;
    QProcess m_process;
    bool m_started = false;
};
