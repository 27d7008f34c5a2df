/*
 * Builds a scrolling column of radio buttons from a port table and passes the operator's choice on
 * to the bound port. bind fills the list and numbers the buttons from 0; the window connects the
 * button group's idClicked to entryClicked, which looks the button up by that number. A button's
 * text is the port name, so selecting and setting both work from it.
 */
#include "tcomradiogroup.h"

#include "link/tcomport.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

TComRadioGroup::TComRadioGroup(QWidget *parent)
    : QGroupBox(parent)
    , m_buttons(new QButtonGroup(this))
{
    // A system can have dozens of ports; past the group's height the list scrolls.
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(scroll);
    list->setBackgroundRole(QPalette::Button);
    m_list = new QVBoxLayout(list);
    m_list->setContentsMargins(4, 2, 4, 2);
    m_list->setSpacing(2);
    // The stretch stays last and takes the spare height, so a few entries sit together at the top.
    m_list->addStretch();
    scroll->setWidget(list);
    scroll->viewport()->setBackgroundRole(QPalette::Button);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->addWidget(scroll);
}

void TComRadioGroup::bind(TComPort *comPort, TComProperty property)
{
    m_comPort = comPort;
    m_property = property;
    for (const PortEntry &port : comPort->portTable()) {
        auto *entry = new QRadioButton(port.name, m_list->parentWidget());
        entry->setObjectName(port.name);
        entry->setToolTip(port.description.isEmpty()
                              ? port.devicePath
                              : QStringLiteral("%1 - %2").arg(port.devicePath, port.description));
        // The count before adding is the id: with two buttons present, the next gets 2.
        m_buttons->addButton(entry, int(m_buttons->buttons().size()));
        // Goes in before the stretch: with three entries and the stretch the count is 4, and the
        // new one lands at index 3.
        m_list->insertWidget(m_list->count() - 1, entry);
        // setChecked emits no click, so preselecting the current port does not reach entryClicked.
        if (m_comPort && m_property == TComProperty::cpPort && port.name == m_comPort->Port())
            entry->setChecked(true);
    }
}

QList<QRadioButton *> TComRadioGroup::entries() const
{
    QList<QRadioButton *> list;
    for (QAbstractButton *button : m_buttons->buttons())
        list.append(static_cast<QRadioButton *>(button));
    return list;
}

QString TComRadioGroup::selectedName() const
{
    const QAbstractButton *checked = m_buttons->checkedButton();
    return checked ? checked->text() : QString();
}

void TComRadioGroup::entryClicked(int index)
{
    const QAbstractButton *entry = m_buttons->button(index);
    if (!entry || !m_autoApply || !m_comPort || m_property != TComProperty::cpPort)
        return;
    // A click on the entry already chosen arrives here too, and must not set the port again.
    if (entry->text() != m_comPort->Port())
        m_comPort->setPort(entry->text());
}
