#pragma once

#include "design/AppAppearance.h"
#include "design/Appearance.h"
#include "support/TestPlatform.h"

#include <QString>

namespace tolvane::test {

// For looks tests: runs checks in the light and the dark scheme at device pixel ratios 1 and 2,
// and puts the appearance back afterwards.
class LooksTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        Appearance::shared();
    }
    void TearDown() override
    {
        applyAppAppearance(AppAppearance::system);
        PlatformTest::TearDown();
    }
    template <typename Check>
    void everyLook(Check check)
    {
        for (ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
            useScheme(scheme);
            for (qreal ratio : { 1.0, 2.0 }) {
                SCOPED_TRACE(look(scheme, ratio).toStdString());
                check(scheme, ratio);
            }
        }
        useScheme(ColorScheme::light);
    }
    static void useScheme(ColorScheme scheme)
    {
        applyAppAppearance(scheme == ColorScheme::dark ? AppAppearance::dark : AppAppearance::light);
    }
    // "light-@1x": the suffix of a gallery name.
    static QString look(ColorScheme scheme, qreal ratio)
    {
        return QStringLiteral("%1-@%2x").arg(scheme == ColorScheme::dark ? "dark" : "light").arg(int(ratio));
    }
};

} // namespace tolvane::test
