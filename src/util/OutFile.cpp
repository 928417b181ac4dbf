#include "util/OutFile.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "util/Error.h"
#include "util/Files.h"
#include "util/Interrupt.h"
#include "util/Paths.h"

namespace pelicote {

OutFile OutFile::create(const std::string& path) {
    OutFile file;
    file.fd_ = files::open_for_writing(path);
    if (!file.fd_.is_open()) throw_system_error("Could not create", path);
    file.path_ = path;
    return file;
}

void OutFile::write(std::string_view bytes) {
    if (!fd_.is_open()) throw Error("Could not write to " + path_ + ": file is closed");
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_system_error("Could not write to", path_);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void OutFile::sync() {
    if (!fd_.is_open() || !files::sync(fd_.get())) throw_system_error("Could not sync", path_);
}

void OutFile::close() {
    fd_.reset();
}

WholeFile WholeFile::create(const std::string& path) {
    const std::filesystem::path target = paths::native(path);
    std::filesystem::path hidden = target.filename();
    hidden.replace_filename(paths::native(".") += hidden.filename());
    hidden += paths::native(".XXXXXX");
    std::string temporary = paths::utf8(target.parent_path() / hidden);
    OutFile file;
    file.fd_ = files::create_unique(temporary);
    if (!file.fd_.is_open())
        throw_system_error("Could not create a file in", paths::utf8(target.parent_path()));
    file.path_ = std::move(temporary);
    return WholeFile(std::move(file), path);
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      committed_(std::exchange(other.committed_, true)) {}

WholeFile::~WholeFile() {
    if (committed_) return;
    file_.close();
    files::remove(file_.path());
}

void WholeFile::commit() {
    file_.sync();
    file_.close();
    interrupt::check();
    rename_into_place();
}

void WholeFile::commit_even_if_interrupted() {
    file_.sync();
    file_.close();
    rename_into_place();
}

void WholeFile::rename_into_place() {
    if (!files::replace(file_.path(), path_))
        throw_system_error("Could not rename", file_.path() + " to " + path_);
    committed_ = true;
}

std::string read_file(const std::string& path, size_t max_size) {
    Fd fd = files::open_for_reading(path);
    if (!fd.is_open()) throw_system_error("Could not open", path);
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_system_error("Could not read", path);
        if (n == 0) return content;
        if (static_cast<size_t>(n) > max_size - content.size())
            throw Error("Could not read " + path + ": larger than " + std::to_string(max_size) +
                        " bytes");
        content.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace pelicote
