// vesktest-demo-config: writes the configuration files of the full demo installation
// (full.yaml with the boards of full-boards.yaml on COM1..COM6) into ROOT/configs, and the
// IP cameras that the IP-camera set-up program would have left into ROOT/registry.
//
//   vesktest-demo-config ROOT
#include "testtool/core/ConfigFiles.h"
#include "testtool/shell/demo/DemoInstallation.h"

#include <iostream>

using namespace vesk::testtool;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vesktest-demo-config ROOT\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    ScriptedReporter reporter;
    vesk::platform::RegistryStore registry(root / "registry");
    ConfigFiles files(reporter, registry);
    if (files.DoTestConfig(root) == ConfigFiles::Outcome::Fatal) {
        std::cerr << "the configuration folder cannot be made in " << root << '\n';
        return 1;
    }
    if (!files.WriteRegistry(demo::fullDemoConfiguration())) {
        std::cerr << "the configuration files cannot be written\n";
        return 1;
    }
    if (!registry.setValue(vesk::platform::RegistryHive::LocalMachine, IpCamKey, "Count",
                           vesk::platform::RegistryValue::dword(demo::FullDemoIpCameras))) {
        std::cerr << "the IP cameras cannot be written to the registry\n";
        return 1;
    }
    std::cout << "configuration written to " << (root / "configs").string() << '\n';
    return 0;
}
