/*
 * Checks the widget searches, the scrolling and the picture reports of the panel and onboarding
 * snapshots, on small widget trees instead of the real app. The two searches differ: the panel's
 * goes parent first in child order and takes the first match, while the onboarding one compares
 * heights and starts from the last child. What is reported is read from captured standard error.
 */
#include "diagnostics/ui/OnboardingSnapshotHarness.h"
#include "diagnostics/ui/PanelSnapshotStages.h"
#include "support/StderrCapture.h"

#include <QImageReader>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

// A scroll area of that height over a document of that height (none for a negative one).
QScrollArea* area(QWidget* parent, int height, int documentHeight)
{
    auto* scroll = new QScrollArea(parent);
    scroll->resize(100, height);
    // A height of 0 still gives a document, only an empty one; a negative height gives none at
    // all.
    if (documentHeight >= 0) {
        auto* document = new QWidget;
        document->resize(80, documentHeight);
        scroll->setWidget(document);
    }
    return scroll;
}

TEST(SnapshotWidgets, TheFirstScrollAreaAndFieldAreFoundParentFirstInChildOrder)
{
    QWidget root;
    auto* first = new QWidget(&root);
    // Two levels down but under the first child, so it comes before the later list that sits
    // directly in the root.
    auto* nested = new QListView(new QWidget(first));
    auto* later = new QListView(&root);
    EXPECT_EQ(PanelSnapshotStages::findScrollView(&root), nested);
    EXPECT_EQ(PanelSnapshotStages::findScrollView(later), later);
    EXPECT_EQ(PanelSnapshotStages::findScrollView(nullptr), nullptr);

    // Both fields under the first child come earlier in the walk than search, but one is read-only
    // and the other disabled, so they are passed over.
    auto* readOnly = new QLineEdit(first);
    readOnly->setReadOnly(true);
    auto* disabled = new QLineEdit(first);
    disabled->setEnabled(false);
    auto* search = new QLineEdit(&root);
    EXPECT_EQ(PanelSnapshotStages::findEditableTextField(&root), search);
}

TEST(SnapshotWidgets, ScrollingToTheMiddleRoundsTheOffsetAndTruncatesTheLine)
{
    QWidget content;
    QScrollArea* scroll = area(&content, 100, 0);
    content.resize(100, 100);
    content.show();
    // Sized from the viewport, so the scroll range is 301 whatever the frame takes up. The middle
    // is 301 / 2 = 150.5: the offset rounds to 151 and the line says 150.
    scroll->widget()->resize(80, scroll->viewport()->height() + 301);
    ASSERT_EQ(scroll->verticalScrollBar()->maximum(), 301);
    test::StderrCapture said;
    PanelSnapshotStages::scrollToMiddle(&content);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 151);
    EXPECT_EQ(said.count("qxsnap scrolled to 150 of 301"), 1) << said.text().toStdString();

    // Without a document nothing scrolls and nothing is said.
    QWidget empty;
    area(&empty, 100, -1);
    PanelSnapshotStages::scrollToMiddle(&empty);
    // Still the one line from the first scroll.
    EXPECT_EQ(said.count("scrolled to"), 1);
}

TEST(SnapshotWidgets, TheMainScrollAreaIsTheTallestWithADocument)
{
    QWidget root;
    area(&root, 200, 50);
    area(&root, 400, -1); // no document
    // The tallest area, but a document without height does not count, just as no document does
    // not.
    area(new QWidget(&root), 600, 0); // an empty one
    QScrollArea* tieFirst = area(&root, 250, 900);
    QScrollArea* tieLast = area(&root, 250, 10);
    // The walk takes the last child first, and the first one met keeps a tie.
    EXPECT_EQ(OnboardingSnapshotHarness::mainScrollView(&root), tieLast);
    // Deleting it also takes it out of the root, so the next search finds the earlier area of the
    // same height.
    delete tieLast;
    EXPECT_EQ(OnboardingSnapshotHarness::mainScrollView(&root), tieFirst);
}

TEST(SnapshotWidgets, APanelPictureIsReportedOnlyOnceWritten)
{
    QTemporaryDir dir;
    QWidget window;
    window.resize(120, 80);
    const QString hiddenPath = dir.filePath("hidden.png");
    const QString goodPath = dir.filePath("shown.png");
    const QString badPath = QStringLiteral("/proc/tolvane-pictures/shown.png");
    test::StderrCapture said;
    PanelSnapshotStages::snapshotPanel(&window, hiddenPath);
    // A missing window is reported like a hidden one, hence two equal lines for this path.
    PanelSnapshotStages::snapshotPanel(nullptr, hiddenPath);
    window.show();
    PanelSnapshotStages::snapshotPanel(&window, goodPath);
    PanelSnapshotStages::snapshotPanel(&window, badPath);
    // The onboarding side reports the same failure under its own prefix, which is why the two
    // counts below are 1 each.
    OnboardingSnapshotHarness::renderPNG(&window, badPath);

    EXPECT_EQ(said.count("qxsnap no window for " + hiddenPath), 2);
    EXPECT_FALSE(QFile::exists(hiddenPath));
    EXPECT_EQ(said.count(QStringLiteral("qxsnap wrote %1 120x80").arg(goodPath)), 1) << said.text().toStdString();
    EXPECT_EQ(QImageReader(goodPath).size(), QSize(120, 80));
    EXPECT_EQ(said.count("qxsnap write failed " + badPath), 1) << said.text().toStdString();
    EXPECT_EQ(said.count("qxonb write failed " + badPath), 1);
    EXPECT_EQ(said.count("wrote " + badPath), 0);
}

} // namespace
} // namespace tolvane
