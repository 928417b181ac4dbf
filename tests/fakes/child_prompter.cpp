// Asks for a password, reports only its length, then answers each line at a "SQL> " prompt
// with "you said [<line>]" until "exit" (prints "Bye", status 0) or the end of input (status 3).
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool read_line(std::string& line) {
    char buffer[8192];
    if (!std::fgets(buffer, sizeof buffer, stdin)) return false;
    line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
}

void prompt(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::string line;
    prompt("Password: ");
    if (!read_line(line)) return 2;
    std::printf("accepted %zu\n", line.size());
    for (;;) {
        prompt("SQL> ");
        if (!read_line(line)) return 3;
        if (line == "exit") break;
        std::printf("you said [%s]\n", line.c_str());
    }
    std::puts("Bye");
    return 0;
}
