#pragma once

#include "errordisplay.h"
#include "scripteddevice.h"
#include "tcomport.h"
#include "ui_unit1.h"
#include "unit1.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

// What the window would have shown in its error box.
struct CapturedErrors : ErrorDisplay
{
    struct Shown
    {
        QString message;
        QString detail;
    };
    void showError(const QString &message, const QString &detail) override
    {
        shown.append({message, detail});
        if (duringBox)
            duringBox();
    }
    QList<Shown> shown;
    std::function<void()> duringBox;
};

// The window on two virtual ports, COM1 and COM2, each with a device that answers a
// telegram with "=" and the telegram.
struct WindowFixture
{
    ScriptedDevice com1{[](const QByteArray &t) { return "=" + t; }};
    ScriptedDevice com2{[](const QByteArray &t) { return "2=" + t; }};
    CapturedErrors *errors = nullptr;
    std::unique_ptr<TForm1> window = makeWindow(
        {{"COM1", com1.portPath(), "virtual port"}, {"COM2", com2.portPath(), "virtual port"}});

    std::unique_ptr<TForm1> makeWindow(const QList<PortEntry> &ports)
    {
        auto captured = std::make_unique<CapturedErrors>();
        errors = captured.get();
        auto form = std::make_unique<TForm1>(ports, std::move(captured));
        form->show();
        return form;
    }
    const Ui::TForm1 &ui() const { return window->form(); }
    QString resultLine() const { return ui().Panel1->text(); }

    // Runs fn after ms milliseconds of the event loop, which an exchange's wait also runs.
    void after(int ms, std::function<void()> fn)
    {
        QTimer::singleShot(ms, window.get(), std::move(fn));
    }
};
