#include "input/FocusedEditableProbe.h"
#include "support/FakeFocusedElementProbe.h"
#include "support/TestPlatform.h"

#include <gtest/gtest.h>

using namespace tolvane;
using Element = FocusedElementProbe::Element;
using Outcome = FocusedElementProbe::Outcome;

TEST(FocusedEditableProbe, Classification)
{
    struct Case {
        Element element;
        FocusedEditability expected;
    } const cases[] = {
        { { "AXTextField", std::nullopt, std::nullopt, false }, FocusedEditability::editable },
        { { "AXSearchField", false, false, false }, FocusedEditability::editable },
        { { "AXStaticText", std::nullopt, true, false }, FocusedEditability::editable }, // settable, role says text
        { { "AXStaticText", std::nullopt, false, false }, FocusedEditability::notEditable },
        { { "AXButton", std::nullopt, std::nullopt, true }, FocusedEditability::editable }, // selection first
        { { "AXButton", false, std::nullopt, false }, FocusedEditability::notEditable },
        { { "AXWebArea", std::nullopt, std::nullopt, false }, FocusedEditability::unknown },
        { { "AXGroup", std::nullopt, true, false }, FocusedEditability::unknown },
        { { std::nullopt, true, std::nullopt, false }, FocusedEditability::editable },
        { { std::nullopt, std::nullopt, std::nullopt, false }, FocusedEditability::unknown },
        { { "terminal", std::nullopt, std::nullopt, false }, FocusedEditability::terminal },
        { { "terminal", false, false, false }, FocusedEditability::terminal }, // a read-only flag is no matter
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemFocusedEditableProbe::classify(c.element), c.expected)
            << c.element.role.value_or("(none)").toStdString();
}

class FocusedEditableProbeTest : public test::PlatformTest { };

TEST_F(FocusedEditableProbeTest, OnlyADefiniteAnswerStopsThePaste)
{
    SystemFocusedEditableProbe probe;
    EXPECT_EQ(probe.probe(), FocusedEditability::unknown); // no probe at all

    auto fake = std::make_shared<test::FakeFocusedElementProbe>();
    platform().focusProbe = fake;
    fake->answer = { Outcome::unavailable, { "AXTextField", true, true, true } };
    EXPECT_EQ(probe.probe(), FocusedEditability::unknown); // not trusted, even on a text field
    fake->answer = { Outcome::noFocusedElement, {} };
    EXPECT_EQ(probe.probe(), FocusedEditability::notEditable);
    fake->answer = { Outcome::focused, { "AXTextArea", std::nullopt, std::nullopt, false } };
    EXPECT_EQ(probe.probe(), FocusedEditability::editable);
}
