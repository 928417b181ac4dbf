#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelicote::dialogue {

using Clock = std::chrono::steady_clock;

// How a transfer through the terminal ended.
enum class Outcome {
    moved,           // `size` bytes were read or written
    ended,           // the child's side of the terminal is closed: no more output will come
    silent,          // the deadline passed first
    interrupted,     // a signal asked the run to stop (interrupt::pending())
    output_waiting,  // write only: the child's input is full and it has output to be read
};

struct Transfer {
    Outcome outcome;
    size_t size = 0;
};

// The platform's side of a child program running in a pseudo-terminal: its start, the bytes
// in and out, its end and the signals that stop it. One implementation per platform
// (Pty.<platform>.cpp); the dialogue itself is built on top of it and knows no system calls.
// Every stop reaches what the child started as well, not only the child itself.
class Pty {
  public:
    virtual ~Pty() = default;

    // Reads at most `room` bytes of output into `into`, waiting until `deadline` for some.
    virtual Transfer read_some(char* into, size_t room, Clock::time_point deadline) = 0;
    // Writes a first part of `bytes` to the child's input, waiting until `deadline` for room.
    virtual Transfer write_some(std::string_view bytes, Clock::time_point deadline) = 0;

    // The child's exit status (128 + signal when a signal ended it, -1 when unknown) once it
    // has ended, else nothing. Does not wait. On Windows, its exit code, but 137 (as for
    // SIGKILL) when kill() or terminate() ended it and 130 (as for SIGINT) when the break key
    // did.
    virtual std::optional<int> try_reap() = 0;
    // Lets the system forget an ended child, whose id may then pass to another process;
    // nothing while it runs. The stops below do nothing afterwards.
    virtual void release() = 0;

    // The stops, politest first: a closed terminal, the interrupt key, a request to end, and
    // an end that cannot be refused. None fails; none waits.
    virtual void hang_up() = 0;
    virtual void interrupt() = 0;
    virtual void terminate() = 0;
    virtual void kill() = 0;

    // The system's id of the child process.
    virtual int process_id() const = 0;
};

// Starts argv[0] with argv as its argument list (no shell) in a fresh pseudo-terminal that is
// its controlling terminal, standard input, output and error: echo off, output bytes passed on
// unchanged, default signal handling, no other descriptors. With `env` the child gets exactly
// those variables and a name without a folder is searched along their PATH; otherwise it
// inherits this process's environment and PATH. Fails with an Error "Could not start
// <argv[0]>: <reason>" when the program cannot be started; nothing is left running then.
// On Windows the child's input, output and error are pipes instead, its output passed on as
// it writes it, line ends and all; a name without an extension is looked for with ".exe"
// first, and a batch file is refused, since it would run through cmd.exe.
std::unique_ptr<Pty> spawn_in_pty(const std::vector<std::string>& argv,
                                  const std::optional<std::map<std::string, std::string>>& env);

}  // namespace pelicote::dialogue
