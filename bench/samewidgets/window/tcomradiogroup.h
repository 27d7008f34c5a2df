#pragma once

// The port group of the tool's form built of plain Qt widgets, as the tool builds its own: a
// group box around a scroll area with one radio button per port. None of the tool's code.

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>

class TComRadioGroup : public QGroupBox
{
public:
    explicit TComRadioGroup(QWidget *parent = nullptr)
        : QGroupBox(parent)
        , m_buttons(new QButtonGroup(this))
    {
        auto *scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *list = new QWidget(scroll);
        list->setBackgroundRole(QPalette::Button);
        m_list = new QVBoxLayout(list);
        m_list->setContentsMargins(4, 2, 4, 2);
        m_list->setSpacing(2);
        m_list->addStretch();
        scroll->setWidget(list);
        scroll->viewport()->setBackgroundRole(QPalette::Button);
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(2, 2, 2, 2);
        outer->addWidget(scroll);
    }

    // One entry per name, the first one chosen, as the tool chooses its first port.
    void addEntries(const QStringList &names)
    {
        for (const QString &name : names) {
            auto *entry = new QRadioButton(name, m_list->parentWidget());
            entry->setObjectName(name);
            m_buttons->addButton(entry, int(m_buttons->buttons().size()));
            m_list->insertWidget(m_list->count() - 1, entry);
            entry->setChecked(m_buttons->buttons().size() == 1);
        }
    }

private:
    QButtonGroup *m_buttons;
    QVBoxLayout *m_list;
};
