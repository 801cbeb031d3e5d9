// grade: read one numeric grade from standard input and print its letter grade.

// Offsets past 2 GiB on 32-bit systems too: the C library's own switch.
#define _FILE_OFFSET_BITS 64 // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <istream>
#include <limits>
#include <poll.h>
#include <streambuf>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

// A call made again where a signal interrupted it, and, given events, where
// the open file is non-blocking (a flag shared with whoever set it) once poll
// says it may pass; on a blocking one, EAGAIN is a timeout (SO_RCVTIMEO).
template <typename Call> auto retried(int fd, short events, Call call)
{
    for (;;) {
        const auto n = call();
        if (n >= 0 || (errno != EINTR && errno != EAGAIN)) {
            return n;
        }
        if (errno == EAGAIN) {
            const int flags = events != 0 ? ::fcntl(fd, F_GETFL) : -1;
            if (flags < 0 || (flags & O_NONBLOCK) == 0) {
                errno = EAGAIN;
                return n;
            }
            pollfd ready{fd, events, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
                return n;
            }
        }
    }
}
// A call that waits for nothing.
template <typename Call> auto again(Call call) { return retried(-1, 0, call); }

// Writes all of it, or fails with errno; taking nothing is a full device's.
bool write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = retried(fd, POLLOUT, [&] { return ::write(fd, data, size); });
        if (n <= 0) {
            errno = n == 0 ? ENOSPC : errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct Fault {
    const char *what = nullptr;  // the stream that failed
    int error = 0;               // errno, as the failing call left it
    const char *cause = nullptr; // a cause of grade's own, in its place
};

// One line on standard error in one write(2), far below PIPE_BUF, so that
// processes sharing it (make -j) do not interleave: the cause is error's,
// or cause in its place; none where neither is, which beats a stale one.
int complain(const Fault &fault)
{
    const char *const cause = fault.error != 0 ? std::strerror(fault.error) : fault.cause;
    std::array<char, 256> line{};
    const int n = std::snprintf(line.data(), line.size(), "grade: %s%s%s\n", fault.what,
                                cause != nullptr ? ": " : "", cause != nullptr ? cause : "");
    const auto size = std::min(static_cast<std::size_t>(std::max(n, 0)), line.size() - 1);
    static_cast<void>(write_all(STDERR_FILENO, line.data(), size)); // nowhere left to tell
    return 1;
}

// Whether a failure says that the descriptor, or the system, does not do
// what was asked: only then is another way tried. In turn: tee of no pipe;
// pread of an eventfd; no socket; no peek; a call that the kernel, seccomp
// or a security module denies; no pipe left.
bool refused(int error)
{
    constexpr std::array kRefusals{EINVAL, ESPIPE, ENOTSOCK, EOPNOTSUPP, ENOSYS,
                                   EPERM,  EACCES, EMFILE,   ENFILE};
    return std::find(kRefusals.begin(), kRefusals.end(), error) != kRefusals.end();
}

// The classic locale's white space, which the extraction skips: ' ' and
// '\t' to '\r', tested without a branch, so that a loop of it vectorises.
bool is_space(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (static_cast<unsigned int>(u == ' ') |
            static_cast<unsigned int>(static_cast<unsigned char>(u - '\t') <= '\r' - '\t')) != 0;
}

// Takes what is there, waiting for nothing, by a flag of the call's own, as
// the open file's are shared. Where a pipe refuses RWF_NOWAIT (an older
// kernel, qemu-user), a read once poll, waiting for nothing, finds it there.
ssize_t take_now(bool socket, char *data, std::size_t size)
{
    if (socket) {
        return ::recv(STDIN_FILENO, data, size, MSG_DONTWAIT);
    }
    const iovec piece{data, size};
    const ssize_t n = ::preadv2(STDIN_FILENO, &piece, 1, -1, RWF_NOWAIT);
    if (n >= 0 || !refused(errno)) {
        return n;
    }
    pollfd there{STDIN_FILENO, POLLIN, 0};
    const int found = ::poll(&there, 1, 0);
    errno = found == 0 ? EAGAIN : errno;
    return found > 0 ? ::read(STDIN_FILENO, data, size) : -1;
}

constexpr const char *kCannotRead = "cannot read standard input";
constexpr const char *kTookMeanwhile = "another reader took from it meanwhile";
// The buffer of every way, of whole pages for O_DIRECT, touched only as far
// as it is read into: it holds the longest record that a sender without
// privilege makes under Linux's default net.core.wmem_max, 2 * 212992 - 32.
alignas(4096) std::array<char, 425984> buffer;
// A look copies at most a default pipe's capacity; a take reads into taken.
std::array<char, 65536> taken;
constexpr off_t kPage = 4096;

// Standard input, shared with whoever reads next: grade takes exactly what
// the number uses, and the extraction alone decides where the number ends.
// What each kind keeps is the manual's, under STANDARD INPUT. The ways:
// file (from_file, and finish moves the offset), look (a pipe by tee, a
// stream socket by MSG_PEEK; take), record, and read (a terminal's line,
// or a byte).
class Input : public std::streambuf {
  public:
    void choose();
    void skip_space();
    // Takes what was used, or moves a file's offset past it; false on failure.
    bool finish();
    [[nodiscard]] bool failed() const { return fault_.what != nullptr; }
    [[nodiscard]] int report() const { return complain(fault_); }

  protected:
    int_type underflow() override
    {
        if (gptr() == egptr() && !failed() && !ended_) {
            const ssize_t n = fill();
            ended_ = ended_ || n == 0;
            fault_ = n < 0 && !failed() ? Fault{kCannotRead, errno} : fault_;
        }
        return gptr() == egptr() ? traits_type::eof() : traits_type::to_int_type(*gptr());
    }

  private:
    enum class Way : std::uint8_t { file, look, record, read };
    // Whether a call that failed ends the choice: all but a refusal do.
    bool ends()
    {
        fault_ = refused(errno) ? fault_ : Fault{kCannotRead, errno};
        return !refused(errno);
    }
    // A byte at a time, where a way was refused; not where this may be a
    // socket of records, of which it would destroy every one.
    void fall_back()
    {
        way_ = Way::read;
        fault_ = doubt_ != 0 ? Fault{kCannotRead, doubt_} : fault_;
    }
    Way socket_way(int kind);
    void terminal_way();
    void file_way();
    ssize_t fill();
    ssize_t from_file(std::size_t used);
    ssize_t look(std::size_t used);
    ssize_t record();
    bool take(std::size_t count);
    Way way_ = Way::read;
    std::size_t size_ = 1; // read: a byte, or a terminal's line
    bool socket_ = false;  // look: a stream socket, not a pipe
    off_t base_ = 0;       // file: the get area's offset, grade's first,
    off_t start_ = 0;      // and whether O_DIRECT
    bool direct_ = false;
    std::array<int, 2> copy_{-1, -1}; // a pipe of grade's own, stdin's copied in
    bool ended_ = false;              // not read again: a terminal would wait
    // Where fstat and getsockopt were both refused, the refusal: this may be
    // a socket of records, until a way shows that it is none.
    int doubt_ = 0;
    Fault fault_;
};

// The way, by what the descriptor can do: each asked in turn where fstat's
// type allows it, or gave none, refused. Only a refusal moves on.
void Input::choose()
{
    struct stat st = {};
    if (again([&] { return ::fstat(STDIN_FILENO, &st); }) != 0 && ends()) {
        return;
    }
    const mode_t type = st.st_mode & S_IFMT;
    const auto may_be = [type](mode_t kind) { return type == kind || type == 0; };
    int kind = 0;
    socklen_t size = sizeof kind;
    if (may_be(S_IFSOCK) &&
        again([&] { return ::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &kind, &size); }) == 0) {
        way_ = socket_way(kind);
        return;
    }
    // ENOTSOCK tells only where fstat told nothing; a refusal there leaves a
    // doubt, which a way that no socket has lifts.
    if (type == S_IFSOCK || (type == 0 && !refused(errno))) {
        fault_ = {kCannotRead, errno};
        return;
    }
    doubt_ = type == 0 && errno != ENOTSOCK ? errno : 0;
    termios settings{};
    if (may_be(S_IFCHR) && again([&] { return ::ioctl(STDIN_FILENO, TCGETS, &settings); }) == 0) {
        terminal_way();
        return;
    }
    // ENOTTY: no terminal; EIO: one that hung up.
    if (may_be(S_IFCHR) && errno != ENOTTY && ends()) {
        return;
    }
    start_ = type != S_IFIFO ? again([] { return ::lseek(STDIN_FILENO, 0, SEEK_CUR); }) : -1;
    if (start_ >= 0) {
        file_way();
        return;
    }
    // ESPIPE: no seeking. A pipe is looked at through one of grade's own.
    if (type != S_IFIFO && ends()) {
        return;
    }
    if (may_be(S_IFIFO) && again([&] { return ::pipe2(copy_.data(), O_CLOEXEC); }) == 0) {
        way_ = Way::look;
    } else if (!may_be(S_IFIFO) || !ends()) {
        fall_back();
    }
}

// Only a pty's master answers TIOCGPTN; it hands over all that was typed,
// and is read a byte at a time, as a terminal that refuses is.
void Input::terminal_way()
{
    unsigned int pty = 0;
    const bool master = again([&] { return ::ioctl(STDIN_FILENO, TIOCGPTN, &pty); }) == 0;
    size_ = master || errno != ENOTTY ? 1 : buffer.size();
    if (!master && errno != ENOTTY) {
        static_cast<void>(ends());
    }
}

// Whole pages, where O_DIRECT is set or cannot be told, serve either way.
void Input::file_way()
{
    const int flags = again([] { return ::fcntl(STDIN_FILENO, F_GETFL); });
    direct_ = flags < 0 || (flags & O_DIRECT) != 0;
    base_ = start_;
    way_ = Way::file;
    doubt_ = 0; // no socket seeks
    if (flags < 0) {
        static_cast<void>(ends());
    }
}

// A stream is looked at, unless a peek offset moves where a peek starts,
// when it is read a byte at a time; a record is read whole, but not where a
// peek offset is set or unknown, which might cut one.
Input::Way Input::socket_way(int kind)
{
    int offset = -1;
    socklen_t size = sizeof offset;
    const bool got = again([&] {
                         return ::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, &size);
                     }) == 0;
    socket_ = true;
    // EOPNOTSUPP: the socket has no peek offsets.
    if (got ? offset < 0 : errno == EOPNOTSUPP) {
        return kind == SOCK_STREAM ? Way::look : Way::record;
    }
    const int error = got ? 0 : errno;
    if (kind == SOCK_STREAM && (got || refused(error))) {
        return Way::read;
    }
    fault_ = {kCannotRead, error, got ? "its socket has a peek offset" : nullptr};
    return Way::record;
}

// Fills the get area, each way its own: the size, 0 at the end, or -1, errno.
ssize_t Input::fill()
{
    const auto used = static_cast<std::size_t>(egptr() - eback());
    setg(buffer.data(), buffer.data(), buffer.data());
    ssize_t n = -1;
    switch (way_) {
    case Way::file:
        n = from_file(used);
        break;
    case Way::look:
        n = look(used);
        break;
    case Way::record:
        return record();
    case Way::read:
        break;
    }
    // The way's own read, or where it was refused, a byte.
    if (way_ == Way::read && !failed()) {
        n = retried(STDIN_FILENO, POLLIN,
                    [&] { return ::read(STDIN_FILENO, buffer.data(), size_); });
        setg(buffer.data(), buffer.data(), buffer.data() + std::max<ssize_t>(n, 0));
    }
    return n;
}

// From where the last read ended, however short; under O_DIRECT, from its
// page. Never past the largest offset, where the kernel refuses the read.
ssize_t Input::from_file(std::size_t used)
{
    const off_t at = base_ + static_cast<off_t>(used);
    const off_t from = direct_ ? at - (at % kPage) : at;
    auto room = static_cast<std::size_t>(std::min<std::uintmax_t>(
        buffer.size(), static_cast<std::uintmax_t>(std::numeric_limits<off_t>::max() - from)));
    room -= direct_ ? (room % static_cast<std::size_t>(kPage)) : 0;
    const ssize_t n = retried(STDIN_FILENO, POLLIN,
                              [&] { return ::pread(STDIN_FILENO, buffer.data(), room, from); });
    const auto skip = static_cast<int>(at - from); // less than a page
    if (n < 0 && at == start_ && refused(errno)) {
        fall_back(); // it seeks, and refuses a read at an offset
    } else if (n > skip) {
        setg(buffer.data(), buffer.data() + skip, buffer.data() + n);
    }
    base_ = n > skip ? from : at;
    return n > skip ? n - skip : std::min<ssize_t>(n, 0);
}

// Takes what was looked at, used as the extraction asks for more; looks on.
ssize_t Input::look(std::size_t used)
{
    char *const data = buffer.data();
    if (!take(used)) {
        return -1;
    }
    const ssize_t n = retried(STDIN_FILENO, POLLIN, [&] {
        return socket_ ? ::recv(STDIN_FILENO, data, taken.size(), MSG_PEEK)
                       : ::tee(STDIN_FILENO, copy_[1], taken.size(), 0);
    });
    // A packet-mode pipe's read ends at a packet's end, so grade's takes
    // several; the take too, which drops the rest of the last packet.
    for (ssize_t got = 0; !socket_ && got < n;) {
        const ssize_t m = retried(copy_[0], POLLIN, [&] {
            return ::read(copy_[0], data + got, static_cast<std::size_t>(n - got));
        });
        errno = m == 0 ? EIO : errno;
        if (m <= 0) {
            return -1;
        }
        got += m;
    }
    if (n < 0 && refused(errno)) {
        fall_back();
    }
    setg(data, data, data + std::max<ssize_t>(n, 0));
    return n;
}

// Whole or not at all, and no other: the next is the next reader's. The take
// of what was peeked at gives its length and waits for nothing, lest another
// took it. A record of white space alone holds nothing for the next reader,
// and the extraction skips it: the next is read as well.
ssize_t Input::record()
{
    const auto whole = [](int flags) {
        return ::recv(STDIN_FILENO, buffer.data(), buffer.size(), flags | MSG_TRUNC);
    };
    const ssize_t peeked = retried(STDIN_FILENO, POLLIN, [&] { return whole(MSG_PEEK); });
    if (peeked < 0 || peeked > static_cast<ssize_t>(buffer.size())) {
        errno = peeked < 0 ? errno : EMSGSIZE;
        return -1;
    }
    const ssize_t n = again([&] { return whole(MSG_DONTWAIT); });
    if (n != peeked) {
        fault_ = n < 0 && errno != EAGAIN ? Fault{kCannotRead, errno}
                                          : Fault{kCannotRead, 0, kTookMeanwhile};
        return -1;
    }
    const char *const data = buffer.data();
    ended_ = n == 0 || std::find_if_not(data, data + n, is_space) != data + n;
    setg(buffer.data(), buffer.data(), buffer.data() + n);
    return n;
}

// Skips the classic locale's white space, as the extraction would: 64 bytes
// at a time while a block holds nothing else, a vector's test of each.
void Input::skip_space()
{
    constexpr std::ptrdiff_t kBlock = 64;
    while (!traits_type::eq_int_type(underflow(), traits_type::eof())) {
        char *p = gptr();
        char *const end = egptr();
        for (unsigned char other = 0; end - p >= kBlock; p += kBlock) {
            for (std::ptrdiff_t i = 0; i < kBlock; ++i) {
                other |= static_cast<unsigned char>(!is_space(p[i]));
            }
            if (other != 0) {
                break;
            }
        }
        p = std::find_if_not(p, end, is_space);
        setg(eback(), p, end);
        if (p != end) {
            return;
        }
    }
}

// Takes count bytes of what was looked at, checked, and waits for none:
// what it saw is there, unless another reader took it.
bool Input::take(std::size_t count)
{
    for (std::size_t at = 0; at < count;) {
        const std::size_t size = std::min(count - at, taken.size());
        const ssize_t n = again([&] { return take_now(socket_, taken.data(), size); });
        if (n <= 0 ||
            std::memcmp(taken.data(), buffer.data() + at, static_cast<std::size_t>(n)) != 0) {
            fault_ = n < 0 && errno != EAGAIN ? Fault{kCannotRead, errno}
                                              : Fault{kCannotRead, 0, kTookMeanwhile};
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

bool Input::finish()
{
    const auto used = static_cast<std::size_t>(gptr() - eback());
    const off_t past = base_ + static_cast<off_t>(used);
    switch (way_) {
    case Way::file:
        if (past != start_ && again([&] { return ::lseek(STDIN_FILENO, past, SEEK_SET); }) < 0) {
            fault_ = {"cannot seek standard input", errno};
        }
        break;
    case Way::look:
        static_cast<void>(take(used));
        break;
    case Way::record:
    case Way::read:
        break;
    }
    return !failed();
}

// The lowest grade that earns each text, highest first.
const char *text_for(std::int32_t grade)
{
    constexpr std::array<std::pair<std::int32_t, const char *>, 6> kTexts{
        {{101, "Bad Data"}, {90, "A"}, {80, "B"}, {70, "C"}, {60, "D"}, {0, "F"}}
    };
    for (const auto &[lowest, text] : kTexts) {
        if (grade >= lowest) {
            return text;
        }
    }
    return "This should never happen!";
}

} // namespace

int main()
{
    // The prompt and the result each in one write: no reader sees half.
    constexpr const char *kCannotWrite = "cannot write to standard output";
    constexpr std::string_view prompt =
        "Please enter a grade value between 0 and 100 (inclusive): ";
    if (!write_all(STDOUT_FILENO, prompt.data(), prompt.size())) {
        return complain({kCannotWrite, errno});
    }

    // Input that ends, or holds only white space, leaves the extraction
    // untouched: 0 reads it as "F", as every other input without a number.
    std::int32_t grade = 0;
    Input in;
    in.choose();
    in.skip_space();
    // The default settings, and the global locale, which stays the classic.
    std::istream input(&in);
    // libc++ keeps every digit, and sets badbit where that allocation fails.
    // An error after some digits counts too: the number may have gone on.
    errno = 0;
    input >> grade;
    if (in.failed() || input.bad() || !in.finish()) {
        return in.failed() ? in.report() : complain({kCannotRead, errno});
    }

    std::array<char, 32> line{};
    const int size = std::snprintf(line.data(), line.size(), "%s\n", text_for(grade));
    if (!write_all(STDOUT_FILENO, line.data(), static_cast<std::size_t>(size))) {
        return complain({kCannotWrite, errno});
    }
    // NFS and FUSE may report a lost write only at the close, as coreutils knows.
    if (::close(STDOUT_FILENO) != 0) {
        return complain({kCannotWrite, errno});
    }
    return 0;
}
