#include "Pty.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <random>
#include <utility>

#include "util/Error.h"
#include "util/Interrupt.h"
#include "util/WideText.h"

// Windows has no pseudo-terminal that passes a program's output on byte for byte, so the
// child's standard input, output and error are pipes. They are named pipes opened for
// overlapped I/O on our side, which lets every read and write wait with a deadline and beside
// the interrupt event, without a thread of our own.

namespace pelicote::dialogue {

namespace {

using std::chrono::milliseconds;

// What one read or write moves at most; also each pipe's buffer size.
constexpr DWORD PIPE_CHUNK = 64 * 1024;
// A job that we end exits with 137, the status a shell gives a process ended by SIGKILL
// (128 + 9), so that a killed child reads the same on every platform.
constexpr UINT KILLED_EXIT_CODE = 137;
// What a process ended by the break key's default handling reads as: 128 + SIGINT, as on
// POSIX.
constexpr int INTERRUPTED_STATUS = 130;
// How long release() waits for a killed child to be gone.
constexpr DWORD REAP_LIMIT_MS = 5000;

// ---- Handles ----

// Owns one kernel handle and closes it when discarded. Move-only.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset(HANDLE handle = nullptr) {
        if (handle_) ::CloseHandle(handle_);
        handle_ = handle;
    }

  private:
    HANDLE handle_ = nullptr;
};

// ---- The command line ----

// Appends `arg` so that CommandLineToArgvW and the C runtime read it back unchanged: quoted
// when it is empty or holds a blank or a quote; inside quotes, backslashes are literal except
// before a quote, where each stands doubled and the quote itself escaped.
void append_argument(std::wstring& line, std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');  // they precede the closing quote
    line += L'"';
}

// The program's name is read by other rules: up to the next quote, backslashes and all. A
// file name cannot hold a quote, so it is always quoted and never escaped.
std::wstring command_line(const std::vector<std::string>& argv) {
    if (argv[0].find('"') != std::string::npos) throw Error("a program name cannot hold a quote");
    std::wstring line = L"\"" + wide::from_utf8(argv[0]) + L"\"";
    for (size_t i = 1; i < argv.size(); ++i) {
        line += L' ';
        append_argument(line, wide::from_utf8(argv[i]));
    }
    return line;
}

// ---- The environment ----

bool same_name(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Windows wants the block sorted by name, without regard to case.
bool sorts_before(const std::wstring& a, const std::wstring& b) {
    std::wstring_view name_a(a.data(), a.find(L'=', 1)), name_b(b.data(), b.find(L'=', 1));
    return ::CompareStringOrdinal(name_a.data(), static_cast<int>(name_a.size()), name_b.data(),
                                  static_cast<int>(name_b.size()), TRUE) == CSTR_LESS_THAN;
}

// "name=value" strings, each ended by a null, and one more null after the last. A name that
// is empty or holds "=", or a null anywhere, would change what the child reads.
std::wstring environment_block(const std::map<std::string, std::string>& env) {
    std::vector<std::wstring> entries;
    for (const auto& [name, value] : env) {
        if (name.empty() || name.find('=', 1) != std::string::npos ||
            name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
            throw Error("the environment variable \"" + name + "\" cannot be passed on");
        entries.push_back(wide::from_utf8(name + "=" + value));
    }
    std::sort(entries.begin(), entries.end(), sorts_before);
    std::wstring block;
    for (const auto& entry : entries) (block += entry) += L'\0';
    block += L'\0';
    if (entries.empty()) block += L'\0';
    return block;
}

// ---- Finding the program ----

std::wstring path_variable(const std::optional<std::map<std::string, std::string>>& env) {
    if (env) {
        for (const auto& [name, value] : *env)
            if (same_name(wide::from_utf8(name), L"PATH")) return wide::from_utf8(value);
        return {};
    }
    DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) return {};
    std::wstring path(size, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
    return path;
}

bool ends_with_nocase(std::wstring_view text, std::wstring_view end) {
    return text.size() >= end.size() && same_name(text.substr(text.size() - end.size()), end);
}

// The names to look for: a name without an extension as a program first, as Windows itself
// does, and as it stands second (wine runs a program of its host's without an extension).
std::vector<std::wstring> file_names(const std::wstring& program) {
    size_t name_start = program.find_last_of(L"\\/:");
    name_start = name_start == std::wstring::npos ? 0 : name_start + 1;
    if (program.find(L'.', name_start) != std::wstring::npos) return {program};
    return {program + L".exe", program};
}

// Where to look for `program`: itself when it names a folder, else each entry of `path` in
// turn. Neither the current folder nor this program's own folder is searched, so that a
// file placed there cannot stand in for a system program.
std::vector<std::wstring> candidate_paths(const std::wstring& program, std::wstring_view path) {
    std::vector<std::wstring> names = file_names(program);
    if (program.find_first_of(L"\\/:") != std::wstring::npos) return names;
    std::vector<std::wstring> paths;
    while (!path.empty()) {
        size_t end = std::min(path.find(L';'), path.size());
        std::wstring dir(path.substr(0, end));
        path.remove_prefix(std::min(end + 1, path.size()));
        std::erase(dir, L'"');  // an entry may be quoted
        if (dir.empty()) continue;
        if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
        for (const auto& name : names) paths.push_back(dir + name);
    }
    return paths;
}

bool is_file(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// CreateProcessW would run a batch file through cmd.exe, which reads its arguments by rules
// of its own: a quoted argument could still start a command.
std::wstring find_program(const std::string& program,
                          const std::optional<std::map<std::string, std::string>>& env) {
    for (const auto& path : candidate_paths(wide::from_utf8(program), path_variable(env))) {
        if (!is_file(path)) continue;
        if (ends_with_nocase(path, L".bat") || ends_with_nocase(path, L".cmd"))
            throw Error("a batch file would run through cmd.exe");
        return path;
    }
    throw Error(wide::system_message(ERROR_FILE_NOT_FOUND));
}

// ---- The pipes ----

struct Pipe {
    Handle ours;    // overlapped
    Handle theirs;  // inheritable, synchronous: the child's end
};

std::wstring unique_pipe_name() {
    static std::atomic<unsigned long> count{0};
    static const unsigned long long salt =
        std::random_device{}() * 0x100000000ULL ^ std::random_device{}();
    return L"\\\\.\\pipe\\pelicote-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(++count) + L"-" + std::to_wstring(salt);
}

// One instance only, created first by us, local clients only, and only our own user may open
// it (the default DACL lets other users read): once our CreateFileW has connected, nobody else
// can.
Pipe make_pipe(bool child_reads) {
    const std::wstring name = unique_pipe_name();
    DWORD direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
    SECURITY_ATTRIBUTES owner_only{sizeof owner_only, wide::owner_only_descriptor(), FALSE};
    Pipe pipe;
    pipe.ours = Handle(::CreateNamedPipeW(
        name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, PIPE_CHUNK,
        PIPE_CHUNK, 0, &owner_only));
    if (!pipe.ours) wide::throw_windows_error("CreateNamedPipeW");
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    DWORD access =
        child_reads ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    pipe.theirs =
        Handle(::CreateFileW(name.c_str(), access, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!pipe.theirs) wide::throw_windows_error("CreateFileW");
    return pipe;
}

// ---- The job ----

// Whatever the child starts joins its job, and closing the job's last handle ends them all,
// should this program end without cleaning up. A crash ends a process at once rather than
// waiting at an error dialog that nobody will see.
Handle make_job() {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) wide::throw_windows_error("CreateJobObjectW");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits))
        wide::throw_windows_error("SetInformationJobObject");
    return job;
}

// ---- Starting the child ----

// Only the handles listed are inherited, whatever else of ours is inheritable.
class InheritedHandles {
  public:
    explicit InheritedHandles(std::initializer_list<HANDLE> handles) : handles_(handles) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size))
            wide::throw_windows_error("InitializeProcThreadAttributeList");
        list_ = list;
        if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         handles_.data(), handles_.size() * sizeof(HANDLE), nullptr,
                                         nullptr))
            wide::throw_windows_error("UpdateProcThreadAttribute");
    }
    ~InheritedHandles() {
        if (list_) ::DeleteProcThreadAttributeList(list_);
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

  private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct Started {
    Handle process;
    DWORD pid = 0;
    Handle job;
    Handle input;   // ours: the child's standard input
    Handle output;  // ours: its standard output and error
};

// The child shares our console, so that the break key can be sent to it, but leads a process
// group of its own, so that it gets only the break key that is meant for it. Without a console
// of ours it gets one without a window. It starts suspended and runs only once it is in its
// job, so that nothing it starts can escape the job.
DWORD creation_flags() {
    DWORD flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                  EXTENDED_STARTUPINFO_PRESENT;
    return ::GetConsoleCP() == 0 ? flags | CREATE_NO_WINDOW : flags;
}

PROCESS_INFORMATION create_process(const std::wstring& program, std::wstring line,
                                   std::wstring* env_block, const Pipe& input, const Pipe& output) {
    InheritedHandles inherited{input.theirs.get(), output.theirs.get()};
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = input.theirs.get();
    info.StartupInfo.hStdOutput = output.theirs.get();
    info.StartupInfo.hStdError = output.theirs.get();
    info.lpAttributeList = inherited.get();
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, creation_flags(),
                          env_block ? env_block->data() : nullptr, nullptr, &info.StartupInfo,
                          &process))
        throw Error(wide::system_message(::GetLastError()));
    return process;
}

Started start(const std::vector<std::string>& argv,
              const std::optional<std::map<std::string, std::string>>& env) {
    std::wstring program = find_program(argv[0], env);
    std::wstring line = command_line(argv);
    std::optional<std::wstring> block;
    if (env) block = environment_block(*env);
    Pipe input = make_pipe(true), output = make_pipe(false);
    Started started;
    started.job = make_job();
    PROCESS_INFORMATION created =
        create_process(program, std::move(line), block ? &*block : nullptr, input, output);
    started.process.reset(created.hProcess);
    Handle thread(created.hThread);
    started.pid = created.dwProcessId;
    if (!::AssignProcessToJobObject(started.job.get(), started.process.get()) ||
        ::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        DWORD error = ::GetLastError();
        ::TerminateProcess(started.process.get(), KILLED_EXIT_CODE);
        throw Error(wide::system_message(error));
    }
    started.input = std::move(input.ours);
    started.output = std::move(output.ours);
    return started;
}

// ---- Overlapped transfers ----

int wait_ms(Clock::time_point deadline) {
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

struct Moved {
    DWORD bytes;
    DWORD error;  // ERROR_SUCCESS when the transfer went through
};

// One read or one write under way on a pipe of ours, and the buffer that it moves.
class Operation {
  public:
    Operation() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), buffer_(PIPE_CHUNK) {
        if (!event_) wide::throw_windows_error("CreateEventW");
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    bool pending() const { return pending_; }
    HANDLE event() const { return event_.get(); }
    char* buffer() { return buffer_.data(); }

    // Starts a read or write of the buffer's first `size` bytes. Returns the error when it
    // failed at once, else ERROR_SUCCESS: it is under way then, or done, and finish() tells.
    DWORD start(HANDLE pipe, bool write, DWORD size) {
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_.get();
        BOOL done = write ? ::WriteFile(pipe, buffer_.data(), size, nullptr, &overlapped_)
                          : ::ReadFile(pipe, buffer_.data(), size, nullptr, &overlapped_);
        if (!done && ::GetLastError() != ERROR_IO_PENDING) return ::GetLastError();
        pending_ = true;
        return ERROR_SUCCESS;
    }

    // What the transfer moved once it has ended, or nothing while it is under way. With
    // `wait`, waits for its end.
    std::optional<Moved> finish(HANDLE pipe, bool wait) {
        DWORD bytes = 0;
        if (::GetOverlappedResult(pipe, &overlapped_, &bytes, wait)) {
            pending_ = false;
            return Moved{bytes, ERROR_SUCCESS};
        }
        DWORD error = ::GetLastError();
        if (error == ERROR_IO_INCOMPLETE) return std::nullopt;
        pending_ = false;
        return Moved{0, error};
    }

    // Ends a transfer under way at once; the buffer is free afterwards.
    void cancel(HANDLE pipe) {
        if (!pending_) return;
        ::CancelIoEx(pipe, &overlapped_);
        finish(pipe, true);
    }

    // The bytes written may be a password.
    void wipe() { ::SecureZeroMemory(buffer_.data(), buffer_.size()); }

  private:
    Handle event_;
    OVERLAPPED overlapped_{};
    std::vector<char> buffer_;
    bool pending_ = false;
};

bool pipe_closed(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ||
           error == ERROR_PIPE_NOT_CONNECTED;
}

bool went_through(DWORD error) {
    return error == ERROR_SUCCESS || error == ERROR_OPERATION_ABORTED;
}

// ---- The running child ----

class WindowsPty final : public Pty {
  public:
    WindowsPty(std::string program, Started started)
        : program_(std::move(program)),
          process_(std::move(started.process)),
          pid_(started.pid),
          job_(std::move(started.job)),
          input_(std::move(started.input)),
          output_(std::move(started.output)) {}
    // The dialogue stops the child before it lets go of it; this is only the last resort. No
    // transfer may outlive the buffer that it moves.
    ~WindowsPty() override {
        kill();
        read_.cancel(output_.get());
        hang_up();
    }

    Transfer read_some(char* into, size_t room, Clock::time_point deadline) override;
    Transfer write_some(std::string_view bytes, Clock::time_point deadline) override;
    std::optional<int> try_reap() override;
    void release() override;
    void hang_up() override;
    void interrupt() override;
    void terminate() override { kill(); }
    void kill() override;
    int process_id() const override { return static_cast<int>(pid_); }

  private:
    struct Waited {
        Outcome outcome;  // `moved` when one of the transfers waited for has ended
        size_t index = 0;
    };
    Waited wait_for(std::vector<HANDLE> events, Clock::time_point deadline);
    bool has_output() const { return read_start_ < read_end_; }
    void start_read();
    void finish_read();
    void take_read(Moved moved);
    bool take_write(Moved moved);

    std::string program_;
    Handle process_;
    DWORD pid_;
    Handle job_;
    Handle input_;  // closed once the child's input has ended
    Handle output_;
    Operation read_, write_;
    size_t read_start_ = 0, read_end_ = 0;  // what read_ brought that is not passed on yet
    bool output_ended_ = false;
    std::optional<int> status_;  // known once the child has ended
    bool killed_ = false;
    bool released_ = false;
};

void WindowsPty::start_read() {
    if (DWORD error = read_.start(output_.get(), false, PIPE_CHUNK)) take_read({0, error});
}

void WindowsPty::finish_read() {
    if (auto moved = read_.finish(output_.get(), false)) take_read(*moved);
}

// The output ends when the last process that held the pipe has closed it. A write of no bytes
// by the child completes a read with none.
void WindowsPty::take_read(Moved moved) {
    read_start_ = 0;
    read_end_ = moved.bytes;
    if (went_through(moved.error)) return;
    if (!pipe_closed(moved.error))
        throw Error("Could not read the output of " + program_ + ": " +
                    wide::system_message(moved.error));
    output_ended_ = true;
}

// Returns false when the child's input has been closed at its end.
bool WindowsPty::take_write(Moved moved) {
    write_.wipe();
    if (went_through(moved.error)) return true;
    if (!pipe_closed(moved.error))
        throw Error("Could not send a line to " + program_ + ": " +
                    wide::system_message(moved.error));
    input_.reset();
    return false;
}

// What a read brought is passed on first: while output flows there is nothing to wait for.
Transfer WindowsPty::read_some(char* into, size_t room, Clock::time_point deadline) {
    for (;;) {
        if (has_output()) {
            size_t n = std::min(room, read_end_ - read_start_);
            std::memcpy(into, read_.buffer() + read_start_, n);
            read_start_ += n;
            return {Outcome::moved, n};
        }
        if (output_ended_) return {Outcome::ended};
        if (!read_.pending()) {
            start_read();
            continue;
        }
        Waited waited = wait_for({read_.event()}, deadline);
        if (waited.outcome != Outcome::moved) return {waited.outcome};
        finish_read();
    }
}

// The bytes are copied into a buffer of ours and written from there while the caller goes on;
// the next write waits until that one is through. Meanwhile a child blocked on writing its
// output may not be reading its input: when output waits, the caller is told so that it can
// read.
Transfer WindowsPty::write_some(std::string_view bytes, Clock::time_point deadline) {
    while (input_ && write_.pending()) {
        if (!has_output() && !output_ended_ && !read_.pending()) start_read();
        if (has_output()) return {Outcome::output_waiting};
        std::vector<HANDLE> events{write_.event()};
        if (read_.pending()) events.push_back(read_.event());
        Waited waited = wait_for(events, deadline);
        if (waited.outcome != Outcome::moved) return {waited.outcome};
        if (waited.index == 1)
            finish_read();
        else if (auto moved = write_.finish(input_.get(), false))
            take_write(*moved);
    }
    if (!input_) return {Outcome::ended};
    DWORD size = static_cast<DWORD>(std::min<size_t>(bytes.size(), PIPE_CHUNK));
    std::memcpy(write_.buffer(), bytes.data(), size);
    if (DWORD error = write_.start(input_.get(), true, size); error && !take_write({0, error}))
        return {Outcome::ended};
    return {Outcome::moved, size};
}

// A console control event that asks the run to stop ends the wait: interrupt::wake_handle()
// is waited for beside the transfers.
WindowsPty::Waited WindowsPty::wait_for(std::vector<HANDLE> events, Clock::time_point deadline) {
    const size_t transfers = events.size();
    if (HANDLE wake = static_cast<HANDLE>(interrupt::wake_handle())) events.push_back(wake);
    for (;;) {
        if (interrupt::pending()) return {Outcome::interrupted};
        DWORD ready = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(),
                                               FALSE, static_cast<DWORD>(wait_ms(deadline)));
        if (ready == WAIT_FAILED) wide::throw_windows_error("WaitForMultipleObjects");
        if (ready - WAIT_OBJECT_0 < transfers) return {Outcome::moved, ready - WAIT_OBJECT_0};
        if (!interrupt::pending() && Clock::now() >= deadline) return {Outcome::silent};
    }
}

// Without a reader thread nothing of the child's output is on its way when its end is seen:
// every byte it wrote is in the pipe or in a read that has completed, and the next read takes
// it without waiting.
std::optional<int> WindowsPty::try_reap() {
    if (status_) return status_;
    if (!process_ || ::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code))
        status_ = -1;
    else
        status_ = code == STATUS_CONTROL_C_EXIT ? INTERRUPTED_STATUS : static_cast<int>(code);
    return status_;
}

// A killed child ends within moments, but not at once.
void WindowsPty::release() {
    if (released_ || (!try_reap() && !killed_)) return;
    if (!status_) ::WaitForSingleObject(process_.get(), REAP_LIMIT_MS);
    if (!try_reap()) return;
    process_.reset();
    released_ = true;
}

// The child's input ends; a write under way is abandoned (a cancelled pipe transfer ends at
// once).
void WindowsPty::hang_up() {
    if (!input_) return;
    write_.cancel(input_.get());
    write_.wipe();
    input_.reset();
}

// The break key, sent to the child's process group while the child runs (the group's id is
// the child's). Nothing when we share no console with it.
void WindowsPty::interrupt() {
    if (released_ || status_ || ::WaitForSingleObject(process_.get(), 0) != WAIT_TIMEOUT) return;
    ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid_);
}

// Ends everything in the job, the child and what it started, whether the child has ended or
// not.
void WindowsPty::kill() {
    if (released_) return;
    ::TerminateJobObject(job_.get(), KILLED_EXIT_CODE);
    killed_ = true;
}

}  // namespace

std::unique_ptr<Pty> spawn_in_pty(const std::vector<std::string>& argv,
                                  const std::optional<std::map<std::string, std::string>>& env) {
    if (argv.empty() || argv[0].empty()) throw Error("Could not start a program: no program named");
    try {
        return std::make_unique<WindowsPty>(argv[0], start(argv, env));
    } catch (const Error& e) {
        throw Error("Could not start " + argv[0] + ": " + e.what());
    }
}

}  // namespace pelicote::dialogue
