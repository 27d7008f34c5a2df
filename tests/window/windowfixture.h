#pragma once

#include "link/tcomport.h"
#include "window/errordisplay.h"
#include "window/tcomradiogroup.h"
#include "window/unit1.h"

#include "support/scripteddevice.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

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
    // The window's controls, found by their fixed object names as a user's tools would.
    template <class Control = QAbstractButton> Control *control(const QString &name) const
    {
        auto *found = window->findChild<Control *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    QAbstractButton *button(const QString &name) const { return control(name); }
    QLabel *panel() const { return control<QLabel>(QStringLiteral("Panel1")); }
    TComRadioGroup *portGroup() const
    {
        return control<TComRadioGroup>(QStringLiteral("ComRadioGroup1"));
    }
    // The port the group is bound to, for what the window's own handlers do with it.
    TComPort &boundPort() const { return *portGroup()->ComPort(); }
    QString resultLine() const { return panel()->text(); }

    // Runs fn after ms milliseconds of the event loop, which an exchange's wait also runs.
    void after(int ms, std::function<void()> fn)
    {
        QTimer::singleShot(ms, window.get(), std::move(fn));
    }
};
