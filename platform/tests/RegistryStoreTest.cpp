/*
 * Exercises a registry kept as one YAML file per hive, together with atomic file replacement,
 * Windows-1251 conversion and the choice of the default folder. Store tests work in a temporary
 * folder of their own, and opening another store over the same folder shows that data really
 * passed through the file. Some tests go round the store: they write hive text directly to feed it
 * damaged or hand-made input, or compare the file's bytes around an operation that must fail.
 * String data and names are 1251 bytes, so UTF-8 literals are converted before they meet the
 * store.
 */
#include "platform/RegistryStore.h"

#include "platform/AtomicFile.h"
#include "platform/CodePage1251.h"
#include "platform/tests/TestSupport.h"
#include "testing/FileSizeLimit.h"
#include "testing/ReadFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace vesk::platform {
namespace {

using test::TempDir;
constexpr auto HKLM = RegistryHive::LocalMachine;
constexpr auto HKCU = RegistryHive::CurrentUser;

// The temporary stream is closed at the end of the statement, so the text is on file before the
// caller goes on. The parent folder has to exist already, because ofstream does not create one.
void writeAll(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The test framework builds a new fixture for each test, so no hive carries over from one test to
// the next.
class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp.ok()); }
    // Only names the folder. Tests that start with setValue() rely on the store to create it,
    // while those that write a hive by hand create it themselves.
    std::filesystem::path folder() const { return tmp.path() / "registry"; }

    TempDir tmp;
};

// The label serves both as the value's name in the store and as the message on failure. Labels
// must differ by more than letter case, or two cases would share one value.
struct ValueCase {
    std::string label;
    RegistryValue value;
};

TEST_F(RegistryStoreTest, ValuesReadBackWithTheirTypeAndBytesInAFreshStore) {
    // Every possible byte, including zero and 0x98, which string data may not contain but binary
    // data must keep.
    std::string allBytes;
    // The counter is an int because a char could never reach 256 to end the loop.
    for (int i = 0; i < 256; ++i)
        allBytes += static_cast<char>(i);
    // The cases aim at what a text format easily loses. 0x01020304 has four different bytes, so a
    // swapped order would show as 0x04030201. The quoted text, "~" and the empty name would change
    // meaning in YAML if written without care, and the zero byte would cut a C string short.
    const ValueCase cases[] = {
        {"dword0", RegistryValue::dword(0)},
        {"dwordMax", RegistryValue::dword(0xFFFFFFFFu)},
        {"dwordMixed", RegistryValue::dword(0x01020304u)},
        {"text", RegistryValue::string("Mode 3: \"quoted\" \\ ~ null true 12")},
        {"empty text", RegistryValue::string("")},
        {"cyrillic", RegistryValue::string(*utf8ToCp1251("Камера №1"))},
        {"zero inside", RegistryValue::string(std::string("a\0b\n\t", 5))},
        {"binary", RegistryValue{RegistryType::Binary, allBytes}},
        {"empty binary", RegistryValue{RegistryType::Binary, ""}},
        {"", RegistryValue::string("the key's default value")},
        {"~", RegistryValue::dword(7)},
        {*utf8ToCp1251("Имя"), RegistryValue::dword(8)},
    };
    {
        // This store is destroyed at the end of the block, before the reading one is made, so
        // nothing can be answered from its memory.
        RegistryStore store(folder());
        for (const auto& c : cases)
            ASSERT_TRUE(store.setValue(HKLM, "Software\\zx\\vesk", c.label, c.value)) << c.label;
    }
    RegistryStore store(folder());
    for (const auto& c : cases) {
        const auto v = store.value(HKLM, "Software\\zx\\vesk", c.label);
        ASSERT_TRUE(v) << c.label << ": " << v.text();
        EXPECT_EQ(v->type, c.value.type) << c.label;
        EXPECT_EQ(v->data, c.value.data) << c.label;
    }
    EXPECT_EQ(store.value(HKLM, "Software\\zx\\vesk", "dwordMixed")->toDword(), 0x01020304u);
    const auto names = store.valueNames(HKLM, "Software\\zx\\vesk");
    ASSERT_TRUE(names) << names.text();
    // All 12 names must be listed, including the empty one and "~", so none was dropped or merged
    // with another.
    EXPECT_EQ(names->size(), std::size(cases));
    // The other hive is its own file and knows nothing of these.
    EXPECT_FALSE(store.keyExists(HKCU, "Software"));
    EXPECT_TRUE(std::filesystem::exists(folder() / "HKEY_LOCAL_MACHINE.yaml"));
    // The keyExists() call above only reads, and reading a hive that has no file must not create
    // one.
    EXPECT_FALSE(std::filesystem::exists(folder() / "HKEY_CURRENT_USER.yaml"));
}

TEST_F(RegistryStoreTest, KeyPathsIgnoreOuterSeparatorsAndLetterCaseButKeepTheCaseCreated) {
    RegistryStore store(folder());
    ASSERT_TRUE(store.setValue(HKLM, "\\Software\\zx\\vesk\\", "Count", RegistryValue::dword(5)));
    EXPECT_EQ(store.value(HKLM, "SOFTWARE\\ZX\\Vesk", "count")->toDword(), 5u);
    // A doubled separator inside the path counts as a single one, so no key with an empty name is
    // looked for.
    EXPECT_EQ(store.value(HKLM, "Software\\\\zx\\vesk", "COUNT")->toDword(), 5u);
    // A different spelling of both the key and the value: it has to find the existing ones and
    // turn 5 into 6, not add a second key or value.
    ASSERT_TRUE(store.setValue(HKLM, "software\\zx\\VESK", "COUNT", RegistryValue::dword(6)));
    // The empty path means the root of the hive.
    EXPECT_EQ(*store.subKeyNames(HKLM, ""), std::vector<std::string>{"Software"});
    EXPECT_EQ(*store.subKeyNames(HKLM, "software\\ZX"), std::vector<std::string>{"vesk"});
    // Replaced in place: one value, the name it was created with.
    EXPECT_EQ(*store.valueNames(HKLM, "Software\\zx\\vesk"), std::vector<std::string>{"Count"});
    EXPECT_EQ(store.value(HKLM, "Software\\zx\\vesk", "Count")->toDword(), 6u);
}

TEST_F(RegistryStoreTest, MissingKeysAndValuesAreReportedWithoutCreatingAnything) {
    RegistryStore store(folder());
    EXPECT_EQ(store.value(HKLM, "Software\\x", "Mode").kind(), FailureKind::NotFound);
    EXPECT_FALSE(store.keyExists(HKLM, "Software"));
    EXPECT_FALSE(store.subKeyNames(HKLM, "Software"));
    EXPECT_EQ(store.deleteValue(HKLM, "Software\\x", "Mode").kind(), FailureKind::NotFound);
    EXPECT_FALSE(store.deleteKey(HKLM, "Software\\x"));
    // Neither the lookups nor the failed deletions may write, so the hive still has no file.
    EXPECT_FALSE(std::filesystem::exists(store.hiveFile(HKLM)));
    // The root key exists in an empty hive and cannot be removed.
    EXPECT_TRUE(store.keyExists(HKLM, ""));
    // With its separators stripped, a lone backslash is the empty path and so names the root.
    EXPECT_EQ(store.deleteKey(HKLM, "\\").kind(), FailureKind::Invalid);

    // The parent "Software" does not exist yet and is created on the way.
    ASSERT_TRUE(store.createKey(HKLM, "Software\\x"));
    EXPECT_TRUE(store.keyExists(HKLM, "Software\\x"));
    // A key without values gives an empty list, which is a success, unlike asking about a key that
    // does not exist.
    EXPECT_TRUE(store.valueNames(HKLM, "Software\\x")->empty());
}

TEST_F(RegistryStoreTest, NamesAndValuesTheStoreCannotKeepAreRefused) {
    RegistryStore store(folder());
    const std::string undefined = "a\x98";  // the byte 1251 leaves undefined
    // The same byte is tried as part of a key path, as a value name and as string data, since each
    // of them ends up as text in the hive.
    EXPECT_EQ(store.setValue(HKLM, "Software\\" + undefined, "v", RegistryValue::dword(1)).kind(),
              FailureKind::Invalid);
    EXPECT_FALSE(store.setValue(HKLM, "Software", undefined, RegistryValue::dword(1)));
    EXPECT_FALSE(store.setValue(HKLM, "Software", "v", RegistryValue::string(undefined)));
    // Type and data are set separately here, so they can disagree in a way RegistryValue::dword()
    // would not produce. The store has to check the pair itself.
    EXPECT_EQ(
        store.setValue(HKLM, "Software", "v", RegistryValue{RegistryType::Dword, "abc"}).kind(),
        FailureKind::Invalid);
    EXPECT_FALSE(store.createKey(HKLM, undefined));
    // Each refusal comes before anything is written, so not even the valid parent "Software" was
    // left behind.
    EXPECT_FALSE(std::filesystem::exists(store.hiveFile(HKLM)));
}

TEST_F(RegistryStoreTest, DeleteKeyRemovesTheWholeTreeAndNothingBeside) {
    RegistryStore store(folder());
    ASSERT_TRUE(
        store.setValue(HKLM, "Software\\zx\\vesk\\ipcam", "Count", RegistryValue::dword(2)));
    ASSERT_TRUE(store.setValue(HKLM, "Software\\zx\\vesk\\ipcam\\cam1", "Url",
                               RegistryValue::string("rtsp://x")));
    // "ipcamera" begins with "ipcam", so a deletion that compared bare path prefixes instead of
    // whole key names would take this key too.
    ASSERT_TRUE(
        store.setValue(HKLM, "Software\\zx\\vesk\\ipcamera", "Keep", RegistryValue::dword(1)));
    ASSERT_TRUE(store.setValue(HKLM, "Software\\zx\\vesk", "ChanBNC", RegistryValue::dword(1)));

    // Spelled in another letter case than at creation, and with a subkey below it that has to go
    // as well.
    ASSERT_TRUE(store.deleteKey(HKLM, "software\\zx\\vesk\\IPCAM"));
    EXPECT_FALSE(store.keyExists(HKLM, "Software\\zx\\vesk\\ipcam\\cam1"));
    EXPECT_FALSE(store.keyExists(HKLM, "Software\\zx\\vesk\\ipcam"));
    EXPECT_EQ(*store.subKeyNames(HKLM, "Software\\zx\\vesk"), std::vector<std::string>{"ipcamera"});
    EXPECT_EQ(store.value(HKLM, "Software\\zx\\vesk", "ChanBNC")->toDword(), 1u);

    ASSERT_TRUE(store.deleteValue(HKLM, "Software\\zx\\vesk", "chanbnc"));
    EXPECT_FALSE(store.value(HKLM, "Software\\zx\\vesk", "ChanBNC"));
}

TEST_F(RegistryStoreTest, CopyKeyCopiesTheTreeAndKeepsTheSource) {
    RegistryStore store(folder());
    const std::string base = "\\Software\\zx\\vesk\\";
    ASSERT_TRUE(store.setValue(HKLM, base + "ipcam", "Count", RegistryValue::dword(2)));
    ASSERT_TRUE(store.setValue(HKLM, base + "ipcam\\cam1", "Url", RegistryValue::string("a")));
    // The length is given because the data starts with a zero byte: built from the literal alone,
    // the string would be empty.
    ASSERT_TRUE(store.setValue(HKLM, base + "ipcam\\cam1\\deep", "Bin",
                               RegistryValue{RegistryType::Binary, std::string("\0\1", 2)}));
    // A stale copy left from before: its own values stay unless the source has them too.
    ASSERT_TRUE(store.setValue(HKLM, base + "ipcamCopy", "Count", RegistryValue::dword(9)));
    // "Count" exists on both sides and "Old" only in the target, so the copy must turn 9 into 2
    // and leave "Old" at 1.
    ASSERT_TRUE(store.setValue(HKLM, base + "ipcamCopy", "Old", RegistryValue::dword(1)));

    ASSERT_TRUE(store.copyKey(HKLM, base + "ipcam", base + "ipcamCopy"));
    EXPECT_EQ(store.value(HKLM, base + "ipcamCopy", "Count")->toDword(), 2u);
    EXPECT_EQ(store.value(HKLM, base + "ipcamCopy", "Old")->toDword(), 1u);
    EXPECT_EQ(store.value(HKLM, base + "ipcamCopy\\cam1", "Url")->data, "a");
    EXPECT_EQ(store.value(HKLM, base + "ipcamCopy\\cam1\\deep", "Bin")->data,
              std::string("\0\1", 2));
    EXPECT_EQ(store.value(HKLM, base + "ipcam\\cam1", "Url")->data, "a");

    // Cancel of an edit: the copy goes back in place of the changed key.
    ASSERT_TRUE(store.setValue(HKLM, base + "ipcam", "Count", RegistryValue::dword(3)));
    // The changed key has to go first because copyKey() merges into an existing target: a value
    // added during the edit would otherwise survive the cancel.
    ASSERT_TRUE(store.deleteKey(HKLM, base + "ipcam"));
    ASSERT_TRUE(store.copyKey(HKLM, base + "ipcamCopy", base + "ipcam"));
    ASSERT_TRUE(store.deleteKey(HKLM, base + "ipcamCopy"));
    EXPECT_EQ(store.value(HKLM, base + "ipcam", "Count")->toDword(), 2u);
    EXPECT_EQ(store.value(HKLM, base + "ipcam\\cam1\\deep", "Bin")->data, std::string("\0\1", 2));
    EXPECT_FALSE(store.keyExists(HKLM, base + "ipcamCopy"));

    // Into itself or below itself: refused, nothing changes.
    const std::string before = test::readFile(store.hiveFile(HKLM));
    // The target is spelled in capitals to show that the check for a path inside the source
    // ignores letter case too.
    EXPECT_EQ(store.copyKey(HKLM, base + "ipcam", base + "IPCAM\\cam1\\x").kind(),
              FailureKind::Invalid);
    EXPECT_FALSE(store.copyKey(HKLM, base + "ipcam", base + "ipcam"));
    EXPECT_EQ(store.copyKey(HKLM, base + "nothing", base + "other").kind(), FailureKind::NotFound);
    // Comparing the file's bytes shows that none of the three refused copies wrote anything, not
    // even an empty target key.
    EXPECT_EQ(test::readFile(store.hiveFile(HKLM)), before);
    // Every key lies below the root, so the root cannot be copied anywhere.
    EXPECT_FALSE(store.copyKey(HKLM, "", "Backup"));
}

TEST_F(RegistryStoreTest, ADamagedHiveIsReportedAndNeverOverwritten) {
    // Each text breaks one rule: values and keys must be maps, a dword lies in 0 to 4294967295 (-1
    // and 4294967296 are just outside), the type must be known, binary data is pairs of hex digits
    // ("012" has three), and names may not differ only by case. The key in quotes reads as a\b,
    // which holds a path separator. The rest are an unknown field, unfinished YAML and a top level
    // that is no map.
    const char* damaged[] = {
        "values: [1, 2]\n",
        "keys:\n  Software: 17\n",
        "values:\n  Count: {type: dword, data: -1}\n",
        "values:\n  Count: {type: dword, data: 4294967296}\n",
        "values:\n  Count: {type: qword, data: 1}\n",
        "values:\n  Bin: {type: binary, data: \"0g\"}\n",
        "values:\n  Bin: {type: binary, data: \"012\"}\n",
        "values:\n  a: {type: dword, data: 1}\n  A: {type: dword, data: 2}\n",
        "keys:\n  \"a\\\\b\": {}\n",
        "other: 1\n",
        "keys: {Software: {keys: {x: [\n",
        "just a scalar\n",
    };
    for (const char* text : damaged) {
        std::filesystem::create_directories(folder());
        RegistryStore store(folder());
        writeAll(store.hiveFile(HKLM), text);
        EXPECT_EQ(store.value(HKLM, "", "Count").kind(), FailureKind::Damaged) << text;
        // The key written here has nothing to do with the damaged part. The change is still
        // refused, because saving a hive that could not be read in full would lose what is in it.
        const Result<> set = store.setValue(HKLM, "Software", "v", RegistryValue::dword(1));
        EXPECT_EQ(set.kind(), FailureKind::Damaged) << text;
        // The message has to name the file, so that a user knows which hive to repair.
        EXPECT_NE(set.text().find("HKEY_LOCAL_MACHINE.yaml"), std::string::npos);
        EXPECT_EQ(test::readFile(store.hiveFile(HKLM)), text);
    }
}

TEST_F(RegistryStoreTest, LongNamesAndControlCharactersReadBackAfterAChange) {
    // A name whose written form (control characters escaped as \xNN) passes 1024 characters
    // was written as a plain YAML key, which the YAML library then refused to read: the next
    // operation found the hive damaged.
    const std::string longKey = "S" + std::string(400, '\x13') + "m";
    // Passes 1024 characters without any escaping, so both ways to a long name are covered.
    const std::string longValue(3000, 'v');
    std::filesystem::create_directories(folder());
    RegistryStore store(folder());
    // The name stands here with its raw control bytes, 402 in all, which is still short enough to
    // be read as a plain key. Nothing follows the colon, so the key is empty.
    writeAll(store.hiveFile(HKLM), "keys:\n  " + longKey + ":\n");
    ASSERT_TRUE(store.keyExists(HKLM, longKey));
    // A change elsewhere in the tree rewrites the whole hive, the long key included, in the
    // store's own form. The deletion after it then has to read that form back.
    const Result<> set = store.setValue(HKLM, "Fuzz\\Probe", longValue, RegistryValue::dword(1));
    ASSERT_TRUE(set) << set.text();
    const Result<> deleted = store.deleteKey(HKLM, "Fuzz\\Probe");
    ASSERT_TRUE(deleted) << deleted.text();
    EXPECT_TRUE(store.keyExists(HKLM, longKey));
    ASSERT_TRUE(store.setValue(HKLM, longKey, longValue, RegistryValue::string("\r\x01")));
    EXPECT_EQ(store.value(HKLM, longKey, longValue)->data, "\r\x01");
}

TEST_F(RegistryStoreTest, HandWrittenHiveIsRead) {
    std::filesystem::create_directories(folder());
    RegistryStore store(folder());
    // Covers what a person may write and the store has to accept: unquoted text in UTF-8, hex
    // digits in either case with a space between the bytes, and a key with nothing after its
    // colon.
    writeAll(store.hiveFile(HKCU),
             "keys:\n"
             "  Software:\n"
             "    keys:\n"
             "      x:\n"
             "        values:\n"
             "          Mode: {type: dword, data: 3}\n"
             "          Name: {type: string, data: Камера}\n"
             "          Bin: {type: binary, data: 0A ff}\n"
             "      empty:\n");
    EXPECT_EQ(store.value(HKCU, "Software\\x", "Mode")->toDword(), 3u);
    // The six letters take twelve bytes in the file's UTF-8 and six in the 1251 string that the
    // store returns.
    EXPECT_EQ(store.value(HKCU, "Software\\x", "Name")->data, *utf8ToCp1251("Камера"));
    EXPECT_EQ(store.value(HKCU, "Software\\x", "Bin")->data, "\x0a\xff");
    EXPECT_TRUE(store.keyExists(HKCU, "Software\\empty"));
}

TEST_F(RegistryStoreTest, AFailedWriteIsReportedAndLeavesTheOldHive) {
    RegistryStore store(folder());
    ASSERT_TRUE(store.setValue(HKLM, "Software\\x", "Keep", RegistryValue::dword(1)));
    const std::string before = test::readFile(store.hiveFile(HKLM));
    // The limit equals the present size of the hive. The new content must hold 4096 more bytes, so
    // writing it is bound to fail.
    const auto result = test::runWithFileSizeLimit(before.size(), [&] {
        RegistryStore child(folder());
        const Result<> set = child.setValue(HKLM, "Software\\x", "Big",
                                            RegistryValue::string(std::string(4096, 'x')));
        // A failed write has to come back as a system failure with its errno and a text, and not
        // as a damaged hive.
        return set.kind() == FailureKind::System && set.errorNumber() != 0 && !set.text().empty();
    });
    // An empty result means that no verdict came back at all, which is different from a verdict of
    // false.
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_EQ(test::readFile(store.hiveFile(HKLM)), before);
    // No temporary file is left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder()))
        ++files;
    EXPECT_EQ(files, 2u);  // the hive and its lock file
}

TEST(AtomicFileTest, ReplacesWholeKeepsTheModeAndFailsWithoutAFolder) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const auto file = tmp.path() / "f.txt";
    ASSERT_TRUE(writeFileAtomically(file, "first"));
    // Mode 0640, chosen so that a replacement created with default permissions would be likely to
    // differ from it.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    ASSERT_TRUE(writeFileAtomically(file, "second"));
    EXPECT_EQ(test::readFile(file), "second");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    // The missing parent folder is not created, and the failure carries the errno and the path.
    const Result<> failed = writeFileAtomically(tmp.path() / "no" / "f.txt", "x");
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.kind(), FailureKind::System);
    EXPECT_EQ(failed.errorNumber(), ENOENT);
    EXPECT_NE(failed.text().find("no/f.txt"), std::string::npos);
}

TEST(CodePage1251Test, ConvertsBothWaysAndRefusesWhatItCannotHold) {
    // Eight bytes for eight characters: six letters, a space and the number sign. The same text
    // takes 16 bytes in UTF-8. The space also ends the hex escape before it.
    const std::string cp = "\xca\xe0\xec\xe5\xf0\xe0 \xb9";  // "Камера №"
    EXPECT_EQ(*cp1251ToUtf8(cp), "Камера №");
    EXPECT_EQ(*utf8ToCp1251("Камера №"), cp);
    // The explicit length of 3 keeps the zero byte, which must not end the conversion.
    EXPECT_EQ(*cp1251ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_FALSE(cp1251ToUtf8("\x98").has_value());
    EXPECT_FALSE(utf8ToCp1251("\xd0").has_value());  // a cut sequence
    EXPECT_FALSE(utf8ToCp1251("漢").has_value());
}

// The path of the helper program comes from the build as a macro.
const std::filesystem::path kWriter = VESK_REGISTRY_WRITER;

TEST_F(RegistryStoreTest, TwoProcessesWritingOneTreeAtOnceLoseNothing) {
    constexpr int kCount = 60;
    const auto go = tmp.path() / "go";
    std::vector<std::unique_ptr<test::Reaper>> reapers;
    std::vector<ProcessId> pids;
    for (const char* prefix : {"A", "B"}) {
        // A start that failed yields 0, which the assertion below turns into a test failure.
        const ProcessId pid =
            startDetached(kWriter.string(),
                          {folder().string(), prefix, std::to_string(kCount), go.string(),
                           (tmp.path() / (std::string("done") + prefix)).string()})
                .valueOr(0);
        ASSERT_GT(pid, 0);
        // Held until the test ends, so an assertion that returns early still destroys the reapers.
        reapers.push_back(std::make_unique<test::Reaper>(pid));
        pids.push_back(pid);
    }
    // Created only when both writers have been started. Each polls for this file every
    // millisecond, so their writes overlap instead of running one after the other.
    writeAll(go, "");
    for (const char* prefix : {"A", "B"}) {
        const auto done = tmp.path() / (std::string("done") + prefix);
        // The writer fills a temporary file and renames it, so once this one exists its content is
        // complete. The 60 seconds leave room for the 30 a writer may spend waiting for the start.
        ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(done); }, 60000));
        EXPECT_EQ(test::readFile(done), "ok") << prefix;
    }
    RegistryStore store(folder());
    const auto names = store.valueNames(HKLM, "Software\\Test\\Shared");
    ASSERT_TRUE(names) << names.text();
    // 2 * 60 = 120 values. Each change reads, alters and saves the whole hive, so without locking
    // between the processes one could save over the other's value and the count would fall short.
    EXPECT_EQ(names->size(), 2u * kCount);
    for (const char* prefix : {"A", "B"}) {
        for (int i = 0; i < kCount; ++i) {
            const std::string name = std::string(prefix) + "_" + std::to_string(i);
            const auto v = store.value(HKLM, "Software\\Test\\Shared", name);
            ASSERT_TRUE(v) << name << ": " << v.text();
            EXPECT_EQ(v->toDword(), static_cast<std::uint32_t>(i));
        }
        // Each writer also made the keys k0 to k59 below its own prefix, so changes to the shape
        // of the tree must survive as well.
        EXPECT_EQ(store.subKeyNames(HKLM, std::string("Software\\Test\\Shared\\") + prefix)->size(),
                  static_cast<std::size_t>(kCount));
    }
}

TEST(RegistryFolderTest, DefaultFolderFollowsTheEnvironment) {
    const char* saved = std::getenv("VESK_REGISTRY_DIR");
    // Copied because the setenv() below may invalidate the string that getenv() returned. After
    // that the pointer is only tested for null.
    const std::string keep = saved ? saved : "";
    ::setenv("VESK_REGISTRY_DIR", "/some/where", 1);
    // The variable names the folder itself, with nothing appended.
    EXPECT_EQ(defaultRegistryFolder(), std::filesystem::path("/some/where"));
    ::unsetenv("VESK_REGISTRY_DIR");
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    // Without that variable the folder is derived from XDG_CONFIG_HOME, with "vesk/registry" below
    // it.
    EXPECT_EQ(defaultRegistryFolder(), std::filesystem::path("/cfg/vesk/registry"));
    // If the variable was not set at the start, the unsetenv() above has already put that state
    // back.
    if (saved)
        ::setenv("VESK_REGISTRY_DIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace vesk::platform
