#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pty.h"

// Starting a child on a POSIX system (every platform but Windows).
namespace pelicote::dialogue {

// What to run, laid out before the start so that a forked child needs no memory of its own.
struct ExecPlan {
    std::vector<std::string> paths;  // tried in order
    std::vector<std::string> argv_storage;
    std::vector<std::string> env_storage;
    std::vector<char*> argv;
    std::vector<char*> envp;  // empty: inherit
};

// The plan for argv[0] with `env` (see spawn_in_pty): a name without a folder is looked for
// along the PATH of `env` when given, else along this process's.
ExecPlan make_plan(const std::vector<std::string>& argv,
                   const std::optional<std::map<std::string, std::string>>& env);

// The two ways of starting a child. posix_spawn shares this process's memory until exec, so
// that nothing of its heap is copied, but the C library must do all that the child needs:
// glibc's starts a new session only from 2.26, reports a failed exec only from 2.24 (before, the
// child exits 127) and closes descriptors from a number on only from 2.34. fork_and_exec does
// it all in a copy of this process, and a close-on-exec pipe carries a failed exec's errno.
enum class SpawnRoute { posix_spawn, fork_and_exec };

// The route that the C library this process runs with allows: posix_spawn where it can do
// all three, else fork_and_exec. Decided at the first call.
SpawnRoute supported_spawn_route();

// Starts the plan's program in a new session whose controlling terminal, standard input,
// output and error is the terminal `slave` (its path), with every signal at its default
// action, none blocked and no other descriptor open. Returns the child's id. Fails with an
// Error "Could not start <argv[0]>: <reason>" and leaves no child behind: the reason is
// permission denied if a candidate was found but not runnable, else the last candidate's.
pid_t spawn_on_terminal(const ExecPlan& plan, const std::string& slave, SpawnRoute route);

// spawn_in_pty (Pty.h) by the given route.
std::unique_ptr<Pty> spawn_in_pty(const std::vector<std::string>& argv,
                                  const std::optional<std::map<std::string, std::string>>& env,
                                  SpawnRoute route);

}  // namespace pelicote::dialogue
