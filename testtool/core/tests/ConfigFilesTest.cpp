/*
 * Tests how ConfigFiles loads, checks, repairs and saves the three configuration files, comparing
 * them byte for byte with images the helpers build from literal offsets. A typical test puts files
 * or registry values in place and calls DoTestConfig, which settles the file set; it then fills a
 * TEquipConfig through ReadRegistry and writes it back through WriteRegistry or SaveRebuilt.
 * Messages land in a ScriptedReporter, so a test can demand an exact text or silence. The last
 * tests cover the IP-camera registry key and run random file content through the derivation
 * functions.
 */
#include "testtool/core/ConfigFiles.h"

#include "testing/TempDir.h"
#include "testtool/core/EquipDerivation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

namespace vesk::testtool {
namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegistryValue;
using Bytes = std::vector<std::uint8_t>;

// Gives an empty vector when the file can't be opened, so a missing file shows up as a difference
// from the expected bytes.
Bytes readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file. The parent folder has to exist already, because an ofstream creates the
// file but no folders.
void writeFile(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Little-endian int32 written by hand into expected file bytes.
void put32(Bytes& b, std::size_t at, std::int32_t value) {
    // The conversion keeps the bit pattern: -2 becomes 0xFFFFFFFE and is stored as FE FF FF FF.
    const auto v = static_cast<std::uint32_t>(value);
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
    b[at + 2] = (v >> 16) & 0xFF;
    b[at + 3] = (v >> 24) & 0xFF;
}

// The checksum field at `at`: the sum of the bytes before it.
void sealed(Bytes& b, std::size_t at) {
    // Has to run after the last change to the bytes before `at`, or the stored sum no longer
    // matches. The field is the last four bytes of both files: 3068 of 3072 and 2044 of 2048.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < at; ++i)
        sum += b[i];
    put32(b, at, static_cast<std::int32_t>(sum));
}

// Zeros except for the 768 coefficient bytes, the first camera 1 at 3028 and the checksum. The sum
// is 768 * 128 + 1 = 98305, stored as 01 80 01 00.
Bytes freshCfg1() {
    Bytes b(3072, 0);
    std::fill(b.begin() + 2048, b.begin() + 2816, 0x80);
    put32(b, 3028, 1);
    sealed(b, 3068);
    return b;
}

// The sum of zeros is 0, so sealing changes no byte here; a test that puts values in must seal the
// image again.
Bytes freshCfg2() {
    Bytes b(2048, 0);
    sealed(b, 2044);
    return b;
}

// Builds a temporary folder for each test, with the registry store and the program folder side by
// side in it.
class ConfigFilesTest : public ::testing::Test {
protected:
    ConfigFilesTest() : registry(dir.path() / "registry"), files(reporter, registry) {}

    fs::path configs() const { return dir.path() / "program" / "configs"; }
    fs::path file(const char* name) const { return configs() / name; }
    ConfigFiles::Outcome start() { return files.DoTestConfig(dir.path() / "program"); }
    // Writes the bytes as given, damaged or not. A test that changes an image must seal it first
    // if the checksum is to match.
    void installFiles(const Bytes& f1, const Bytes& f2, const Bytes& f3) {
        fs::create_directories(configs());
        writeFile(file("CfgTest.bin"), f1);
        writeFile(file("CfgTest2.bin"), f2);
        writeFile(file("VeskBaseCam.cfg"), f3);
    }
    std::vector<std::string> shownTexts() const {
        std::vector<std::string> texts;
        for (const Message& m : reporter.shown())
            texts.push_back(m.text);
        return texts;
    }

    // The order of these members matters: registry is built from dir.path(), and files is
    // constructed with reporter and registry, so dir has to come first and files last.
    test::TempDir dir;
    ScriptedReporter reporter;
    platform::RegistryStore registry;
    ConfigFiles files;
};

TEST_F(ConfigFilesTest, FirstStartWithoutFilesOrRegistryWritesTheDefaults) {
    ASSERT_EQ(start(), ConfigFiles::Outcome::Ok);
    EXPECT_EQ(readFile(file("CfgTest.bin")), freshCfg1());
    EXPECT_EQ(readFile(file("CfgTest2.bin")), freshCfg2());
    EXPECT_EQ(readFile(file("VeskBaseCam.cfg")), (Bytes{1, 0, 0, 0}));
    EXPECT_TRUE(reporter.shown().empty());
    TEquipConfig c;
    // The default second file has no input with a type, hence the count 0.
    EXPECT_EQ(files.ReadRegistry(c), 0);
    EXPECT_EQ(c.ChanBNC, 1);
}

// Configurations and the bytes of the files they give, built from the layout by hand.
TEST_F(ConfigFilesTest, SavedFilesHoldTheRecordAtItsPlaces) {
    ASSERT_EQ(start(), ConfigFiles::Outcome::Ok);
    // The expected images start from the fresh files, and the offsets follow fixed strides:
    // channel n at 8n in the first file; input i at 32i, switcher s at 896 + 32s and its link
    // table at 1088 + 16s in the second.
    struct Case {
        const char* name;
        TEquipConfig config;
        Bytes cfg1;
        Bytes cfg2;
        Bytes cfg3;
    };
    std::vector<Case> cases;
    {
        Case k{"empty record", {}, freshCfg1(), freshCfg2(), {0, 0, 0, 0}};
        // A default record has first camera 0 while the fresh image has 1, so this word and the
        // checksum change. The coefficients stay at 0x80, because a save leaves them as the image
        // has them.
        put32(k.cfg1, 3028, 0);
        sealed(k.cfg1, 3068);
        cases.push_back(k);
    }
    {
        Case k{"equipment", {}, freshCfg1(), freshCfg2(), {}};
        TEquipConfig& c = k.config;
        c.Channels[0] = {1, 4, 0, 2, 0, 0, 5, 1};
        // The last channel entry starts at 127 * 8 = 1016, so the table ends at 1024, where the
        // telemetry bytes begin.
        c.Channels[127] = {28, 49, 3};
        c.ChanBNC = 1000;
        c.DIBs[0] = {3, 2, 11, 9};
        c.DIBs[0][31] = 0x2A;
        c.DIBWD = {6, 1, 8, 0, 0, 0, 8, 0};
        c.WDINT[0] = 0x81;
        // The 28 watchdog bytes form one run from 2976: index 15 at 2991, index 16 at 2992, index
        // 27 at 3003. The indexes around 16 are tried because the old registry layout starts a
        // second value there.
        c.WDINT[15] = 0x90;
        c.WDINT[16] = 0x91;
        c.WDINT[27] = 0x9C;
        c.Rele2e[1] = {2, 8, 16, 0};
        c.Bls[0] = {4, 11, {7, 8, 9}};
        c.Bls[27] = {160, 0};
        c.Kms[0] = {212, 11, 21, 0, 0, 1};
        c.Kms[5] = {404, 0, 0, 0, 0, 3};
        c.KommTable[1][0] = 12;
        c.KommTable[5][15] = 0xFE;
        Bytes& b = k.cfg1;
        const std::uint8_t first[] = {1, 4, 0, 2, 0, 0, 5, 1};
        std::copy(std::begin(first), std::end(first), b.begin());
        b[1016] = 28;
        b[1017] = 49;
        b[1018] = 3;
        b[2816] = 3;
        b[2817] = 2;
        b[2818] = 11;
        b[2819] = 9;
        b[2847] = 0x2A;
        const std::uint8_t wd[] = {6, 1, 8, 0, 0, 0, 8, 0};
        std::copy(std::begin(wd), std::end(wd), b.begin() + 2944);
        b[2976] = 0x81;
        b[2991] = 0x90;
        b[2992] = 0x91;
        b[3003] = 0x9C;
        b[3008] = 2;
        b[3009] = 8;
        b[3010] = 16;
        // The first camera is stored twice, here and as the whole third file. 1000 is 0x3E8, so
        // that file holds E8 03 00 00.
        put32(b, 3028, 1000);
        sealed(b, 3068);
        Bytes& s = k.cfg2;
        put32(s, 0, 4);
        put32(s, 4, 11);
        put32(s, 8, 7);
        put32(s, 12, 8);
        put32(s, 16, 9);
        // The last input, at 27 * 32 = 864; the switchers follow directly at 896.
        put32(s, 27 * 32, 160);
        put32(s, 896, 212);
        put32(s, 900, 11);
        put32(s, 904, 21);
        // The port is the sixth word of a switcher, 20 bytes in.
        put32(s, 916, 1);
        put32(s, 896 + 5 * 32, 404);
        put32(s, 896 + 5 * 32 + 20, 3);
        s[1088 + 16] = 12;
        s[1088 + 5 * 16 + 15] = 0xFE;
        sealed(s, 2044);
        k.cfg3 = {0xE8, 0x03, 0, 0};
        cases.push_back(k);
    }
    {
        Case k{"negative words", {}, freshCfg1(), freshCfg2(), {0xFF, 0xFF, 0xFF, 0xFF}};
        // A save stores words as they are. The limit of 0..1024 belongs to loading, so -1 reaches
        // both files as FF FF FF FF.
        k.config.ChanBNC = -1;
        k.config.Bls[3].link = -2;
        k.config.Kms[2].port = INT32_MIN;
        put32(k.cfg1, 3028, -1);
        sealed(k.cfg1, 3068);
        k.cfg2[3 * 32 + 4] = 0xFE;
        k.cfg2[3 * 32 + 5] = 0xFF;
        k.cfg2[3 * 32 + 6] = 0xFF;
        k.cfg2[3 * 32 + 7] = 0xFF;
        // INT32_MIN is 0x80000000, so the top byte of the port word, 20 + 3 bytes into the entry,
        // is the one that differs from zero.
        k.cfg2[896 + 2 * 32 + 23] = 0x80;
        sealed(k.cfg2, 2044);
        cases.push_back(k);
    }
    // The cases share one ConfigFiles object, so a save must also overwrite what the case before
    // it stored. Otherwise the last case would still carry the equipment of the second.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(files.WriteRegistry(k.config));
        EXPECT_EQ(readFile(file("CfgTest.bin")), k.cfg1);
        EXPECT_EQ(readFile(file("CfgTest2.bin")), k.cfg2);
        EXPECT_EQ(readFile(file("VeskBaseCam.cfg")), k.cfg3);
    }
    EXPECT_TRUE(reporter.shown().empty());
}

TEST_F(ConfigFilesTest, LoadingGivesTheRecordBackAndKeepsWhatItDoesNotCarry) {
    Bytes f1 = freshCfg1(), f2 = freshCfg2();
    f1[0] = 2;
    f1[1] = 32;
    f1[1024] = 5;  // protocol 5, address stored as 6
    f1[1025] = 6;
    f1[1032] = 12;  // protocol 12: the address stays
    f1[1033] = 6;
    f1[3040] = 0x5C;  // reserved bytes
    put32(f1, 3032, 691);
    sealed(f1, 3068);
    put32(f2, 32, 32);
    // Type, link and three spare words take 20 of an input's 32 bytes, so 32 + 20 = 52 is the
    // first byte without a field in the record.
    put32(f2, 52, 0x12345678);  // reserved bytes after input 1
    f2[1500] = 0x77;
    sealed(f2, 2044);
    // The third file says 7 while the first still holds 1 at 3028. The record is expected to get
    // 7, so the third file decides.
    installFiles(f1, f2, {7, 0, 0, 0});
    ASSERT_EQ(start(), ConfigFiles::Outcome::Ok);

    TEquipConfig c;
    // Input index 1 is the one input with a type, so the count is 1 although index 0 is empty.
    EXPECT_EQ(files.ReadRegistry(c), 1);
    EXPECT_EQ(files.InputCount(), 1);
    EXPECT_EQ(c.Channels[0][0], 2);
    EXPECT_EQ(files.ChannelsCopy()[0][1], 32);
    EXPECT_EQ(c.TeleData[0][1], 7);
    EXPECT_EQ(c.TeleData[1][1], 6);
    EXPECT_EQ(c.Bls[1].type, 32);
    EXPECT_EQ(c.ChanBNC, 7);
    // The increase is the record's, never the image's: a second load shows the same.
    TEquipConfig again;
    files.ReadRegistry(again);
    EXPECT_EQ(again.TeleData[0][1], 7);

    c.ChanBNC = 9;
    ASSERT_TRUE(files.WriteRegistry(c));
    const Bytes saved1 = readFile(file("CfgTest.bin"));
    const Bytes saved2 = readFile(file("CfgTest2.bin"));
    EXPECT_EQ(saved1[1025], 6);  // telemetry is written by its own form only
    EXPECT_EQ(saved1[3040], 0x5C);
    EXPECT_EQ(cfg::readInt32(saved1, 3032), 691);
    EXPECT_EQ(cfg::readInt32(saved2, 52), 0x12345678);
    EXPECT_EQ(saved2[1500], 0x77);
    // The reserved bytes survive the save, so they count in the new sum as well.
    EXPECT_EQ(cfg::readInt32(saved1, 3068),
              static_cast<std::int32_t>(cfg::byteSum(std::span(saved1).first(3068))));
}

TEST_F(ConfigFilesTest, ADamagedFileIsKeptAsACopyAndItsPartIsZeroed) {
    // Each good file gets a value that is neither zero nor the default, so the checks further down
    // can tell a kept part from a zeroed one.
    Bytes good1 = freshCfg1();
    good1[0] = 1;
    sealed(good1, 3068);
    Bytes good2 = freshCfg2();
    put32(good2, 0, 4);
    sealed(good2, 2044);
    Bytes badSum1 = good1;
    // One flipped bit changes the sum by 1 and leaves the length right. In the second file the
    // checksum field itself is flipped instead.
    badSum1[5] ^= 1;
    Bytes badSum2 = good2;
    badSum2[2044] ^= 1;
    Bytes long1 = good1;
    long1.push_back(0);
    struct Case {
        const char* name;
        Bytes f1, f2, f3;
        const char* damaged;
        std::vector<std::string> texts;
    };
    const std::string warn1 = "Файл конфигурации поврежден\n все настройки будут обнулены";
    const std::string warn2 = "Файл конфигурации2 поврежден\n все настройки будут обнулены";
    // The third file has no checksum, so a wrong length is the damage tried for it. Its warning is
    // the same text as for the first file.
    const std::vector<Case> cases = {
        {"short first",
         Bytes(good1.begin(), good1.end() - 1),
         good2,
         {2, 0, 0, 0},
         "CfgTest.bin",
         {warn1}},
        {"long first", long1, good2, {2, 0, 0, 0}, "CfgTest.bin", {warn1}},
        {"first checksum", badSum1, good2, {2, 0, 0, 0}, "CfgTest.bin", {warn1}},
        {"second checksum", good1, badSum2, {2, 0, 0, 0}, "CfgTest2.bin", {warn2}},
        {"short second", good1, Bytes(10, 0), {2, 0, 0, 0}, "CfgTest2.bin", {warn2}},
        {"long third", good1, good2, {2, 0, 0, 0, 0}, "VeskBaseCam.cfg", {warn1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new folder for each case, so that the copies start at number 1 again.
        test::TempDir own;
        platform::RegistryStore reg(own.path() / "registry");
        ScriptedReporter shown;
        ConfigFiles f(shown, reg);
        const fs::path folder = own.path() / "configs";
        fs::create_directories(folder);
        writeFile(folder / "CfgTest.bin", k.f1);
        writeFile(folder / "CfgTest2.bin", k.f2);
        writeFile(folder / "VeskBaseCam.cfg", k.f3);
        const Bytes original = readFile(folder / k.damaged);

        ASSERT_EQ(f.DoTestConfig(own.path()), ConfigFiles::Outcome::Ok);
        const fs::path kept = folder / (std::string(k.damaged) + ".1.bak");
        ASSERT_EQ(shown.shown().size(), k.texts.size());
        EXPECT_EQ(shown.shown()[0].text,
                  k.texts[0] + "\n Поврежденный файл сохранен как " + kept.string());
        EXPECT_EQ(shown.shown()[0].caption, "Предупреждение");
        EXPECT_EQ(shown.shown()[0].icon, MessageIcon::Warning);
        // The damaged file has been moved away, and nothing takes its place until the next save.
        EXPECT_FALSE(fs::exists(folder / k.damaged));
        EXPECT_EQ(readFile(kept), original);
        for (int file = 1; file <= 3; ++file)
            EXPECT_EQ(f.rebuilt(file), f.path(file).filename() == k.damaged) << file;

        TEquipConfig c;
        f.ReadRegistry(c);
        const std::string damaged = k.damaged;
        EXPECT_EQ(c.Channels[0][0], damaged == "CfgTest.bin" ? 0 : 1);
        EXPECT_EQ(c.Bls[0].type, damaged == "CfgTest2.bin" ? 0 : 4);
        // A damaged third file gives 0 although the intact first file holds 1 at 3028: that word
        // is no fallback.
        EXPECT_EQ(c.ChanBNC, damaged == "VeskBaseCam.cfg" ? 0 : 2);
        // The next save writes a valid file again.
        ASSERT_TRUE(f.WriteRegistry(c));
        ScriptedReporter quiet;
        // A new object on the same folder checks lengths and checksums from the start, so its
        // silence shows that the saved files are valid.
        ConfigFiles reread(quiet, reg);
        EXPECT_EQ(reread.DoTestConfig(own.path()), ConfigFiles::Outcome::Ok);
        EXPECT_TRUE(quiet.shown().empty());
    }
}

// Start-up writes a rebuilt file from the record, and only that one.
TEST_F(ConfigFilesTest, SaveRebuiltWritesTheDamagedFilesOnly) {
    Bytes good1 = freshCfg1();
    good1[0] = 1;
    good1[2900] = 0x42;  // reserved bytes are carried as they are
    sealed(good1, 3068);
    Bytes good2 = freshCfg2();
    put32(good2, 0, 4);
    sealed(good2, 2044);
    // Five bytes instead of four, so the third file alone counts as damaged.
    installFiles(good1, good2, {2, 0, 0, 0, 0});
    ASSERT_EQ(start(), ConfigFiles::Outcome::Ok);
    EXPECT_TRUE(files.rebuilt(3));
    // Rewriting the same bytes would pass the comparisons below; the write time shows that the
    // file was left alone.
    const auto before1 = fs::last_write_time(file("CfgTest.bin"));
    TEquipConfig c;
    files.ReadRegistry(c);
    // The new value goes to the rebuilt file alone. The first file keeps its 1 at 3028, as the
    // comparison with good1 demands.
    c.ChanBNC = 7;
    ASSERT_TRUE(files.SaveRebuilt(c));
    EXPECT_EQ(readFile(file("VeskBaseCam.cfg")), (Bytes{7, 0, 0, 0}));
    EXPECT_EQ(readFile(file("CfgTest.bin")), good1);
    EXPECT_EQ(readFile(file("CfgTest2.bin")), good2);
    EXPECT_EQ(fs::last_write_time(file("CfgTest.bin")), before1);
    EXPECT_FALSE(files.rebuilt(3));
    // Nothing left to write: nothing is written.
    fs::remove(file("VeskBaseCam.cfg"));
    ASSERT_TRUE(files.SaveRebuilt(c));
    EXPECT_FALSE(fs::exists(file("VeskBaseCam.cfg")));
}

// Every damage keeps its own numbered copy; the newest few stay, older numbered copies go, and
// a copy of another form is never touched.
TEST_F(ConfigFilesTest, DamagedCopiesNeverReplaceOneAnother) {
    fs::create_directories(configs());
    // The other two files must be there and valid: with one missing, the set would be incomplete
    // and replaced by defaults.
    writeFile(file("CfgTest.bin"), freshCfg1());
    writeFile(file("CfgTest2.bin"), freshCfg2());
    writeFile(configs() / "VeskBaseCam.cfg.bak", {9});
    writeFile(configs() / "VeskBaseCam.cfg.x.bak", {8});
    writeFile(configs() / "VeskBaseCam.cfg.3.bak", {3, 3, 3, 3, 3});  // left by an earlier run
    // Two rounds more than the copies kept, so that old ones have to go. The newest number is 3 +
    // KeptCopies + 2, so copies 1 to 5 must be absent at the end whatever KeptCopies is.
    const int rounds = ConfigFiles::KeptCopies + 2;
    // Numbering goes on from the highest number found: with 3 present the first new copy is 4,
    // although 1 and 2 are free.
    for (int round = 4; round < 4 + rounds; ++round) {
        SCOPED_TRACE(round);
        // The length 5 makes the file damaged, and the fill byte tells which round a copy came
        // from.
        writeFile(file("VeskBaseCam.cfg"), Bytes(5, static_cast<std::uint8_t>(round)));
        ScriptedReporter shown;
        ConfigFiles f(shown, registry);
        ASSERT_EQ(f.DoTestConfig(dir.path() / "program"), ConfigFiles::Outcome::Ok);
        const fs::path kept = configs() / ("VeskBaseCam.cfg." + std::to_string(round) + ".bak");
        EXPECT_EQ(readFile(kept), Bytes(5, static_cast<std::uint8_t>(round)));
        ASSERT_EQ(shown.shown().size(), 1u);
        EXPECT_TRUE(shown.shown()[0].text.ends_with(kept.string()));
        TEquipConfig c;
        f.ReadRegistry(c);
        ASSERT_TRUE(f.SaveRebuilt(c));
    }
    const int newest = 3 + rounds;
    for (int n = 1; n <= newest; ++n)
        EXPECT_EQ(fs::exists(configs() / ("VeskBaseCam.cfg." + std::to_string(n) + ".bak")),
                  n > newest - ConfigFiles::KeptCopies)
            << n;
    EXPECT_EQ(readFile(configs() / "VeskBaseCam.cfg.bak"), (Bytes{9}));
    EXPECT_EQ(readFile(configs() / "VeskBaseCam.cfg.x.bak"), (Bytes{8}));
}

TEST_F(ConfigFilesTest, AnIncompleteSetIsReplacedByDefaultsAndKept) {
    for (const char* missing : {"CfgTest.bin", "CfgTest2.bin", "VeskBaseCam.cfg"}) {
        SCOPED_TRACE(missing);
        test::TempDir own;
        platform::RegistryStore reg(own.path() / "registry");
        // If the registry were read, 9 would turn up as the first camera; the third file is
        // expected to hold 1.
        ASSERT_TRUE(reg.setValue(RegistryHive::LocalMachine, VeskRegistryKey, "ChanBNC",
                                 RegistryValue::binary(Bytes{9, 0, 0, 0})));
        ScriptedReporter shown;
        ConfigFiles f(shown, reg);
        const fs::path folder = own.path() / "configs";
        fs::create_directories(folder);
        Bytes g1 = freshCfg1();
        // A 3 in the first byte sets this file apart from the default, so a file left in place
        // would be noticed.
        g1[0] = 3;
        sealed(g1, 3068);
        writeFile(folder / "CfgTest.bin", g1);
        writeFile(folder / "CfgTest2.bin", freshCfg2());
        writeFile(folder / "VeskBaseCam.cfg", {5, 0, 0, 0});
        fs::remove(folder / missing);

        ASSERT_EQ(f.DoTestConfig(own.path()), ConfigFiles::Outcome::Ok);
        // The registry is not asked: the defaults stand, whatever the files held.
        EXPECT_EQ(readFile(folder / "CfgTest.bin"), freshCfg1());
        EXPECT_EQ(readFile(folder / "CfgTest2.bin"), freshCfg2());
        EXPECT_EQ(readFile(folder / "VeskBaseCam.cfg"), (Bytes{1, 0, 0, 0}));
        // The missing file leaves no copy. The two present ones are set aside under number 1
        // although they are valid, and no message is shown.
        EXPECT_FALSE(fs::exists(folder / (std::string(missing) + ".1.bak")));
        for (const char* kept : {"CfgTest.bin", "CfgTest2.bin", "VeskBaseCam.cfg"}) {
            if (std::string(kept) != missing) {
                EXPECT_TRUE(fs::exists(folder / (std::string(kept) + ".1.bak"))) << kept;
            }
        }
        EXPECT_TRUE(shown.shown().empty());
    }
}

TEST_F(ConfigFilesTest, EmptyFilesGiveTheResetDefaultsOnce) {
    // Three files of length zero are a case of their own: they are no incomplete set, and their
    // defaults differ from those of a first start.
    installFiles({}, {}, {});
    ASSERT_EQ(start(), ConfigFiles::Outcome::Ok);
    // Checked before ReadRegistry, because both flags are gone after the first load.
    EXPECT_TRUE(files.resetFlag(1));
    EXPECT_TRUE(files.resetFlag(3));
    // The zero image is valid as it stands, since its sum is 0. The 0x80 coefficients show up in
    // the image after the load, not in this file.
    EXPECT_EQ(readFile(file("CfgTest.bin")), Bytes(3072, 0));
    EXPECT_EQ(readFile(file("VeskBaseCam.cfg")), (Bytes{1, 0, 0, 0}));

    TEquipConfig c;
    files.ReadRegistry(c);
    EXPECT_EQ(c.ChanBNC, 1);
    EXPECT_EQ(c.DIBs[2][8], 0xAA);
    const auto coeffs = files.Cfg1Image();
    EXPECT_EQ(coeffs[2048], 0x80);
    // 2048 + 127, the last byte of table 0. A first start without files fills the whole 768 bytes
    // instead.
    EXPECT_EQ(coeffs[2175], 0x80);
    EXPECT_EQ(coeffs[2176], 0x00);  // only table 0
    EXPECT_FALSE(files.resetFlag(1));
    EXPECT_FALSE(files.resetFlag(3));

    // A first camera set later survives the reload that follows a save.
    c.ChanBNC = 100;
    ASSERT_TRUE(files.WriteRegistry(c));
    TEquipConfig reloaded;
    files.ReadRegistry(reloaded);
    EXPECT_EQ(reloaded.ChanBNC, 100);
    EXPECT_EQ(readFile(file("VeskBaseCam.cfg")), (Bytes{100, 0, 0, 0}));
}

TEST_F(ConfigFilesTest, RegistryValuesOfTheOldLayoutAreMigrated) {
    // ASSERT_TRUE returns from the function it stands in, so a failed store ends the lambda and
    // not the test, though the failure is recorded. The key is spelled out here, while the last
    // check reads it as VeskRegistryKey.
    auto set = [&](std::string_view name, const RegistryValue& v) {
        ASSERT_TRUE(
            registry.setValue(RegistryHive::LocalMachine, "\\Software\\zx\\vesk\\", name, v));
    };
    set("Channels", RegistryValue::binary(Bytes{1, 4, 0, 0, 0, 0, 0, 0, 1, 4, 1}));
    set("Coeffs2", RegistryValue::binary(Bytes(128, 0x91)));
    set("ChanBNC", RegistryValue::binary(Bytes{0x88, 0x13, 0, 0}));  // 5000
    set("WDINT2", RegistryValue::binary(Bytes{0x91}));
    set("DrvVersion", RegistryValue::binary(Bytes{0xB3, 0x02, 0, 0}));
    set("_Bls3", RegistryValue::binary(Bytes{32, 0, 0, 0, 21, 0, 0, 0}));
    // The six words of a switcher take 24 bytes. Byte 24 has to be cut off, or it would land in
    // the file at 896 + 32 + 24 = 952.
    Bytes kms(30, 0);  // longer than its 24 bytes
    kms[0] = 0x1C;     // 540
    kms[1] = 0x02;
    kms[24] = 0xEE;
    set("_Kms2", RegistryValue::binary(kms));
    set("KommTable1", RegistryValue::string("12"));  // not binary: its default
    set("Coeffs", RegistryValue::dword(5));          // not binary: its default
    ASSERT_EQ(start(), ConfigFiles::Outcome::Ok);

    // A short value covers the start of its field and leaves the defaults behind it: Channels
    // brings 11 bytes of 1024.
    Bytes f1 = freshCfg1();
    const std::uint8_t ch[] = {1, 4, 0, 0, 0, 0, 0, 0, 1, 4, 1};
    std::copy(std::begin(ch), std::end(ch), f1.begin());
    // Coeffs2 is table index 2, at 2048 + 2 * 128.
    std::fill(f1.begin() + 2048 + 256, f1.begin() + 2048 + 384, 0x91);
    // 1024 is 0x400, so the third file holds 00 04 00 00.
    put32(f1, 3028, 1024);  // clamped
    f1[2992] = 0x91;
    put32(f1, 3032, 691);
    sealed(f1, 3068);
    Bytes f2 = freshCfg2();
    // These names count from 1: _Bls3 is input index 2 at 2 * 32 = 64, and _Kms2 is switcher index
    // 1 at 896 + 32.
    put32(f2, 64, 32);
    put32(f2, 68, 21);
    put32(f2, 896 + 32, 540);
    sealed(f2, 2044);
    EXPECT_EQ(readFile(file("CfgTest.bin")), f1);
    EXPECT_EQ(readFile(file("CfgTest2.bin")), f2);
    EXPECT_EQ(readFile(file("VeskBaseCam.cfg")), (Bytes{0, 4, 0, 0}));
    // The values stay in the registry.
    EXPECT_TRUE(registry.value(RegistryHive::LocalMachine, VeskRegistryKey, "Channels"));
}

TEST_F(ConfigFilesTest, AFolderThatCannotBeMadeEndsTheProgram) {
    fs::create_directories(dir.path() / "program");
    // A plain file with the folder's name keeps the folder from being created.
    writeFile(dir.path() / "program" / "configs", {1});
    EXPECT_EQ(start(), ConfigFiles::Outcome::Fatal);
    ASSERT_EQ(reporter.shown().size(), 1u);
    EXPECT_EQ(reporter.shown()[0].text,
              "Конфигурация не может быть создана\n            Программа будет закрыта");
    EXPECT_EQ(reporter.shown()[0].icon, MessageIcon::Critical);
    EXPECT_TRUE(reporter.shown()[0].systemModal);
}

TEST_F(ConfigFilesTest, AFileThatCannotBeOpenedEndsTheProgram) {
    installFiles(freshCfg1(), freshCfg2(), {1, 0, 0, 0});
    fs::remove(file("CfgTest2.bin"));
    // The subfolder makes this folder non-empty, so a plain fs::remove cannot clear it out of the
    // way.
    fs::create_directories(file("CfgTest2.bin") / "x");
    // Three names exist, one is a folder.
    EXPECT_EQ(start(), ConfigFiles::Outcome::Fatal);
    EXPECT_EQ(shownTexts().back(),
              "Файл конфигурации2 не может быть открыт\n            Программа будет закрыта");
}

TEST_F(ConfigFilesTest, AFailedSaveIsReportedAndTheOldFileStays) {
    ASSERT_EQ(start(), ConfigFiles::Outcome::Ok);
    const Bytes before = readFile(file("CfgTest2.bin"));
    // Moved rather than deleted, so that the old files can still be compared afterwards.
    fs::rename(configs(), dir.path() / "moved");
    writeFile(configs(), {0});  // the folder is now a file
    TEquipConfig c;
    // This value belongs to the second file, so a write that got through would change its bytes.
    c.Bls[0].type = 4;
    EXPECT_FALSE(files.WriteRegistry(c));
    ASSERT_FALSE(reporter.shown().empty());
    EXPECT_EQ(reporter.shown()[0].caption, "Ошибка");
    EXPECT_NE(reporter.shown()[0].text.find("CfgTest.bin"), std::string::npos);
    EXPECT_EQ(readFile(dir.path() / "moved" / "CfgTest2.bin"), before);
}

TEST_F(ConfigFilesTest, WriteDrvVersStoresTheVersion) {
    ASSERT_EQ(start(), ConfigFiles::Outcome::Ok);
    // Reaches the file at once, without WriteRegistry. 691 is 0x2B3, so the default sum 98305
    // grows by 0xB3 + 2 = 181 to 98486.
    ASSERT_TRUE(files.WriteDrvVers(691));
    const Bytes saved = readFile(file("CfgTest.bin"));
    EXPECT_EQ(cfg::readInt32(saved, 3032), 691);
    EXPECT_EQ(cfg::readInt32(saved, 3068),
              static_cast<std::int32_t>(cfg::CalcCS1(files.Cfg1Image())));
}

TEST_F(ConfigFilesTest, TheIpCameraKeyIsCopiedRestoredAndDropped) {
    const auto hk = RegistryHive::LocalMachine;
    ASSERT_TRUE(registry.setValue(hk, IpCamKey, "Count", RegistryValue::dword(3)));
    // The subkey shows that the copy takes the tree below the key and not just its own values.
    ASSERT_TRUE(registry.setValue(hk, std::string(IpCamKey) + "\\cam1", "Addr",
                                  RegistryValue::string("10.0.0.7")));
    ASSERT_TRUE(files.DoCopyFolder());
    EXPECT_EQ(*registry.value(hk, IpCamCopyKey, "Count"), RegistryValue::dword(3));
    EXPECT_TRUE(registry.value(hk, std::string(IpCamCopyKey) + "\\cam1", "Addr"));

    // The set-up program changes the key; cancel puts the copy back.
    ASSERT_TRUE(registry.setValue(hk, IpCamKey, "Count", RegistryValue::dword(5)));
    // The copy has no such subkey. It must be gone after the restore, so the key is replaced and
    // not merged.
    ASSERT_TRUE(registry.setValue(hk, std::string(IpCamKey) + "\\cam9", "Addr",
                                  RegistryValue::string("x")));
    EXPECT_EQ(files.DoNewIPValue(), 5);
    // Uses up the copy, so a later restore needs a new DoCopyFolder first.
    ASSERT_TRUE(files.DoOldMainFolder());
    EXPECT_EQ(files.DoNewIPValue(), 3);
    EXPECT_FALSE(registry.keyExists(hk, std::string(IpCamKey) + "\\cam9"));
    EXPECT_FALSE(registry.keyExists(hk, IpCamCopyKey));

    // Apply drops the copy and keeps the changes.
    ASSERT_TRUE(files.DoCopyFolder());
    ASSERT_TRUE(registry.setValue(hk, IpCamKey, "Count", RegistryValue::dword(4000)));
    // Leaves the main key as it is, with 4000 still stored; the limit of 128 is applied when the
    // count is read.
    ASSERT_TRUE(files.DoNewMainFolder());
    EXPECT_FALSE(registry.keyExists(hk, IpCamCopyKey));
    EXPECT_EQ(files.DoNewIPValue(), 128);  // an input carries at most 128 cameras

    ASSERT_TRUE(registry.deleteKey(hk, IpCamKey));
    // Asking for the count also creates a missing key, which the next check relies on.
    EXPECT_EQ(files.DoNewIPValue(), 0);
    EXPECT_TRUE(registry.keyExists(hk, IpCamKey));
}

// Without an IP-camera key there is nothing to copy, which is no refusal of the registry.
TEST_F(ConfigFilesTest, CopyingAMissingIpCameraKeyIsNoFailure) {
    const auto hk = RegistryHive::LocalMachine;
    ASSERT_FALSE(registry.keyExists(hk, IpCamKey));
    EXPECT_TRUE(files.DoCopyFolder());
    EXPECT_FALSE(registry.keyExists(hk, IpCamKey));
    EXPECT_FALSE(registry.keyExists(hk, IpCamCopyKey));
}

// Files with valid checksums around hostile content load and go through every derivation
// without leaving the record's tables (the sanitizers watch).
TEST_F(ConfigFilesTest, HostileContentWithValidChecksumsIsHandled) {
    std::mt19937 random(7);
    // Drawn as int, because the standard does not provide this distribution for eight-bit types.
    std::uniform_int_distribution<int> byte(0, 255);
    fs::create_directories(configs());
    for (int round = 0; round < 40; ++round) {
        Bytes f1(3072), f2(2048), f3(4);
        for (Bytes* b : {&f1, &f2, &f3})
            for (auto& v : *b)
                v = static_cast<std::uint8_t>(byte(random));
        // Without matching sums the files would be set aside as damaged and the derivations would
        // see zeros instead of random bytes.
        sealed(f1, 3068);
        sealed(f2, 2044);
        installFiles(f1, f2, f3);
        ScriptedReporter shown;
        ConfigFiles f(shown, registry);
        ASSERT_EQ(f.DoTestConfig(dir.path() / "program"), ConfigFiles::Outcome::Ok);
        EXPECT_TRUE(shown.shown().empty());
        TEquipConfig c;
        ScreenCopies screen;
        f.ReadRegistry(c);
        // The third file holds a random 32-bit word, which the load has to bring into this range.
        EXPECT_GE(c.ChanBNC, 0);
        EXPECT_LE(c.ChanBNC, 1024);
        // The order of a load: counts first, then editor state, then buttons. Def1part afterwards
        // rebuilds the record from the screen values, so the other two run again on its result.
        Init1part(c);
        Init2part(c);
        Def3part(c);
        ScreenValues v;
        v.cameras = c.Cameras;
        v.firstCamera = c.ChanBNC;
        Def1part(c, screen, v);
        Init2part(c);
        Def3part(c);
    }
}

}  // namespace
}  // namespace vesk::testtool
