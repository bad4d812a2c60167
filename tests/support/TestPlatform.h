#pragma once

#include "platform/Platform.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>
#include <memory>

namespace tolvane::test {

// A Platform of doubles: in-memory user defaults, a manual clock and alerts that only record;
// other members are null until a test sets them.
std::shared_ptr<Platform> makeTestPlatform();

// Installs a fresh test platform for each test case.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Platform& platform() { return *m_platform; }
    ManualClock& clock() { return *m_clock; }

    std::shared_ptr<Platform> m_platform;
    std::shared_ptr<ManualClock> m_clock;
};

} // namespace tolvane::test
