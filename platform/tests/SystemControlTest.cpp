// The services of the other platform that this one does not have.
#include "platform/SystemControl.h"

#include <gtest/gtest.h>

namespace vesk::platform {
namespace {

TEST(SystemControl, ServicesOfTheOtherPlatformChangeNothingAndSaySo) {
    const Result<std::uint8_t> version = querySerialDriverVersion();
    for (const Result<>& r : {Result<>(version.failure()), registerDriver({"-name"}),
                              enableShutdownPrivilege(), restartComputer()}) {
        EXPECT_EQ(r.kind(), FailureKind::NotSupported);
        EXPECT_EQ(r.text(), "Не поддерживается в этой системе");
    }
    EXPECT_THROW((void)version.value(), BadResultAccess);
}

}  // namespace
}  // namespace vesk::platform
