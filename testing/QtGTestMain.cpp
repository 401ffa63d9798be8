// Main of the test programs for Qt forms: one QApplication for the whole program.
// Listing the tests makes no application, so test discovery needs no display plug-in.
#include "TestDefaults.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

int main(int argc, char** argv) {
    vesk::test::applyTestDefaults();
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    int appArgc = 1;
    char* appArgv[] = {argv[0], nullptr};
    std::optional<QApplication> app;
    if (!listing)
        app.emplace(appArgc, appArgv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
