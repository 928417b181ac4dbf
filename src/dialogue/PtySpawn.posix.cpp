#include "dialogue/PtySpawn.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/Error.h"

extern char** environ;

namespace pelicote::dialogue {

namespace {

// What the child does between fork and exec is prepared here, because after fork it may only
// make plain system calls.
struct ExecPlan {
    std::vector<std::string> paths;  // tried in order
    std::vector<std::string> argv_storage;
    std::vector<std::string> env_storage;
    std::vector<const char*> path_list;
    std::vector<char*> argv;
    std::vector<char*> envp;  // empty: inherit
    int max_fd = 1024;
};

// The step that failed in the child, reported through the error pipe.
enum class Step : int { exec, session, terminal, descriptors };

struct ChildFailure {
    Step step;
    int error;
};

constexpr const char* DEFAULT_PATH = "/bin:/usr/bin";

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string search_path(const std::optional<std::map<std::string, std::string>>& env) {
    if (env) {
        auto it = env->find("PATH");
        return it == env->end() ? DEFAULT_PATH : it->second;
    }
    const char* path = ::getenv("PATH");
    return path ? path : DEFAULT_PATH;
}

// Where to look for `program`: itself when it names a folder, else each PATH entry in turn
// (an empty entry is the current folder).
std::vector<std::string> candidate_paths(const std::string& program, const std::string& path) {
    if (program.find('/') != std::string::npos) return {program};
    std::vector<std::string> paths;
    size_t start = 0;
    for (;;) {
        size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
        paths.push_back(dir.empty() ? program : dir + "/" + program);
        if (end == std::string::npos) return paths;
        start = end + 1;
    }
}

ExecPlan make_plan(const std::vector<std::string>& argv,
                   const std::optional<std::map<std::string, std::string>>& env) {
    ExecPlan plan;
    plan.paths = candidate_paths(argv[0], search_path(env));
    for (const auto& p : plan.paths) plan.path_list.push_back(p.c_str());
    plan.argv_storage = argv;
    plan.argv = c_strings(plan.argv_storage);
    if (env) {
        for (const auto& [name, value] : *env) plan.env_storage.push_back(name + "=" + value);
        plan.envp = c_strings(plan.env_storage);
    }
    long max_fd = ::sysconf(_SC_OPEN_MAX);
    if (max_fd > 0) plan.max_fd = static_cast<int>(std::min(max_fd, 1L << 20));
    return plan;
}

// ---- In the child, between fork and exec: plain system calls only. ----

[[noreturn]] void report_failure(int report_fd, Step step, int error) {
    ChildFailure failure{step, error};
    ssize_t ignored = ::write(report_fd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

void reset_signals() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool attach_terminal(int slave) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::dup2(slave, fd) < 0) return false;
        // dup2 onto itself keeps close-on-exec; standard descriptors must survive exec.
        if (::fcntl(fd, F_SETFD, 0) < 0) return false;
    }
    return true;
}

// Closes every descriptor above the standard three except `keep` (close-on-exec itself).
void close_stray_descriptors(int keep, int max_fd) {
#if defined(__linux__) && defined(__GLIBC__)
    bool below = keep == 3 || ::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0;
    if (below && ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0) return;
#endif
    for (int fd = 3; fd < max_fd; ++fd)
        if (fd != keep) ::close(fd);
}

// Returns the reason when no candidate could be run: permission denied if any candidate was
// found but not runnable, else the last error.
int exec_any(const ExecPlan& plan) {
    char* const* envp = plan.envp.empty() ? environ : plan.envp.data();
    int error = ENOENT;
    bool denied = false;
    for (const char* path : plan.path_list) {
        ::execve(path, plan.argv.data(), envp);
        error = errno;
        if (error == EACCES)
            denied = true;
        else if (error != ENOENT && error != ENOTDIR)
            return error;
    }
    return denied ? EACCES : error;
}

[[noreturn]] void run_child(const ExecPlan& plan, int slave, int report_fd) {
    reset_signals();
    if (::setsid() < 0) report_failure(report_fd, Step::session, errno);
    if (::ioctl(slave, TIOCSCTTY, 0) < 0) report_failure(report_fd, Step::terminal, errno);
    if (!attach_terminal(slave)) report_failure(report_fd, Step::descriptors, errno);
    close_stray_descriptors(report_fd, plan.max_fd);
    report_failure(report_fd, Step::exec, exec_any(plan));
}

// ---- In the parent. ----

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

Fd open_slave(const Fd& master) {
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) != 0) throw_system_error("ptsname_r");
    Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave.is_open()) throw_system_error("open", name);
    configure_terminal(slave.get());
    return slave;
}

// The child's end of the error pipe must not be one of the standard descriptors, which the
// child replaces with the terminal.
Fd above_standard(Fd fd) {
    if (fd.get() > 2) return fd;
    Fd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    if (!moved.is_open()) throw_system_error("fcntl");
    return moved;
}

struct ErrorPipe {
    Fd read_end;
    Fd write_end;
};

ErrorPipe open_error_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) throw_system_error("pipe2");
    ErrorPipe pipe{Fd(fds[0]), Fd(fds[1])};
    pipe.write_end = above_standard(std::move(pipe.write_end));
    return pipe;
}

// Forks with every signal blocked, so that no handler of ours runs in the child before it
// has reset them.
pid_t fork_child(const ExecPlan& plan, const Fd& slave, const Fd& report) {
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = ::fork();
    if (pid == 0) run_child(plan, slave.get(), report.get());
    int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    if (pid < 0) throw_system_error("fork");
    return pid;
}

// Empty when exec succeeded (the pipe closed on exec), else what failed.
std::optional<ChildFailure> read_failure(const Fd& read_end) {
    ChildFailure failure{};
    ssize_t n;
    do n = ::read(read_end.get(), &failure, sizeof failure);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    return failure;
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

[[noreturn]] void throw_start_failure(const std::string& program, ChildFailure failure) {
    static const char* const calls[] = {"", "setsid: ", "ioctl TIOCSCTTY: ", "dup2: "};
    throw Error("Could not start " + program + ": " + calls[static_cast<int>(failure.step)] +
                std::strerror(failure.error));
}

}  // namespace

PtyChild spawn_in_pty(const std::vector<std::string>& argv,
                      const std::optional<std::map<std::string, std::string>>& env) {
    if (argv.empty() || argv[0].empty()) throw Error("Could not start a program: no program named");
    ExecPlan plan = make_plan(argv, env);
    Fd master = open_master();
    Fd slave = open_slave(master);
    ErrorPipe pipe = open_error_pipe();
    pid_t pid = fork_child(plan, slave, pipe.write_end);
    slave.reset();  // else the end of the output would never be seen
    pipe.write_end.reset();
    if (auto failure = read_failure(pipe.read_end)) {
        reap(pid);
        throw_start_failure(argv[0], *failure);
    }
    return PtyChild{pid, std::move(master)};
}

}  // namespace pelicote::dialogue
