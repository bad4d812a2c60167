#include "input/ModifierFlags.h"
#include "input/PasteFollowUp.h"
#include "input/SessionClipboard.h"
#include "platform/linux/LinuxKeyPoster.h"
#include "platform/linux/LinuxPasteboard.h"
#include "support/QtPrinters.h"
#include "support/TestPlatform.h"
#include "support/XClients.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <xcb/xcb.h>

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
// refusal (a SelectionNotify of property None), or the data it wrote (whole, read piece by piece
// when it came INCR) and its type, with the names of the atoms when the target was TARGETS.
struct Answer {
    bool refused = true;
    QByteArray type;
    QByteArray data;
    QByteArrayList targets;
    bool incremental = false;
};

// Tk reads a property in one request of at most 100,000 32-bit units and refuses a longer one
// ("selection property too large"): what it reads, whole answers and INCR pieces alike.
constexpr long tkPropertyUnits = 100'000;

// The property as it stands, deleted as read; none when it is longer than Tk reads.
bool takeProperty(Display* x, Window window, Atom property, Atom* type, int* format, QByteArray* data)
{
    unsigned long count = 0, after = 0;
    unsigned char* bytes = nullptr;
    if (XGetWindowProperty(x, window, property, 0, tkPropertyUnits, True, AnyPropertyType, type, format, &count,
            &after, &bytes)
        != Success)
        return false;
    if (after > 0) {
        ADD_FAILURE() << "a property of " << count * unsigned(*format / 8) + after << " bytes, more than Tk reads";
        XFree(bytes);
        return false;
    }
    if (bytes && *format == 32) {
        for (unsigned long i = 0; i < count; ++i) { // Xlib hands 32-bit items as longs
            const quint32 item = quint32(reinterpret_cast<const long*>(bytes)[i]);
            data->append(reinterpret_cast<const char*>(&item), 4);
        }
    } else if (bytes) {
        data->append(reinterpret_cast<const char*>(bytes), qsizetype(count * unsigned(*format / 8)));
    }
    if (bytes)
        XFree(bytes);
    return true;
}

// Waits for an event of the type on the window (30 s at most).
bool awaitEvent(Display* x, Window window, int type, XEvent* event, const std::function<bool(const XEvent&)>& wanted)
{
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        while (XCheckTypedWindowEvent(x, window, type, event))
            if (wanted(*event))
                return true;
        pollfd connection { ConnectionNumber(x), POLLIN, 0 };
        poll(&connection, 1, 100);
    }
    return false;
}

// One request of a plain Xlib client, on a connection and thread of its own.
struct Asking {
    std::future<std::optional<Answer>> answer;
    // Once the server has the request (and the owner its SelectionRequest).
    std::future<void> asked;
};

// Asks the owner for the target into the window's property and waits for its SelectionNotify
// (30 s at most: none at all is a failure too), then takes the data, following an INCR transfer
// to its end, or only that many pieces of it with leaveAfterPieces. `asked` is told once the
// server has the request.
std::optional<Answer> readSelection(Display* x, Window window, Atom property, const char* selection,
    const char* target, int leaveAfterPieces, const std::function<void()>& asked)
{
    const Atom incr = XInternAtom(x, "INCR", False);
    XConvertSelection(x, XInternAtom(x, selection, False), XInternAtom(x, target, False), property, window, CurrentTime);
    XSync(x, False);
    asked();
    std::optional<Answer> answer;
    XEvent event;
    if (!awaitEvent(x, window, SelectionNotify, &event, [](const XEvent&) { return true; }))
        return answer;
    // What was told of the property before the answer is about an earlier one.
    for (XEvent earlier; XCheckTypedWindowEvent(x, window, PropertyNotify, &earlier);) { }
    answer = Answer {};
    Atom type = None;
    int format = 0;
    if (event.xselection.property == None || !takeProperty(x, window, property, &type, &format, &answer->data))
        return answer;
    answer->refused = false;
    if (type == incr) {
        // Each piece comes as the property's new value once the last is deleted; one of no bytes
        // ends it.
        answer->incremental = true;
        answer->data.clear();
        for (int pieces = 0; pieces != leaveAfterPieces; ++pieces) {
            const bool came = awaitEvent(x, window, PropertyNotify, &event, [&](const XEvent& e) {
                return e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
            });
            const qsizetype before = answer->data.size();
            if (!came || !takeProperty(x, window, property, &type, &format, &answer->data))
                return std::nullopt;
            if (answer->data.size() == before)
                break;
        }
    }
    if (type == XA_ATOM) {
        for (qsizetype at = 0; at + 4 <= answer->data.size(); at += 4)
            if (char* name = XGetAtomName(x, *reinterpret_cast<const quint32*>(answer->data.constData() + at))) {
                answer->targets << QByteArray(name);
                XFree(name);
            }
        answer->data.clear();
    }
    if (type != None)
        if (char* name = XGetAtomName(x, type)) {
            answer->type = name;
            XFree(name);
        }
    return answer;
}

// Asks as readSelection does, on a window of its own; with leaveAfterPieces, the client goes away
// once it has taken that many pieces, or with askAgain asks once more into the same property of
// the same window and answers what that brings.
Asking startAsking(const char* selection, const char* target, int leaveAfterPieces = -1, bool askAgain = false)
{
    auto asked = std::make_shared<std::promise<void>>();
    Asking asking;
    asking.asked = asked->get_future();
    asking.answer = std::async(std::launch::async, [=]() -> std::optional<Answer> {
        Display* x = XOpenDisplay(nullptr);
        if (!x) {
            asked->set_value();
            return std::nullopt;
        }
        const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(x, window, PropertyChangeMask);
        const Atom property = XInternAtom(x, "TOLVANE_ANSWER", False);
        std::optional<Answer> answer
            = readSelection(x, window, property, selection, target, leaveAfterPieces, [&] { asked->set_value(); });
        if (askAgain && answer)
            answer = readSelection(x, window, property, selection, target, -1, [] { });
        XDestroyWindow(x, window);
        XCloseDisplay(x);
        return answer;
    });
    return asking;
}

// The answer, while this thread's loop serves the selection.
std::optional<Answer> awaitAnswer(Asking& asking)
{
    while (asking.answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return asking.answer.get();
}

std::optional<Answer> askOwner(const char* selection, const char* target)
{
    Asking asking = startAsking(selection, target);
    return awaitAnswer(asking);
}

// Holds the X server for its own connection alone (it reads no other client's requests) until
// released, and at most 30 s; whether that time ran out.
class ServerGrab {
public:
    ServerGrab()
    {
        std::promise<void> grabbed;
        std::future<void> held = grabbed.get_future();
        m_thread = std::thread([this, grabbed = std::move(grabbed)]() mutable {
            Display* x = XOpenDisplay(nullptr);
            if (x) {
                XGrabServer(x);
                XSync(x, False);
            }
            grabbed.set_value();
            std::unique_lock lock(m_mutex);
            m_timedOut = !m_released.wait_for(lock, std::chrono::seconds(30), [this] { return m_release; });
            lock.unlock();
            if (x) {
                XUngrabServer(x);
                XCloseDisplay(x);
            }
        });
        held.wait();
    }
    ~ServerGrab() { release(); }
    // Whether the 30 s ran out first.
    bool release()
    {
        if (m_thread.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_release = true;
            }
            m_released.notify_all();
            m_thread.join();
        }
        return m_timedOut;
    }
    bool timedOut()
    {
        std::lock_guard lock(m_mutex);
        return m_timedOut;
    }

private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_release = false;
    bool m_timedOut = false;
};

// Tells of every SelectionRequest this process is handed, before any other filter sees it.
class SelectionRequestSpy final : public QAbstractNativeEventFilter {
public:
    SelectionRequestSpy() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~SelectionRequestSpy() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType == "xcb_generic_event_t"
            && (static_cast<const xcb_generic_event_t*>(message)->response_type & ~0x80) == XCB_SELECTION_REQUEST)
            ++requests;
        return false;
    }
    int requests = 0;
};

// Reads what the X server has told this process so far: a round trip on Qt's connection, after
// which every event of the requests before it is in this process's sockets, then one turn of the
// loop.
void settleOwnNews()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    QCoreApplication::processEvents();
}

// A text of at least that many bytes of UTF-8, some of its characters beyond Latin-1.
QString longText(qsizetype bytes)
{
    const QString line = QStringLiteral("Grüße — line of a long text \U0001F600\n");
    return line.repeated(bytes / line.toUtf8().size() + 1);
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

TEST_F(LinuxPasteboardTest, ALargeAnswerGoesOutWhileTheGUIThreadServesItsLoop)
{
    // Larger than a connection's socket buffer: written through the GUI thread's connection, it
    // held the thread until the server had read it all.
    const QString text = longText(4'000'000);
    const QByteArray utf8 = text.toUtf8();
    struct Case {
        const char* offer;
        const char* selection;
        std::function<bool()> write;
    };
    const std::vector<Case> cases {
        { "the clipboard's text", "CLIPBOARD", [&] { return SessionClipboard::writeText(text, true, *board); } },
        { "the primary selection", "PRIMARY", [&] { return board->offerSelection(text); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offer);
        ASSERT_TRUE(c.write());
        // The app's own news of its claim is read before the server is held: the owner watch asks
        // the server who owns the clipboard, which would wait out the hold.
        settleOwnNews();
        SelectionRequestSpy spy;
        Asking asking = startAsking(c.selection, "UTF8_STRING");
        asking.asked.wait();
        bool servedWhileHeld = false;
        {
            // The server reads from no other client while it is held: the GUI thread must still
            // come back to its loop from the request.
            ServerGrab grab;
            ASSERT_TRUE(spinUntil([&] { return spy.requests > 0; }));
            servedWhileHeld = !grab.timedOut();
        }
        EXPECT_TRUE(servedWhileHeld) << "the GUI thread waited for the server to take the data";
        const auto answer = awaitAnswer(asking);
        ASSERT_TRUE(answer.has_value()) << "no answer";
        EXPECT_FALSE(answer->refused);
        EXPECT_EQ(answer->data.size(), utf8.size());
        EXPECT_TRUE(answer->data == utf8) << "not the text as written";
    }
}

TEST_F(LinuxPasteboardTest, ALargeOfferIsHandedWholeUnderEveryTargetThatHoldsIt)
{
    const QString text = longText(3 * 1024 * 1024 + 17); // pieces, and part of one
    const QString shorter = longText(200'000); // over a socket buffer, under a piece
    QByteArray png(2'500'000, '\0');
    for (qsizetype i = 0; i < png.size(); ++i)
        png[i] = char((i * 7919) % 251);
    struct Target {
        const char* name;
        QByteArray data;
        bool incremental;
    };
    struct Case {
        const char* offer;
        const char* selection;
        std::function<bool()> write;
        std::vector<Target> answered;
    };
    const std::vector<Case> cases {
        { "a long text", "CLIPBOARD", [&] { return SessionClipboard::writeText(text, true, *board); },
            { { "UTF8_STRING", text.toUtf8(), true }, { "text/plain", text.toUtf8(), true },
                { "STRING", text.toLatin1(), true }, { "TEXT", text.toLatin1(), true } } },
        { "a long primary selection", "PRIMARY", [&] { return board->offerSelection(text); },
            { { "UTF8_STRING", text.toUtf8(), true }, { "STRING", text.toLatin1(), true } } },
        { "a text under a piece", "CLIPBOARD", [&] { return SessionClipboard::writeText(shorter, true, *board); },
            { { "UTF8_STRING", shorter.toUtf8(), false } } },
        { "a large picture and its words", "CLIPBOARD",
            [&] { return SessionClipboard::writeImageAndText(png, std::nullopt, "the words", *board); },
            { { "image/png", png, true }, { "UTF8_STRING", "the words", false } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offer);
        ASSERT_TRUE(c.write());
        for (const Target& target : c.answered) {
            SCOPED_TRACE(target.name);
            const auto answer = askOwner(c.selection, target.name);
            ASSERT_TRUE(answer.has_value()) << "no answer";
            EXPECT_FALSE(answer->refused);
            EXPECT_EQ(answer->type, QByteArray(target.name));
            EXPECT_EQ(answer->data.size(), target.data.size());
            EXPECT_TRUE(answer->data == target.data) << "not the data as written";
            EXPECT_EQ(answer->incremental, target.incremental);
        }
    }
    // The rich text that holds the picture and the words, joined when asked.
    const auto html = askOwner("CLIPBOARD", "text/html");
    ASSERT_TRUE(html.has_value() && !html->refused);
    EXPECT_TRUE(html->data.contains(png.toBase64()));
    EXPECT_TRUE(html->data.endsWith("the words</span>"));
}

TEST_F(LinuxPasteboardTest, ClientsReadingALargeOfferEachGetItWholeWhateverATransferLeftUnfinished)
{
    const QByteArray utf8 = longText(3'000'000).toUtf8();
    ASSERT_TRUE(SessionClipboard::writeText(QString::fromUtf8(utf8), true, *board));
    const auto expectWhole = [&](const char* client, Asking& asking) {
        SCOPED_TRACE(client);
        const auto answer = awaitAnswer(asking);
        ASSERT_TRUE(answer.has_value()) << "no answer";
        EXPECT_TRUE(answer->incremental);
        EXPECT_EQ(answer->data.size(), utf8.size());
        EXPECT_TRUE(answer->data == utf8) << "not the text as written";
    };
    // One goes away after a piece while two others read.
    Asking leaving = startAsking("CLIPBOARD", "UTF8_STRING", 1);
    Asking first = startAsking("CLIPBOARD", "UTF8_STRING");
    Asking second = startAsking("CLIPBOARD", "UTF8_STRING");
    const auto left = awaitAnswer(leaving);
    ASSERT_TRUE(left.has_value() && left->incremental);
    EXPECT_LT(left->data.size(), utf8.size());
    expectWhole("first", first);
    expectWhole("second", second);
    // One that asks once they are done, often on the window id of the one that went away; and one
    // that stops after a piece and asks again into the same property of the same window.
    Asking later = startAsking("CLIPBOARD", "UTF8_STRING");
    expectWhole("later", later);
    Asking again = startAsking("CLIPBOARD", "UTF8_STRING", 1, true);
    expectWhole("asking again", again);
}
