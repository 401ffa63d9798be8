// vesktest-demo-config: writes the configuration files of the full demo installation
// (full.yaml with the boards of full-boards.yaml on COM1..COM6) into ROOT/configs, and the
// IP cameras that the IP-camera set-up program would have left into ROOT/registry.
//
//   vesktest-demo-config ROOT
#include "testtool/core/ConfigFiles.h"
#include "testtool/shell/demo/DemoInstallation.h"

#include <iostream>
#include <string_view>

using namespace vesk::testtool;

namespace {

constexpr const char* kUsage =
    "usage: vesktest-demo-config ROOT\n"
    "Writes the full demo installation's configuration into ROOT/configs and its IP cameras\n"
    "into ROOT/registry.\n";

}  // namespace

// Returns 0 on success or after the help text, 1 when something cannot be written and 2 for a
// wrong command line.
int main(int argc, char** argv) {
    // Arguments are judged from left to right and the first that is help or wrong decides: "ROOT
    // --help" prints the help, but "ROOT x --help" stops at x with 2.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // A folder whose name begins with a dash must be given as "./-name".
        if (arg.starts_with('-')) {
            std::cerr << "vesktest-demo-config: unknown option '" << arg << "'\n" << kUsage;
            return 2;
        }
        if (i > 1) {
            std::cerr << "vesktest-demo-config: unexpected argument '" << arg << "'\n" << kUsage;
            return 2;
        }
    }
    // Surplus arguments were refused above, so what ends here is a missing ROOT.
    if (argc != 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::filesystem::path root = argv[1];
    ScriptedReporter reporter;
    vesk::platform::RegistryStore registry(root / "registry");
    ConfigFiles files(reporter, registry);
    // Must come before the writing, as it prepares the folder; only a Fatal outcome stops the
    // program.
    if (files.DoTestConfig(root) == ConfigFiles::Outcome::Fatal) {
        std::cerr << "the configuration folder cannot be made in " << root << '\n';
        return 1;
    }
    if (!files.WriteRegistry(demo::fullDemoConfiguration())) {
        std::cerr << "the configuration files cannot be written\n";
        return 1;
    }
    // Goes into the same store that files works on. If it fails, the configuration files already
    // written stay.
    if (!registry.setValue(vesk::platform::RegistryHive::LocalMachine, IpCamKey, "Count",
                           vesk::platform::RegistryValue::dword(demo::FullDemoIpCameras))) {
        std::cerr << "the IP cameras cannot be written to the registry\n";
        return 1;
    }
    std::cout << "configuration written to " << (root / "configs").string() << '\n';
    return 0;
}
