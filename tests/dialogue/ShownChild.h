#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace pelicote::dialogue {

// What child_show reported about itself.
struct Shown {
    std::vector<std::string> args;
    std::set<std::string> env;
    std::set<std::string> fds;
    std::string ctty, echo, session_leader, ignored_signals, blocked_signals;
};

inline Shown parse_shown(const std::string& output) {
    Shown shown;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        auto value = [&](size_t from) { return line.substr(from, line.size() - from - 1); };
        if (line.rfind("arg [", 0) == 0) shown.args.push_back(value(5));
        if (line.rfind("env [", 0) == 0) shown.env.insert(value(5));
        if (line.rfind("fd ", 0) == 0) shown.fds.insert(line.substr(3));
        if (line.rfind("ctty ", 0) == 0) shown.ctty = line.substr(5);
        if (line.rfind("echo ", 0) == 0) shown.echo = line.substr(5);
        if (line.rfind("session leader ", 0) == 0) shown.session_leader = line.substr(15);
        if (line.rfind("sigign ", 0) == 0) shown.ignored_signals = line.substr(7);
        if (line.rfind("sigblk ", 0) == 0) shown.blocked_signals = line.substr(7);
    }
    EXPECT_TRUE(output.ends_with("end\n")) << output;
    return shown;
}

// The standard signals' bits in child_show's masks: glibc leaves its own two real-time
// signals ignored in a spawned child, and a program that uses them sets them up itself.
inline unsigned long long standard_signals_of(const std::string& mask) {
    return std::stoull(mask, nullptr, 16) & ((1ULL << 31) - 1);
}

// The child had its terminal as controlling terminal, without echo, and no other descriptor;
// it led a session of its own, with no standard signal ignored or blocked.
inline void expect_alone_on_its_terminal(const Shown& shown) {
    EXPECT_EQ(shown.fds, (std::set<std::string>{"0", "1", "2"}));
    EXPECT_EQ(shown.ctty, "yes");
    EXPECT_EQ(shown.echo, "off");
    EXPECT_EQ(shown.session_leader, "yes");
    EXPECT_EQ(standard_signals_of(shown.ignored_signals), 0u) << shown.ignored_signals;
    EXPECT_EQ(standard_signals_of(shown.blocked_signals), 0u) << shown.blocked_signals;
}

// While it lives, this process holds what no child may inherit: a descriptor opened without
// close-on-exec, SIGPIPE ignored and SIGUSR1 blocked.
class NotForChildren {
  public:
    NotForChildren() : stray_(::open("/dev/null", O_RDONLY)) {
        EXPECT_GE(stray_, 0);
        previous_pipe_ = ::signal(SIGPIPE, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask_);
    }
    ~NotForChildren() {
        ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
        ::signal(SIGPIPE, previous_pipe_);
        ::close(stray_);
    }
    NotForChildren(const NotForChildren&) = delete;
    NotForChildren& operator=(const NotForChildren&) = delete;

  private:
    int stray_;
    sighandler_t previous_pipe_;
    sigset_t previous_mask_;
};

}  // namespace pelicote::dialogue
