#include "dialogue/Child.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "Pty.h"
#include "TextSearch.h"
#include "util/Interrupt.h"

namespace pelicote::dialogue {

namespace {

using std::chrono::milliseconds;

// Each read takes at most this much; reads go on until the terminal has nothing more or this
// much has come in, and only then is the output searched and mirrored.
constexpr size_t READ_ROOM = 64 * 1024;
constexpr size_t READ_BATCH = 256 * 1024;
// Once all output held has been consumed, memory above this much is given back.
constexpr size_t KEPT_CAPACITY = 1 << 20;
// How long terminate() gives the child after each polite stop.
constexpr milliseconds STOP_GRACE{100};
// How long an interrupted child may take to stop before it is ended.
constexpr milliseconds INTERRUPT_GRACE{2000};
// How often wait() looks whether the child has ended while its terminal stays open.
constexpr milliseconds REAP_TICK{50};
// A terminal in canonical mode takes at most this many bytes per line, line end included.
constexpr size_t MAX_LINE = 4096;

enum class Fill { more, ended, silent };
enum class Keep { yes, no };

std::string quoted_list(const std::vector<std::string>& texts) {
    std::string list;
    for (size_t i = 0; i < texts.size(); ++i)
        list += fmt::format("{}\"{}\"", i == 0 ? "" : " or ", texts[i]);
    return list;
}

// Zeroes `bytes` through a volatile pointer, a store the compiler may not leave out as dead.
void wipe(std::string& bytes) {
    volatile char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

std::string seconds(milliseconds limit) {
    return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

}  // namespace

class Child::Impl {
  public:
    Impl(const std::vector<std::string>& argv, SpawnOptions options)
        : program_(argv.empty() ? std::string() : argv[0]),
          logfile_(options.logfile),
          limit_(options.inactivity_limit),
          pty_(spawn_in_pty(argv, options.env)) {}

    ~Impl() { terminate(); }

    size_t expect(const std::vector<std::string>& texts);
    void sendline(std::string_view line);
    std::string readline();
    std::string read();
    void interrupt();
    void terminate() noexcept;
    int wait();
    bool has_ended() { return pty_->try_reap().has_value(); }

    std::string_view before() const { return held().substr(before_, matched_ - before_); }
    std::string_view after() const { return held().substr(matched_, consumed_ - matched_); }
    std::string_view pending() const { return unconsumed(); }
    int pid() const { return pty_->process_id(); }

    std::string program_;
    OutFile* logfile_;
    milliseconds limit_;

  private:
    std::string_view held() const { return output_; }
    std::string_view unconsumed() const { return held().substr(consumed_); }
    void start_wait();
    std::string take(size_t n);
    Fill fill(Clock::time_point deadline, Keep keep = Keep::yes);
    void hold(size_t n);
    void mirror(std::string_view bytes);
    void write_all(std::string_view bytes);
    bool reap_by(Clock::time_point deadline) noexcept;
    void drain_until(Clock::time_point deadline);
    void wait_for_end(Clock::time_point deadline);
    [[noreturn]] void give_up(const std::string& what);
    [[noreturn]] void stop_for_interrupt();
    [[noreturn]] void throw_ended();

    std::unique_ptr<Pty> pty_;
    // The output read: output_[consumed_, end) is not consumed yet; the last match, what came
    // before it and the matched text, is output_[before_, matched_) and [matched_, consumed_).
    std::string output_;
    size_t before_ = 0;
    size_t matched_ = 0;
    size_t consumed_ = 0;
    bool output_ended_ = false;
    bool released_ = false;  // stopped for good: nothing of it may be signalled any more
    std::array<char, READ_ROOM> chunk_;
};

// ---- Reading ----

// Forgets the last match and, once most of the output held has been consumed, drops the
// consumed part: no byte is moved more than once on average, and what is held stays in
// proportion to what is not consumed.
void Child::Impl::start_wait() {
    if (consumed_ > output_.size() / 2) {
        output_.erase(0, consumed_);
        consumed_ = 0;
        if (output_.capacity() > KEPT_CAPACITY) output_.shrink_to_fit();
    }
    before_ = matched_ = consumed_;
}

// Returns the next `n` bytes not consumed and consumes them.
std::string Child::Impl::take(size_t n) {
    if (consumed_ == 0 && n == output_.size()) return std::exchange(output_, std::string());
    std::string taken = output_.substr(consumed_, n);
    consumed_ += n;
    return taken;
}

// Reads until at least some output has come (`more`), the output has ended, or `deadline`
// passed without output (`silent`). Kept output is searched afterwards; output not kept only
// reaches the transcript.
Fill Child::Impl::fill(Clock::time_point deadline, Keep keep) {
    if (interrupt::pending()) stop_for_interrupt();
    size_t start = output_.size(), got = 0;
    bool interrupted = false;
    for (auto until = deadline; got < READ_BATCH && !output_ended_; until = Clock::now()) {
        Transfer read = pty_->read_some(chunk_.data(), chunk_.size(), until);
        interrupted = read.outcome == Outcome::interrupted;
        if (interrupted || read.outcome == Outcome::silent) break;
        if (read.outcome == Outcome::ended) output_ended_ = true;
        got += read.size;
        if (keep == Keep::yes)
            hold(read.size);
        else
            mirror({chunk_.data(), read.size});
    }
    // What this fill kept reaches the transcript even when an interruption cut it short: the
    // caller counts it, so the transcript must show it too.
    mirror(held().substr(start));
    if (interrupted) stop_for_interrupt();
    return got > 0 ? Fill::more : output_ended_ ? Fill::ended : Fill::silent;
}

// Keeps the first `n` bytes of the chunk read. Output held grows eightfold when it is full:
// each larger copy means fresh pages to fault in, which in a flood of output cost more than
// the reading itself, while room never written costs address space only.
void Child::Impl::hold(size_t n) {
    if (output_.size() + n > output_.capacity())
        output_.reserve(std::max(output_.capacity() * 8, output_.size() + n));
    output_.append(chunk_.data(), n);
}

void Child::Impl::mirror(std::string_view bytes) {
    if (logfile_ && !bytes.empty()) logfile_->write(bytes);
}

// Interrupts the child as a Ctrl-C at its terminal would, gives it a moment to stop cleanly,
// then ends and reaps it, and passes the interruption on.
[[noreturn]] void Child::Impl::stop_for_interrupt() {
    if (!has_ended()) {
        pty_->interrupt();
        drain_until(Clock::now() + INTERRUPT_GRACE);
    }
    terminate();
    throw interrupt::Interrupted{interrupt::pending()};
}

// Reads (keeps and mirrors) what the child prints until its output ends or `deadline` passes:
// a child that is finishing its work reports it, and one blocked on a full terminal could not
// stop at all. The pending signal makes each read return at once when nothing waits, so the
// quiet moments are spent in short pauses.
void Child::Impl::drain_until(Clock::time_point deadline) {
    bool gone = false;
    while (!output_ended_ && Clock::now() < deadline) {
        Transfer read = pty_->read_some(chunk_.data(), chunk_.size(), deadline);
        if (read.outcome == Outcome::moved) {
            hold(read.size);
            try {
                mirror({chunk_.data(), read.size});
            } catch (const std::exception&) {
                logfile_ = nullptr;  // the transcript failed: the output is still kept
            }
        } else if (read.outcome == Outcome::ended) {
            output_ended_ = true;
        } else if (!gone && has_ended()) {
            gone = true;  // what it wrote just before it ended is read within a tick
            deadline = std::min(deadline, Clock::now() + REAP_TICK);
        } else {
            std::this_thread::sleep_for(milliseconds{5});
        }
    }
}

// Ends the child, which is of no further use, and fails with "Gave up waiting for <what>".
[[noreturn]] void Child::Impl::give_up(const std::string& what) {
    terminate();
    throw DialogueError(
        fmt::format("Gave up waiting for {}: no output for {}", what, seconds(limit_)));
}

size_t Child::Impl::expect(const std::vector<std::string>& texts) {
    if (texts.empty()) throw Error("Nothing to wait for from " + program_);
    start_wait();
    for (size_t searched = 0;;) {
        if (auto match = find_first(unconsumed(), texts, searched)) {
            matched_ = consumed_ + match->position;
            consumed_ = matched_ + match->length;
            return match->index;
        }
        searched = unconsumed().size();
        Fill got = fill(Clock::now() + limit_);
        if (got == Fill::ended)
            throw DialogueError(
                fmt::format("{} ended before {} appeared", program_, quoted_list(texts)));
        if (got == Fill::silent) give_up(quoted_list(texts) + " from " + program_);
    }
}

std::string Child::Impl::readline() {
    start_wait();
    for (size_t searched = 0;;) {
        size_t end = unconsumed().find('\n', searched);
        if (end != std::string_view::npos) return take(end + 1);
        searched = unconsumed().size();
        Fill got = fill(Clock::now() + limit_);
        if (got == Fill::ended) return take(unconsumed().size());
        if (got == Fill::silent) give_up("a line from " + program_);
    }
}

std::string Child::Impl::read() {
    start_wait();
    for (;;) {
        Fill got = fill(Clock::now() + limit_);
        if (got == Fill::ended) return take(unconsumed().size());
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
    if (output_ended_ || has_ended()) throw_ended();
    std::string bytes(line);
    bytes += '\n';
    write_all(bytes);
    wipe(bytes);  // the line may be a password
}

// While the child's input is full its output is read meanwhile, so that a child blocked on
// writing cannot hold up its own reading.
void Child::Impl::write_all(std::string_view bytes) {
    auto deadline = Clock::now() + limit_;
    while (!bytes.empty()) {
        Transfer written = pty_->write_some(bytes, deadline);
        switch (written.outcome) {
            case Outcome::moved:
                bytes.remove_prefix(written.size);
                deadline = Clock::now() + limit_;
                break;
            case Outcome::output_waiting:
                if (fill(Clock::now()) == Fill::ended) throw_ended();
                break;
            case Outcome::ended:
                throw_ended();
            case Outcome::silent:
                give_up(program_ + " to read its input");
            case Outcome::interrupted:
                stop_for_interrupt();
        }
    }
}

[[noreturn]] void Child::Impl::throw_ended() {
    throw Error("Could not send a line to " + program_ + ": it has ended");
}

// ---- Ending ----

// The first looks come quickly: a child whose output has just ended is usually gone within a
// fraction of a millisecond.
bool Child::Impl::reap_by(Clock::time_point deadline) noexcept {
    Clock::duration pause = std::chrono::microseconds{100};
    while (!has_ended()) {
        auto now = Clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min<Clock::duration>(pause * 2, milliseconds{20});
    }
    return true;
}

void Child::Impl::interrupt() {
    if (!has_ended()) pty_->interrupt();
}

// Stops the whole group: a grandchild that ignores the polite stops, or that outlived the
// child, still ends with the final kill.
void Child::Impl::terminate() noexcept {
    if (released_) return;
    for (auto stop : {&Pty::hang_up, &Pty::interrupt, &Pty::terminate}) {
        if (has_ended()) break;
        ((*pty_).*stop)();
        if (reap_by(Clock::now() + STOP_GRACE)) break;
    }
    pty_->kill();
    pty_->release();
    released_ = true;
}

// Output read here reaches the transcript and is then dropped; so is output read earlier and
// not consumed. The last match stays.
int Child::Impl::wait() {
    output_.resize(consumed_);
    auto deadline = Clock::now() + limit_;
    while (!has_ended()) {
        if (output_ended_) {
            wait_for_end(deadline);
            break;
        }
        Fill got = fill(std::min(deadline, Clock::now() + REAP_TICK), Keep::no);
        if (got == Fill::more) deadline = Clock::now() + limit_;
        if (got == Fill::silent && Clock::now() >= deadline) give_up(program_ + " to end");
    }
    fill(Clock::now(), Keep::no);  // what the child wrote just before it ended
    return pty_->try_reap().value_or(-1);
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
    return Child(std::make_unique<Impl>(argv, std::move(options)));
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&& other) noexcept = default;
Child& Child::operator=(Child&& other) noexcept = default;
Child::~Child() = default;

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
    return impl_->before();
}
std::string_view Child::after() const {
    return impl_->after();
}
std::string_view Child::pending_output() const {
    return impl_->pending();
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
void Child::interrupt() {
    impl_->interrupt();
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
    return !impl_->has_ended();
}
int Child::pid() const {
    return impl_->pid();
}
const std::string& Child::program() const {
    return impl_->program_;
}

}  // namespace pelicote::dialogue
