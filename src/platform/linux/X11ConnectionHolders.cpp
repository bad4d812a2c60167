/*
 * Finds processes that hold more connections to the X server than the server notes under their
 * process id, as happens when a child inherits a descriptor. The kernel's socket dump pairs the
 * two ends of each connection, and the server's socket name picks out the client ends. Those
 * inodes are then counted per process through /proc and compared with the counts from the
 * X-Resource extension. A step that fails or runs out of time gives none for the whole question,
 * so a partial count is not taken for an answer.
 */
#include "platform/linux/X11ConnectionHolders.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QSet>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tolvane::x11 {

namespace {

// The connected unix sockets of this network namespace: each one's peer, and the names of those
// bound to one (an accepted socket carries its listener's name).
struct UnixSockets {
    // Both maps are keyed by socket inode, the same number that fstat and the links in
    // /proc/<pid>/fd show.
    QHash<quint32, quint32> peerOf;
    QHash<quint32, QByteArray> nameOf;
};

// Owns a descriptor, so that each early return below closes the netlink socket.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) { }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Sends one dump request and gathers the replies until the kernel's end mark. An error, a timeout
// or a foreign message type discards what was gathered so far.
std::optional<UnixSockets> connectedUnixSockets(const QDeadlineTimer& deadline)
{
    Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message {};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_UNIX;
    // The field is a bit mask indexed by TCP state number, which unix sockets share:
    // TCP_ESTABLISHED is 1, so the mask is 2.
    message.request.udiag_states = 1u << TCP_ESTABLISHED;
    message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return std::nullopt;

    UnixSockets sockets;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const qint64 remaining = deadline.remainingTime();
        // A receive timeout of zero means waiting without limit, so an expired deadline has to
        // return here. A deadline that never expires reports -1 and keeps the zero on purpose.
        // With 1500 ms left, the wait is 1 s and 500000 µs.
        if (remaining == 0)
            return std::nullopt;
        timeval wait { 0, 0 };
        if (remaining > 0) {
            wait.tv_sec = remaining / 1000;
            wait.tv_usec = (remaining % 1000) * 1000;
        }
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        const ssize_t received = ::recv(fd.get(), buffer, sizeof(buffer), 0);
        if (received <= 0)
            return std::nullopt;
        int length = int(received);
        // One datagram can carry many messages; NLMSG_NEXT takes each one's aligned size off
        // length until NLMSG_OK finds no whole message left.
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return sockets;
            if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                return std::nullopt;
            const auto* socket = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
            // The attributes fill what remains of the message after its header and the fixed
            // unix_diag_msg.
            int attributesLength = int(header->nlmsg_len - NLMSG_LENGTH(sizeof(*socket)));
            for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(socket) + 1);
                 RTA_OK(attribute, attributesLength); attribute = RTA_NEXT(attribute, attributesLength)) {
                const auto* data = static_cast<const char*>(RTA_DATA(attribute));
                const int size = int(RTA_PAYLOAD(attribute));
                if (attribute->rta_type == UNIX_DIAG_PEER && size >= int(sizeof(quint32))) {
                    quint32 peer = 0;
                    std::memcpy(&peer, data, sizeof(peer));
                    sockets.peerOf.insert(socket->udiag_ino, peer);
                } else if (attribute->rta_type == UNIX_DIAG_NAME && size > 0) {
                    // The explicit size matters: an abstract socket's name begins with a zero
                    // byte, which would end a C string at once.
                    sockets.nameOf.insert(socket->udiag_ino, QByteArray(data, size));
                }
            }
        }
    }
}

// The inode of a socket descriptor; none for anything else.
std::optional<quint32> socketInode(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
        return std::nullopt;
    // Narrowed to 32 bits to match the inode numbers of the socket dump.
    return quint32(info.st_ino);
}

// Picks the process directories in /proc and the descriptors in fd, leaving out entries such as
// "self", "." and "..".
bool isNumber(const char* name)
{
    if (!*name)
        return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

// How many of the sockets each of this user's processes holds; none past the deadline.
std::optional<QHash<qint64, int>> holdersOf(const QSet<quint32>& inodes, const QDeadlineTimer& deadline)
{
    QHash<qint64, int> held;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(proc)) {
        if (!isNumber(entry->d_name))
            continue;
        // Checked once per process, since reading all the descriptor links is the long part of the
        // walk.
        if (deadline.hasExpired()) {
            ::closedir(proc);
            return std::nullopt;
        }
        struct stat info {};
        // A process may end between readdir and this call; it is then skipped, like one of another
        // user.
        if (::fstatat(::dirfd(proc), entry->d_name, &info, 0) != 0 || info.st_uid != user)
            continue;
        const QByteArray fdPath = QByteArray("/proc/") + entry->d_name + "/fd";
        DIR* fds = ::opendir(fdPath.constData());
        if (!fds)
            continue;
        int count = 0;
        char target[64];
        while (const dirent* fd = ::readdir(fds)) {
            if (!isNumber(fd->d_name))
                continue;
            // readlinkat writes no terminator, so one byte of the buffer is kept for it. For
            // "socket:[48213]" the size is 14, and strtoul starts at index 8 and stops at the
            // bracket, giving 48213.
            const ssize_t size = ::readlinkat(::dirfd(fds), fd->d_name, target, sizeof(target) - 1);
            if (size <= 9 || std::strncmp(target, "socket:[", 8) != 0)
                continue;
            target[size] = '\0';
            const quint32 inode = quint32(std::strtoul(target + 8, nullptr, 10));
            if (inodes.contains(inode))
                ++count;
        }
        ::closedir(fds);
        if (count > 0)
            held.insert(std::strtoll(entry->d_name, nullptr, 10), count);
    }
    ::closedir(proc);
    return held;
}

// The number of the server's clients noted under each process id.
std::optional<QHash<qint64, int>> notedClients(Display* display)
{
    int eventBase = 0;
    int errorBase = 0;
    if (!XResQueryExtension(display, &eventBase, &errorBase))
        return std::nullopt;
    // Client 0 stands for all clients of the server, so one request brings every process id it
    // knows.
    XResClientIdSpec every { 0, XRES_CLIENT_ID_PID_MASK };
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &every, &count, &values) != Success)
        return std::nullopt;
    QHash<qint64, int> noted;
    for (long i = 0; i < count; ++i) {
        const pid_t pid = XResGetClientPid(&values[i]);
        // Clients without a known process id are left out; a new key starts at 0 before it is
        // raised.
        if (pid > 0)
            ++noted[pid];
    }
    XResClientIdsDestroy(count, values);
    return noted;
}

} // namespace

std::optional<QList<qint64>> processesHoldingInheritedConnections(Display* display, const QDeadlineTimer& deadline)
{
    // The caller's own connection is the way in: its peer in the dump is the server's end. A
    // connection over TCP has no entry there, so the name below comes out empty and the answer is
    // none.
    const auto own = socketInode(ConnectionNumber(display));
    if (!own)
        return std::nullopt;
    const auto sockets = connectedUnixSockets(deadline);
    if (!sockets)
        return std::nullopt;
    // The server's end of this connection carries the name it listens on; its other ends do too.
    const QByteArray server = sockets->nameOf.value(sockets->peerOf.value(*own));
    if (server.isEmpty())
        return std::nullopt;
    QSet<quint32> clientEnds;
    for (auto it = sockets->peerOf.cbegin(); it != sockets->peerOf.cend(); ++it) {
        // Keeps only the client end of each pair. If 101 carries the server's name and its peer
        // 100 does not, the entry 100 to 101 adds 100, while the entry 101 to 100 adds nothing.
        if (sockets->nameOf.value(it.value()) == server && sockets->nameOf.value(it.key()) != server)
            clientEnds.insert(it.key());
    }
    const auto held = holdersOf(clientEnds, deadline);
    if (!held)
        return std::nullopt;
    // Asked after the descriptors are counted: a connection opened in between raises only the
    // server's number, which cannot turn its process into a holder.
    const auto noted = notedClients(display);
    if (!noted)
        return std::nullopt;
    QList<qint64> holders;
    for (auto it = held->cbegin(); it != held->cend(); ++it) {
        // A process with 3 connections of which the server notes 2 is listed; one with 2 and 2 is
        // not. A process the server does not know counts as 0, so a single held connection is
        // enough.
        if (it.value() > noted->value(it.key()))
            holders << it.key();
    }
    // QHash iterates in no fixed order; sorting gives the same list for the same set of processes.
    std::sort(holders.begin(), holders.end());
    return holders;
}

bool processIsGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // "pid (command) state …": the command may hold spaces and parentheses.
    const QByteArray line = stat.readAll();
    // Searching from the end finds the parenthesis that closes the command: in "4312 (a) b) S 1"
    // it is the second one, and the state S stands two places after it.
    const qsizetype close = line.lastIndexOf(')');
    // A line without a readable state counts as still running.
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    // Z is a process that has ended but still waits for its parent to collect it, and X is a dead
    // one; both can still have their /proc entry.
    return state == 'Z' || state == 'X';
}

} // namespace tolvane::x11
