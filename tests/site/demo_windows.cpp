// The demo of the Windows program: pelicote.exe under wine on the demo's simulated site, laid
// out for Windows (registry, folders, Windows fakes, the stand-in oci.dll), first in report
// mode, then in prune mode.
// Run as: pelicote_demo_windows <Windows build folder> <site folder>, with WINEPREFIX set.
#include <filesystem>
#include <iostream>
#include <string>

#include "Demo.h"
#include "DemoSite.h"
#include "WineSite.h"

namespace fs = std::filesystem;
using namespace pelicote::testing;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <Windows build folder> <site folder>\n";
        return 2;
    }
    // Caught here so that the site is taken down (its Nexhold stopped, its registry keys
    // deleted) even when the demo fails.
    try {
        const std::string root = fs::absolute(argv[2]).string();
        fs::remove_all(root);
        WineSite site(demo_site(), fs::absolute(argv[1]).string(), root);
        run_demo(site);
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "demo failed: " << failure.what() << "\n";
        return 1;
    }
}
