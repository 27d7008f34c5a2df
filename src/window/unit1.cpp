/*
 * Sets up the main window and routes its clicks. The constructor builds the controls, binds the
 * radio group to the port and connects each button of the command table to one of two handlers,
 * which pass the request to the exchange. setResultLine puts a result on the panel. Button and
 * port clicks both run inside guarded, so an exception from them ends in the error display.
 */
#include "unit1.h"

#include "errordisplay.h"
#include "exchange/commandbuttons.h"
#include "exchange/resultline.h"
#include "link/tcomport.h"
#include "ui_unit1.h"

#include <QButtonGroup>
#include <QScreen>

namespace {

// The window's outer size; the window system's frame comes around the client area.
constexpr QSize kOuterSize(354, 343);

} // namespace

TForm1::TForm1(const QList<PortEntry> &ports, std::unique_ptr<ErrorDisplay> errors, QWidget *parent)
    : QWidget(parent)
    , ComPort1(std::make_unique<TComPort>(ports))
    , ui(std::make_unique<Ui::TForm1>())
    , m_errors(errors ? std::move(errors) : std::make_unique<MessageBoxErrorDisplay>(this))
    , m_exchange(*ComPort1, *this)
{
    // Comes first: the radio group bound below and the buttons connectControls looks up by name
    // exist only after it.
    ui->setupUi(this);
    setObjectName(QStringLiteral("Form1"));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    ui->ComRadioGroup1->bind(ComPort1.get(), TComProperty::cpPort);
    ui->ComRadioGroup1->setAutoApply(true);

    if (const QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // Half the outer size is 177 by 171 in whole pixels: on a 1920 by 1080 area at 0,0, whose
        // center is 959,539, the window goes to 782,368.
        move(area.center() - QPoint(kOuterSize.width() / 2, kOuterSize.height() / 2));
    }
    connectControls();
}

TForm1::~TForm1() = default;

void TForm1::connectControls()
{
    // The table says which handler each button of the form has; the handlers read the
    // telegram from the pressed button itself.
    for (const CommandButton &command : commandButtons()) {
        auto *button = findChild<QAbstractButton *>(command.name);
        Q_ASSERT(button);
        const bool quantity = command.request == CommandButton::Request::Quantity;
        connect(button, &QAbstractButton::clicked, this, [this, button, quantity] {
            guarded([&] { quantity ? Btn_17Click(button) : Btn_CL01Click(button); });
        });
    }
    connect(ui->ComRadioGroup1->buttons(), &QButtonGroup::idClicked, this,
            [this](int id) { guarded([&] { ui->ComRadioGroup1->entryClicked(id); }); });
}

void TForm1::Btn_17Click(QObject *Sender)
{
    // A quantity request is identified by the button's object name, a command request by its
    // visible text, so changing either changes what the exchange receives.
    m_exchange.quantityRequest(Sender->objectName());
}

void TForm1::Btn_CL01Click(QObject *Sender)
{
    if (const auto *button = qobject_cast<QAbstractButton *>(Sender))
        m_exchange.commandRequest(button->text());
}

void TForm1::setResultLine(const ResultLine &line)
{
    ui->Panel1->setText(line.displayText());
    // The reply times go under the bytes; silence has neither.
    const QString timing = line.timingText();
    ui->Panel1->setToolTip(timing.isEmpty() ? line.hexDump() : line.hexDump() + u'\n' + timing);
}

void TForm1::guarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (...) {
        // Qt does not support exceptions leaving a slot, so every type is caught;
        // current_exception has one to return only while it is being handled.
        const ErrorReport report = reportOf(std::current_exception());
        m_errors->showError(report.message, report.detail);
    }
}
