#pragma once

#include "discovery/portnames.h"

#include <QGroupBox>

class QButtonGroup;
class QRadioButton;
class QVBoxLayout;
class TComPort;

// Which setting of the bound port the group chooses.
enum class TComProperty { cpNone, cpPort };

// A group of radio buttons, one per serial port, bound to a TComPort: choosing an entry
// sets the port's name.
class TComRadioGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit TComRadioGroup(QWidget *parent = nullptr);

    // Builds one entry per port of the port's table, in its order, and selects the port's
    // current name.
    void bind(TComPort *comPort, TComProperty property);

    TComPort *ComPort() const { return m_comPort; }
    TComProperty ComProperty() const { return m_property; }
    bool AutoApply() const { return m_autoApply; }
    void setAutoApply(bool on) { m_autoApply = on; }

    QButtonGroup *buttons() const { return m_buttons; }
    QList<QRadioButton *> entries() const;
    // The selected entry's text; empty when none is selected.
    QString selectedName() const;

    // An entry was clicked: sets the port's name when that changes it. Throws what
    // reopening the port under the new name throws.
    void entryClicked(int index);

private:
    TComPort *m_comPort = nullptr;
    TComProperty m_property = TComProperty::cpNone;
    bool m_autoApply = true;
    QButtonGroup *m_buttons;
    QVBoxLayout *m_list;
};
