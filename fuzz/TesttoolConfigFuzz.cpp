// VeskTest's configuration: the file check on a damaged "CfgTest.bin", and every derivation
// step on images of any content.
#include "testing/TempDir.h"
#include "testtool/core/ConfigFiles.h"
#include "testtool/core/EquipDerivation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace vesk::testtool;
namespace fs = std::filesystem;

void derive(ConfigFiles& files) {
    TEquipConfig c;
    ScreenCopies screen;
    files.ReadRegistry(c);
    Init1part(c);
    Init2part(c);
    Def3part(c);
    ScreenValues v;
    v.cameras = c.Cameras;
    v.firstCamera = c.ChanBNC;
    v.lastCamera = c.LastCamera;
    Def1part(c, screen, v);
    Init2part(c);
    Def3part(c);
    files.WriteRegistry(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vesk::test::TempDir folder;
    static vesk::platform::RegistryStore registry(folder.path() / "registry");
    if (size == 0)
        return 0;
    ScriptedReporter reporter;
    ConfigFiles files(reporter, registry);
    const std::uint8_t* body = data + 1;
    const std::size_t length = size - 1;
    if ((data[0] & 1) != 0) {
        // The bytes as "CfgTest.bin" of an otherwise valid set.
        const fs::path configs = folder.path() / "program" / "configs";
        fs::create_directories(configs);
        std::ofstream(configs / "CfgTest.bin", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(body), static_cast<std::streamsize>(length));
        std::ofstream(configs / "CfgTest2.bin", std::ios::binary | std::ios::trunc)
            .write(std::string(2048, '\0').data(), 2048);
        std::ofstream(configs / "VeskBaseCam.cfg", std::ios::binary | std::ios::trunc)
            .write("\1\0\0\0", 4);
        if (files.DoTestConfig(folder.path() / "program") == ConfigFiles::Outcome::Ok)
            derive(files);
        return 0;
    }
    // The bytes as the three images, one after the other.
    std::size_t at = 0;
    for (auto image :
         {std::span<std::uint8_t>(files.Cfg1Image()), std::span<std::uint8_t>(files.Cfg2Image()),
          std::span<std::uint8_t>(files.Cfg3Image())}) {
        const std::size_t n = std::min(image.size(), length - std::min(length, at));
        std::memcpy(image.data(), body + at, n);
        at += n;
    }
    derive(files);  // saving fails without a folder; the images are what is tested
    return 0;
}
