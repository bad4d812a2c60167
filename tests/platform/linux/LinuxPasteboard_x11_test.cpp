#include "input/ModifierFlags.h"
#include "input/PasteFollowUp.h"
#include "input/SessionClipboard.h"
#include "platform/linux/LinuxKeyPoster.h"
#include "platform/linux/LinuxPasteboard.h"
#include "support/QtPrinters.h"
#include "support/TestPlatform.h"
#include "support/XClients.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <climits>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>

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

// What the owner of a selection answered a plain Xlib client that asked it for one target: a
// refusal (a SelectionNotify of property None), or the data it wrote, with the names of the
// atoms when the target was TARGETS.
struct Answer {
    bool refused = true;
    QByteArray data;
    QByteArrayList targets;
};

// Asks on a connection and thread of its own while this thread's loop serves the selection, and
// waits for the owner's SelectionNotify (15 s at most: none at all is a failure too).
std::optional<Answer> askOwner(const char* selection, const char* target)
{
    std::future<std::optional<Answer>> asking = std::async(std::launch::async, [=]() -> std::optional<Answer> {
        Display* x = XOpenDisplay(nullptr);
        if (!x)
            return std::nullopt;
        const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        const Atom property = XInternAtom(x, "TOLVANE_ANSWER", False);
        XConvertSelection(x, XInternAtom(x, selection, False), XInternAtom(x, target, False), property, window, CurrentTime);
        XFlush(x);
        std::optional<Answer> answer;
        XEvent event;
        for (int waited = 0; waited < 150 && !answer; ++waited) {
            if (!XCheckTypedWindowEvent(x, window, SelectionNotify, &event)) {
                pollfd connection { ConnectionNumber(x), POLLIN, 0 };
                poll(&connection, 1, 100);
                continue;
            }
            answer = Answer {};
            if (event.xselection.property == None)
                continue;
            answer->refused = false;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* bytes = nullptr;
            XGetWindowProperty(x, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                &after, &bytes);
            if (bytes && type == XA_ATOM) {
                const auto* atoms = reinterpret_cast<const Atom*>(bytes);
                for (unsigned long i = 0; i < count; ++i)
                    if (char* name = XGetAtomName(x, atoms[i])) {
                        answer->targets << QByteArray(name);
                        XFree(name);
                    }
            } else if (bytes) {
                answer->data = QByteArray(reinterpret_cast<const char*>(bytes), int(count * (format / 8)));
            }
            if (bytes)
                XFree(bytes);
        }
        XDestroyWindow(x, window);
        XCloseDisplay(x);
        return answer;
    });
    while (asking.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return asking.get();
}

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

// A claim stamped at our own claim's time takes the clipboard all the same, though Qt goes on
// believing it owns it: the claim and every copy after it are changes, read from their owners.
TEST_F(LinuxPasteboardTest, AClaimStampedAtOurOwnClaimTimeAndEveryCopyAfterItAreChanges)
{
    ASSERT_TRUE(SessionClipboard::writeText("ours", true, *board));
    int count = board->changeCount();
    test::XClipboardClaim claim;
    ASSERT_TRUE(claim.take(test::XClipboardClaim::Stamp::ownersClaim));
    EXPECT_TRUE(spinUntil([&] { return board->changeCount() > count; })) << "the claim itself";

    std::vector<std::unique_ptr<QProcess>> copies;
    for (const QByteArray text : { "one", "two", "three" }) {
        SCOPED_TRACE(text.toStdString());
        count = board->changeCount();
        auto& copy = *copies.emplace_back(std::make_unique<QProcess>());
        copy.start("xclip", { "-i", "-selection", "clipboard", "-quiet" });
        ASSERT_TRUE(copy.waitForStarted());
        copy.write(text);
        copy.closeWriteChannel();
        EXPECT_TRUE(spinUntil([&] { return board->changeCount() > count; }));
        EXPECT_EQ(board->reader()->data("UTF8_STRING"), std::optional<QByteArray>(text));
        EXPECT_EQ(board->string(), std::optional<QString>(QString::fromUtf8(text)));
    }
    for (auto& copy : copies) {
        copy->kill();
        copy->waitForFinished();
    }
}

// A field of the app's own copies past the pasteboard: the selection stays with this process,
// but it is no longer our offer.
TEST_F(LinuxPasteboardTest, ACopyInAFieldOfTheAppsOwnIsAChange)
{
    ASSERT_TRUE(SessionClipboard::writeText("ours", true, *board));
    const int count = board->changeCount();
    QLineEdit field(QStringLiteral("typed here"));
    field.selectAll();
    field.copy();
    EXPECT_TRUE(spinUntil([&] { return board->changeCount() > count; }));
    EXPECT_EQ(board->string(), std::optional<QString>("typed here"));
}

TEST_F(LinuxPasteboardTest, HeldModifiersAreReadFromTheKeyboard)
{
    EXPECT_EQ(keys->currentModifierFlags(), 0u);
    keys->post({ { 58, true, 0 } }); // Option: Alt here
    EXPECT_TRUE(spinUntil([&] { return keys->currentModifierFlags() == EventFlags::option; }));
    keys->post({ { 58, false, 0 } });
    EXPECT_TRUE(spinUntil([&] { return keys->currentModifierFlags() == 0; }));
}

TEST_F(LinuxPasteboardTest, ATargetTheOfferDoesNotHoldIsRefusedAtOnceAndEveryListedOneIsAnswered)
{
    QImage image(12, 8, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QByteArray png = *SessionClipboard::pngData(image);
    const auto tiff = SessionClipboard::tiffData(image);
    struct Case {
        const char* offer;
        const char* selection;
        std::function<bool()> write;
        std::vector<const char*> refused;
        std::vector<std::pair<const char*, QByteArray>> answered;
    };
    const std::vector<Case> cases {
        // Tk asks for UTF8_STRING, then STRING: a picture alone must say at once that it has none.
        { "a picture alone", "CLIPBOARD", [&] { return SessionClipboard::writeImage(png, tiff, *board); },
            { "UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT", "text/html" }, { { "image/png", png } } },
        { "a picture and its text", "CLIPBOARD",
            [&] { return SessionClipboard::writeImageAndText(png, tiff, "the words", *board); },
            { "COMPOUND_TEXT", "image/jpeg" }, { { "UTF8_STRING", "the words" }, { "image/png", png } } },
        { "text as the primary selection", "PRIMARY", [&] { return board->offerSelection("selected words"); },
            { "image/png", "text/html" }, { { "UTF8_STRING", "selected words" } } },
        // Offered as the UTF-8 it was written as, whatever the characters.
        { "words beyond ASCII", "CLIPBOARD",
            [&] { return SessionClipboard::writeText(QStringLiteral("Grüße — “quoted” \U0001F600"), true, *board); },
            { "image/png", "text/html" },
            { { "UTF8_STRING", QStringLiteral("Grüße — “quoted” \U0001F600").toUtf8() },
                { "text/plain", QStringLiteral("Grüße — “quoted” \U0001F600").toUtf8() } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offer);
        ASSERT_TRUE(c.write());
        for (const char* target : c.refused) {
            SCOPED_TRACE(target);
            const auto answer = askOwner(c.selection, target);
            ASSERT_TRUE(answer.has_value()) << "no answer";
            EXPECT_TRUE(answer->refused) << "named a property for a target it does not hold";
        }
        for (const auto& [target, data] : c.answered) {
            SCOPED_TRACE(target);
            const auto answer = askOwner(c.selection, target);
            ASSERT_TRUE(answer.has_value()) << "no answer";
            EXPECT_FALSE(answer->refused);
            EXPECT_EQ(answer->data, data);
        }
        // Every target the owner lists is one it answers.
        const auto listed = askOwner(c.selection, "TARGETS");
        ASSERT_TRUE(listed.has_value() && !listed->refused);
        for (const char* target : c.refused)
            EXPECT_FALSE(listed->targets.contains(target)) << target;
        for (const QByteArray& target : listed->targets) {
            if (target == "MULTIPLE" || target == "SAVE_TARGETS")
                continue; // asked with parameters, or of a clipboard manager
            SCOPED_TRACE(target.toStdString());
            const auto answer = askOwner(c.selection, target.constData());
            ASSERT_TRUE(answer.has_value()) << "no answer";
            EXPECT_FALSE(answer->refused);
        }
    }
}
