// A window with one focused widget, run by X11 tests as another application:
//   tolvane_test_window lineedit|button|terminal
// Prints "ready" once the widget has focus, then runs until it is killed.
#include <QAccessibleWidget>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

namespace {

// A plain widget that reports itself as a terminal, as terminal emulators do.
QAccessibleInterface* terminalAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("QWidget") && object && object->objectName() == QLatin1String("terminal"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Terminal);
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QAccessible::installFactory(terminalAccessible);
    const QString kind = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("lineedit");
    QWidget window;
    QVBoxLayout layout(&window);
    QWidget* widget = nullptr;
    if (kind == QLatin1String("button")) {
        widget = new QPushButton(QStringLiteral("Press"));
    } else if (kind == QLatin1String("terminal")) {
        widget = new QWidget;
        widget->setObjectName(QStringLiteral("terminal"));
        widget->setMinimumSize(200, 100);
    } else {
        widget = new QLineEdit;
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
