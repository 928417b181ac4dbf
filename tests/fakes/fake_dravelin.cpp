// Stands in for the installation's status command, "dravelin status -instance <name>".
// Run as: fake_dravelin <config.json> <the real program's arguments...>
//
// Config (a JSON object):
//   "record": optional file; each run appends {"args": [...], "env": {...}, "cwd": "..."}.
//   "output": text printed to standard output as it is (default: nothing).
//   "output_file": optional file whose bytes are printed instead of "output" (for output
//                  that is not valid UTF-8, which a JSON text cannot hold).
//   "exit":   exit status (default 0).
#include <cstdlib>

#include "FakeIo.h"
#include "FakeRecord.h"

int main(int argc, char** argv) {
    const fake::Invocation invocation = fake::read_invocation(argc, argv);
    fake::record_run(invocation);
    const std::string output_file = fake::text_or(invocation.config, "output_file", "");
    fake::print(output_file.empty() ? fake::text_or(invocation.config, "output", "")
                                    : fake::read_file(output_file));
    return invocation.config.value("exit", 0);
}
