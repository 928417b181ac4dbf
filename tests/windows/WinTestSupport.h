#pragma once

#include <string>
#include <vector>

namespace pelicote::testing {

// Runs `program` with `arguments` (each quoted for the command line, so keep them free of
// double quotes) and returns its exit code; fails the test when it cannot start or takes over 60 s.
int run_program(const std::wstring& program, const std::vector<std::wstring>& arguments);

// A fresh, empty folder under the system's temporary folder, removed with its content when
// the object goes. UTF-8 path.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace pelicote::testing
