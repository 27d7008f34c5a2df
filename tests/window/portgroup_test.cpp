/*
 * Clicks the port entries of a window and checks what a choice does to the port behind them. The
 * fixture supplies a window with the scripted devices COM1 and COM2; two tests replace it with one
 * built from their own port list. Effects are read from the window's port, from what the devices
 * heard and from the result line.
 */
#include "support/qtprinters.h"
#include "windowfixture.h"

#include <QRadioButton>

#include <gtest/gtest.h>

namespace {

struct PortGroup : ::testing::Test, WindowFixture
{
    QStringList entryTexts() const
    {
        QStringList texts;
        for (const QRadioButton *entry : portGroup()->entries())
            texts << entry->text();
        return texts;
    }
};

TEST_F(PortGroup, OffersThePortsInTheirOrderWithTheirDevicesAndSelectsCom1)
{
    EXPECT_EQ(entryTexts(), QStringList({"COM1", "COM2"}));
    EXPECT_EQ(portGroup()->entries()[1]->toolTip(), com2.portPath() + " - virtual port");
    EXPECT_EQ(portGroup()->selectedName(), QString("COM1"));
    EXPECT_EQ(portGroup()->ComPort(), &window->comPort());
    EXPECT_EQ(portGroup()->ComProperty(), TComProperty::cpPort);
    EXPECT_TRUE(portGroup()->AutoApply());
}

TEST_F(PortGroup, ClickOnAnotherEntryChoosesThePortWithoutOpeningIt)
{
    window->findChild<QRadioButton *>("COM2")->click();
    EXPECT_EQ(window->comPort().Port(), QString("COM2"));
    EXPECT_FALSE(window->comPort().Connected());
    // The choice left the port closed, so this press has to open COM2 itself. The answer "2=FR21"
    // has six bytes, hence [6].
    button("Btn_21")->click();
    EXPECT_EQ(com2.heard, QList<QByteArray>({"FR21"}));
    EXPECT_TRUE(com1.heard.isEmpty());
    EXPECT_EQ(resultLine(), QString("2=FR21 [6]"));
}

TEST_F(PortGroup, ClickOnTheSelectedEntryChangesNothing)
{
    // The four unread bytes of "kept" are the marker: they survive if the click leaves the open
    // port alone.
    boundPort().OpenPort();
    com1.line().send("kept");
    QCoreApplication::processEvents();
    window->findChild<QRadioButton *>("COM1")->click();
    EXPECT_TRUE(window->comPort().Connected());
    EXPECT_EQ(boundPort().WaitingCount(), 4) << "a reopen would have flushed the queue";
}

TEST_F(PortGroup, WithoutCom1NoEntryIsSelectedAndTheFirstPressShowsTheMissingPort)
{
    ScriptedDevice com3{[](const QByteArray &t) { return "3=" + t; }};
    // The port keeps the name COM1 although the list lacks it, so no entry matches and the
    // selection is empty.
    window = makeWindow({{"COM2", com2.portPath(), ""}, {"COM3", com3.portPath(), ""}});
    EXPECT_EQ(entryTexts(), QStringList({"COM2", "COM3"}));
    EXPECT_EQ(portGroup()->selectedName(), QString());
    EXPECT_EQ(window->comPort().Port(), QString("COM1"));

    button("Btn_11")->click();
    ASSERT_EQ(errors->shown.size(), 1);
    EXPECT_EQ(errors->shown[0].message, QString("Unable to open com port (win error code: 2)"));
    EXPECT_EQ(resultLine(), QString());

    // Choosing a listed port is enough to recover; the same button then gets its answer.
    window->findChild<QRadioButton *>("COM3")->click();
    button("Btn_11")->click();
    EXPECT_EQ(resultLine(), QString("3=FR11 [6]"));
}

TEST_F(PortGroup, ManyPortsAllGetAnEntry)
{
    QList<PortEntry> ports;
    // Names count from 1 and devices from 0: COM1 is /dev/ttyUSB0, COM96 is /dev/ttyUSB95.
    for (int i = 1; i <= 96; ++i)
        ports.append({QString("COM%1").arg(i), QString("/dev/ttyUSB%1").arg(i - 1), "adapter"});
    window = makeWindow(ports);
    EXPECT_EQ(portGroup()->entries().size(), 96);
    // The group keeps the size it has with two ports.
    EXPECT_EQ(portGroup()->geometry(), QRect(232, 48, 105, 217));
}

} // namespace
