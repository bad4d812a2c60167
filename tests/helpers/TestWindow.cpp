// A window with one focused widget, run by X11 tests as another application:
//   tolvane_test_window lineedit|button|terminal|password
// Prints "ready" once the widget has focus, then runs until it is killed; a line edit prints
// "text: " and its text at every change.
//   tolvane_test_window paste-target FILE
// A text editor that appends "landed <CLOCK_MONOTONIC seconds>" to FILE at every change of its
// text (the landing file of the paste runs); prints "ready" once it has focus.
//   tolvane_test_window fork-holder
// Connects to the X server, forks, prints "holding <child's pid>" and exits: the child keeps the
// connection (the server still notes the parent's process id for it) and sleeps until killed.
//   tolvane_test_window offer TYPE FILE [TYPE FILE …]
// Copies the files' bytes to the CLIPBOARD, each under its type ("text/plain" as text), prints
// "offered" once it owns the selection, then keeps serving it until it is killed.
//   tolvane_test_window keep TYPE FILE [TYPE FILE …]
// As offer, but it ends once the X server names another owner of the CLIPBOARD (or none):
// scripts/perf leaves it behind to hold the user's clipboard when no clipboard manager took it
// over from the app.
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <cstdio>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// A plain widget that reports itself as a terminal, as terminal emulators do.
QAccessibleInterface* terminalAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("QWidget") && object && object->objectName() == QLatin1String("terminal"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Terminal);
    return nullptr;
}

// Ends the application once the server names an owner of the CLIPBOARD that is no window of
// Qt's connection (or no owner at all). Qt itself ignores a SelectionClear stamped at its own
// claim's time, though the server hands the selection over for it: the keeper would stay for
// good, holding nothing. The owner is watched through XFixes on a connection of its own.
void endWhenAnotherOwns()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = XOpenDisplay(nullptr);
    int eventBase = 0;
    int errorBase = 0;
    int major = 5;
    int minor = 0;
    if (!x11 || !display || !XFixesQueryExtension(display, &eventBase, &errorBase)
        || !XFixesQueryVersion(display, &major, &minor)) {
        std::fprintf(stderr, "keep: no XFixes to watch the clipboard's owner with\n");
        std::exit(3);
    }
    // Every window Qt makes has an id of its connection's range.
    const xcb_setup_t* setup = xcb_get_setup(x11->connection());
    const unsigned long base = setup->resource_id_base;
    const unsigned long mask = setup->resource_id_mask;
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const auto anotherOwns = [=] {
        const Window owner = XGetSelectionOwner(display, clipboard);
        return owner == None || (owner & ~mask) != base;
    };
    XFixesSelectSelectionInput(display, DefaultRootWindow(display), clipboard,
        XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
            | XFixesSelectionClientCloseNotifyMask);
    // A claim made before the watch began is read here.
    if (anotherOwns())
        std::exit(0);
    const auto look = [=] {
        // Asking for the owner may read more events into Xlib's queue, where the socket no longer
        // tells of them: look again until the queue stays empty.
        for (;;) {
            bool changed = false;
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                changed = changed || event.type == eventBase + XFixesSelectionNotify;
            }
            if (!changed)
                return;
            if (anotherOwns()) {
                QCoreApplication::quit();
                return;
            }
        }
    };
    auto* notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, look);
    // Events Xlib read from the socket while answering a request wait in its queue: look there too.
    look();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QAccessible::installFactory(terminalAccessible);
    const QString kind = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("lineedit");
    if (kind == QLatin1String("fork-holder")) {
        // As a forking clipboard tool or dbus-launch does; the child makes no call of Qt's.
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0)
            return 2;
        if (child > 0) {
            std::printf("holding %d\n", int(child));
            std::fflush(stdout);
            _exit(0);
        }
        for (;;)
            pause();
    }
    if (kind == QLatin1String("offer") || kind == QLatin1String("keep")) {
        static const bool keep = kind == QLatin1String("keep");
        // The keeper runs on the user's desktop: nothing of it is shown.
        static QLabel window(QStringLiteral("offering"));
        if (!keep)
            window.show();
        auto* mime = new QMimeData;
        for (int i = 2; i + 1 < argc; i += 2) {
            const QString type = QString::fromLocal8Bit(argv[i]);
            QFile file(QString::fromLocal8Bit(argv[i + 1]));
            if (!file.open(QIODevice::ReadOnly))
                return 2;
            if (type == QLatin1String("text/plain"))
                mime->setText(QString::fromUtf8(file.readAll()));
            else
                mime->setData(type, file.readAll());
        }
        QApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
        static QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [] {
            if (!QApplication::clipboard()->ownsClipboard() || (!keep && !window.isVisible()))
                return;
            poll.stop();
            if (keep)
                endWhenAnotherOwns();
            std::printf("offered\n");
            std::fflush(stdout);
        });
        poll.start(20);
        return app.exec();
    }
    QWidget window;
    QVBoxLayout layout(&window);
    QWidget* widget = nullptr;
    if (kind == QLatin1String("button")) {
        widget = new QPushButton(QStringLiteral("Press"));
    } else if (kind == QLatin1String("password")) {
        auto* edit = new QLineEdit;
        edit->setEchoMode(QLineEdit::Password);
        widget = edit;
    } else if (kind == QLatin1String("terminal")) {
        widget = new QWidget;
        widget->setObjectName(QStringLiteral("terminal"));
        widget->setMinimumSize(200, 100);
    } else if (kind == QLatin1String("paste-target")) {
        if (argc < 3)
            return 2;
        static QFile landing(QString::fromLocal8Bit(argv[2]));
        if (!landing.open(QIODevice::WriteOnly | QIODevice::Append))
            return 2;
        auto* edit = new QTextEdit;
        QObject::connect(edit, &QTextEdit::textChanged, [] {
            timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            landing.write(QByteArray("landed ")
                + QByteArray::number(double(now.tv_sec) + double(now.tv_nsec) / 1e9, 'f', 6) + '\n');
            landing.flush();
        });
        widget = edit;
    } else {
        auto* edit = new QLineEdit;
        QObject::connect(edit, &QLineEdit::textChanged, [](const QString& text) {
            std::printf("text: %s\n", text.toUtf8().constData());
            std::fflush(stdout);
        });
        widget = edit;
    }
    widget->setFocusPolicy(Qt::StrongFocus);
    layout.addWidget(new QLineEdit(QStringLiteral("another field")));
    layout.addWidget(widget);
    window.show();
    window.activateWindow();
    widget->setFocus();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!widget->hasFocus() || !widget->isActiveWindow())
            return;
        poll.stop();
        std::printf("ready\n");
        std::fflush(stdout);
    });
    poll.start(20);
    return app.exec();
}
