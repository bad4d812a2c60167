#include "diagnostics/ui/VerifyNavRun.h"
#include "support/TestPlatform.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

class VerifyNavRunTest : public test::PlatformTest { };

TEST_F(VerifyNavRunTest, TheCandidateIsTheFirstShownWindowThatTakesKeysOtherThanSettings)
{
    // Nothing shown and nothing active: two absent windows count as the same, so "key=true".
    EXPECT_EQ(VerifyNavRun::candidateWindow(nullptr), nullptr);
    EXPECT_EQ(VerifyNavRun::keyWindow(), nullptr);

    QWidget settings;
    QWidget refusesFocus(nullptr, Qt::Window | Qt::WindowDoesNotAcceptFocus);
    QWidget hidden;
    QWidget other;
    for (QWidget* w : { &settings, &refusesFocus, &hidden, &other }) {
        w->resize(50, 50);
        w->winId(); // the window list follows the order the windows were made in
    }
    settings.show();
    refusesFocus.show();
    other.show();
    EXPECT_EQ(VerifyNavRun::candidateWindow(&settings), &other);
    // Without a settings window any window qualifies, the first one made.
    EXPECT_EQ(VerifyNavRun::candidateWindow(nullptr), &settings);
    other.hide();
    EXPECT_EQ(VerifyNavRun::candidateWindow(&settings), nullptr);
}

} // namespace
} // namespace tolvane
