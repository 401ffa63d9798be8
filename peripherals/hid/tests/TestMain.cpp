// The form tests need one QApplication for the whole program. Listing the tests makes none,
// so that the listing runs without any display plug-in. The application is kept to the end
// of the process: taking it down leaves the display plug-in's screens behind, which the leak
// checker would report.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int appArgc = 1;
    static char* appArgv[] = {argv[0], nullptr};
    static QApplication* app = listing ? nullptr : new QApplication(appArgc, appArgv);
    (void)app;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// System libraries that keep allocations for the life of the process (the same list as
// cmake/lsan.supp, which the test environment does not always pass on).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libdbus\nleak:libX11\nleak:libQt5Gui\nleak:libQt5Widgets\n"
           "leak:libQt5Core\n";
}
