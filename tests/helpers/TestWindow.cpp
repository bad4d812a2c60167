// A window with one focused widget, run by X11 tests as another application:
//   tolvane_test_window lineedit|button
// Prints "ready" once the widget has focus, then runs until it is killed.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString kind = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("lineedit");
    QWidget window;
    QVBoxLayout layout(&window);
    QWidget* widget = kind == QLatin1String("button") ? static_cast<QWidget*>(new QPushButton(QStringLiteral("Press")))
                                                      : new QLineEdit;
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
