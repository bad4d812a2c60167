// The widget side of the perf drivers: synthetic keys as a text field takes them, and the scroll
// area they scroll.
#include "diagnostics/SyntheticKeys.h"
#include "diagnostics/ui/ClipboardPanelPerfTarget.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(SyntheticKeysTest, TextSplitsIntoUserPerceivedCharacters)
{
    const struct {
        QString text;
        QStringList characters;
    } cases[] = {
        { "abc", { "a", "b", "c" } },
        { QStringLiteral("e\u0301x"), { QStringLiteral("e\u0301"), "x" } }, // a combining accent stays on its letter
        { QStringLiteral("👍🏽!"), { QStringLiteral("👍🏽"), "!" } }, // a surrogate pair with its skin tone
        { QStringLiteral("🇳🇴🇸🇪"), { QStringLiteral("🇳🇴"), QStringLiteral("🇸🇪") } },
        { "", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyntheticKeys::characters(c.text), c.characters) << c.text.toStdString();
}

TEST(SyntheticKeysTest, PostedCharactersTypeIntoAFieldAndAsManyBackspacesEraseThem)
{
    QLineEdit field;
    const QString text = QStringLiteral("aö👍 z,");
    const QStringList characters = SyntheticKeys::characters(text);
    for (const QString& character : characters)
        SyntheticKeys::postCharacter(&field, character);
    EXPECT_TRUE(field.text().isEmpty()) << "posted, not sent";
    QCoreApplication::processEvents();
    EXPECT_EQ(field.text(), text);

    for (qsizetype i = 0; i < characters.size(); ++i)
        SyntheticKeys::postBackspace(&field);
    SyntheticKeys::postBackspace(nullptr); // nowhere to go: dropped
    QCoreApplication::processEvents();
    EXPECT_EQ(field.text(), QString());
}

TEST(FirstScrollAreaTest, SearchesDepthFirstInChildOrder)
{
    QWidget root;
    auto* column = new QVBoxLayout(&root);
    auto* first = new QWidget;
    auto* nested = new QWidget(first);
    auto* deep = new QScrollArea(nested);
    auto* later = new QListView;
    column->addWidget(first);
    column->addWidget(later);
    // A breadth-first search would find the later list: it is a direct child of the root.
    EXPECT_EQ(firstScrollArea(&root), deep);
    EXPECT_EQ(firstScrollArea(later), later);
    QWidget empty;
    new QLineEdit(&empty);
    EXPECT_EQ(firstScrollArea(&empty), nullptr);
    EXPECT_EQ(firstScrollArea(nullptr), nullptr);
}

} // namespace
} // namespace tolvane
