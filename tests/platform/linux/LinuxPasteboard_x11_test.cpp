#include "input/ModifierFlags.h"
#include "input/PasteFollowUp.h"
#include "input/SessionClipboard.h"
#include "platform/linux/LinuxKeyPoster.h"
#include "platform/linux/LinuxPasteboard.h"
#include "support/QtPrinters.h"
#include "support/TestPlatform.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tolvane;

namespace {

class LinuxPasteboardTest : public test::PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        board = std::make_shared<LinuxPasteboard>();
        keys = std::make_shared<LinuxKeyPoster>();
        platform().pasteboard = board;
        platform().keyPoster = keys;
    }

    // Runs the event loop until the condition holds (or 15 s pass); answers the condition.
    static bool spinUntil(const std::function<bool()>& condition)
    {
        QDeadlineTimer deadline(15000);
        while (!condition() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    }

    // Runs another X11 client to the end while this process keeps serving the selection.
    static QByteArray runClient(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForStarted());
        spinUntil([&] { return process.state() == QProcess::NotRunning; });
        return process.readAllStandardOutput();
    }

    std::shared_ptr<LinuxPasteboard> board;
    std::shared_ptr<LinuxKeyPoster> keys;
};

} // namespace

TEST_F(LinuxPasteboardTest, ASyntheticPasteLandsTheTranscriptInTheFocusedField)
{
    QLineEdit field;
    field.show();
    field.activateWindow();
    field.setFocus();
    ASSERT_TRUE(spinUntil([&] { return field.hasFocus() && QApplication::focusWindow() != nullptr; }));

    PasteFollowUp followUp(board);
    followUp.deliver(std::nullopt, std::nullopt, "hello from the session");
    EXPECT_TRUE(spinUntil([&] { return field.text() == "hello from the session"; })) << field.text().toStdString();
    // The keys are up again afterwards.
    EXPECT_EQ(keys->currentModifierFlags() & EventFlags::control, 0u);
}

TEST_F(LinuxPasteboardTest, ATerminalPasteReachesTheFocusAsControlShiftV)
{
    // Stands in for a terminal, which pastes on Control+Shift+V.
    class KeyLog : public QWidget {
    public:
        QList<QKeyCombination> presses;

    protected:
        void keyPressEvent(QKeyEvent* event) override { presses << event->keyCombination(); }
    } terminal;
    terminal.setFocusPolicy(Qt::StrongFocus);
    terminal.show();
    terminal.activateWindow();
    terminal.setFocus();
    ASSERT_TRUE(spinUntil([&] { return terminal.hasFocus() && QApplication::focusWindow() != nullptr; }));

    PasteFollowUp followUp(board);
    followUp.deliver(std::nullopt, std::nullopt, "ls -l", PasteChord::terminal);
    const QKeyCombination paste(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V);
    EXPECT_TRUE(spinUntil([&] { return terminal.presses.contains(paste); }));
    EXPECT_EQ(board->string(), std::optional<QString>("ls -l"));
    EXPECT_EQ(keys->currentModifierFlags() & (EventFlags::control | EventFlags::shift), 0u);
}

TEST_F(LinuxPasteboardTest, OtherClientsReadTheImageAndTheTextOfOneOffer)
{
    QImage image(12, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    const QByteArray png = *SessionClipboard::pngData(image);
    const int before = board->changeCount();
    ASSERT_TRUE(SessionClipboard::writeImageAndText(png, std::nullopt, "the words", *board));

    const QByteArray targets = runClient("xclip", { "-o", "-selection", "clipboard", "-t", "TARGETS" });
    for (const char* target : { "image/png", "text/html", "UTF8_STRING" })
        EXPECT_TRUE(targets.contains(target)) << target << " in " << targets.toStdString();
    EXPECT_EQ(runClient("xclip", { "-o", "-selection", "clipboard", "-t", "image/png" }), png);
    EXPECT_EQ(runClient("xclip", { "-o", "-selection", "clipboard" }), "the words");
    const QByteArray html = runClient("xclip", { "-o", "-selection", "clipboard", "-t", "text/html" });
    EXPECT_TRUE(html.contains(png.toBase64()));
    EXPECT_TRUE(html.contains("the words"));

    // Our own offer counts once (the clear), not again when the server reports it.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(board->changeCount(), before + 1);
    EXPECT_EQ(board->items().size(), 2u);
}

TEST_F(LinuxPasteboardTest, AnotherClientsCopyIsAChange)
{
    ASSERT_TRUE(SessionClipboard::writeText("ours", true, *board));
    const int before = board->changeCount();

    QProcess other;
    other.start("xclip", { "-i", "-selection", "clipboard", "-quiet" });
    ASSERT_TRUE(other.waitForStarted());
    other.write("theirs");
    other.closeWriteChannel();
    EXPECT_TRUE(spinUntil([&] { return board->changeCount() > before; }));
    EXPECT_TRUE(spinUntil([&] { return board->string() == std::optional<QString>("theirs"); }));
    other.kill();
    other.waitForFinished();
}

TEST_F(LinuxPasteboardTest, HeldModifiersAreReadFromTheKeyboard)
{
    EXPECT_EQ(keys->currentModifierFlags(), 0u);
    keys->post({ { 58, true, 0 } }); // Option: Alt here
    EXPECT_TRUE(spinUntil([&] { return keys->currentModifierFlags() == EventFlags::option; }));
    keys->post({ { 58, false, 0 } });
    EXPECT_TRUE(spinUntil([&] { return keys->currentModifierFlags() == 0; }));
}
