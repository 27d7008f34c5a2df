/*
 * Works the main window through its controls and checks its layout, the exchange behind a button,
 * the error box and what a screen reader is told. A press runs the whole exchange before click()
 * returns, so results can be checked on the next line. Whatever must happen during the wait is
 * therefore scheduled with after() before the press. The outcome is read from what the scripted
 * devices heard, from the result line and from the recorded errors.
 */
#include "support/buttontable.h"
#include "support/qtprinters.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

struct Window : ::testing::Test, WindowFixture
{};

// Where each control stands in the window's client area.
struct PlaceRow
{
    const char *name;
    int x, y, width, height;
};

// Columns start 112 apart and rows 32 apart, which leaves 7 pixels between buttons of 105 by 25.
// The port group spans the seven rows beside it: 48 + 217 and 240 + 25 both end at 265.
const PlaceRow kPlaces[] = {
    {"Btn_11", 8, 48, 105, 25},      {"Btn_12", 8, 80, 105, 25},
    {"Btn_13", 8, 112, 105, 25},     {"Btn_14", 8, 144, 105, 25},
    {"Btn_15", 8, 176, 105, 25},     {"Btn_16", 8, 208, 105, 25},
    {"Btn_17", 8, 240, 105, 25},     {"Btn_21", 120, 48, 105, 25},
    {"Btn_22", 120, 80, 105, 25},    {"Btn_23", 120, 112, 105, 25},
    {"Btn_24", 120, 144, 105, 25},   {"Btn_25", 120, 176, 105, 25},
    {"Btn_26", 120, 208, 105, 25},   {"Btn_27", 120, 240, 105, 25},
    {"Panel1", 8, 8, 329, 33},       {"ComRadioGroup1", 232, 48, 105, 217},
    {"Btn_CL01", 8, 280, 105, 25},   {"Btn_CL02", 120, 280, 105, 25},
    {"Btn_CL03", 232, 280, 105, 25},
};

// QWidget has no common accessor for its text, so each kind is asked in its own way. Another kind
// of widget gives a null string, which compares equal to an empty caption.
QString captionOf(const QWidget *w)
{
    if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        return button->text();
    if (const auto *label = qobject_cast<const QLabel *>(w))
        return label->text();
    if (const auto *group = qobject_cast<const QGroupBox *>(w))
        return group->title();
    return {};
}

TEST_F(Window, LayoutHasEveryControlWhereTheTableSays)
{
    EXPECT_EQ(window->objectName(), QString("Form1"));
    EXPECT_EQ(window->windowTitle(), QString("Tessaro Protokoll-Test"));
    EXPECT_EQ(window->size(), QSize(346, 316));
    for (const auto &row : kPlaces) {
        SCOPED_TRACE(row.name);
        const auto *w = window->findChild<QWidget *>(row.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), QRect(row.x, row.y, row.width, row.height));
        // QFont gives -1 here when a size was set in pixels, so this also requires a size in
        // points.
        EXPECT_EQ(w->font().pointSize(), 8);
    }
    for (const ButtonRow &row : kButtonTable) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(captionOf(button(row.buttonName())), QString::fromUtf8(row.caption));
    }
    EXPECT_EQ(captionOf(panel()), QString());
    EXPECT_EQ(captionOf(portGroup()), QString("Comport"));
}

TEST_F(Window, OpensInTheMiddleOfTheScreen)
{
    const QPoint screenCentre = window->screen()->availableGeometry().center();
    const QPoint windowCentre = window->frameGeometry().center();
    // The window system's frame is not known before the window shows; allow for it.
    EXPECT_LE((screenCentre - windowCentre).manhattanLength(), 20);
}

TEST_F(Window, ControlsKeepTheirPlacesWhenTheWindowIsResized)
{
    // A layout manager would move or stretch the controls at this size; fixed places must survive
    // it.
    window->resize(700, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(button("Btn_27")->geometry(), QRect(120, 240, 105, 25));
    EXPECT_EQ(panel()->geometry(), QRect(8, 8, 329, 33));
}

TEST_F(Window, TabOrderFollowsTheTable)
{
    const QStringList expected = {"Btn_11",         "Btn_12",   "Btn_13",   "Btn_14",  "Btn_15",
                                  "Btn_16",         "Btn_17",   "Btn_21",   "Btn_22",  "Btn_23",
                                  "Btn_24",         "Btn_25",   "Btn_26",   "Btn_27",  "Panel1",
                                  "ComRadioGroup1", "Btn_CL01", "Btn_CL02", "Btn_CL03"};
    QStringList chain;
    QWidget *w = button("Btn_11");
    // Qt's focus chain is a ring, so the walk ends on returning to its start. It also passes
    // widgets outside the table, which are skipped; a control missing from the ring leaves the
    // list short.
    do {
        if (expected.contains(w->objectName()) && !chain.contains(w->objectName()))
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != button("Btn_11"));
    EXPECT_EQ(chain, expected);
}

TEST_F(Window, EachButtonSendsItsTelegramAndShowsTheAnswer)
{
    for (const ButtonRow &row : kButtonTable) {
        SCOPED_TRACE(row.name);
        // The device's list grows with each telegram, so it is emptied to compare one press at a
        // time.
        com1.heard.clear();
        auto *pressed = control<QPushButton>(row.buttonName());
        ASSERT_NE(pressed, nullptr);
        QTest::mouseClick(pressed, Qt::LeftButton);
        EXPECT_EQ(com1.heard, QList<QByteArray>({row.telegram()}));
        // The device answers with "=" and the telegram: FR11 gives "=FR11", five bytes. The port
        // is closed again after each exchange.
        EXPECT_EQ(resultLine(), "=" + QString::fromLatin1(row.telegram()) + " [5]");
        EXPECT_FALSE(window->comPort().Connected());
    }
    EXPECT_TRUE(errors->shown.isEmpty());
}

TEST_F(Window, CommandButtonSendsWhatItsCaptionSaysAtThePress)
{
    button("Btn_CL02")->setText("CL07");
    button("Btn_CL02")->click();
    EXPECT_EQ(com1.heard, QList<QByteArray>({"CL07"}));
}

TEST_F(Window, ResultLineIsEmptyWhileTheExchangeWaits)
{
    // Fills the line first, so that there is an old answer to be cleared by the second press.
    button("Btn_11")->click();
    ASSERT_EQ(resultLine(), QString("=FR11 [5]"));
    // The starting text tells a callback that never ran from a line found empty.
    QString duringWait = "not looked at";
    after(50, [&] { duringWait = resultLine(); });
    button("Btn_12")->click();
    EXPECT_EQ(duringWait, QString());
    EXPECT_EQ(resultLine(), QString("=FR12 [5]"));
}

TEST_F(Window, SilenceShowsQuestionMarks)
{
    // Without an answer function the device stays silent and the wait runs out.
    com1.answer = nullptr;
    button("Btn_13")->click();
    EXPECT_EQ(resultLine(), QString("???"));
    EXPECT_EQ(panel()->toolTip(), QString()) << "no bytes, and no times for them";
}

TEST_F(Window, AnswerWithControlAndHighBytesIsShownWholeWithItsCount)
{
    // The length is passed because the zero byte would otherwise end the data. The literal is
    // split before the 2, which would else be read as a further digit of \x80.
    com1.answer = [](const QByteArray &) {
        return QByteArray("4\0\r\n\xe4\x80"
                          "2",
                          7);
    };
    button("Btn_11")->click();
    // Control bytes appear as their Unicode pictures, 0D as U+240D, while E4 and 80 become ä and €
    // as in Windows-1252. The count is of bytes received.
    EXPECT_EQ(resultLine(), QString::fromUtf8("4\u2400\u240D\u240A\u00E4\u20AC2 [7]"));
    // The bytes, and under them when they came.
    const QStringList tip = panel()->toolTip().split(u'\n');
    ASSERT_EQ(tip.size(), 2) << panel()->toolTip().toStdString();
    EXPECT_EQ(tip[0], QString("0000  34 00 0D 0A E4 80 32"));
    // The times differ from run to run, so their form is checked and not their values.
    static const QRegularExpression times(
        QStringLiteral("^first byte after \\d+\\.\\d ms, last after \\d+\\.\\d ms$"));
    EXPECT_TRUE(times.match(tip[1]).hasMatch()) << tip[1].toStdString();
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(panel());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), resultLine());
}

TEST_F(Window, AnswerThatLooksLikeMarkupIsShownAsText)
{
    com1.answer = [](const QByteArray &) { return QByteArray("<b>1</b>"); };
    button("Btn_11")->click();
    // QLabel's default format guesses at markup and would show a bold 1 in place of the eight
    // characters received.
    EXPECT_EQ(panel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(resultLine(), QString("<b>1</b> [8]"));
}

TEST_F(Window, PressDuringTheWaitIsIgnored)
{
    // Runs inside the first press's wait, on the same thread. Both presses must be dropped, not
    // queued: COM1 hears FR11 alone.
    after(30, [&] {
        button("Btn_12")->click();
        button("Btn_CL01")->click();
    });
    button("Btn_11")->click();
    EXPECT_EQ(com1.heard, QList<QByteArray>({"FR11"}));
    EXPECT_EQ(resultLine(), QString("=FR11 [5]"));
    EXPECT_FALSE(window->exchangeRunning());
}

TEST_F(Window, ChoosingAnotherPortDuringTheWaitMovesTheExchangeThere)
{
    // COM1's silence keeps the exchange waiting until the port is changed. The bytes COM2 then
    // sends end it, though they answer no telegram sent there.
    com1.answer = nullptr;
    after(30, [&] {
        window->findChild<QRadioButton *>("COM2")->click();
        com2.line().send("B2");
    });
    button("Btn_11")->click();
    EXPECT_EQ(window->comPort().Port(), QString("COM2"));
    EXPECT_EQ(resultLine(), QString("B2 [2]"));
    EXPECT_FALSE(window->comPort().Connected());
}

TEST_F(Window, PortThatCannotOpenDuringTheWaitShowsTheBoxAndTheExchangeEndsInProblem)
{
    // Holding COM2 open makes the window's own attempt fail with code 5, port in use, where a
    // missing port gives 2. As the exchange had already begun on COM1, the line ends as "Problem";
    // a failure at the first open leaves it empty.
    TComPort holder({{"COM2", com2.portPath(), ""}});
    holder.setPort("COM2");
    holder.OpenPort();
    com1.answer = nullptr;
    after(30, [&] { window->findChild<QRadioButton *>("COM2")->click(); });
    button("Btn_11")->click();

    ASSERT_EQ(errors->shown.size(), 1);
    EXPECT_EQ(errors->shown[0].message, QString("Unable to open com port (win error code: 5)"));
    EXPECT_EQ(resultLine(), QString("Problem"));
}

TEST_F(Window, ClosingTheWindowDuringTheWaitLetsTheExchangeFinish)
{
    // Closing hides the window but does not destroy it, so its line and port can still be read
    // once the exchange ends.
    after(30, [&] { window->close(); });
    button("Btn_11")->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(resultLine(), QString("=FR11 [5]"));
    EXPECT_FALSE(window->comPort().Connected());
}

TEST_F(Window, PortThatCannotOpenShowsTheErrorAndLeavesTheLineEmpty)
{
    // No port is named because a TComPort starts with COM1.
    TComPort holder({{"COM1", com1.portPath(), ""}});
    holder.OpenPort();
    button("Btn_11")->click();
    button("Btn_CL01")->click();

    // Each press tries to open the port anew and reports its own failure.
    ASSERT_EQ(errors->shown.size(), 2);
    EXPECT_EQ(errors->shown[0].message, QString("Unable to open com port (win error code: 5)"));
    EXPECT_TRUE(errors->shown[0].detail.contains(com1.portPath()))
        << errors->shown[0].detail.toStdString();
    EXPECT_EQ(resultLine(), QString());
    EXPECT_TRUE(com1.heard.isEmpty());

    // Once the port is free the same button works, so the failed presses have left nothing
    // blocked.
    holder.ClosePort();
    button("Btn_11")->click();
    EXPECT_EQ(resultLine(), QString("=FR11 [5]"));
}

TEST(ErrorBox, IsACriticalBoxTitledWithTheProgramNameWithTheMessageExactly)
{
    QWidget parent;
    MessageBoxErrorDisplay display(&parent);
    QString title, text, detail;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool modal = false;
    // showError does not return while the box is open, so this timer fires from the box's own
    // event loop. The values are copied out for checking afterwards, and accept() lets showError
    // return.
    QTimer::singleShot(0, &parent, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        detail = box->detailedText();
        icon = box->icon();
        modal = box->isModal();
        box->accept();
    });
    display.showError("Unable to open com port (win error code: 2)", "/dev/ttyUSB0: No such file");

    // The program's name is here that of the test program.
    EXPECT_EQ(title, QString("window_tests"));
    EXPECT_EQ(text, QString("Unable to open com port (win error code: 2)"));
    EXPECT_EQ(detail, QString("/dev/ttyUSB0: No such file"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_TRUE(modal);
}

} // namespace

namespace {

// Screen readers learn of changes through Qt's accessibility updates.
QList<QPair<QObject *, QAccessible::Event>> g_accessibilityEvents;

// Qt takes a plain function pointer as handler, which can carry no state; hence the global list.
void recordAccessibilityEvent(QAccessibleEvent *event)
{
    g_accessibilityEvents.append({event->object(), event->type()});
}

struct Accessibility : Window
{
    // The list outlives a single test, so it is emptied before recording starts.
    void SetUp() override
    {
        g_accessibilityEvents.clear();
        QAccessible::installUpdateHandler(recordAccessibilityEvent);
        // As when a screen reader runs: the platform's accessibility is switched on.
        platformAccessibility()->setActive(true);
        ASSERT_TRUE(QAccessible::isActive());
    }
    // Both settings hold for the whole process; undoing them keeps later tests from running with
    // accessibility on or being recorded.
    void TearDown() override
    {
        platformAccessibility()->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
    }
    static QPlatformAccessibility *platformAccessibility()
    {
        return QGuiApplicationPrivate::platformIntegration()->accessibility();
    }
};

TEST_F(Accessibility, ButtonsAndPortEntriesAreNamedForWhatTheyShow)
{
    for (auto *button : window->findChildren<QPushButton *>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), button->text());
    }
    auto *entry = window->findChild<QRadioButton *>("COM2");
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(entry);
    EXPECT_EQ(accessible->text(QAccessible::Name), QString("COM2"));
    // The description is the same text as the entry's tooltip.
    EXPECT_EQ(accessible->text(QAccessible::Description), com2.portPath() + " - virtual port");
}

TEST_F(Accessibility, ResultLineAnnouncesEachChangeOfItsText)
{
    // Puts an answer in the line and then forgets its events, so the next press has something to
    // clear.
    button("Btn_11")->click();
    g_accessibilityEvents.clear();
    button("Btn_12")->click();
    int changes = 0;
    // Each match adds one. The text goes from "=FR11 [5]" to empty to "=FR12 [5]", which makes two
    // name changes.
    for (const auto &[object, type] : std::as_const(g_accessibilityEvents))
        changes += object == panel() && type == QAccessible::NameChanged;
    EXPECT_EQ(changes, 2) << "emptied at the press, then the answer";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(panel())->text(QAccessible::Name),
              QString("=FR12 [5]"));
}

} // namespace
