// The demo: Pelicote on a generated simulated site with three sources (one with thousands of
// aged pieces, one with none, one that fails), first in report mode, then in prune mode.
#include "Demo.h"

#include <filesystem>
#include <iostream>
#include <string>

#include "DemoSite.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

int main(int argc, char** argv) {
    // Caught here so that the site is taken down (its Nexhold stopped, its /etc entry removed)
    // even when the demo fails.
    try {
        const std::string root = fs::absolute(argc > 1 ? argv[1] : "demo-site").string();
        fs::remove_all(root);
        fs::remove_all(root + "-sim");
        SimSite site(demo_site(), root);
        run_demo(site);
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "demo failed: " << failure.what() << "\n";
        return 1;
    }
}
