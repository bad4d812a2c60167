// The clipboard history on a private X server with other clients: the selection reader's targets,
// INCR, bounds and owner, a copy changing hands during its read, a display that names no owner,
// the watcher recording another client's copy, the history chord, and a pick pasted into another
// application's field.
#include "app/AppSettings.h"
#include "app/Scheduler.h"
#include "clipboard/ClipboardHistoryController.h"
#include "clipboard/ClipboardStoreFixture.h"
#include "clipboard/HistoryPanel.h"
#include "clipboard/PasteboardReading.h"
#include "input/FocusedEditableProbe.h"
#include "input/PasteFollowUp.h"
#include "platform/linux/LinuxKeyPoster.h"
#include "platform/linux/LinuxPasteboard.h"
#include "platform/linux/X11Clients.h"
#include "platform/linux/X11ConnectionHolders.h"
#include "platform/linux/X11HotKeyRegistry.h"
#include "platform/linux/X11SelectionReader.h"
#include "support/QtPrinters.h"
#include "support/Services.h"
#include "support/StderrCapture.h"
#include "support/WaitUntil.h"
#include "support/XClients.h"
#include "support/XTestKeyboard.h"

#include <QProcess>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QThread>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atomic>
#include <csignal>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString helperClass = "tolvane_test_window";

class CountingPanel final : public HistoryPanel {
public:
    int shows = 0;
    int pasteHides = 0;
    bool visible = false;
    void show() override { ++shows, visible = true; }
    void hide(bool) override { visible = false; }
    bool isVisible() const override { return visible; }
    bool isClosing() const override { return false; }
    void hideForPaste() override { ++pasteHides, visible = false; }
};

class EditableFocus final : public FocusedEditableProbing {
public:
    FocusedEditability probe() override { return FocusedEditability::editable; }
};

class ClipboardX11Test : public ClipboardStoreTest {
protected:
    void SetUp() override
    {
        ClipboardStoreTest::SetUp();
        platform().clock = std::make_shared<SystemClock>();
        platform().pasteboard = board = std::make_shared<LinuxPasteboard>();
        platform().keyPoster = std::make_shared<LinuxKeyPoster>();
        store = std::make_unique<ClipboardHistoryStore>(folder, platform().clock, settings.get());
    }
    void TearDown() override
    {
        for (auto& process : helpers) {
            process->kill();
            process->waitForFinished(5000);
        }
        controller.reset();
        watcher.reset();
        store.reset();
        ClipboardStoreTest::TearDown();
    }

    // Another application copies: each type with its bytes. Answers once it owns the selection.
    QProcess& offer(const std::vector<std::pair<QString, QByteArray>>& targets)
    {
        QStringList arguments { "offer" };
        for (const auto& [type, bytes] : targets) {
            const QString path = scratch.path() + QString("/offer-%1").arg(fileCount++);
            writeBytes(path, bytes);
            arguments << type << path;
        }
        return run(arguments, "offered");
    }
    QProcess& run(const QStringList& arguments, const QByteArray& readyLine)
    {
        helpers.push_back(std::make_unique<QProcess>());
        QProcess& process = *helpers.back();
        process.start(TOLVANE_TEST_WINDOW, arguments);
        const bool ready = waitUntil([&] { return process.canReadLine() && process.readLine().trimmed() == readyLine; }, 15000);
        EXPECT_TRUE(ready) << process.readAllStandardError().toStdString();
        return process;
    }

    void startWatcher()
    {
        watcher = std::make_unique<ClipboardWatcher>(ClipboardWatcher::Dependencies {
            store.get(), board, settings.get(), nullptr, &Scheduler::main(), platform().clock });
        watcher->start();
    }

    std::shared_ptr<LinuxPasteboard> board;
    std::unique_ptr<ClipboardHistoryStore> store;
    std::unique_ptr<ClipboardWatcher> watcher;
    std::unique_ptr<ClipboardHistoryController> controller;
    std::vector<std::unique_ptr<QProcess>> helpers;
    int fileCount = 0;
};

// A read whose owner lookup runs a step of the test just before it (the lookup of an exited
// owner's heir is the slow part) or just after it.
class HandOverAroundLookup final : public PasteboardReader {
public:
    HandOverAroundLookup(PasteboardReader& read, bool beforeLookup, std::function<void()> handOver)
        : m_read(read), m_beforeLookup(beforeLookup), m_handOver(std::move(handOver))
    {
    }
    QStringList types() override { return m_read.types(); }
    std::optional<QByteArray> data(const QString& type) override { return m_read.data(type); }
    std::optional<PasteboardOwner> owner() override
    {
        if (m_beforeLookup)
            m_handOver();
        auto owner = m_read.owner();
        if (!m_beforeLookup)
            m_handOver();
        return owner;
    }
    bool ownerHeld() override { return m_read.ownerHeld(); }

private:
    PasteboardReader& m_read;
    bool m_beforeLookup;
    std::function<void()> m_handOver;
};

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

TEST_F(ClipboardX11Test, TheReaderFetchesOnlyWhatItIsAskedForThroughINCRWithinBoundsAndNamesTheOwner)
{
    const QByteArray picture = pngBytes(9, 6);
    const QByteArray large = randomBytes(20 * 1024 * 1024); // beyond one request: sent in chunks
    const QByteArray huge(X11SelectionReader::maxBytes + 1024, 'x');
    offer({ { "text/plain", "  offered words \n" }, { "text/rtf", "{\\rtf1 rich}" }, { "image/png", picture },
        { "text/uri-list", "file:///tmp/offered.txt\r\n" }, { "application/x-large", large },
        { "application/x-huge", huge } });

    X11SelectionReader reader;
    const QStringList types = reader.types();
    for (const char* type : { "UTF8_STRING", "text/rtf", "image/png", "text/uri-list", "application/x-large" })
        EXPECT_TRUE(types.contains(type)) << type;
    EXPECT_EQ(reader.data("image/png"), picture);
    EXPECT_EQ(reader.data("application/x-large"), large);
    EXPECT_FALSE(reader.data("application/x-huge"));
    EXPECT_FALSE(reader.data("application/x-absent")); // not offered

    const auto owner = reader.owner();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->identifier, helperClass);
    EXPECT_EQ(owner->pid, helpers.back()->processId());

    // The read order over the X offer: files first; without them, the text with its picture.
    X11SelectionReader again;
    const auto files = readPasteboardCapture(again, true, true, true);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->paths, QStringList({ "/tmp/offered.txt" }));
    const auto mixed = readPasteboardCapture(again, false, true, true);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->kind, PasteboardCapture::Kind::textWithImage);
    EXPECT_EQ(mixed->text, "offered words");
    EXPECT_EQ(mixed->png, picture);
}

TEST_F(ClipboardX11Test, AnOwnerThatNeverAnswersCountsAsOfferingNothing)
{
    // A client takes the selection and then serves no request.
    Display* silent = XOpenDisplay(nullptr);
    ASSERT_NE(silent, nullptr);
    const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
    XSync(silent, False);

    X11SelectionReader reader;
    EXPECT_TRUE(reader.types().isEmpty());
    EXPECT_FALSE(reader.data("UTF8_STRING"));
    XCloseDisplay(silent);
}

// An owner that sends its copy through INCR in small chunks and pauses before each: in all longer
// than the reader waits for one answer, each chunk well within it. One that stops answering
// midway is still left.
TEST_F(ClipboardX11Test, ACopyThatComesSlowlyInChunksIsReadWhileEachChunkComesInTime)
{
    constexpr int chunks = 3;
    const int pause = X11SelectionReader::timeoutMs * 2 / 5;
    const QByteArray chunk("a chunk of words ");
    for (const bool stallsMidway : { false, true }) {
        QSemaphore owning;
        std::atomic<bool> done = false;
        std::thread owner([&] {
            Display* d = XOpenDisplay(nullptr);
            const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
            const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
            const Atom targets = XInternAtom(d, "TARGETS", False);
            const Atom slow = XInternAtom(d, "application/x-slow", False);
            XSetSelectionOwner(d, clipboard, window, CurrentTime);
            XSync(d, False);
            owning.release();
            Window requestor = None;
            Atom property = None;
            int sent = 0;
            while (!done) {
                while (XPending(d)) {
                    XEvent e;
                    XNextEvent(d, &e);
                    if (e.type == SelectionRequest && e.xselectionrequest.selection == clipboard) {
                        const XSelectionRequestEvent& r = e.xselectionrequest;
                        XSelectionEvent answer {};
                        answer.type = SelectionNotify;
                        answer.requestor = r.requestor;
                        answer.selection = r.selection;
                        answer.target = r.target;
                        answer.property = r.property;
                        answer.time = r.time;
                        if (r.target == targets) {
                            Atom offered[] = { targets, slow };
                            XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(offered), 2);
                        } else if (r.target == slow) {
                            long size = long(chunk.size()) * chunks;
                            XSelectInput(d, r.requestor, PropertyChangeMask);
                            XChangeProperty(d, r.requestor, r.property, XInternAtom(d, "INCR", False), 32,
                                PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
                            requestor = r.requestor;
                            property = r.property;
                        } else {
                            answer.property = None;
                        }
                        XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
                        XFlush(d);
                    } else if (e.type == PropertyNotify && e.xproperty.window == requestor
                        && e.xproperty.atom == property && e.xproperty.state == PropertyDelete) {
                        // The reader took the last one: the next, after a pause; the empty one ends it.
                        if (stallsMidway && sent == 1)
                            requestor = None;
                        if (requestor == None)
                            continue;
                        if (sent < chunks)
                            QThread::msleep(pause);
                        XChangeProperty(d, requestor, property, slow, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(chunk.constData()), sent < chunks ? int(chunk.size()) : 0);
                        XFlush(d);
                        if (sent++ == chunks)
                            requestor = None;
                    }
                }
                pollfd fd { ConnectionNumber(d), POLLIN, 0 };
                ::poll(&fd, 1, 50);
            }
            XCloseDisplay(d);
        });
        auto stop = qScopeGuard([&] {
            done = true;
            owner.join();
        });
        owning.acquire();

        X11SelectionReader reader;
        ASSERT_TRUE(reader.types().contains("application/x-slow"));
        if (stallsMidway)
            EXPECT_FALSE(reader.data("application/x-slow"));
        else
            EXPECT_EQ(reader.data("application/x-slow"), chunk.repeated(chunks));
    }
}

TEST_F(ClipboardX11Test, AnotherClientsCopyIsRecordedUnderItsWindowClassUnlessMarkedOrIgnored)
{
    startWatcher();
    offer({ { "text/plain", "copied elsewhere" } });
    ASSERT_TRUE(waitUntil([&] { return !store->items().isEmpty(); }, 10000));
    EXPECT_EQ(store->items().front().text, "copied elsewhere");
    EXPECT_EQ(store->items().front().applicationName, helperClass);

    offer({ { "text/plain", "a password" }, { "x-kde-passwordManagerHint", "secret" } });
    settings->setClipboardIgnoredApps({ helperClass });
    offer({ { "text/plain", "from an ignored app" } });
    settings->setClipboardIgnoredApps({});
    offer({ { "text/plain", "last" } });
    ASSERT_TRUE(waitUntil([&] { return store->items().size() == 2; }, 10000));
    EXPECT_EQ(itemTexts(store->items()), QStringList({ "last", "copied elsewhere" }));
}

// The app owns the clipboard after a pick; another client claims it stamped at that very claim's
// time, which the server grants though Qt ignores it. Every copy after it is recorded.
TEST_F(ClipboardX11Test, EveryCopyAfterAClaimStampedAtThePicksOwnClaimTimeIsRecorded)
{
    CountingPanel panel;
    controller = std::make_unique<ClipboardHistoryController>(ClipboardHistoryController::Dependencies {
        store.get(), settings.get(), board, nullptr, nullptr, &Scheduler::main(), platform().clock, &panel, nullptr,
        nullptr });
    controller->start();
    const auto item = store->ingest(ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, "picked",
        std::nullopt, std::nullopt, textFingerprint("picked"));
    ASSERT_TRUE(controller->pick(*item, false));
    XClipboardClaim claim;
    ASSERT_TRUE(claim.take(XClipboardClaim::Stamp::ownersClaim));
    for (const QByteArray text : { "one", "two", "three" }) {
        offer({ { "text/plain", text } });
        EXPECT_TRUE(waitUntil([&] { return store->items().front().text == QString::fromUtf8(text); }, 10000)) << text.data();
    }
    EXPECT_EQ(itemTexts(store->items()), QStringList({ "three", "two", "one", "picked" }));
    controller->stop();
}

TEST_F(ClipboardX11Test, ACopyFromAToolThatForksIsNamedAndJudgedByTheProcessThatKeptItsConnection)
{
    // xclip takes the selection, then forks to serve it and its parent exits: the server still
    // notes the parent's process id for the connection. Answers the parent's id once this app
    // has heard of the copy: a notice still on its way would be a change after the watcher starts.
    const auto copy = [&](const QByteArray& text) {
        const int before = board->changeCount();
        QProcess xclip;
        xclip.start("xclip", { "-selection", "clipboard" });
        const qint64 parent = xclip.processId();
        xclip.write(text);
        xclip.closeWriteChannel();
        EXPECT_TRUE(xclip.waitForFinished(10000));
        EXPECT_TRUE(waitUntil([&] { return board->changeCount() != before; }, 10000));
        return parent;
    };
    const qint64 parent = copy("scripted secret");
    // The child takes the selection once it flushes its requests, which may be after the parent exits.
    std::optional<PasteboardOwner> owner;
    ASSERT_TRUE(waitUntil([&] { return (owner = X11SelectionReader().owner()).has_value(); }, 5000));
    EXPECT_EQ(owner->identifier, "xclip");
    EXPECT_NE(owner->pid, parent);
    EXPECT_EQ(x11::processName(owner->pid), "xclip");

    startWatcher();
    QList<ClipboardRead::Outcome> outcomes;
    QObject::connect(watcher.get(), &ClipboardWatcher::readFinished,
        [&](const ClipboardRead& read) { outcomes << read.outcome; });
    copy("copied by a script");
    ASSERT_TRUE(waitUntil([&] { return !store->items().isEmpty(); }, 10000));
    EXPECT_EQ(store->items().front().text, "copied by a script");
    EXPECT_EQ(store->items().front().applicationName, "xclip");

    settings->setClipboardIgnoredApps({ "xclip" });
    copy("a password from a password tool");
    ASSERT_TRUE(waitUntil([&] { return outcomes.contains(ClipboardRead::Outcome::ignoredApp); }, 10000));
    EXPECT_EQ(itemTexts(store->items()), QStringList({ "copied by a script" }));
}

// Another program that forked after connecting (as xsel, or a session's dbus-launch, does) holds
// an inherited connection too: the exited owner's heir is then one of two programs, and the copy
// is judged against both. A lookup that cannot finish in time keeps the copy out while anything is
// ignored.
TEST_F(ClipboardX11Test, ACopyWhoseHeirCannotBeToldForSureIsJudgedAgainstEveryCandidate)
{
    QProcess holder;
    holder.start(TOLVANE_TEST_WINDOW, { "fork-holder" });
    qint64 holderPid = 0;
    ASSERT_TRUE(waitUntil([&] {
        if (holder.canReadLine()) {
            const QByteArray line = holder.readLine().trimmed();
            if (line.startsWith("holding "))
                holderPid = line.mid(8).toLongLong();
        }
        return holderPid > 0;
    }, 15000));
    const auto endHolder = qScopeGuard([&] { ::kill(pid_t(holderPid), SIGKILL); });
    // Done once this app has heard of the copy, as above.
    const auto copy = [&](const QByteArray& text) {
        const int before = board->changeCount();
        QProcess xclip;
        xclip.start("xclip", { "-selection", "clipboard" });
        xclip.write(text);
        xclip.closeWriteChannel();
        EXPECT_TRUE(xclip.waitForFinished(10000));
        EXPECT_TRUE(waitUntil([&] { return board->changeCount() != before; }, 10000));
    };

    copy("first");
    std::optional<PasteboardOwner> owner;
    ASSERT_TRUE(waitUntil([&] {
        owner = X11SelectionReader().owner();
        return owner && !owner->candidates.isEmpty();
    }, 5000)) << (owner ? owner->identifier.toStdString() : std::string("no owner"));
    EXPECT_TRUE(owner->identifier.isEmpty());
    EXPECT_EQ(owner->candidates, QStringList({ "tolvane_test_wi", "xclip" })); // the process name, as the kernel keeps it

    startWatcher();
    QList<ClipboardRead::Outcome> outcomes;
    QObject::connect(watcher.get(), &ClipboardWatcher::readFinished,
        [&](const ClipboardRead& read) { outcomes << read.outcome; });
    settings->setClipboardIgnoredApps({ "xclip" });
    copy("a password from a password tool");
    ASSERT_TRUE(waitUntil([&] { return outcomes.contains(ClipboardRead::Outcome::ignoredApp); }, 10000));
    EXPECT_TRUE(store->items().isEmpty());

    // The lookup given no time to run.
    outcomes.clear();
    ::kill(pid_t(holderPid), SIGKILL);
    const int saved = std::exchange(X11SelectionReader::ownerLookupMs, 0);
    copy("another password");
    ASSERT_TRUE(waitUntil([&] { return !outcomes.isEmpty(); }, 10000));
    EXPECT_EQ(outcomes, QList<ClipboardRead::Outcome>({ ClipboardRead::Outcome::ignoredApp }));
    EXPECT_TRUE(store->items().isEmpty());
    X11SelectionReader::ownerLookupMs = saved;

    // A heir the lookup cannot see (another user's process; one gone as the clipboard changed
    // hands) is no sign that no ignored application kept the connection.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the last part starts a tool as another user, which only root can";
    watcher->stop();
    std::optional<PasteboardOwner> lastServer;
    ASSERT_TRUE(waitUntil([&] {
        lastServer = X11SelectionReader().owner();
        return lastServer && lastServer->identifier == "xclip";
    }, 10000));
    QProcess otherUser;
    otherUser.start("setpriv", { "--reuid=65534", "--regid=65534", "--clear-groups", "xclip", "-selection", "clipboard" });
    otherUser.write("a password copied as another user");
    otherUser.closeWriteChannel();
    ASSERT_TRUE(otherUser.waitForFinished(10000));
    ASSERT_EQ(otherUser.exitCode(), 0) << otherUser.readAllStandardError().toStdString();
    // Once the last copy's server has gone, no process of this user holds an inherited connection.
    ASSERT_TRUE(waitUntil([&] { return x11::processIsGone(lastServer->pid); }, 10000));
    ClipboardReadSettings ignoring;
    ignoring.ignoredApps = { "xclip" };
    X11SelectionReader reader;
    const ClipboardRead read = readClipboardCopy(reader, ignoring);
    EXPECT_FALSE(read.capture);
    EXPECT_EQ(read.outcome, ClipboardRead::Outcome::ignoredApp);
}

// A copy is judged by the owner of the data read. The clipboard taken by an ignored application
// while the first owner is looked up (a forking tool whose server exits on losing it), or after
// the lookup and before the data is read, must not bring the ignored copy in under the first
// owner's name or the front window's.
TEST_F(ClipboardX11Test, ACopyThatChangesHandsDuringItsReadIsNotRecorded)
{
    const auto xclip = [&](const QStringList& options, const QByteArray& text) {
        helpers.push_back(std::make_unique<QProcess>());
        QProcess& process = *helpers.back();
        process.start("xclip", options + QStringList { "-selection", "clipboard" });
        process.write(text);
        process.closeWriteChannel();
        return &process;
    };
    const auto ownedBy = [&](const QString& identifier) {
        std::optional<PasteboardOwner> owner;
        EXPECT_TRUE(waitUntil([&] {
            owner = X11SelectionReader().owner();
            return owner && owner->identifier == identifier;
        }, 10000)) << identifier.toStdString();
        return owner ? owner->pid : 0;
    };

    struct Case {
        const char* name;
        std::function<void()> firstCopy; // answers once the first owner is known by name
        QString ignored;
        std::function<void()> handOver; // the ignored application takes the clipboard
        bool beforeLookup;
        ClipboardRead::Outcome outcome;
        bool laterOwnerHonoursTime; // Qt's owner refuses a request of a time before its own; xclip does not
    };
    qint64 firstServer = 0;
    const Case cases[] = {
        { "a forking tool's copy taken over before its owner is looked up",
            [&] {
                EXPECT_TRUE(xclip({}, "first copy")->waitForFinished(10000));
                firstServer = ownedBy("xclip");
            },
            helperClass,
            [&] {
                offer({ { "text/plain", "pw" } });
                // The forked server exits on losing the selection: no heir is left to find.
                ASSERT_TRUE(waitUntil([&] { return x11::processIsGone(firstServer); }, 10000));
            },
            true, ClipboardRead::Outcome::ignoredApp, true },
        { "an application's copy taken over after its owner was looked up",
            [&] {
                offer({ { "text/plain", "first copy" } });
                ownedBy(helperClass);
            },
            "xclip",
            [&] {
                xclip({ "-quiet" }, "pw"); // serves in the foreground
                ownedBy("xclip");
            },
            false, ClipboardRead::Outcome::changedHands, false },
    };
    for (const Case& c : cases) {
        c.firstCopy();
        ClipboardReadSettings settings;
        settings.ignoredApps = { c.ignored };
        X11SelectionReader reader;
        HandOverAroundLookup read(reader, c.beforeLookup, c.handOver);
        const ClipboardRead result = readClipboardCopy(read, settings);
        EXPECT_FALSE(result.capture) << c.name << ": " << (result.capture ? result.capture->text.toStdString() : "");
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        // Every target is asked for at the first owner's time: an owner that came later and
        // honours it refuses.
        if (c.laterOwnerHonoursTime) {
            EXPECT_TRUE(reader.types().contains("UTF8_STRING")) << c.name;
            EXPECT_EQ(reader.data("UTF8_STRING"), std::nullopt) << c.name;
        }
    }
}

// Over TCP the X server names no process for a window: whose copy it is cannot be found out, so
// while the ignore list names anything nothing is recorded, and the log says why.
TEST_F(ClipboardX11Test, OnADisplayThatNamesNoOwnerProcessACopyIsKeptOnlyWhileNothingIsIgnored)
{
    const QByteArray localDisplay = qgetenv("DISPLAY");
    Services tcp;
    const auto restore = qScopeGuard([&] {
        for (auto& process : helpers)
            process->kill();
        qputenv("DISPLAY", localDisplay);
    });
    ASSERT_TRUE(tcp.startXvfb("640x480x24", true));
    ASSERT_TRUE(qgetenv("DISPLAY").startsWith("127.0.0.1:"));
    offer({ { "text/plain", "copied over TCP" } });

    {
        StderrCapture log;
        ClipboardReadSettings settings;
        settings.ignoredApps = { "KeePassXC" };
        X11SelectionReader reader;
        const ClipboardRead read = readClipboardCopy(reader, settings);
        EXPECT_FALSE(read.capture);
        EXPECT_EQ(read.outcome, ClipboardRead::Outcome::ignoredApp);
        EXPECT_EQ(log.count("names no process for the clipboard's owner"), 1) << log.text().toStdString();
    }
    ClipboardReadSettings settings;
    X11SelectionReader reader;
    const ClipboardRead read = readClipboardCopy(reader, settings);
    ASSERT_TRUE(read.capture);
    EXPECT_EQ(read.capture->text, "copied over TCP");
    EXPECT_TRUE(read.ownerUndetermined);
}

TEST_F(ClipboardX11Test, TheHistoryChordTogglesThePanelAndAPickPastesIntoTheFocusedApplicationUnrecorded)
{
    auto hotKeys = std::make_shared<X11HotKeyRegistry>(platform().clock);
    ASSERT_TRUE(hotKeys->isConnected());
    platform().hotKeys = hotKeys;
    CountingPanel panel;
    EditableFocus focus;
    PasteFollowUp followUp(board);
    controller = std::make_unique<ClipboardHistoryController>(ClipboardHistoryController::Dependencies {
        store.get(), settings.get(), board, hotKeys, nullptr, &Scheduler::main(), platform().clock, &panel, &followUp,
        &focus });
    controller->start();
    ASSERT_TRUE(controller->hasHotKey());

    XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    keyboard.press(55); // Super
    keyboard.press(56); // Shift
    keyboard.tap(8); // C
    keyboard.release(56);
    keyboard.release(55);
    ASSERT_TRUE(waitUntil([&] { return panel.shows == 1; }, 5000));

    QProcess& field = run({ "lineedit" }, "ready");
    settings->setClipboardPasteAutomatically(true);
    const auto item = store->ingest(ClipboardPayloadKind::text, ClipboardItemSource::pasteboard, "picked again",
        std::nullopt, std::nullopt, textFingerprint("picked again"));
    ASSERT_TRUE(controller->pick(*item, true));
    EXPECT_EQ(panel.pasteHides, 1);
    QByteArray typed;
    EXPECT_TRUE(waitUntil([&] {
        typed += field.readAllStandardOutput();
        return typed.contains("text: picked again");
    }, 10000)) << typed.toStdString();

    // Polls come and go; the pick is no new copy.
    waitUntil([] { return false; }, 2000);
    ASSERT_EQ(store->items().size(), 1);
    EXPECT_EQ(store->items().front().copyCount, 1);
    controller->stop();
}
