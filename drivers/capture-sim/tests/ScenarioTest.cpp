/*
 * Checks how scenario YAML becomes a Scenario, or a refusal with a reason. Most tests pass text
 * straight to parseScenario; the last two go through loadScenario, which adds the file handling. A
 * result holds either a scenario or an error text, so the tests assert that the scenario is there
 * before they dereference it.
 */
#include "drivers/capture-sim/Scenario.h"

#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vesk::capturesim {
namespace {

// One text mixes given and omitted settings, so each default is checked beside an explicit value.
// The inputs follow the boards: two bt878 (0 and 1), one tw (2), then the IP input (3).
TEST(Scenario, ReadsEquipmentAndFillsTheDefaults) {
    const ScenarioResult r = parseScenario(R"(
driverVersion: 690
frameIntervalMs: 0
countedFrameTimes: true
boards: {bt878: 2, tw: 1}
ip: {cameras: 2}
inputs:
  - index: 0
    cameras: [{number: 40, phase: 12}, {address: 9, signal: false}]
    probe: {2: 0}
  - {index: 1, switcher: {code: 212}, gain: 0.5, clockOffsetMs: -20, tagShift: 3}
  - {index: 2, twModel: 3, watchdog: yes, failModes: [7, 0x0B], describedSize: [100000, -1]}
)");
    ASSERT_TRUE(r.scenario) << r.error;
    const Scenario& s = *r.scenario;
    EXPECT_EQ(s.driverVersion, 690);
    EXPECT_EQ(s.frameIntervalMs, 0);
    EXPECT_TRUE(s.countedFrameTimes);
    EXPECT_EQ(s.counts, (std::array<std::int32_t, 4>{2, 0, 1, 0}));
    ASSERT_EQ(s.inputs.size(), 4u);
    EXPECT_EQ(s.inputs[3].kind, 5);
    // Camera numbers run on across the inputs; addresses count from 0 unless given.
    EXPECT_EQ(s.inputs[0].cameras[0].number, 40);
    // The second camera gives no number, so it takes the one after its neighbour: 40, then 41.
    EXPECT_EQ(s.inputs[0].cameras[1].number, 41);
    EXPECT_EQ(s.inputs[0].cameras[1].address, 9);
    EXPECT_FALSE(s.inputs[0].cameras[1].signal);
    // A switcher without a camera list gets 12 cameras, here numbers 42 to 53.
    ASSERT_EQ(s.inputs[1].cameras.size(), 12u);
    EXPECT_EQ(s.inputs[1].cameras[0].number, 42);
    EXPECT_EQ(s.inputs[2].cameras.size(), 4u);
    // Input 1 uses 42..53 and input 2 uses 54..57, so the IP input starts at 58 and its second
    // camera is 59.
    EXPECT_EQ(s.inputs[3].cameras[1].number, 42 + 12 + 4 + 1);
    EXPECT_EQ(s.inputs[0].probeAnswer(2), 0);
    EXPECT_EQ(s.inputs[1].probeAnswer(7), 12);
    EXPECT_EQ(s.inputs[1].probeAnswer(2), 1);
    // The hexadecimal entry 0x0B is read as 11.
    EXPECT_EQ(s.inputs[2].failModes, (std::vector<std::int32_t>{7, 11}));
    EXPECT_TRUE(s.inputs[2].watchdog);
    EXPECT_EQ(s.inputs[1].gain, 0.5);
    EXPECT_EQ(s.inputs[1].tagShift, 3);
    EXPECT_EQ(s.inputs[0].tagShift, 0);
    EXPECT_EQ(s.inputs[2].describedSize, (std::array<std::int32_t, 2>{100000, -1}));
    EXPECT_FALSE(s.inputs[0].describedSize);
}

TEST(Scenario, AnEmptyScenarioHasNoBoards) {
    // No text, a lone comment and an explicit null all count as an empty scenario, not as a root
    // of the wrong type.
    for (const char* text : {"", "# nothing\n", "~"}) {
        const ScenarioResult r = parseScenario(text);
        ASSERT_TRUE(r.scenario) << text << r.error;
        EXPECT_TRUE(r.scenario->inputs.empty());
        EXPECT_FALSE(r.scenario->countedFrameTimes);
    }
}

TEST(Scenario, DamagedOrHostileScenariosAreRefusedWithAReason) {
    struct Case {
        // A std::string keeps its length, which the case with an embedded zero byte needs: its 10
        // bytes would otherwise end at the zero.
        std::string text;
        // Part of the expected message. An empty reason matches any message, so those cases only
        // require that some error is given.
        const char* reason;
    };
    // Some cases pass each single limit and break a joint one: 20 and 9 boards are each within 28,
    // but together make 29.
    const std::vector<Case> cases = {
        {"boards: {bt878: 29}", "must lie in 0..28"},
        {"boards: {bt878: 20, tw: 9}", "more than 28"},
        {"boards: [1, 2]", "must be a map"},
        {"bordz: {}", "unknown key \"bordz\""},
        {"boards: {bt878: 1}\ninputs: [{index: 1}]", "names no board input"},
        {"boards: {bt878: 2}\ninputs: [{index: 1}, {index: 1}]", "given twice"},
        {"boards: {bt878: 1}\ninputs: [{probe: {2: 1}}]", "needs its index"},
        {"boards: {bt878: 1}\ninputs: [{index: 0, gain: 5}]", "out of range"},
        {"boards: {bt878: 1}\ninputs: [{index: 0, gain: .nan}]", "must be a number"},
        {"boards: {bt878: 1}\ninputs: [{index: 0, cameras: 129}]", "0..128"},
        {"boards: {bt878: 1}\ninputs: [{index: 0, cameras: [{number: -1}]}]", "0..65535"},
        {"boards: {bt878: 1}\ninputs: [{index: 0, switcher: {}}]", "needs its code"},
        {"boards: {bt878: 1}\ninputs: [{index: 0, switcher: {code: 404, console: [256]}}]",
         "0..255"},
        {"driverVersion: 99999999999", "must lie in"},
        {"frameIntervalMs: ten", "whole number"},
        {"countedFrameTimes: often", "true or false"},
        {"boards: {bt878: 3, tw: [", ""},
        {"ip: maybe", "true or false"},
        {"{[a]: 1}", "must be a name"},
        {std::string(2000, '[') + std::string(2000, ']'), ""},
        {std::string("boards: \0\xFF", 10), ""},
        {"a: &x [1, 2]\nb: *x", "unknown key"},
        {"boards: {bt878: " + std::string(MaxScenarioBytes, '1') + "}", "larger than"},
    };
    for (const Case& k : cases) {
        const ScenarioResult r = parseScenario(k.text);
        // The text is cut to 80 characters because some cases are thousands of bytes long.
        EXPECT_FALSE(r.scenario) << k.text.substr(0, 80);
        EXPECT_FALSE(r.error.empty());
        EXPECT_NE(r.error.find(k.reason), std::string::npos) << r.error;
    }
}

TEST(Scenario, TheDemoScenarioIsValid) {
    const ScenarioResult demo = loadScenario(VESK_SOURCE_DIR "/drivers/capture-sim/demo.yaml");
    ASSERT_TRUE(demo.scenario) << demo.error;
    EXPECT_EQ(demo.scenario->inputs.size(), 6u);
}

TEST(Scenario, FilesAreReadWithTheirNameInTheError) {
    test::TempDir dir;
    // A missing file is no error, whereas the directory passed at the end of this test is refused.
    EXPECT_TRUE(loadScenario(dir.path() / "missing.yaml").scenario);
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before it is loaded.
    std::ofstream(dir.path() / "bad.yaml") << "boards: {tw: -1}\n";
    const ScenarioResult bad = loadScenario(dir.path() / "bad.yaml");
    EXPECT_FALSE(bad.scenario);
    EXPECT_NE(bad.error.find("bad.yaml"), std::string::npos);
    EXPECT_NE(bad.error.find("line 1"), std::string::npos);
    EXPECT_FALSE(loadScenario(dir.path()).scenario);
}

}  // namespace
}  // namespace vesk::capturesim
