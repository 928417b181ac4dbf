#include "Spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/Error.h"
#include "util/Fd.h"
#include "util/SharedLibrary.h"

extern char** environ;

namespace pelicote::dialogue {

namespace {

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
// (an empty entry is the current folder). posix_spawnp would search the PATH of this process,
// not the child's.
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

char* const* environment_of(const ExecPlan& plan) {
    return plan.envp.empty() ? environ : plan.envp.data();
}

// The reason a start failed, from each candidate's error in turn. Plain data, so that a forked
// child can use it.
class CandidateErrors {
  public:
    // Takes one candidate's error; false when the search ends with it.
    bool take(int error) {
        last_ = error;
        if (error == EACCES) {
            denied_ = true;
            return true;
        }
        return error == ENOENT || error == ENOTDIR;
    }
    int reason() const { return denied_ && (last_ == ENOENT || last_ == ENOTDIR) ? EACCES : last_; }

  private:
    int last_ = ENOENT;
    bool denied_ = false;
};

[[noreturn]] void throw_start_failure(const ExecPlan& plan, int reason) {
    throw Error("Could not start " + plan.argv_storage[0] + ": " + std::strerror(reason));
}

// ---- posix_spawn ----

// posix_spawn's functions return the error instead of setting errno.
void check_spawn_call(int error, std::string_view call) {
    if (error == 0) return;
    errno = error;
    throw_system_error(call);
}

// glibc's from 2.34; looked up at run time, since the release is built against an older glibc
// and runs on older ones.
using AddClosefrom = int (*)(posix_spawn_file_actions_t*, int);

AddClosefrom addclosefrom() {
    static const AddClosefrom found = [] {
        AddClosefrom function = nullptr;
        shared_library::Loaded libc = shared_library::load("libc.so.6");
        if (libc.handle)
            shared_library::find_function(libc.handle, "posix_spawn_file_actions_addclosefrom_np",
                                          function);
        return function;
    }();
    return found;
}

bool spawn_starts_sessions() {
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) return false;
    bool accepted = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) == 0;
    ::posix_spawnattr_destroy(&attributes);
    return accepted;
}

// The child leads a new session, with every signal at its default action and none blocked:
// this program handles SIGINT, SIGTERM and SIGHUP and ignores SIGPIPE, which an exec would
// otherwise pass on as ignored.
class SpawnAttributes {
  public:
    SpawnAttributes() {
        check_spawn_call(::posix_spawnattr_init(&attributes_), "posix_spawnattr_init");
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        ::posix_spawnattr_setsigdefault(&attributes_, &all);
        short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        check_spawn_call(::posix_spawnattr_setflags(&attributes_, flags),
                         "posix_spawnattr_setflags");
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

// Opened after the new session has begun and without O_NOCTTY, the terminal becomes the
// child's controlling terminal; it is also its standard input, output and error, and every
// other descriptor is closed.
class TerminalActions {
  public:
    explicit TerminalActions(const std::string& slave) {
        AddClosefrom closefrom = addclosefrom();
        if (!closefrom)
            throw Error("posix_spawn_file_actions_addclosefrom_np: not in this C library");
        check_spawn_call(::posix_spawn_file_actions_init(&actions_),
                         "posix_spawn_file_actions_init");
        check_spawn_call(::posix_spawn_file_actions_addopen(&actions_, 0, slave.c_str(), O_RDWR, 0),
                         "posix_spawn_file_actions_addopen");
        for (int fd : {1, 2})
            check_spawn_call(::posix_spawn_file_actions_adddup2(&actions_, 0, fd),
                             "posix_spawn_file_actions_adddup2");
        check_spawn_call(closefrom(&actions_, 3), "posix_spawn_file_actions_addclosefrom_np");
    }
    ~TerminalActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    TerminalActions(const TerminalActions&) = delete;
    TerminalActions& operator=(const TerminalActions&) = delete;
    const posix_spawn_file_actions_t* get() const { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// Tries each candidate path in turn. glibc's posix_spawn reports a failed exec as its result
// and has already reaped the child then.
pid_t spawn_any(const ExecPlan& plan, const std::string& slave) {
    TerminalActions actions(slave);
    SpawnAttributes attributes;
    CandidateErrors errors;
    for (const std::string& path : plan.paths) {
        pid_t pid;
        int error = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(),
                                  plan.argv.data(), environment_of(plan));
        if (error == 0) return pid;
        if (!errors.take(error)) break;
    }
    throw_start_failure(plan, errors.reason());
}

// ---- fork and exec ----

// Every descriptor of this process from 3 on, as /proc lists them, gathered before the fork:
// the child may not allocate. Where /proc cannot be read, every number below the limit.
std::vector<int> open_descriptors() {
    std::vector<int> fds;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            int fd = std::atoi(entry->d_name);  // 0 for "." and ".."
            if (fd >= 3) fds.push_back(fd);
        }
        ::closedir(dir);
        return fds;
    }
    long limit = std::clamp(::sysconf(_SC_OPEN_MAX), 3L, 1L << 20);
    for (int fd = 3; fd < limit; ++fd) fds.push_back(fd);
    return fds;
}

// Blocks every signal while it lives, so that no handler of this program runs in the child
// between the fork and the child's own reset.
class SignalsBlocked {
  public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

  private:
    sigset_t previous_;
};

// What follows runs in the forked child, and calls only what is safe there: system calls,
// no allocation, no lock. Each returns 0 or an errno.

void reset_signals() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

int enter_terminal_session(const char* slave) {
    if (::setsid() < 0) return errno;
    int terminal = ::open(slave, O_RDWR);
    if (terminal < 0) return errno;
    for (int fd = 0; fd <= 2; ++fd)
        if (terminal != fd && ::dup2(terminal, fd) < 0) return errno;
    if (terminal > 2) ::close(terminal);
    return 0;
}

int exec_any(const ExecPlan& plan) {
    CandidateErrors errors;
    for (const std::string& path : plan.paths) {
        ::execve(path.c_str(), plan.argv.data(), environment_of(plan));
        if (!errors.take(errno)) break;
    }
    return errors.reason();
}

[[noreturn]] void run_child(const ExecPlan& plan, const char* slave, const std::vector<int>& stray,
                            int report) {
    reset_signals();
    int error = enter_terminal_session(slave);
    if (error == 0) {
        for (int fd : stray)
            if (fd != report) ::close(fd);
        error = exec_any(plan);
    }
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// `fd`, or a copy of it from 3 on when it is a standard descriptor (this process started with
// one closed), which the child's terminal would take the place of.
int above_standard(int fd) {
    if (fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int error = errno;
    ::close(fd);
    errno = error;
    if (moved < 0) throw_system_error("fcntl");
    return moved;
}

// The pipe's end in the child closes at a successful exec, so its end of file tells success;
// an errno read from it tells the failure, and the child has then ended on its own. The read
// lasts as long as the exec, as posix_spawn's own wait does.
pid_t fork_and_exec(const ExecPlan& plan, const std::string& slave) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) < 0) throw_system_error("pipe2");
    Fd reader(ends[0]), writer(above_standard(ends[1]));
    const std::vector<int> stray = open_descriptors();
    pid_t pid;
    {
        SignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0) run_child(plan, slave.c_str(), stray, writer.get());
    }
    if (pid < 0) throw_system_error("fork");
    writer.reset();
    int error = 0;
    ssize_t n;
    do n = ::read(reader.get(), &error, sizeof error);
    while (n < 0 && errno == EINTR);
    if (n == 0) return pid;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw_start_failure(plan, n == sizeof error ? error : EIO);
}

}  // namespace

ExecPlan make_plan(const std::vector<std::string>& argv,
                   const std::optional<std::map<std::string, std::string>>& env) {
    ExecPlan plan;
    plan.paths = candidate_paths(argv[0], search_path(env));
    plan.argv_storage = argv;
    plan.argv = c_strings(plan.argv_storage);
    if (env) {
        for (const auto& [name, value] : *env) plan.env_storage.push_back(name + "=" + value);
        plan.envp = c_strings(plan.env_storage);
    }
    return plan;
}

// Both features came after posix_spawn began to report a failed exec (glibc 2.24), so a C
// library that has them reports one too.
SpawnRoute supported_spawn_route() {
    static const SpawnRoute route = addclosefrom() && spawn_starts_sessions()
                                        ? SpawnRoute::posix_spawn
                                        : SpawnRoute::fork_and_exec;
    return route;
}

pid_t spawn_on_terminal(const ExecPlan& plan, const std::string& slave, SpawnRoute route) {
    return route == SpawnRoute::posix_spawn ? spawn_any(plan, slave) : fork_and_exec(plan, slave);
}

}  // namespace pelicote::dialogue
