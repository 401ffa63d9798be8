/*
 * Keeps the three configuration files as byte images in memory and moves settings between disk,
 * images and TEquipConfig. DoTestConfig must come first, since it sets the paths; it migrates,
 * rebuilds or loads the files, after which ReadRegistry decodes the images into a config. On the
 * way back recordToImages encodes the config and save adds the checksum and writes the image. Two
 * sets of flags link these steps: m_reset tells ReadRegistry which files were empty, and m_rebuilt
 * tells SaveRebuilt which damaged files still have to be written. The last methods work on the
 * registry keys of the IP cameras and use none of the images.
 */
#include "testtool/core/ConfigFiles.h"

#include "platform/AtomicFile.h"
#include "testtool/core/EquipDerivation.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vesk::testtool {

namespace {

using platform::RegistryHive;
using platform::RegistryStore;
using platform::RegistryType;

constexpr std::int32_t FirstCameraMax = 1024;

const std::string Closing = "\n            Программа будет закрыта";

}  // namespace

// What sets one file apart from the others, so that load and save can serve all three. Without a
// checksumAt the content is accepted on its size alone.
struct ConfigFiles::FileSpec {
    const char* name;
    std::size_t size;
    std::optional<std::size_t> checksumAt;
    std::string createFailed;  // by LoadFileCfg*
    std::string openFailed;
    std::string damaged;
    std::string createFailedAtStart;  // by CreateF1F2F3
};

// Files are numbered from 1 here and in load, save and image, while m_paths, m_reset and m_rebuilt
// are indexed from 0. A number outside 1..3 makes at() throw.
const ConfigFiles::FileSpec& ConfigFiles::spec(int file) const {
    static const std::array<FileSpec, 3> specs = {{
        {"CfgTest.bin", cfg::Cfg1Size, cfg::Checksum1At,
         "Файл конфигурации не может быть создан" + Closing,
         "Файл конфигурации не может быть открыт" + Closing,
         "Файл конфигурации поврежден\n все настройки будут обнулены",
         "Файл конфигурации не может быть создан" + Closing},
        {"CfgTest2.bin", cfg::Cfg2Size, cfg::Checksum2At,
         "Файл конфигурации2 не может быть создан" + Closing,
         "Файл конфигурации2 не может быть открыт" + Closing,
         "Файл конфигурации2 поврежден\n все настройки будут обнулены",
         "Файл конфигурации2 не может быть создан" + Closing},
        {"VeskBaseCam.cfg", cfg::Cfg3Size, std::nullopt,
         "Файл конфигурации не может быть создан" + Closing,
         "Файл конфигурации не может быть открыт" + Closing,
         "Файл конфигурации поврежден\n все настройки будут обнулены",
         "Файл конфигурации VeskBaseCam не может быть создан" + Closing},
    }};
    return specs.at(static_cast<std::size_t>(file - 1));
}

ConfigFiles::ConfigFiles(Reporter& reporter, platform::RegistryStore& registry)
    : m_reporter(reporter), m_registry(registry) {}

// The span is a writable view of the member array, so whatever is written through it goes out with
// the next save of that file.
std::span<std::uint8_t> ConfigFiles::image(int file) {
    switch (file) {
        case 1:
            return m_cfg1;
        case 2:
            return m_cfg2;
        default:
            return m_cfg3;
    }
}

// A table number past the end is held to the last table: n = 9 gives table 5, at 2048 + 5 * 128 =
// 2688. The caller edits m_cfg1 directly, and the change reaches the disk when file 1 is next
// saved.
std::span<std::uint8_t, cfg::CoeffTableSize> ConfigFiles::coeffTable(std::size_t n) {
    return std::span<std::uint8_t, cfg::CoeffTableSize>(
        m_cfg1.data() + cfg::CoeffsAt + std::min(n, cfg::CoeffTableCount - 1) * cfg::CoeffTableSize,
        cfg::CoeffTableSize);
}

// Returns the outcome along with showing the message, so that a caller can report and leave in one
// statement.
ConfigFiles::Outcome ConfigFiles::fatal(const std::string& text) {
    m_reporter.show({"Предупреждение", text, MessageIcon::Critical, MessageButtons::Ok, true});
    return Outcome::Fatal;
}

namespace {

// The number n of a copy "<name>.<n>.bak" of `name`, 0 for any other file.
std::uint32_t copyNumber(const std::string& name, const std::string& candidate) {
    const std::string prefix = name + ".";
    const std::string suffix = ".bak";
    // The length test demands at least one character between prefix and suffix, so
    // "CfgTest.bin.bak" gives 0 and the substr length below cannot wrap.
    if (candidate.size() <= prefix.size() + suffix.size() || !candidate.starts_with(prefix) ||
        !candidate.ends_with(suffix))
        return 0;
    const std::string digits =
        candidate.substr(prefix.size(), candidate.size() - prefix.size() - suffix.size());
    // Nine digits make at most 999999999, which fits 32 bits, so stoul cannot throw and the cast
    // loses nothing.
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return static_cast<std::uint32_t>(std::stoul(digits));
}

}  // namespace

// Moves a damaged file aside under the next free copy number and then prunes old copies. Returns
// the path of the copy; an empty path means failure, with the reason in *error. The caller must
// have closed the file.
std::filesystem::path ConfigFiles::keepDamaged(const std::filesystem::path& file,
                                               std::string* error) {
    namespace fs = std::filesystem;
    const std::string name = file.filename().string();
    std::vector<std::uint32_t> numbers;
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (const std::uint32_t n = copyNumber(name, it->path().filename().string()))
            numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    // One above the highest number, not the first gap: copies 1, 2 and 5 lead to 6, so a higher
    // number means a newer copy. If the folder could not be listed, counting starts at 1 and the
    // loop below steps past names already taken.
    std::uint32_t next = numbers.empty() ? 1 : numbers.back() + 1;
    fs::path backup;
    // A hard link is never made over an existing name, so no copy can replace another, even
    // one that appeared since the folder was listed.
    for (int attempt = 0; attempt < 100; ++attempt, ++next) {
        backup = file.parent_path() / (name + "." + std::to_string(next) + ".bak");
        fs::create_hard_link(file, backup, ec);
        // Success and every error other than a taken name end the loop here, before next is
        // advanced, so next still is the number in backup.
        if (ec != std::errc::file_exists)
            break;
    }
    if (ec) {
        // A folder without hard links: a rename, where nothing has that name.
        if (!fs::exists(backup, ec))
            fs::rename(file, backup, ec);
        else
            ec = std::make_error_code(std::errc::file_exists);
    } else {
        // The link already holds the content under the new name, so at no moment is the file
        // without a name.
        fs::remove(file, ec);
    }
    if (ec) {
        *error = ec.message();
        return {};
    }
    // The new number is the highest, so the list stays sorted and the pruning below takes the
    // oldest copies from the front. With seven copies, indexes 0 to 6 - KeptCopies go. A copy that
    // cannot be removed does not make the call fail.
    numbers.push_back(next);
    // The newest copies stay; a copy in another form ("<name>.bak") is never touched.
    for (std::size_t i = 0; i + KeptCopies < numbers.size(); ++i)
        fs::remove(file.parent_path() / (name + "." + std::to_string(numbers[i]) + ".bak"), ec);
    return backup;
}

// Brings the files into being where needed and loads all three. With no file present the registry
// is migrated, with one or two present the defaults are used, and with three present nothing is
// written before loading. Only a fatal outcome stops it: a damaged file is reported by load and
// the result is still Ok.
ConfigFiles::Outcome ConfigFiles::DoTestConfig(const std::filesystem::path& programFolder) {
    m_folder = programFolder / "configs";
    for (int file = 1; file <= 3; ++file)
        m_paths[file - 1] = m_folder / spec(file).name;

    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    // The folder itself is tested rather than the result of create_directories, which is false as
    // well when the folder was already there.
    if (!std::filesystem::is_directory(m_folder, ec))
        return fatal("Конфигурация не может быть создана" + Closing);

    int existing = 0;
    for (const auto& path : m_paths)
        existing += std::filesystem::exists(path, ec) ? 1 : 0;
    if (existing == 0) {
        ConvertRegFiles();
    } else if (existing < 3) {
        // A partial set cannot be trusted; what there is stays beside as ".bak".
        for (const auto& path : m_paths) {
            std::string error;
            if (std::filesystem::exists(path, ec))
                keepDamaged(path, &error);
        }
        DoEmpty();
    }
    if (existing < 3) {
        if (CreateF1F2F3() == Outcome::Fatal)
            return Outcome::Fatal;
        // The result is not used, since save reports its own failures and the loads below examine
        // what is on the disk.
        WriteF1F2F3();
    }
    for (int file = 1; file <= 3; ++file) {
        if (load(file) == Outcome::Fatal)
            return Outcome::Fatal;
    }
    return Outcome::Ok;
}

// Makes the missing files as empty ones, so that a folder that cannot be written to is found
// before any image is saved. Existing files are left as they are.
ConfigFiles::Outcome ConfigFiles::CreateF1F2F3() {
    for (int file = 1; file <= 3; ++file) {
        std::error_code ec;
        if (std::filesystem::exists(m_paths[file - 1], ec))
            continue;
        std::ofstream create(m_paths[file - 1], std::ios::binary | std::ios::app);
        if (!create)
            return fatal(spec(file).createFailedAtStart);
    }
    return Outcome::Ok;
}

// Each save runs before the results are combined; joined directly with &&, a failure of the first
// would skip the other two.
bool ConfigFiles::WriteF1F2F3() {
    const bool first = SaveFileCfg1();
    const bool second = SaveFileCfg2();
    const bool third = SaveFileCfg3();
    return first && second && third;
}

ConfigFiles::Outcome ConfigFiles::LoadFileCfg1() {
    return load(1);
}
ConfigFiles::Outcome ConfigFiles::LoadFileCfg2() {
    return load(2);
}
ConfigFiles::Outcome ConfigFiles::LoadFileCfg3() {
    return load(3);
}

// Reads one file into its image and sorts out four cases: it cannot be opened or read (Fatal), it
// is empty (reset and saved, Ok), its size or checksum is wrong (moved aside, Damaged), or it is
// good (copied into the image, Ok). An empty path means DoTestConfig has not set the paths yet.
ConfigFiles::Outcome ConfigFiles::load(int file) {
    const FileSpec& s = spec(file);
    const std::filesystem::path& path = m_paths[file - 1];
    const std::span<std::uint8_t> img = image(file);
    std::error_code ec;
    if (path.empty())
        return fatal(s.openFailed);

    // A file created here has size 0 and so takes the reset branch below.
    if (!std::filesystem::exists(path, ec)) {
        std::ofstream create(path, std::ios::binary | std::ios::app);
        if (!create)
            return fatal(s.createFailed);
    }
    // Opening for writing too makes a file that cannot be written fail now, not at the first save.
    std::fstream in(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!in || ec)
        return fatal(s.openFailed);

    if (size == 0) {
        // ReadRegistry sees this flag and puts defaults into the config in place of the image
        // bytes.
        m_reset[file - 1] = true;
        std::fill(img.begin(), img.end(), 0);
        if (file == 3)
            cfg::writeInt32(img, 0, 1);
        // Closed before save replaces the file, so that this stream does not hold it open.
        in.close();
        save(file);
        return Outcome::Ok;
    }

    // Only a file of the right size is read; a larger one is not read at all.
    std::vector<std::uint8_t> bytes;
    bool damaged = size != s.size;
    if (!damaged) {
        bytes.resize(s.size);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(s.size));
        // The size was right a moment ago, so a short read is treated as a failure to read, not as
        // damage, and the file is left in place.
        if (in.gcount() != static_cast<std::streamsize>(s.size))
            return fatal(s.openFailed);
        if (s.checksumAt) {
            const std::span<const std::uint8_t> all(bytes);
            // For "CfgTest.bin" bytes 0..3067 are summed and compared with the integer at 3068.
            damaged = cfg::byteSum(all.first(*s.checksumAt)) !=
                      static_cast<std::uint32_t>(cfg::readInt32(all, *s.checksumAt));
        }
    }
    in.close();
    if (damaged) {
        std::string error;
        const std::filesystem::path kept = keepDamaged(path, &error);
        std::fill(img.begin(), img.end(), 0);
        // Nothing is written yet: the flag stays until a save of this file succeeds, whether from
        // SaveRebuilt or another caller.
        m_rebuilt[file - 1] = true;
        const std::string where = kept.empty()
                                      ? "\n Копия поврежденного файла не сохранена: " + error
                                      : "\n Поврежденный файл сохранен как " + kept.string();
        m_reporter.show(
            {"Предупреждение", s.damaged + where, MessageIcon::Warning, MessageButtons::Ok, true});
        return Outcome::Damaged;
    }
    // The image is replaced only after all checks have passed.
    std::copy(bytes.begin(), bytes.end(), img.begin());
    return Outcome::Ok;
}

bool ConfigFiles::SaveFileCfg1() {
    return save(1);
}
bool ConfigFiles::SaveFileCfg2() {
    return save(2);
}
bool ConfigFiles::SaveFileCfg3() {
    return save(3);
}

// Writes one image to its file, reporting a failure to the user and returning false. The checksum
// goes into the image first, so it covers every change made up to this call.
bool ConfigFiles::save(int file) {
    const FileSpec& s = spec(file);
    const std::span<std::uint8_t> img = image(file);
    if (s.checksumAt) {
        // The sum stays small: 3068 bytes of 255 give 782340, so the cast to a signed integer
        // changes nothing.
        const std::uint32_t sum = cfg::byteSum(img.first(*s.checksumAt));
        cfg::writeInt32(img, *s.checksumAt, static_cast<std::int32_t>(sum));
    }
    const std::filesystem::path& path = m_paths[file - 1];
    std::string error = "папка конфигурации не задана";
    if (!path.empty()) {
        const platform::Result<> written = platform::writeFileAtomically(
            path, std::string_view(reinterpret_cast<const char*>(img.data()), img.size()));
        if (written) {
            // Cleared only after a successful write, so a failed one can be tried again through
            // SaveRebuilt.
            m_rebuilt[file - 1] = false;
            return true;
        }
        error = written.text();
    }
    m_reporter.show({"Ошибка",
                     "Файл конфигурации не может быть записан\n" + path.string() + "\n" + error,
                     MessageIcon::Critical, MessageButtons::Ok, true});
    return false;
}

// Sets the images to the defaults in memory only. All 6 * 128 = 768 coefficient bytes become 0x80
// and the first camera becomes 1 in both files that hold it. The checksums stay 0 until save fills
// them in.
void ConfigFiles::DoEmpty() {
    m_cfg1 = {};
    m_cfg2 = {};
    m_cfg3 = {};
    std::fill_n(m_cfg1.begin() + cfg::CoeffsAt, cfg::CoeffTableCount * cfg::CoeffTableSize, 0x80);
    cfg::writeInt32(m_cfg1, cfg::ChanBNCAt, 1);
    cfg::writeInt32(m_cfg3, 0, 1);
}

// Builds the images from the registry values of the old layout, on top of the defaults. Nothing
// reaches the disk here; DoTestConfig writes the images afterwards.
void ConfigFiles::ConvertRegFiles() {
    // Without the key (or with a registry that cannot be read) the defaults stand.
    DoEmpty();
    if (!m_registry.createKey(RegistryHive::LocalMachine, VeskRegistryKey))
        return;
    auto readPart = [&](std::span<std::uint8_t> img, std::string_view name, std::size_t at,
                        std::size_t size) {
        const auto value = m_registry.value(RegistryHive::LocalMachine, VeskRegistryKey, name);
        // A missing value or one of another type leaves the default in place.
        if (!value || value->type != RegistryType::Binary)
            return;
        // Clearing first keeps a short value from being mixed with defaults: a Coeffs value of 100
        // bytes ends in 28 zeros, not in 0x80. A longer value is cut to the size of the part.
        std::fill_n(img.begin() + at, size, 0);
        std::copy_n(reinterpret_cast<const std::uint8_t*>(value->data.data()),
                    std::min(size, value->data.size()), img.begin() + at);
    };
    for (const cfg::RegistryPart& part : cfg::Cfg1RegistryParts)
        readPart(m_cfg1, part.valueName, part.at, part.size);
    // The registry may hold anything here, so 0 becomes 1 and 5000 becomes 1024 before the number
    // goes into both files.
    const std::int32_t first =
        std::clamp(cfg::readInt32(m_cfg1, cfg::ChanBNCAt), 1, FirstCameraMax);
    cfg::writeInt32(m_cfg1, cfg::ChanBNCAt, first);
    cfg::writeInt32(m_cfg3, 0, first);

    // Value names count from 1 and slots from 0: "_Bls3" goes to offset 64 and fills 20 of the 32
    // bytes, leaving the reserved rest at 0.
    for (int i = 0; i < InputCountMax; ++i)
        readPart(m_cfg2, "_Bls" + std::to_string(i + 1), cfg::InputSlot * i, cfg::InputBytes);
    for (int s = 0; s < SwitcherCount; ++s) {
        readPart(m_cfg2, "_Kms" + std::to_string(s + 1), cfg::SwitchersAt + cfg::SwitcherSlot * s,
                 cfg::SwitcherBytes);
        readPart(m_cfg2, "KommTable" + std::to_string(s + 1),
                 cfg::KommTableAt + cfg::KommTableSize * s, cfg::KommTableSize);
    }
}

// Decodes the images into config, with defaults for a file that load found empty, and returns the
// number of inputs in use. It reads memory only, so the files must have been loaded before. The
// first camera comes from file 3, not from the copy in file 1.
std::int32_t ConfigFiles::ReadRegistry(TEquipConfig& config) {
    // These are copies, so clearing m_reset further down does not affect them.
    const auto [reset1, reset2, reset3] = m_reset;

    for (int n = 0; n < ChannelCount; ++n) {
        ChannelEntry& e = config.Channels[n];
        if (reset1)
            e = {};
        else
            std::copy_n(m_cfg1.begin() + cfg::ChannelsAt + 8 * n, 8, e.begin());
    }
    m_channelsCopy = config.Channels;

    for (int n = 0; n < ChannelCount; ++n) {
        TeleEntry& e = config.TeleData[n];
        if (reset1) {
            e = {};
            continue;
        }
        std::copy_n(m_cfg1.begin() + cfg::TeleDataAt + 8 * n, 8, e.begin());
        // The file holds the address one lower than the installer sees it.
        if (e[0] != 0 && e[0] != 12)
            ++e[1];
    }

    if (reset1) {
        // The coefficients live in the image and not in config, so their default is written there.
        std::fill_n(coeffTable(0).begin(), cfg::CoeffTableSize, 0x80);
        for (DIBoardEntry& board : config.DIBs)
            clearDIBoard(board);
        config.DIBWD = {};
        config.WDINT = {};
        config.Rele2e = {};
    } else {
        for (int k = 0; k < DIBoardCount; ++k)
            std::copy_n(m_cfg1.begin() + cfg::DIBsAt + 32 * k, 32, config.DIBs[k].begin());
        std::copy_n(m_cfg1.begin() + cfg::DIBWDAt, 32, config.DIBWD.begin());
        std::copy_n(m_cfg1.begin() + cfg::WDINTAt, cfg::WDINTFirstCount, config.WDINT.begin());
        // The 28 inputs are split over two neighbouring ranges, 16 bytes and then 12.
        std::copy_n(m_cfg1.begin() + cfg::WDINT2At, cfg::WDINT2Count,
                    config.WDINT.begin() + cfg::WDINTFirstCount);
        for (int s = 0; s < SwitcherCount; ++s)
            std::copy_n(m_cfg1.begin() + cfg::Rele2eAt + 4 * s, 4, config.Rele2e[s].begin());
    }

    // A first camera outside what the editor can set is brought into range (0 with no
    // cameras, else 1..1024), so that the camera arithmetic cannot overflow.
    config.ChanBNC = reset3 ? 1 : std::clamp(cfg::readInt32(m_cfg3, 0), 0, FirstCameraMax);

    for (int i = 0; i < InputCountMax; ++i) {
        InputEntry& input = config.Bls[i];
        const std::size_t at = cfg::InputSlot * i;
        input.type = reset2 ? 0 : cfg::readInt32(m_cfg2, at);
        input.link = reset2 ? 0 : cfg::readInt32(m_cfg2, at + 4);
        for (int w = 0; w < 3; ++w)
            input.spare[w] = reset2 ? 0 : cfg::readInt32(m_cfg2, at + 8 + 4 * w);
    }
    for (int s = 0; s < SwitcherCount; ++s) {
        SwitcherEntry& sw = config.Kms[s];
        const std::size_t at = cfg::SwitchersAt + cfg::SwitcherSlot * s;
        // This list fixes the order in the file, whatever the order of the struct members: for s =
        // 2 the type is at 896 + 64 = 960 and the port at 980. recordToImages must list them in
        // the same order.
        std::int32_t* words[] = {&sw.type, &sw.out1, &sw.out2, &sw.out3, &sw.out4, &sw.port};
        for (int w = 0; w < 6; ++w)
            *words[w] = reset2 ? 0 : cfg::readInt32(m_cfg2, at + 4 * w);
        for (std::size_t b = 0; b < cfg::KommTableSize; ++b)
            config.KommTable[s][b] =
                reset2 ? 0 : m_cfg2[cfg::KommTableAt + cfg::KommTableSize * s + b];
    }

    // An input counts as used when its type is not 0, so gaps between used inputs are not counted.
    m_inputCount = static_cast<std::int32_t>(std::count_if(
        config.Bls.begin(), config.Bls.end(), [](const InputEntry& e) { return e.type != 0; }));
    // Every reset flag has done its work once; keeping the third one set would put the first
    // camera back to 1 at every later load.
    m_reset = {};
    config.KbdWD = 0;
    return m_inputCount;
}

// The reverse of ReadRegistry for the parts it copies; the offsets in both must agree. Parts not
// copied, such as the coefficient tables, the driver version and the reserved ranges, keep the
// bytes the image already holds. Nothing is written to disk here.
void ConfigFiles::recordToImages(const TEquipConfig& config) {
    for (int n = 0; n < ChannelCount; ++n)
        std::copy(config.Channels[n].begin(), config.Channels[n].end(),
                  m_cfg1.begin() + cfg::ChannelsAt + 8 * n);
    for (int k = 0; k < DIBoardCount; ++k)
        std::copy(config.DIBs[k].begin(), config.DIBs[k].end(),
                  m_cfg1.begin() + cfg::DIBsAt + 32 * k);
    std::copy(config.DIBWD.begin(), config.DIBWD.end(), m_cfg1.begin() + cfg::DIBWDAt);
    std::copy_n(config.WDINT.begin(), cfg::WDINTFirstCount, m_cfg1.begin() + cfg::WDINTAt);
    std::copy_n(config.WDINT.begin() + cfg::WDINTFirstCount, cfg::WDINT2Count,
                m_cfg1.begin() + cfg::WDINT2At);
    for (int s = 0; s < SwitcherCount; ++s)
        std::copy(config.Rele2e[s].begin(), config.Rele2e[s].end(),
                  m_cfg1.begin() + cfg::Rele2eAt + 4 * s);
    // The first camera is held in two files, and both images are set together so that they agree.
    cfg::writeInt32(m_cfg1, cfg::ChanBNCAt, config.ChanBNC);
    cfg::writeInt32(m_cfg3, 0, config.ChanBNC);

    for (int i = 0; i < InputCountMax; ++i) {
        const InputEntry& input = config.Bls[i];
        const std::size_t at = cfg::InputSlot * i;
        cfg::writeInt32(m_cfg2, at, input.type);
        cfg::writeInt32(m_cfg2, at + 4, input.link);
        for (int w = 0; w < 3; ++w)
            cfg::writeInt32(m_cfg2, at + 8 + 4 * w, input.spare[w]);
    }
    for (int s = 0; s < SwitcherCount; ++s) {
        const SwitcherEntry& sw = config.Kms[s];
        const std::size_t at = cfg::SwitchersAt + cfg::SwitcherSlot * s;
        const std::int32_t words[] = {sw.type, sw.out1, sw.out2, sw.out3, sw.out4, sw.port};
        for (int w = 0; w < 6; ++w)
            cfg::writeInt32(m_cfg2, at + 4 * w, words[w]);
        std::copy(config.KommTable[s].begin(), config.KommTable[s].end(),
                  m_cfg2.begin() + cfg::KommTableAt + cfg::KommTableSize * s);
    }
}

// Encodes the config and saves all three files. Every save is attempted even after a failure, and
// the result is true only if all succeeded.
bool ConfigFiles::WriteRegistry(const TEquipConfig& config) {
    recordToImages(config);
    const bool first = SaveFileCfg1();
    const bool third = SaveFileCfg3();
    const bool second = SaveFileCfg2();
    return first && second && third;
}

// Writes the files that load found damaged, now with the settings in config. Call it after
// ReadRegistry, because recordToImages overwrites the images with whatever config holds. With no
// flag set it returns true and leaves the images alone.
bool ConfigFiles::SaveRebuilt(const TEquipConfig& config) {
    if (std::none_of(m_rebuilt.begin(), m_rebuilt.end(), [](bool b) { return b; }))
        return true;
    recordToImages(config);
    bool ok = true;
    for (int file = 1; file <= 3; ++file) {
        if (m_rebuilt[file - 1])
            ok = save(file) && ok;
    }
    return ok;
}

// Saves the whole of file 1, so coefficient edits made through coeffTable go out too, while
// changes in a TEquipConfig wait for WriteRegistry.
bool ConfigFiles::WriteDrvVers(std::int32_t version) {
    cfg::writeInt32(m_cfg1, cfg::DrvVersionAt, version);
    return SaveFileCfg1();
}

namespace {

// Removing a key that is not there is no failure.
bool dropKey(RegistryStore& registry, std::string_view key) {
    const platform::Result<> dropped = registry.deleteKey(RegistryHive::LocalMachine, key);
    return dropped || dropped.kind() == platform::FailureKind::NotFound;
}

}  // namespace

// Takes a copy of the IP camera key so that DoOldMainFolder can bring it back or DoNewMainFolder
// can drop it. An earlier copy is removed first, so that none of its values remain in the new one.
bool ConfigFiles::DoCopyFolder() {
    if (!m_registry.createKey(RegistryHive::LocalMachine, VeskRegistryKey) ||
        !dropKey(m_registry, IpCamCopyKey))
        return false;
    // Without the key there is nothing to copy, which is no refusal.
    if (const platform::Result<> found = m_registry.keyExists(RegistryHive::LocalMachine, IpCamKey);
        !found)
        return found.kind() == platform::FailureKind::NotFound;
    return m_registry.copyKey(RegistryHive::LocalMachine, IpCamKey, IpCamCopyKey).ok();
}

// Puts the IP camera key back as DoCopyFolder found it. If there was no key then, there is no copy
// now, and removing the current key is the whole restore. It relies on DoCopyFolder having run:
// with no copy present, the current key is simply lost.
bool ConfigFiles::DoOldMainFolder() {
    if (!dropKey(m_registry, IpCamKey))
        return false;
    if (m_registry.keyExists(RegistryHive::LocalMachine, IpCamCopyKey) &&
        !m_registry.copyKey(RegistryHive::LocalMachine, IpCamCopyKey, IpCamKey))
        return false;
    // Reached only when the restore has not failed, so a failed copyKey leaves the copy in place
    // for another try.
    return dropKey(m_registry, IpCamCopyKey);
}

// Keeps the current key by discarding the copy, after which DoOldMainFolder has nothing to
// restore.
bool ConfigFiles::DoNewMainFolder() {
    return dropKey(m_registry, IpCamCopyKey);
}

// Makes sure the key exists before reading the count. Only a key that cannot be created gives
// nullopt; a missing count gives 0.
std::optional<std::int32_t> ConfigFiles::DoNewIPValue() {
    if (!m_registry.createKey(RegistryHive::LocalMachine, IpCamKey))
        return std::nullopt;
    return IPCameraCount();
}

std::int32_t ConfigFiles::IPCameraCount() {
    const auto value = m_registry.value(RegistryHive::LocalMachine, IpCamKey, "Count");
    const auto count = value ? value->toDword() : std::nullopt;
    // An input carries at most 128 cameras.
    return count ? static_cast<std::int32_t>(std::min<std::uint32_t>(*count, ChannelCount)) : 0;
}

}  // namespace vesk::testtool
