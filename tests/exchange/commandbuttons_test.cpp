/*
 * Compares the program's button list with the test table row by row, so a button that is missing,
 * added, moved or altered fails, as does one whose telegram differs.
 */
#include "exchange/commandbuttons.h"

#include "support/buttontable.h"
#include "support/qtprinters.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandButtons, TheProgramsTableIsTheDocumentedOneInItsOrder)
{
    const QList<CommandButton> &buttons = commandButtons();
    // A fatal check, since the loop indexes both tables by one counter.
    ASSERT_EQ(buttons.size(), qsizetype(kButtonTable.size()));
    for (size_t i = 0; i < kButtonTable.size(); ++i) {
        const ButtonRow &row = kButtonTable[i];
        const CommandButton &button = buttons[qsizetype(i)];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(button.name, row.buttonName());
        EXPECT_EQ(button.caption, QString::fromLatin1(row.caption));
        EXPECT_EQ(button.column, row.column);
        EXPECT_EQ(button.request == CommandButton::Request::Command, row.command);
        EXPECT_EQ(telegramOf(button), row.telegram());
    }
}

} // namespace
