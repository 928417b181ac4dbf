// Prints two lines (the second empty) and a last one without line end, then ends with status 3.
#include <cstdio>

int main() {
    std::fputs("first line\n\nlast without end", stdout);
    return 3;
}
