// The simulated capture driver library, loaded through VeskTest's binding with a scenario of
// the test's own.
#pragma once

#include "testing/TempDir.h"
#include "testtool/core/CaptureDriver.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <span>
#include <string>
#include <thread>

namespace vesk::testtool {

class SimulatedDriverFixture : public ::testing::Test {
protected:
    // Names the scenario file before the library is loaded; the file itself is written later by
    // open().
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ::setenv("VESK_CAPTURE_SCENARIO", (dir.path() / "scenario.yaml").c_str(), 1);
        ::unsetenv("VESK_CAPTURE_LOG");
        ASSERT_TRUE(driver.load(VESK_CAPTURE_SIM)) << driver.error();
    }
    void TearDown() override {
        // Closing goes through the loaded library, so it has to come before unload().
        driver.DDLLClose();
        driver.unload();
        ::unsetenv("VESK_CAPTURE_SCENARIO");
    }
    void open(const std::string& scenario) {
        // The temporary stream is closed at the end of this statement, so the whole scenario is on
        // disk before DDLLInit and DDLLOpen run.
        std::ofstream(dir.path() / "scenario.yaml") << scenario;
        DrvOpenBlock block{};
        driver.DDLLInit(1);
        ASSERT_EQ(driver.DDLLOpen(block), 0);
    }
    // Polls until a frame comes, for at most ten seconds.
    bool frame(int input, FrameDescription& d, std::span<std::uint8_t> buffer) {
        // The steady clock keeps the limit right when the system time is changed. A false result
        // means that no frame came in time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (driver.DDLLGetVideoOut(input, d, buffer))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    ::vesk::test::TempDir dir;
    CaptureDriver driver;
};

}  // namespace vesk::testtool
