#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <memory>

namespace tolvane {

// Answers selection requests on a thread and an X connection of its own, in INCR pieces when the
// data is larger than one piece. Written through the connection of the thread that owns the
// selection, a large answer held that thread until the server had read every byte of it: Qt
// writes up to 16 MB at once, a third of a second of the GUI thread on a busy machine.
class X11SelectionSender {
public:
    // What a SelectionRequest asked; the property is the one to write (never None).
    struct Request {
        uint32_t requestor = 0;
        uint32_t selection = 0;
        uint32_t target = 0;
        uint32_t property = 0;
        uint32_t time = 0;
    };
    // The most written at once: the rest follows piece by piece as the requestor takes each. Tk
    // reads at most 400,000 bytes of a property and refuses the selection when there are more.
    static constexpr qsizetype pieceBytes = qsizetype(256) * 1024;
    // A requestor that takes no piece for this long is given up.
    static constexpr int giveUpMs = 5000;

    // Connects to the display of $DISPLAY and starts its thread.
    X11SelectionSender();
    // Transfers still under way end unfinished.
    ~X11SelectionSender();

    // Whether it has a connection to answer on.
    bool isOpen() const;
    // Answers the request with what `make` makes, called on the sender's thread; the data is
    // typed as the target, in 8-bit items. Returns at once.
    void send(const Request& request, std::function<QByteArray()> make);

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace tolvane
