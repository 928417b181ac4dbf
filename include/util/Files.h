#pragma once

#include <string>

#include "util/Fd.h"

// The file-system calls the program makes, on the platform's own terms: paths are UTF-8 text,
// descriptors are never inherited by child programs, and bytes are written as they are (no
// line-end translation). Each call reports failure as the system does (errno), so that the
// caller words the message.
namespace pelicote::files {

Fd open_for_reading(const std::string& path);
// Created with permissions 0644 where the platform has them, emptied if it exists. A symbolic
// link at `path` itself is not followed: the open fails (ELOOP) and nothing is changed.
Fd open_for_writing(const std::string& path);
// Created with permissions 0644 where the platform has them; every write lands at the end.
Fd open_for_appending(const std::string& path);
// Creates a new file whose name is `path` with its last six characters ("XXXXXX") replaced so
// that no file of that name existed; `path` gets that name.
Fd create_unique(std::string& path);

bool sync(int fd);
// Renames `from` to `to`, replacing a file that is there.
bool replace(const std::string& from, const std::string& to);
bool remove(const std::string& path);
// Creates one folder; its parent must exist and the folder must not.
bool make_directory(const std::string& path);
// Creates one folder that only the running user may enter (mode 0700; on Windows an access
// list of that user and the system alone). Fails (EEXIST) when anything stands at `path`, a
// symbolic link included, which is never followed.
bool make_private_directory(const std::string& path);

// Whether the process may create files in `folder` as far as its permissions tell (on Windows,
// which checks rights only when a file is opened, whether the folder is not read-only).
bool may_write_in(const std::string& folder);

}  // namespace pelicote::files
