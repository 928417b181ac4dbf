#pragma once

#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/Error.h"
#include "util/OutFile.h"

namespace pelicote::dialogue {

// A wait that ended without what it waited for: the output ended, or the child printed nothing
// new for longer than its inactivity limit. The message names the program and what was awaited.
class DialogueError : public Error {
  public:
    using Error::Error;
};

using Environment = std::map<std::string, std::string>;

struct SpawnOptions {
    // With a value the child has exactly these variables, and a program named without a folder
    // is found along their PATH; without one it inherits the program's environment.
    std::optional<Environment> env;
    // The transcript: every piece of output read from now on is appended to it. Not owned.
    OutFile* logfile = nullptr;
    // Longest time any wait may go without new output from the child before it gives up.
    std::chrono::milliseconds inactivity_limit{std::chrono::seconds(60)};
};

// A child program running in a pseudo-terminal with echo off, driven expect-style. Its output
// is read exactly as written (the terminal adds no carriage returns). A wait that gives up
// terminates the child. A signal that asks the run to stop ends every wait: the child is
// interrupted and given a moment to stop, while its output is still read (and mirrored), then
// terminated, and interrupt::Interrupted is thrown.
// Move-only; a moved-from handle may only be destroyed or assigned to.
// A child is terminated and reaped when its handle is discarded, whether it still runs or not.
class Child {
  public:
    // Starts argv[0] with the other elements as its arguments, never through a shell.
    // Fails with an Error when the program cannot be started (its path and the reason).
    static Child spawn(const std::vector<std::string>& argv, SpawnOptions options = {});

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Waits until one of `texts` occurs in the output not yet consumed and consumes the output
    // up to the end of that occurrence. Returns the index of the text whose occurrence starts
    // first (the earlier text of the list on a tie). Sets before() and after(). Throws
    // DialogueError when the output ends or the inactivity limit passes first; the output
    // stays unconsumed and before() and after() are empty then.
    size_t expect(const std::vector<std::string>& texts);
    // Lets a braced list such as expect({"INFO", "ERROR"}) mean a list of texts; without it the
    // call would be ambiguous with the single text.
    size_t expect(std::initializer_list<std::string> texts);
    void expect(const std::string& text);

    // Output consumed ahead of the last match, and the matched text; empty before the first
    // match and after a readline or read. The match lasts until the next expect, readline or
    // read. Each is a view into the output held, valid until the next call on this handle
    // other than before() and after().
    std::string_view before() const;
    std::string_view after() const;

    // Output read and not yet consumed: after a wait that failed, what the child printed since
    // the last match, including what it printed during an interruption's grace period. Valid
    // until the next call on this handle other than before(), after() and this.
    std::string_view pending_output() const;

    // Writes `line` and a line end ("\n") to the child's input. Throws Error when it cannot
    // (the child has ended), and, without sending anything, for a line the terminal would not
    // pass on unchanged: one of 4096 bytes or more, or one holding a control character other
    // than tab. The message never holds the line.
    void sendline(std::string_view line);

    // The next line of output, line end included; empty only at the end of the output.
    // Throws DialogueError when the inactivity limit passes first.
    std::string readline();

    // All output from the current position up to the end of the child's output. Throws
    // DialogueError when the inactivity limit passes first.
    std::string read();

    // Interrupts the child and what it started, as the terminal's interrupt key would;
    // nothing once the child has ended.
    void interrupt();

    // Ends the child and what it started (hang-up, interrupt and a request to end while the
    // child runs, each given a short time, then always a kill that cannot be refused, so that
    // nothing the child started outlives it) and reaps the child; nothing once it has been
    // terminated.
    void terminate();

    // Waits for the child's end and returns its exit status (128 + signal when killed),
    // draining output meanwhile so that unread output never holds it up. What is drained
    // reaches the transcript (if set); it, and output not consumed before the call, is dropped.
    // The last match is kept.
    // Throws DialogueError (after terminating the child) when the child stays silent and alive
    // longer than the inactivity limit.
    int wait();

    // Sets or clears the transcript; only output read from now on reaches it.
    void set_logfile(OutFile* logfile);

    // Changes the inactivity limit for the waits from now on.
    void set_inactivity_limit(std::chrono::milliseconds limit);

    bool is_alive();
    // The system's id of the child process.
    int pid() const;
    const std::string& program() const;

  private:
    class Impl;
    explicit Child(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelicote::dialogue
