#include "dialogue/Child.h"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "dialogue/OutputBuffer.h"
#include "dialogue/PtySpawn.h"
#include "dialogue/TextSearch.h"
#include "util/Interrupt.h"

namespace pelicote::dialogue {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each read asks for at least this much room; reads go on until the terminal has nothing more
// or this much has come in, and only then is the output searched.
constexpr size_t READ_ROOM = 64 * 1024;
constexpr size_t READ_BATCH = 256 * 1024;
// How long terminate() gives the child after each signal.
constexpr milliseconds SIGNAL_GRACE{100};
// How long an interrupted child may take to stop before it is ended.
constexpr milliseconds INTERRUPT_GRACE{2000};
// How often wait() looks whether the child has ended while its terminal stays open.
constexpr milliseconds REAP_TICK{50};
// A terminal in canonical mode takes at most this many bytes per line, line end included.
constexpr size_t MAX_LINE = 4096;

enum class Fill { more, ended, silent };

std::string quoted_list(const std::vector<std::string>& texts) {
    std::string list;
    for (size_t i = 0; i < texts.size(); ++i)
        list += fmt::format("{}\"{}\"", i == 0 ? "" : " or ", texts[i]);
    return list;
}

std::string seconds(milliseconds limit) {
    return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

int decode_status(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return info.si_status;
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
    return -1;
}

int poll_timeout(Clock::time_point deadline) {
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

class Child::Impl {
  public:
    Impl(const std::vector<std::string>& argv, SpawnOptions options)
        : program_(argv.empty() ? std::string() : argv[0]),
          logfile_(options.logfile),
          limit_(options.inactivity_limit),
          process_(spawn_in_pty(argv, options.env)) {}

    ~Impl() { terminate(); }

    size_t expect(const std::vector<std::string>& texts);
    void sendline(std::string_view line);
    std::string readline();
    std::string read();
    void kill(int signal);
    void terminate() noexcept;
    int wait();
    bool try_reap() noexcept;
    bool reap(int flags) noexcept;
    void release() noexcept;
    void signal_group(int signal) noexcept;

    std::string program_;
    OutFile* logfile_;
    milliseconds limit_;
    OutputBuffer buffer_;  // made before the child starts, so that no failure can orphan it
    // The output consumed by the last match: what came before it, then the matched text.
    OutputBuffer matched_;
    size_t before_size_ = 0;
    PtyChild process_;
    bool output_ended_ = false;
    bool reaped_ = false;    // the child has ended and its status is known
    bool released_ = false;  // and its zombie is gone
    int status_ = -1;

  private:
    void keep_match(size_t consumed, size_t before_size);
    void drop_match();
    Fill fill(Clock::time_point deadline);
    size_t read_available();
    int read_into_buffer();
    bool wait_for(short events, Clock::time_point deadline);
    void write_all(std::string_view bytes);
    void wait_writable(Clock::time_point deadline);
    bool reap_by(Clock::time_point deadline) noexcept;
    [[noreturn]] void give_up(const std::string& what);
    [[noreturn]] void stop_for_interrupt();
    void wait_for_end(Clock::time_point deadline);
    int master() const { return process_.master.get(); }
};

// ---- Reading ----

// Waits until more output has been read (`more`), the output has ended, or `deadline` passed
// without output (`silent`).
Fill Child::Impl::fill(Clock::time_point deadline) {
    for (;;) {
        if (read_available() > 0) return Fill::more;
        if (output_ended_) return Fill::ended;
        if (!wait_for(POLLIN, deadline)) return Fill::silent;
    }
}

// Reads what the terminal holds now and mirrors it to the transcript in one write.
size_t Child::Impl::read_available() {
    size_t start = buffer_.size();
    int error = read_into_buffer();
    size_t got = buffer_.size() - start;
    if (logfile_ && got > 0) logfile_->write(buffer_.data().substr(start));
    if (error != 0) {
        errno = error;
        throw_system_error("Could not read the output of", program_);
    }
    return got;
}

// Returns 0, or the errno of a read that failed. Linux reports the end of a terminal's output
// as EIO once the child's side is closed, other systems as 0 bytes.
int Child::Impl::read_into_buffer() {
    for (size_t total = 0; !output_ended_ && total < READ_BATCH;) {
        auto room = buffer_.room(READ_ROOM);
        ssize_t n = ::read(master(), room.bytes, room.size);
        if (n > 0) {
            buffer_.commit(static_cast<size_t>(n));
            total += static_cast<size_t>(n);
        } else if (n == 0 || errno == EIO) {
            output_ended_ = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// True when the terminal is ready for `events` (or has ended) before `deadline`. A signal that
// asks the run to stop ends the wait, and the child.
bool Child::Impl::wait_for(short events, Clock::time_point deadline) {
    for (;;) {
        if (interrupt::pending()) stop_for_interrupt();
        pollfd p[2] = {{master(), events, 0}, {interrupt::wake_fd(), POLLIN, 0}};
        int ready = ::poll(p, p[1].fd < 0 ? 1 : 2, poll_timeout(deadline));
        if (ready > 0 && p[0].revents) return true;
        if (ready < 0 && errno != EINTR) throw_system_error("poll");
        if (!interrupt::pending() && Clock::now() >= deadline) return false;
    }
}

// Interrupts the child as a Ctrl-C at its terminal would, gives it a moment to stop cleanly,
// then ends and reaps it, and passes the interruption on.
[[noreturn]] void Child::Impl::stop_for_interrupt() {
    if (!try_reap()) {
        signal_group(SIGINT);
        reap_by(Clock::now() + INTERRUPT_GRACE);
    }
    terminate();
    throw interrupt::Interrupted{interrupt::pending()};
}

// Ends the child, which is of no further use, and fails with "Gave up waiting for <what>".
[[noreturn]] void Child::Impl::give_up(const std::string& what) {
    terminate();
    throw DialogueError(
        fmt::format("Gave up waiting for {}: no output for {}", what, seconds(limit_)));
}

size_t Child::Impl::expect(const std::vector<std::string>& texts) {
    if (texts.empty()) throw Error("Nothing to wait for from " + program_);
    drop_match();
    TextSearch search(texts);
    for (;;) {
        if (auto match = search.find(buffer_.data())) {
            keep_match(match->position + match->length, match->position);
            return match->index;
        }
        Fill got = fill(Clock::now() + limit_);
        if (got == Fill::ended)
            throw DialogueError(
                fmt::format("{} ended before {} appeared", program_, quoted_list(texts)));
        if (got == Fill::silent) give_up(quoted_list(texts) + " from " + program_);
    }
}

// Moves the first `consumed` bytes of the output to matched_. Whichever side is smaller is
// copied: all of it when the match came early in what was read, otherwise only the output read
// past the match, the buffer itself becoming matched_. No wait copies more than it consumes.
void Child::Impl::keep_match(size_t consumed, size_t before_size) {
    std::string_view rest = buffer_.data().substr(consumed);
    if (consumed <= rest.size()) {
        matched_.append(buffer_.data().substr(0, consumed));
        buffer_.consume(consumed);
    } else {
        matched_.append(rest);
        matched_.swap(buffer_);
        matched_.keep_first(consumed);
    }
    before_size_ = before_size;
}

// Gives the memory of the last match back before the next wait needs it.
void Child::Impl::drop_match() {
    matched_.release();
    before_size_ = 0;
}

std::string Child::Impl::readline() {
    drop_match();
    TextSearch search({"\n"});
    for (;;) {
        if (auto match = search.find(buffer_.data())) return buffer_.take(match->position + 1);
        Fill got = fill(Clock::now() + limit_);
        if (got == Fill::ended) return buffer_.take(buffer_.size());
        if (got == Fill::silent) give_up("a line from " + program_);
    }
}

std::string Child::Impl::read() {
    drop_match();
    for (;;) {
        Fill got = fill(Clock::now() + limit_);
        if (got == Fill::ended) return buffer_.take(buffer_.size());
        if (got == Fill::silent) give_up("the end of the output from " + program_);
    }
}

// ---- Writing ----

void Child::Impl::sendline(std::string_view line) {
    if (line.size() >= MAX_LINE)
        throw Error(fmt::format("Could not send a line to {}: longer than {} bytes", program_,
                                MAX_LINE - 1));
    for (unsigned char c : line)
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            throw Error("Could not send a line to " + program_ + ": it holds a control character");
    // A terminal whose other side is closed still takes writes and drops them.
    if (output_ended_ || try_reap())
        throw Error("Could not send a line to " + program_ + ": it has ended");
    std::string bytes(line);
    bytes += '\n';
    write_all(bytes);
    ::explicit_bzero(bytes.data(), bytes.size());  // the line may be a password
}

// While the child's input is full, its output is read meanwhile, so that a child blocked
// on writing cannot hold up its own reading.
void Child::Impl::write_all(std::string_view bytes) {
    auto deadline = Clock::now() + limit_;
    while (!bytes.empty()) {
        ssize_t n = ::write(master(), bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            deadline = Clock::now() + limit_;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_writable(deadline);
        } else if (errno != EINTR) {
            throw_system_error("Could not send a line to", program_);
        }
    }
}

void Child::Impl::wait_writable(Clock::time_point deadline) {
    if (output_ended_) throw Error("Could not send a line to " + program_ + ": it has ended");
    if (!wait_for(POLLOUT | POLLIN, deadline)) give_up(program_ + " to read its input");
    read_available();
}

// ---- Ending ----

// Learns whether the child has ended, waiting for its end unless `flags` holds WNOHANG; false
// while it runs. The ended child stays a zombie until release(), so that its pid, which is also
// the id of its process group, cannot pass to another process while the group may still be
// signalled.
bool Child::Impl::reap(int flags) noexcept {
    if (reaped_) return true;
    siginfo_t info{};
    int r;
    do r = ::waitid(P_PID, static_cast<id_t>(process_.pid), &info, WEXITED | WNOWAIT | flags);
    while (r < 0 && errno == EINTR);
    if (r == 0 && info.si_pid == 0) return false;
    reaped_ = true;
    // ECHILD: reaped elsewhere (SIGCHLD ignored); the status is lost.
    status_ = r < 0 ? -1 : decode_status(info);
    return true;
}

void Child::Impl::release() noexcept {
    if (released_ || !reap(0)) return;
    while (::waitpid(process_.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    released_ = true;
}

// The child leads its own session and process group; what it started is in that group too.
void Child::Impl::signal_group(int signal) noexcept {
    if (!released_) ::kill(-process_.pid, signal);
}

bool Child::Impl::try_reap() noexcept {
    return reap(WNOHANG);
}

bool Child::Impl::reap_by(Clock::time_point deadline) noexcept {
    milliseconds pause{1};
    while (!try_reap()) {
        auto now = Clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, milliseconds{20});
    }
    return true;
}

void Child::Impl::kill(int signal) {
    if (try_reap()) return;
    if (::kill(-process_.pid, signal) < 0 && errno != ESRCH) throw_system_error("kill");
}

// Stops the whole group: a grandchild that ignores the polite signals, or that outlived the
// child, still ends with the group's SIGKILL.
void Child::Impl::terminate() noexcept {
    if (released_) return;
    for (int signal : {SIGHUP, SIGINT, SIGTERM}) {
        if (try_reap()) break;
        signal_group(signal);
        if (reap_by(Clock::now() + SIGNAL_GRACE)) break;
    }
    signal_group(SIGKILL);
    release();
}

// Output read here reaches the transcript and is then dropped; so is output read earlier and
// not consumed.
int Child::Impl::wait() {
    buffer_.clear();
    auto deadline = Clock::now() + limit_;
    while (!try_reap()) {
        if (output_ended_) {
            wait_for_end(deadline);
            break;
        }
        Fill got = fill(std::min(deadline, Clock::now() + REAP_TICK));
        buffer_.clear();
        if (got == Fill::more) deadline = Clock::now() + limit_;
        if (got == Fill::silent && Clock::now() >= deadline) give_up(program_ + " to end");
    }
    read_available();  // what the child wrote just before it ended
    buffer_.clear();
    return status_;
}

// Waits for the end of a child whose output has ended, looking out for a signal meanwhile.
void Child::Impl::wait_for_end(Clock::time_point deadline) {
    while (!reap_by(std::min(deadline, Clock::now() + REAP_TICK))) {
        if (interrupt::pending()) stop_for_interrupt();
        if (Clock::now() >= deadline) give_up(program_ + " to end");
    }
}

// ---- Child ----

Child Child::spawn(const std::vector<std::string>& argv, SpawnOptions options) {
    return Child(new Impl(argv, std::move(options)));
}

Child::Child(Impl* impl) : impl_(impl) {}
Child::Child(Child&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        delete impl_;
        impl_ = std::exchange(other.impl_, nullptr);
    }
    return *this;
}

Child::~Child() {
    delete impl_;
}

size_t Child::expect(const std::vector<std::string>& texts) {
    return impl_->expect(texts);
}
size_t Child::expect(std::initializer_list<std::string> texts) {
    return impl_->expect(std::vector<std::string>(texts));
}
void Child::expect(const std::string& text) {
    impl_->expect(std::vector<std::string>{text});
}
std::string_view Child::before() const {
    return impl_->matched_.data().substr(0, impl_->before_size_);
}
std::string_view Child::after() const {
    return impl_->matched_.data().substr(impl_->before_size_);
}
void Child::sendline(std::string_view line) {
    impl_->sendline(line);
}
std::string Child::readline() {
    return impl_->readline();
}
std::string Child::read() {
    return impl_->read();
}
void Child::kill(int signal) {
    impl_->kill(signal);
}
void Child::terminate() {
    impl_->terminate();
}
int Child::wait() {
    return impl_->wait();
}
void Child::set_logfile(OutFile* logfile) {
    impl_->logfile_ = logfile;
}
void Child::set_inactivity_limit(std::chrono::milliseconds limit) {
    impl_->limit_ = limit;
}
bool Child::is_alive() {
    return !impl_->try_reap();
}
pid_t Child::pid() const {
    return impl_->process_.pid;
}
const std::string& Child::program() const {
    return impl_->program_;
}

}  // namespace pelicote::dialogue
