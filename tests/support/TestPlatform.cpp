/*
 * Builds the platform of doubles, and has the fixture install it before each test and take it out
 * afterwards.
 */
#include "support/TestPlatform.h"

#include "platform/UserDefaults.h"
#include "support/RecordingAlerts.h"

namespace tolvane::test {

std::shared_ptr<Platform> makeTestPlatform()
{
    auto platform = std::make_shared<Platform>();
    platform->defaults = std::make_shared<UserDefaults>();
    platform->clock = std::make_shared<ManualClock>();
    platform->alerts = std::make_shared<RecordingAlerts>();
    return platform;
}

void PlatformTest::SetUp()
{
    m_platform = makeTestPlatform();
    // The cast holds because makeTestPlatform puts a ManualClock there. A fixture that swaps the
    // platform's clock later leaves clock() on this one.
    m_clock = std::static_pointer_cast<ManualClock>(m_platform->clock);
    Platform::install(m_platform);
}

void PlatformTest::TearDown()
{
    Platform::install(nullptr);
}

} // namespace tolvane::test
