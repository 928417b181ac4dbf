#pragma once

#include <optional>
#include <string>

namespace pelicote {

// Takes an exclusive lock on the file `path` (creating it) for the rest of the process, without
// waiting, and writes this process's id into it. The system drops the lock when the process
// ends, however it ends. Returns nothing when the lock is ours; when another process holds it,
// the id written there (0 if it cannot be read). Fails with an Error naming the path, also
// when what stands at the path is not a regular file of the running user with no other name
// (on Unix: a symbolic link, a folder or device, another user's file, a hard link); such a file
// is neither followed nor changed. Created with permissions 0600 where the platform has them.
std::optional<long> lock_for_process(const std::string& path);

}  // namespace pelicote
