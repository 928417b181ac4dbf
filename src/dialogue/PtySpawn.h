#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dialogue/Fd.h"

namespace pelicote::dialogue {

struct PtyChild {
    pid_t pid;
    Fd master;  // non-blocking, close-on-exec; reads give the child's output
};

// Starts argv[0] with argv as its argument list (no shell) as the leader of a new session
// whose controlling terminal, standard input, output and error are a fresh pseudo-terminal:
// echo off, output bytes passed on unchanged, default signal handling, no other descriptors.
// With `env` the child gets exactly those variables and a name without "/" is searched along
// their PATH; otherwise it inherits this process's environment and PATH. Fails with an Error
// "Could not start <argv[0]>: <reason>" when the program cannot be started; nothing is left
// running then.
PtyChild spawn_in_pty(const std::vector<std::string>& argv,
                      const std::optional<std::map<std::string, std::string>>& env);

}  // namespace pelicote::dialogue
