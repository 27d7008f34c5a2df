#pragma once

#include "discovery/portnames.h"
#include "errordisplay.h"
#include "exchange/exchange.h"
#include "exchange/resultsink.h"

#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class TComPort;

namespace Ui {
class TForm1;
}

// The tool's one window: seventeen command buttons, the result line and the port group.
// Its handlers only read the pressed button and hand the work to the exchange.
class TForm1 : public QWidget, public ResultSink
{
    Q_OBJECT

public:
    // ports: the serial ports the port group offers. errors: where escaping errors are
    // shown; a message box when none is given.
    explicit TForm1(const QList<PortEntry> &ports, std::unique_ptr<ErrorDisplay> errors = nullptr,
                    QWidget *parent = nullptr);
    ~TForm1() override;

    const TComPort &comPort() const { return *ComPort1; }
    bool exchangeRunning() const { return m_exchange.isRunning(); }

    // The quantity request, shared by the fourteen quantity buttons.
    void Btn_17Click(QObject *Sender);
    // The command request, shared by the three CL buttons.
    void Btn_CL01Click(QObject *Sender);

    void setResultLine(const ResultLine &line) override;

private:
    void connectControls();
    // Runs a handler; what it throws goes to the error display, and the program goes on.
    void guarded(const std::function<void()> &handler);

    std::unique_ptr<TComPort> ComPort1;
    std::unique_ptr<Ui::TForm1> ui;
    std::unique_ptr<ErrorDisplay> m_errors;
    Exchange m_exchange;
};
