/*
 * Checks the widget side of the settings pictures without running the app. Small widget trees show
 * which scroll area is taken as a page's main one, a coloured list shows that a long document is
 * put together row by row from a short view, and a real window shows how the content size setting
 * is read and applied. Only the last part needs the test platform, because the size comes from its
 * defaults.
 */
#include "diagnostics/ui/SettingsSnapshotRun.h"
#include "platform/UserDefaults.h"
#include "support/TestPlatform.h"

#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

// A scroll area of that height over a document of docHeight (none when 0).
QScrollArea* area(QWidget* parent, int height, int docHeight)
{
    auto* scroll = new QScrollArea(parent);
    // A fixed height, so the layout that holds these areas cannot stretch or shrink them and the
    // heights compare as given.
    scroll->setFixedHeight(height);
    if (docHeight > 0) {
        auto* document = new QWidget;
        document->resize(200, docHeight);
        // The scroll area takes ownership of the document, and the parent owns the scroll area.
        scroll->setWidget(document);
    }
    return scroll;
}

TEST(SettingsSnapshotRunTest, TheMainScrollAreaIsTheTallestShownOneWithADocument)
{
    QWidget root;
    auto* column = new QVBoxLayout(&root);
    QScrollArea* shortOne = area(&root, 100, 500);
    // The tallest of all, but without a document, so it must not be chosen at any point below.
    QScrollArea* tallEmpty = area(&root, 300, 0);
    QScrollArea* first = area(&root, 150, 500);
    QScrollArea* last = area(&root, 150, 500);
    for (QWidget* w : { (QWidget*)shortOne, (QWidget*)tallEmpty, (QWidget*)first, (QWidget*)last })
        column->addWidget(w);
    root.resize(400, 900);
    // Equal heights: the walk examines the last child first, and only a taller one replaces it.
    EXPECT_EQ(SettingsSnapshotRun::mainScrollArea(&root), last);
    // The root is never shown, so what counts is that an area has not been hidden itself, not that
    // it is on screen.
    last->hide();
    EXPECT_EQ(SettingsSnapshotRun::mainScrollArea(&root), first);
    first->hide();
    EXPECT_EQ(SettingsSnapshotRun::mainScrollArea(&root), shortOne);
    // A nested area inside the document counts, and the root itself may be the one.
    QScrollArea* nested = area(shortOne->widget(), 120, 50);
    EXPECT_EQ(SettingsSnapshotRun::mainScrollArea(&root), nested);
    EXPECT_EQ(SettingsSnapshotRun::mainScrollArea(tallEmpty), nullptr);
    EXPECT_EQ(SettingsSnapshotRun::mainScrollArea(shortOne), nested);
}

TEST(SettingsSnapshotRunTest, AnItemViewsDocumentIsItsRowsLaidEndToEnd)
{
    QStandardItemModel model;
    const QList<QColor> colours { Qt::red, Qt::green, Qt::blue };
    // Thirty rows of 20 pixels make a document of 600. The colours repeat every three rows, so a
    // row that is off by one or two has the wrong colour.
    for (int i = 0; i < 30; ++i) {
        auto* item = new QStandardItem(QString());
        item->setSizeHint(QSize(100, 20));
        item->setBackground(colours[i % 3]);
        model.appendRow(item);
    }
    QListView list;
    list.setModel(&model);
    // Scroll values are then pixels and not rows, with a maximum of 600 - 110 = 490.
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.setFrameShape(QFrame::NoFrame);
    list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view holds five and a half rows, so row 5, from 100 to 119, crosses its lower edge and
    // shows a bad join.
    list.resize(100, 110);
    list.show();
    // An offset that is neither end nor row boundary; taking the picture must put it back.
    list.verticalScrollBar()->setValue(37);

    EXPECT_EQ(SettingsSnapshotRun::documentHeight(&list), 600);
    const QImage document = SettingsSnapshotRun::documentPicture(&list);
    ASSERT_EQ(document.size(), QSize(100, 600));
    // Every row where it belongs, the last one included (the final grab lands on the maximum).
    for (int row : { 0, 5, 6, 13, 29 })
        EXPECT_EQ(document.pixelColor(50, row * 20 + 10), QColor(colours[row % 3])) << row;
    EXPECT_EQ(list.verticalScrollBar()->value(), 37);
}

class ContentSizeTest : public test::PlatformTest { };

TEST_F(ContentSizeTest, ASizeUnderTheMinimumIsAppliedAndTheMinimumIsStillReported)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->addWidget(area(&window, 200, 800));
    window.setMinimumSize(400, 300);
    window.resize(500, 400);
    window.show();

    EXPECT_EQ(SettingsSnapshotRun::applyContentSize(), nullptr); // no key
    // The capital X is not accepted as a separator, so the window keeps its 500 × 400.
    platform().defaults->set(QStringLiteral("QXSnapshotContentSize"), QStringLiteral("880X640"));
    EXPECT_EQ(SettingsSnapshotRun::applyContentSize(), nullptr);
    EXPECT_EQ(window.size(), QSize(500, 400));

    // Narrower than the minimum of 400 but higher than 300: both numbers are applied as given.
    platform().defaults->set(QStringLiteral("QXSnapshotContentSize"), QStringLiteral("350x450"));
    EXPECT_EQ(SettingsSnapshotRun::applyContentSize(), &window);
    EXPECT_EQ(window.size(), QSize(350, 450));
    EXPECT_EQ(SettingsSnapshotRun::designMinimum(&window), QSizeF(400, 300));
}

} // namespace
} // namespace tolvane
