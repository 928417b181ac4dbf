// Stands in for Oracle's tnsping, run as "tnsping <alias>".
// Run as: fake_tnsping <config.json> <alias>
//
// Config (a JSON object):
//   "record":  optional file; each run appends {"args": [...], "env": {...}, "cwd": "..."}.
//   "aliases": {"ALIAS": "connect descriptor text"}; the alias is matched exactly.
// Prints a banner, "Used parameter files:" and a blank line, then for a known alias
// "Used TNSNAMES adapter to resolve the alias", "Attempting to contact <descriptor>" and
// "OK (0 msec)" with status 0; for an unknown alias "TNS-03505: Failed to resolve name" with
// status 1. It exits by itself either way.
#include <string>

#include "FakeRecord.h"

int main(int argc, char** argv) {
    const fake::Invocation invocation = fake::read_invocation(argc, argv);
    fake::record_run(invocation);
    const std::string alias = invocation.args.empty() ? "" : invocation.args[0];
    fake::print(
        "\nTNS Ping Utility for Linux: Version 19.0.0.0.0 - Production (fake)\n\n"
        "Used parameter files:\n\n");
    const auto aliases = invocation.config.value("aliases", nlohmann::json::object());
    auto found = aliases.find(alias);
    if (found == aliases.end() || !found->is_string()) {
        fake::print("TNS-03505: Failed to resolve name\n");
        return 1;
    }
    fake::print("Used TNSNAMES adapter to resolve the alias\nAttempting to contact " +
                found->get<std::string>() + "\nOK (0 msec)\n");
    return 0;
}
