/*
 * Checks CProgConfig from outside, through its public calls and through what ends up on disk or in
 * the registry store. In the file tests a fixture gives each test a temporary folder and one
 * shared log, so a typical test writes a settings file, opens an object on it, sets or reads
 * values, and then compares both the file's bytes and the messages logged. Taking the messages
 * empties the log, so tests that count messages first discard those of their setup steps. Opening
 * a second object on the same path stands for a later run of a program, since only the saved file
 * links the two. The registry tests point the platform's store at a temporary folder and look into
 * it with a store object of their own.
 */
#include "devlib/config/ProgConfig.h"

#include "platform/Process.h"
#include "platform/RegistryStore.h"
#include "testing/FileSizeLimit.h"
#include "testing/ReadFile.h"
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>

namespace vesk {
namespace {

using test::TempDir;

// The stream is a temporary that is closed at the end of its statement, so the text is in the file
// before the caller opens a config on it. An existing file is truncated, which lets a loop reuse
// one path with new content.
void writeAll(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A log file whose messages the test reads back.
class CapturedLog {
public:
    // The member initializer of _log runs before this body, so the pipe is created before log()
    // can hand the file to a config and before anything is written to it.
    CapturedLog() { _log->getDataPipe()->create(1000); }
    std::shared_ptr<ALogFile> log() const { return _log; }

    // The texts written since the last call.
    std::vector<std::string> take() {
        // Drains the pipe until pop finds nothing, so each call reports only what came after the
        // previous one. It also checks that every message has the error type, whichever test calls
        // it.
        std::vector<std::string> texts;
        auto record = std::make_unique<StLogMessage>();
        while (_log->getDataPipe()->pop(*record)) {
            EXPECT_EQ(record->props.type, LogMesError);
            // The one record is reused by the next pop, so its text is copied into a string of its
            // own first.
            texts.emplace_back(record->textView());
        }
        return texts;
    }

private:
    std::shared_ptr<ALogFile> _log = std::make_shared<ALogFile>(CProgConfig::LogName, true, "", "");
};

// Shared base of the file tests. Configs made by open are locals of the test body, so they are
// gone before the log and the folder are destroyed.
class ProgConfigTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works on a folder that
    // could not be made.
    void SetUp() override { ASSERT_TRUE(tmp.ok()); }
    std::string file(const std::string& name = "Logs/logs.cfg") const {
        return (tmp.path() / name).string();
    }
    // Every object opened here writes into the same captured log, so with two objects in one test
    // the messages of the first must be taken before those of the second are counted.
    std::unique_ptr<CProgConfig> open(const std::string& path, bool autoSave = false) {
        return std::make_unique<CProgConfig>(path, autoSave, captured.log());
    }

    TempDir tmp;
    CapturedLog captured;
};

// For messages whose wording is only partly fixed by the test, or that may come along with others.
bool contains(const std::vector<std::string>& texts, const std::string& part) {
    for (const auto& t : texts) {
        if (t.find(part) != std::string::npos)
            return true;
    }
    return false;
}

using Value = std::variant<int, unsigned, std::string, bool>;

// The alternative held by defaultValue selects the overload of value that is called, and expected
// must hold the same one: variants with different alternatives compare unequal, so 10 and 10u
// would not match. A text literal becomes the std::string alternative, not bool.
struct Read {
    std::string key;
    Value defaultValue;
    Value expected;
    bool logged;  // the read writes one exception message
};

// A case without content differs from one with an empty text: the first leaves no file and expects
// a message, the second makes a file of zero bytes that is read silently.
struct FileCase {
    const char* label;
    std::optional<std::string> content;  // nothing: no file
    const char* firstReadLog;            // logged by the first reading of the file, or null
    std::vector<Read> reads;
};

// The generic lambda is instantiated once per alternative, so overload resolution picks the
// matching value. Its return type is spelled out because the overloads return different types and
// visit needs a single one.
Value readValue(CProgConfig& config, const std::string& key, const Value& def) {
    return std::visit([&](const auto& d) -> Value { return config.value(key, d); }, def);
}

TEST_F(ProgConfigTest, FilesAndKeysGiveTheirValuesOrTheDefaults) {
    // One file that serves many conversions: 10 is read as int, unsigned and text, the quoted 007
    // as text and as 7, and -3 works as int but not as unsigned.
    const std::string nested =
        "Logs:\n"
        "  MaxDaysToKeep: 10\n"
        "  Sub:\n"
        "    Deep: x y\n"
        "Flag: true\n"
        "Name: empty\n"
        "Neg: -3\n"
        "Big: 4294967295\n"
        "Text: \"007\"\n"
        "List: [1, 2]\n";
    // The first read of each row is the one that triggers the parsing, so firstReadLog belongs to
    // it alone. In the nested rows a missing entry gives the default silently, while an entry of
    // the wrong kind gives the default and a message.
    const std::vector<FileCase> cases = {
        {"missing", std::nullopt, "is not found.", {{"MaxDaysToKeep", 14, 14, false}}},
        {"empty", "", nullptr, {{"MaxDaysToKeep", 14, 14, false}, {"a/b", "d", "d", false}}},
        {"bare scalar", "17", nullptr, {{"MaxDaysToKeep", 14, 14, false}, {"17", 1, 1, false}}},
        {"malformed", "a: [1, 2\n", "occured while parsing", {{"a", 3, 3, false}}},
        {"the empty scalar", "empty", nullptr, {{"empty", "d", "d", false}}},
        {"nested maps",
         nested,
         nullptr,
         {
             {"Logs/MaxDaysToKeep", 14, 10, false},
             {"Logs\\MaxDaysToKeep", 14, 10, false},
             {"//Logs\\/MaxDaysToKeep/", 14, 10, false},
             {"Logs/MaxDaysToKeep", 1u, 10u, false},
             {"Logs/MaxDaysToKeep", "d", "10", false},
             {"Logs/Sub/Deep", "d", "x y", false},
             {"Flag", false, true, false},
             {"Name", "default", "", false},
             {"Neg", 0, -3, false},
             {"Big", 0u, 4294967295u, false},
             {"Text", "d", "007", false},
             {"Text", 0, 7, false},
             {"Missing", 9, 9, false},
             {"Logs/Missing/Deeper", 9, 9, false},
             {"List/x", 4, 4, false},
             {"Logs", 5, 5, true},                  // a map where a number is asked for
             {"Logs/Sub", "d", "d", true},          // a map where a text is asked for
             {"Logs/MaxDaysToKeep/x", 6, 6, true},  // a scalar where a map is expected
             {"Flag", 9, 9, true},                  // not a number
             {"Logs/Sub/Deep", true, true, true},   // not a bool
             {"Neg", 2u, 2u, true},                 // not unsigned
             {"", 3, 3, false},
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The path comes from the label, so labels must differ: the "missing" case relies on no
        // other case having written its file.
        const std::string path = file(std::string(c.label) + ".cfg");
        if (c.content) {
            writeAll(path, *c.content);
        }
        auto config = open(path);
        bool first = true;
        for (const auto& r : c.reads) {
            SCOPED_TRACE(r.key);
            EXPECT_EQ(readValue(*config, r.key, r.defaultValue), r.expected);
            const auto logs = captured.take();
            const char* wanted = first ? c.firstReadLog : nullptr;
            first = false;
            // Expected count is the parse message plus the conversion message: reading "Logs" as a
            // number gives 0 + 1, the missing file's first read 1 + 0. This has to be an ASSERT,
            // because the checks below index into logs and would go wrong on an empty vector.
            ASSERT_EQ(logs.size(), (wanted ? 1u : 0u) + (r.logged ? 1u : 0u))
                << (logs.empty() ? std::string() : logs.front());
            if (wanted) {
                EXPECT_NE(logs[0].find(wanted), std::string::npos) << logs[0];
            }
            if (r.logged) {
                // Searching backwards from position 0 can match only at the very start, so this is
                // a prefix test.
                EXPECT_EQ(logs.back().rfind("CProgConfig::value -> Exception \"", 0), 0u)
                    << logs.back();
            }
        }
        // Reading never changes the file.
        if (c.content) {
            EXPECT_EQ(test::readFile(path), *c.content);
        } else {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}

TEST_F(ProgConfigTest, AMissingFileIsReportedOnceAndValuesSetSinceAreReadBack) {
    const std::string path = file();
    auto config = open(path);
    EXPECT_EQ(config->value("MaxDaysToKeep", 14), 14);
    const auto logs = captured.take();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0],
              "CProgConfig::_parseYAMLFileIfNotYet -> Config file \"" + path + "\" is not found.");
    // The second read must be silent: a failed reading counts as done and is not tried again.
    EXPECT_EQ(config->value("MaxDaysToKeep", 14), 14);
    EXPECT_TRUE(captured.take().empty());

    ASSERT_TRUE(config->setValue("MaxDaysToKeep", 10));
    EXPECT_FALSE(std::filesystem::exists(path));  // not saved automatically
    ASSERT_TRUE(config->saveChanges());
    EXPECT_EQ(test::readFile(path), "MaxDaysToKeep: 10");
    // The value set since the failed reading, not the default.
    EXPECT_EQ(config->value("MaxDaysToKeep", 14), 10);
    EXPECT_TRUE(captured.take().empty());
}

// The three contents are malformed YAML, a single scalar and an empty file. Each leaves an empty
// tree, so after the save the file holds just the new entry and nothing of the old text.
TEST_F(ProgConfigTest, AnUnreadableFileIsReplacedByTheValuesSetSince) {
    for (const std::string content : {"a: [1, 2\n", "17", ""}) {
        SCOPED_TRACE(content);
        const std::string path = file("replaced.cfg");
        writeAll(path, content);
        auto config = open(path);
        ASSERT_TRUE(config->setValue("Days", 3));
        EXPECT_EQ(config->value("Days", 0), 3);
        ASSERT_TRUE(config->saveChanges());
        EXPECT_EQ(test::readFile(path), "Days: 3");
        captured.take();
    }
}

TEST_F(ProgConfigTest, NestedKeysBuildNestedMaps) {
    const std::string path = file("nested.cfg");
    {
        // This object goes out of scope before the second one opens the path, so the value read
        // later can only come from the saved file.
        auto config = open(path);
        ASSERT_TRUE(config->setValue("a/b", 1));
        ASSERT_TRUE(config->saveChanges());
    }
    EXPECT_EQ(test::readFile(path), "a:\n  b: 1");
    // Drops the message about the missing file that the first object logged on its setValue;
    // otherwise the check for an empty log below would fail.
    captured.take();
    auto config = open(path);
    EXPECT_EQ(config->value("a/b", 0), 1);
    EXPECT_EQ(config->value("a/c", 7), 7);
    EXPECT_TRUE(captured.take().empty());
    // Here "a" exists but is a map, so asking for a number is a failed conversion and is logged,
    // unlike the absent a/c above.
    EXPECT_EQ(config->value("a", 5), 5);
    const auto logs = captured.take();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find("occured while reading value from \"" + path + "\" config file."),
              std::string::npos);
}

TEST_F(ProgConfigTest, StoredFormsOfEachType) {
    const std::string path = file("forms.cfg");
    auto config = open(path);
    ASSERT_TRUE(config->setValue("i", -5));
    ASSERT_TRUE(config->setValue("u", 4000000000u));
    ASSERT_TRUE(config->setValue("t", true));
    ASSERT_TRUE(config->setValue("f", false));
    ASSERT_TRUE(config->setValue("s", std::string("two words")));
    // A literal goes to the const char* overload. Without that overload the standard conversion
    // from pointer to bool would win over the one to std::string, and the entry would be stored as
    // true.
    ASSERT_TRUE(config->setValue("e", ""));
    // The cast picks one overload; a bare nullptr would fit several pointer and string parameters
    // and be ambiguous.
    ASSERT_TRUE(config->setValue("n", static_cast<const char*>(nullptr)));
    ASSERT_TRUE(config->setValue("short", static_cast<short>(-2)));
    // Stored as the number 200, not as a character, because the overload widens to unsigned first.
    ASSERT_TRUE(config->setValue("uchar", static_cast<unsigned char>(200)));
    ASSERT_TRUE(config->setValue("long", 7L));
    ASSERT_TRUE(config->saveChanges());
    // Entries come out in the order they were first set, and the text has no line break at its
    // end.
    EXPECT_EQ(test::readFile(path),
              "i: -5\nu: 4000000000\nt: true\nf: false\ns: two words\ne: empty\nn: empty\n"
              "short: -2\nuchar: 200\nlong: 7");
    captured.take();  // the file was missing when the first value was set
    auto again = open(path);
    EXPECT_EQ(again->value("i", 0), -5);
    EXPECT_EQ(again->value("u", 0u), 4000000000u);
    EXPECT_TRUE(again->value("t", false));
    EXPECT_FALSE(again->value("f", true));
    EXPECT_EQ(again->value("s", ""), "two words");
    EXPECT_EQ(again->value("e", "not empty"), "");
    EXPECT_EQ(again->value("n", std::string("x")), "");
    EXPECT_EQ(again->value("short", static_cast<short>(0)), -2);
    EXPECT_EQ(again->value("uchar", static_cast<unsigned char>(0)), 200);
    EXPECT_EQ(again->value("long", 0L), 7L);
    // The default makes the trip through int and back, so a negative signed char must survive both
    // casts.
    EXPECT_EQ(again->value("missing", static_cast<signed char>(-1)), -1);
    EXPECT_TRUE(captured.take().empty());
}

TEST_F(ProgConfigTest, KeysWithoutComponentsAreRefused) {
    auto config = open(file("keys.cfg"));
    // Makes the first reading of the missing file happen here, so that its message is dropped
    // before the loop counts. The entry also shows at the end that the refused sets changed
    // nothing.
    ASSERT_TRUE(config->setValue("a", 1));
    captured.take();
    for (const std::string key : {"", "/", "//\\/"}) {
        EXPECT_FALSE(config->setValue(key, 2));
        const auto logs = captured.take();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0],
                  "CProgConfig::setValue -> Cannot find config nodes in key \"" + key + "\"");
        // This read has to be silent too: a message from it would be counted with the next key's
        // and break the check for exactly one.
        EXPECT_EQ(config->value(key, 3), 3);
    }
    EXPECT_EQ(config->value("a", 0), 1);
}

TEST_F(ProgConfigTest, ASetThroughAnEntryThatHoldsAValueIsRefused) {
    const std::string path = file("scalar-path.cfg");
    writeAll(path, "a: 5\nlist: [1, 2]\n");
    // With autoSave on, a refused set that saved anyway would show: the library's text has no
    // final line break, so even an unchanged tree would alter the bytes compared below.
    auto config = open(path, true);
    EXPECT_FALSE(config->setValue("a/b", 1));
    EXPECT_FALSE(config->setValue("list/b", 1));
    const auto logs = captured.take();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].rfind("CProgConfig::setValue -> Cannot set key \"a/b\"", 0), 0u);
    EXPECT_EQ(config->value("a", 0), 5);
    EXPECT_EQ(test::readFile(path), "a: 5\nlist: [1, 2]\n");
    // The whole entry may still be replaced.
    EXPECT_TRUE(config->setValue("a", 6));
    EXPECT_EQ(test::readFile(path), "a: 6\nlist: [1, 2]");
}

TEST_F(ProgConfigTest, ASaveKeepsEveryOtherKeyOfTheFile) {
    const std::string path = file("keep.cfg");
    writeAll(path,
             "MaxDaysToKeep: 30\n"
             "MaxDaysToShow: 7\n"
             "DBVersion: 150210\n"
             "Other:\n"
             "  Nested: [a, b]\n"
             "  Map: {x: 1}\n"
             "Quoted: \"with: colon\"\n");
    {
        auto config = open(path);
        ASSERT_TRUE(config->setValue("MaxDaysToShow", 10));
        ASSERT_TRUE(config->saveChanges());
    }
    auto config = open(path);
    EXPECT_EQ(config->value("MaxDaysToKeep", 0), 30);
    EXPECT_EQ(config->value("MaxDaysToShow", 0), 10);
    EXPECT_EQ(config->value("DBVersion", 0), 150210);
    EXPECT_EQ(config->value("Other/Map/x", 0), 1);
    EXPECT_EQ(config->value("Quoted", ""), "with: colon");
    // Read with the YAML library itself, so the check does not depend on the class under test.
    // Five top-level entries means that setting MaxDaysToShow replaced the old one instead of
    // adding a second.
    const YAML::Node reread = YAML::LoadFile(path);
    EXPECT_EQ(reread["Other"]["Nested"].size(), 2u);
    EXPECT_EQ(reread.size(), 5u);
}

// No call of saveChanges: the file is compared after each set, and the first set must also create
// the two missing folders.
TEST_F(ProgConfigTest, AutoSaveWritesAfterEverySet) {
    const std::string path = file("auto/deeper/auto.cfg");
    auto config = open(path, true);
    ASSERT_TRUE(config->setValue("x", 1));
    EXPECT_EQ(test::readFile(path), "x: 1");
    ASSERT_TRUE(config->setValue("y", 2));
    EXPECT_EQ(test::readFile(path), "x: 1\ny: 2");
}

TEST_F(ProgConfigTest, SavingAnEmptyTreeWritesNothing) {
    const std::string path = file("untouched.cfg");
    // A lone scalar reads as an empty tree, so there is nothing to save at first; after the set,
    // resetValues brings the object back to that state. Both times the file must keep its 17.
    writeAll(path, "17");
    auto config = open(path);
    EXPECT_EQ(config->value("a", 1), 1);
    EXPECT_FALSE(config->saveChanges());
    EXPECT_EQ(test::readFile(path), "17");
    ASSERT_TRUE(config->setValue("a", 2));
    config->resetValues();
    EXPECT_FALSE(config->saveChanges());
    EXPECT_EQ(config->value("a", 1), 1);
    EXPECT_EQ(test::readFile(path), "17");
}

TEST_F(ProgConfigTest, AFolderThatCannotBeMadeIsReportedAndNothingIsWritten) {
    // A regular file stands where the path needs a folder, so creating plain/sub must fail.
    // Setting the value still works, as it touches only the tree in memory.
    writeAll(file("plain"), "a file, not a folder");
    const std::string path = file("plain/sub/x.cfg");
    auto config = open(path);
    ASSERT_TRUE(config->setValue("a", 1));
    captured.take();
    EXPECT_FALSE(config->saveChanges());
    const auto logs = captured.take();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0],
              "CProgConfig::saveChanges -> Cannot create dir for \"" + path + "\" config file.");
}

TEST_F(ProgConfigTest, AFailedSaveIsReportedAndLeavesTheOldFile) {
    const std::string path = file("old.cfg");
    writeAll(path, "MaxDaysToKeep: 30\nMaxDaysToShow: 7\n");
    const std::string before = test::readFile(path);
    // The limit equals the old file's 35 bytes, while the new tree holds a text of 4096, so
    // writing it must fail partway. The steps are folded into one bool, which is what the helper
    // hands back; an empty result means that it got no answer at all.
    const auto result = test::runWithFileSizeLimit(before.size(), [&] {
        auto config = open(path);
        if (!config->setValue("Name", std::string(4096, 'x')) || config->saveChanges())
            return false;
        return contains(captured.take(), "CProgConfig::saveChanges -> Cannot write \"" + path);
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_EQ(test::readFile(path), before);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ProgConfigTest, ATreeWhoseTextWouldNotReadBackIsNotSaved) {
    // A lone carriage return: the YAML library reads "b:\r" as a plain scalar but writes it
    // back as a line break, which it then cannot read.
    const std::string path = file("cr.cfg");
    const std::string content = "a:\n  b:\r";
    writeAll(path, content);
    auto config = open(path);
    ASSERT_TRUE(config->setValue("Fuzz/Value", 12345));
    // The tree in memory is usable as usual; only turning it into text is refused.
    EXPECT_EQ(config->value("Fuzz/Value", 0), 12345);
    captured.take();
    EXPECT_FALSE(config->saveChanges());
    EXPECT_TRUE(contains(captured.take(), "its text would not read back"));
    EXPECT_EQ(test::readFile(path), content);
    // A sequence as the first key: the YAML library writes it indented, and reading that text
    // stops after the key, so every other setting would be gone.
    const std::string keyed = file("seqkey.cfg");
    const std::string keyedContent = "[ ]:\nb: 1\n";
    writeAll(keyed, keyedContent);
    auto sequenceKey = open(keyed);
    ASSERT_TRUE(sequenceKey->setValue("Fuzz/Value", 12345));
    captured.take();
    EXPECT_FALSE(sequenceKey->saveChanges());
    EXPECT_TRUE(contains(captured.take(), "its text would not read back as written"));
    EXPECT_EQ(test::readFile(keyed), keyedContent);
    // A key longer than a plain YAML key may be is written in the explicit form.
    auto other = open(file("long.cfg"));
    // The counterpart of the two refusals: an unusual text form that does read back must be saved,
    // so the check may not reject more than it has to.
    ASSERT_TRUE(other->setValue(std::string(1100, 'k'), 1));
    ASSERT_TRUE(other->saveChanges());
    EXPECT_EQ(open(file("long.cfg"))->value(std::string(1100, 'k'), 0), 1);
}

// A text that the YAML library must write in double quotes (here for its tab) has its bytes
// that are not UTF-8 written as U+FFFD: a code page 1251 text that another program keeps in
// the file would come back as other bytes.
TEST_F(ProgConfigTest, ATreeWithTextsThatAreNotUtf8IsNotSaved) {
    const std::string path = file("cp1251.cfg");
    // "Логи", a tab and 2.
    const std::string content = "MaxDaysToKeep: 30\nFolder: \"\xCB\xEE\xE3\xE8\\t2\"\n";
    writeAll(path, content);
    auto config = open(path);
    EXPECT_EQ(config->value("Folder", ""), "\xCB\xEE\xE3\xE8\t2");
    // The new entry has nothing to do with Folder, but a save writes the whole tree, so one text
    // that would be altered blocks it.
    ASSERT_TRUE(config->setValue("DBVersion", 150210));
    captured.take();
    EXPECT_FALSE(config->saveChanges());
    EXPECT_TRUE(contains(captured.take(), "its text would not read back as written"));
    EXPECT_EQ(test::readFile(path), content);
}

TEST_F(ProgConfigTest, WithLoggingOffNothingIsReportedAndValuesStillWork) {
    // Uses the constructor that makes its own log file, since open would pass in the captured one,
    // which is enabled. The log file object exists even with logging off.
    CProgConfig config(file("quiet.cfg"), false, false);
    ASSERT_NE(config.logFile(), nullptr);
    EXPECT_FALSE(config.logFile()->isEnabled());
    EXPECT_EQ(config.logFile()->name(), "ConfigParseErrors");
    EXPECT_EQ(config.value("x", 4), 4);
    EXPECT_TRUE(config.setValue("x", 5));
    EXPECT_EQ(config.value("x", 4), 5);
}

// A relative name is resolved against the folder of the running program, which for this process is
// not under the test's control. So the helper tool is copied into the temporary folder and run
// from there.
TEST_F(ProgConfigTest, ARelativeFileLivesInTheProgramsFolder) {
    const auto program = tmp.path() / "bin" / "config_tool";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(VESK_CONFIG_TOOL, program);
    const auto report = tmp.path() / "report";
    const platform::ProcessId pid =
        platform::startDetached(program.string(),
                                {"Logs\\logs.cfg", "MaxDaysToKeep", "21", report.string()})
            .valueOr(0);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The tool writes its report under another name and renames it after saving, so once the
    // report exists it is complete and the settings file is in place. The deadline turns a tool
    // that never reports into a failed comparison instead of a hang.
    while (!std::filesystem::exists(report) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto expected = tmp.path() / "bin" / "Logs" / "logs.cfg";
    EXPECT_EQ(test::readFile(report), expected.string());
    EXPECT_EQ(test::readFile(expected), "MaxDaysToKeep: 21");
}

class ProgConfigRegistryTest : public ::testing::Test {
protected:
    // The variable must be set before a test body creates a config, so that the config and the
    // fixture's own store work on the same folder.
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        ::setenv("VESK_REGISTRY_DIR", tmp.path().c_str(), 1);
    }
    // Takes the setting back so that later tests in this process do not go to a folder that is
    // about to be removed.
    void TearDown() override { ::unsetenv("VESK_REGISTRY_DIR"); }

    TempDir tmp;
    // Declared after tmp because its initializer uses tmp's path, and members are initialized in
    // the order of declaration.
    platform::RegistryStore store{tmp.path()};
};

TEST_F(ProgConfigRegistryTest, ValuesGoToTheRegistryInTheirStoredForms) {
    CProgConfig config(CProgConfig::RegCurrentUser, false);
    ASSERT_TRUE(config.setValue("Software/x/Mode", 3));
    const auto mode = store.value(platform::RegistryHive::CurrentUser, "Software\\x", "Mode");
    ASSERT_TRUE(mode) << mode.text();
    EXPECT_EQ(mode->type, platform::RegistryType::Dword);
    EXPECT_EQ(mode->toDword(), 3u);
    EXPECT_EQ(config.value("Software/x/Mode", 0), 3);
    EXPECT_EQ(config.value("Software\\x\\Mode", 0u), 3u);
    EXPECT_EQ(config.value("Mode", 0), 0);  // no value name

    // A DWORD has no sign: -1 is stored as 4294967295 and must turn back into -1 when read as int.
    ASSERT_TRUE(config.setValue("Software/x/Neg", -1));
    EXPECT_EQ(config.value("Software/x/Neg", 0), -1);
    ASSERT_TRUE(config.setValue("Software/x/On", true));
    ASSERT_TRUE(config.setValue("Software/x/Off", false));
    // These bytes are not valid UTF-8. The registry form has to keep them as they are, with no
    // conversion on the way in or out.
    const std::string name = "\xca\xe0\xec\xe5\xf0\xe0";  // "Камера" in code page 1251
    ASSERT_TRUE(config.setValue("Software/x/Name", name));
    EXPECT_EQ(store.value(platform::RegistryHive::CurrentUser, "Software\\x", "On")->data, "true");
    EXPECT_EQ(store.value(platform::RegistryHive::CurrentUser, "Software\\x", "Off")->data,
              "false");
    EXPECT_TRUE(config.value("Software/x/On", false));
    EXPECT_FALSE(config.value("Software/x/Off", true));
    EXPECT_EQ(config.value("Software/x/Name", ""), name);
    EXPECT_FALSE(config.value("Software/x/Missing", false));

    // Nothing went to the machine's hive.
    EXPECT_FALSE(store.keyExists(platform::RegistryHive::LocalMachine, "Software"));
    CProgConfig machine(0, false);
    // The current user's hive already holds 3 under this very key, so getting the default 9 shows
    // that the two roots are separate.
    EXPECT_EQ(machine.value("Software/x/Mode", 9), 9);
    ASSERT_TRUE(machine.setValue("Software/x/Mode", 4));
    EXPECT_EQ(machine.value("Software/x/Mode", 9), 4);
    EXPECT_EQ(config.value("Software/x/Mode", 9), 3);
}

TEST_F(ProgConfigRegistryTest, KeysWithoutAValueNameAndValuesTooLongAreRefused) {
    CProgConfig config(CProgConfig::RegCurrentUser, false);
    // The first key has no separator and the second nothing after its last one, so neither has a
    // value name. The refusal must come before anything is created, which the check on "Software"
    // shows.
    EXPECT_FALSE(config.setValue("Mode", 1));
    EXPECT_FALSE(config.setValue("Software/x/", 1));
    EXPECT_FALSE(store.keyExists(platform::RegistryHive::CurrentUser, "Software"));
    // The limit lies in reading, at RegBufferSize: 1023 bytes fit and come back, while 1024 are
    // stored successfully but read as the default.
    ASSERT_TRUE(config.setValue("Software/x/Long", std::string(1023, 'a')));
    EXPECT_EQ(config.value("Software/x/Long", "d"), std::string(1023, 'a'));
    ASSERT_TRUE(config.setValue("Software/x/Long", std::string(1024, 'a')));
    EXPECT_EQ(config.value("Software/x/Long", "d"), "d");
}

}  // namespace
}  // namespace vesk
