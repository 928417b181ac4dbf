#include "Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Spawn.h"
#include "util/Error.h"
#include "util/Fd.h"
#include "util/Interrupt.h"

namespace pelicote::dialogue {

namespace {

using std::chrono::milliseconds;

// ---- The terminal ----

Fd open_master() {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.is_open()) throw_system_error("posix_openpt");
    if (::fcntl(master.get(), F_SETFD, FD_CLOEXEC) < 0) throw_system_error("fcntl");
    if (::grantpt(master.get()) < 0) throw_system_error("grantpt");
    if (::unlockpt(master.get()) < 0) throw_system_error("unlockpt");
    int flags = ::fcntl(master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        throw_system_error("fcntl");
    return master;
}

// Echo stays off because the lines sent carry passwords. Output processing is off as well so
// that what is read (and mirrored to a transcript) is byte for byte what the child wrote:
// line ends arrive as the child's "\n", not the terminal's "\r\n".
void configure_terminal(int slave) {
    termios settings{};
    if (::tcgetattr(slave, &settings) < 0) throw_system_error("tcgetattr");
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (::tcsetattr(slave, TCSANOW, &settings) < 0) throw_system_error("tcsetattr");
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (::ioctl(slave, TIOCSWINSZ, &size) < 0) throw_system_error("ioctl TIOCSWINSZ");
}

std::string slave_name(const Fd& master) {
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) != 0) throw_system_error("ptsname_r");
    return name;
}

// The terminal's settings live as long as either side is open: this descriptor keeps them
// until the child has opened its own.
Fd open_configured_slave(const std::string& name) {
    Fd slave(::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.is_open()) throw_system_error("open", name);
    configure_terminal(slave.get());
    return slave;
}

// ---- The running child ----

int poll_timeout(Clock::time_point deadline) {
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

int decode_status(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return info.si_status;
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
    return -1;
}

class PosixPty final : public Pty {
  public:
    PosixPty(std::string program, pid_t pid, Fd master)
        : program_(std::move(program)), pid_(pid), master_(std::move(master)) {}
    // The dialogue stops the child before it lets go of it; this is only the last resort.
    ~PosixPty() override {
        kill();
        release();
    }

    Transfer read_some(char* into, size_t room, Clock::time_point deadline) override;
    Transfer write_some(std::string_view bytes, Clock::time_point deadline) override;
    std::optional<int> try_reap() override { return reap(WNOHANG); }
    void release() override;
    void hang_up() override { signal_group(SIGHUP); }
    void interrupt() override { signal_group(SIGINT); }
    void terminate() override { signal_group(SIGTERM); }
    void kill() override { signal_group(SIGKILL); }
    int process_id() const override { return pid_; }

  private:
    struct Waited {
        Outcome outcome;  // `moved` when the terminal became ready
        short events = 0;
    };
    Waited wait_for(short events, Clock::time_point deadline);
    std::optional<int> reap(int flags) noexcept;
    void signal_group(int signal) noexcept;

    std::string program_;
    pid_t pid_;
    Fd master_;                  // non-blocking
    std::optional<int> status_;  // known once the child has ended
    bool released_ = false;      // and its zombie is gone
};

// Linux reports the end of a terminal's output as EIO once the child's side is closed, other
// systems as 0 bytes. The read comes first: while output flows no poll is needed.
Transfer PosixPty::read_some(char* into, size_t room, Clock::time_point deadline) {
    for (;;) {
        ssize_t n = ::read(master_.get(), into, room);
        if (n > 0) return {Outcome::moved, static_cast<size_t>(n)};
        if (n == 0 || errno == EIO) return {Outcome::ended};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw_system_error("Could not read the output of", program_);
        Waited waited = wait_for(POLLIN, deadline);
        if (waited.outcome != Outcome::moved) return {waited.outcome};
    }
}

// A child blocked on writing its output may not be reading its input: when the input is full
// and output waits, the caller is told so that it can read.
Transfer PosixPty::write_some(std::string_view bytes, Clock::time_point deadline) {
    for (;;) {
        ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
        if (n >= 0) return {Outcome::moved, static_cast<size_t>(n)};
        if (errno == EINTR) continue;
        if (errno == EIO) return {Outcome::ended};
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw_system_error("Could not send a line to", program_);
        Waited waited = wait_for(POLLOUT | POLLIN, deadline);
        if (waited.outcome != Outcome::moved) return {waited.outcome};
        if (!(waited.events & POLLOUT)) return {Outcome::output_waiting};
    }
}

// A signal that asks the run to stop ends the wait: interrupt::wake_fd() is polled beside the
// terminal.
PosixPty::Waited PosixPty::wait_for(short events, Clock::time_point deadline) {
    for (;;) {
        if (interrupt::pending()) return {Outcome::interrupted};
        pollfd p[2] = {{master_.get(), events, 0}, {interrupt::wake_fd(), POLLIN, 0}};
        int ready = ::poll(p, p[1].fd < 0 ? 1 : 2, poll_timeout(deadline));
        if (ready > 0 && p[0].revents) return {Outcome::moved, p[0].revents};
        if (ready < 0 && errno != EINTR) throw_system_error("poll");
        if (!interrupt::pending() && Clock::now() >= deadline) return {Outcome::silent};
    }
}

// Learns whether the child has ended, waiting for its end unless `flags` holds WNOHANG. The
// ended child stays a zombie until release(), so that its pid, which is also the id of its
// process group, cannot pass to another process while the group may still be signalled.
std::optional<int> PosixPty::reap(int flags) noexcept {
    if (status_) return status_;
    siginfo_t info{};
    int r;
    do r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | flags);
    while (r < 0 && errno == EINTR);
    if (r == 0 && info.si_pid == 0) return std::nullopt;
    // ECHILD: reaped elsewhere (SIGCHLD ignored); the status is lost.
    status_ = r < 0 ? -1 : decode_status(info);
    return status_;
}

void PosixPty::release() {
    if (released_) return;
    reap(0);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    released_ = true;
}

// The child leads its own session and process group; what it started is in that group too.
void PosixPty::signal_group(int signal) noexcept {
    if (!released_) ::kill(-pid_, signal);
}

}  // namespace

std::unique_ptr<Pty> spawn_in_pty(const std::vector<std::string>& argv,
                                  const std::optional<std::map<std::string, std::string>>& env) {
    return spawn_in_pty(argv, env, supported_spawn_route());
}

std::unique_ptr<Pty> spawn_in_pty(const std::vector<std::string>& argv,
                                  const std::optional<std::map<std::string, std::string>>& env,
                                  SpawnRoute route) {
    if (argv.empty() || argv[0].empty()) throw Error("Could not start a program: no program named");
    ExecPlan plan = make_plan(argv, env);
    Fd master = open_master();
    std::string slave = slave_name(master);
    Fd configured = open_configured_slave(slave);
    pid_t pid = spawn_on_terminal(plan, slave, route);
    // Closed before the first read, else the end of the output would never be seen.
    configured.reset();
    return std::make_unique<PosixPty>(argv[0], pid, std::move(master));
}

}  // namespace pelicote::dialogue
