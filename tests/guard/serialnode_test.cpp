/*
 * Builds stat structures in memory and checks the verdict checkSerialLine gives on them, so no
 * real device is needed. A result that tests true is a line that passed; otherwise error() holds
 * the reason. The table varies file type and device numbers with no terminal of the program's own
 * given, and the last part passes one as the second argument.
 */
#include "guard/serialnode.h"

#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

struct stat node(mode_t type, unsigned major, unsigned minor)
{
    struct stat st
    {};
    // File type and permission bits do not overlap in st_mode, so adding 0660 leaves the type
    // readable.
    st.st_mode = type | 0660;
    st.st_rdev = makedev(major, minor);
    return st;
}

TEST(SerialNode, OnlyLinesPassAndEveryTerminalThatIsNoLineIsNamed)
{
    const struct
    {
        const char *meaning;
        struct stat node;
        const char *why; // empty: a serial line
    } rows[] = {
        {"the built-in UART ttyS0", node(S_IFCHR, 4, 64), ""},
        {"a USB adapter ttyUSB0", node(S_IFCHR, 188, 0), ""},
        {"a USB modem ttyACM0", node(S_IFCHR, 166, 0), ""},
        {"a pseudo-terminal, as virtual ports are", node(S_IFCHR, 136, 3), ""},
        {"/dev/tty", node(S_IFCHR, 5, 0), "is a terminal, not a serial line"},
        {"/dev/console", node(S_IFCHR, 5, 1), "is a terminal, not a serial line"},
        {"/dev/ptmx", node(S_IFCHR, 5, 2), "is the pseudo-terminal multiplexer"},
        {"the first virtual console tty0", node(S_IFCHR, 4, 0), "is a virtual console"},
        {"the last virtual console tty63", node(S_IFCHR, 4, 63), "is a virtual console"},
        {"a block device of the same numbers", node(S_IFBLK, 4, 64), "is not a character device"},
        {"a plain file", node(S_IFREG, 0, 0), "is not a character device"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.meaning);
        const auto line = checkSerialLine(row.node, std::nullopt);
        if (*row.why) {
            ASSERT_FALSE(line);
            EXPECT_TRUE(line.error().startsWith(row.why)) << line.error().toStdString();
        } else {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // asked of a line that passed.
            EXPECT_TRUE(line) << line.error().toStdString();
        }
    }
    // The terminal the program runs in, whatever kind of line it is.
    const struct stat own = node(S_IFCHR, 136, 7);
    const auto ownTerminal = checkSerialLine(own, own.st_rdev);
    ASSERT_FALSE(ownTerminal);
    EXPECT_TRUE(ownTerminal.error().contains("the terminal this program runs in"));
    // Only the minor number differs, 7 against 8, and that is enough to make it another terminal.
    EXPECT_TRUE(checkSerialLine(own, makedev(136, 8)));
}

} // namespace
