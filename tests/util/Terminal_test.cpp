#include "util/Terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace pelicote {
namespace {

// A pseudo-terminal pair whose terminal side starts with echo on, as a login terminal's does.
struct Pty {
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::runtime_error("posix_openpt");
        terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings = attributes();
        settings.c_lflag |= ECHO | ECHONL | ICANON;
        ::tcsetattr(terminal, TCSANOW, &settings);
    }
    ~Pty() {
        ::close(terminal);
        ::close(master);
    }
    termios attributes() const {
        termios settings{};
        if (::tcgetattr(terminal, &settings) != 0) throw std::runtime_error("tcgetattr");
        return settings;
    }
    int master = -1;
    int terminal = -1;
};

TEST(EchoOff, SilencesATerminalAndGivesBackItsSettingsEvenWhenAnExceptionPasses) {
    Pty pty;
    const termios before = pty.attributes();
    try {
        EchoOff quiet(pty.terminal);
        const termios during = pty.attributes();
        EXPECT_EQ(during.c_lflag & (ECHO | ECHONL), 0u);
        // Only the echo changes: lines are still read whole and Ctrl-C still interrupts.
        EXPECT_EQ(during.c_lflag | ECHO | ECHONL, before.c_lflag);
        EXPECT_EQ(during.c_iflag, before.c_iflag);
        throw std::runtime_error("interrupted");
    } catch (const std::runtime_error&) {
    }
    const termios after = pty.attributes();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(EchoOff, LeavesWhatIsNoTerminalAlone) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_FALSE(is_terminal(ends[0]));
    EXPECT_NO_THROW(EchoOff{ends[0]});
    ::close(ends[0]);
    ::close(ends[1]);
    Pty pty;
    EXPECT_TRUE(is_terminal(pty.terminal));
}

}  // namespace
}  // namespace pelicote
