#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A bench far away, as a lab has one behind ser2net across a company network: two network
// namespaces of the test's own, the desk's (10.77.0.1) and the bench's (10.77.0.2), joined
// through a third in which vde's wirefilter delays every frame by half the round trip each way
// (this kernel has no netem). Nothing of it touches the machine's own network; it goes with
// the object. Only root may make one.
class FarLine
{
public:
    static constexpr const char *kBench = "10.77.0.2";

    explicit FarLine(int roundTripMs);
    ~FarLine();
    FarLine(const FarLine &) = delete;
    FarLine &operator=(const FarLine &) = delete;

    // Why there is none: not root, no vde, or the line did not come up; empty once it is up.
    QString whyNot() const { return m_whyNot; }
    // program with its arguments, run in the desk's or the bench's namespace.
    QStringList atDesk(const QString &program, const QStringList &arguments = {}) const;
    QStringList atBench(const QString &program, const QStringList &arguments = {}) const;

private:
    QString m_name;
    QTemporaryDir m_scratch;
    QString m_whyNot;
};
