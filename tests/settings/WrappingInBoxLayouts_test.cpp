#include "design/InkRows.h"
#include "design/InkToggles.h"
#include "settings/SettingsPageChrome.h"
#include "support/BoundState.h"
#include "support/Looks.h"

#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

class WrappingInBoxLayoutsTest : public LooksTest { };

// Headers and rows whose text wraps are as tall as their width makes them when an ordinary
// vertical box lays them out in a narrow column (as the welcome window does), not cut to the
// height of one line.
TEST_F(WrappingInBoxLayoutsTest, WrappedTextGetsItsWholeHeightInANarrowColumn)
{
    const QString longText = QStringLiteral("Talk, and capture the screen when you want the picture with the words, "
                                            "and say what you see while you point at it.");
    BoundState state(false);
    QWidget page;
    page.setFixedWidth(300);
    auto* box = new QVBoxLayout(&page);
    box->setContentsMargins(0, 0, 0, 0);
    QList<QWidget*> wrapped {
        new InkPageHeader(QStringLiteral("Welcome"), longText),
        new InkSettingRow(QStringLiteral("Sessions folder"), longText, nullptr),
        new InkToggleRow(QStringLiteral("Play sounds"), longText, state.binding<bool>()),
        new InkErrorBanner(longText),
    };
    for (QWidget* widget : wrapped)
        box->addWidget(widget);
    box->addStretch(1);
    page.resize(300, 1200);
    box->activate();
    for (QWidget* widget : wrapped) {
        const int needed = widget->heightForWidth(widget->width());
        EXPECT_GT(needed, widget->heightForWidth(2000)) << widget->metaObject()->className() << ": the text must wrap here";
        EXPECT_EQ(widget->height(), needed) << widget->metaObject()->className();
    }
}

} // namespace
