#include "Pelicote/Run.h"

#include <iostream>

#include "Pelicote/RunParameters.h"

namespace pelicote {

int run(const std::vector<std::string>& argv) {
    ParsedArguments parsed = parse_arguments(argv, std::cin, std::cout, std::cerr);
    (void)parsed;
    // RUN SEQUENCE ENDS HERE until installation discovery and the later stages are built.
    return 0;
}

}  // namespace pelicote
