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

// Whether a call that met EAGAIN may be made again: only where the open file
// is non-blocking (a flag shared with whoever set it), once poll says so. On
// a blocking one, EAGAIN is a timeout (SO_RCVTIMEO), and stays.
bool waited(int fd, short events)
{
    const int flags = events != 0 ? ::fcntl(fd, F_GETFL) : -1;
    const bool wait = flags >= 0 && (flags & O_NONBLOCK) != 0;
    pollfd ready{fd, events, 0};
    errno = wait ? errno : EAGAIN;
    return wait && (::poll(&ready, 1, -1) >= 0 || errno == EINTR);
}

// A call made again where a signal interrupted it, and, given the events it
// waits for, where it would wait on a non-blocking file.
template <typename Call> auto retried(int fd, short events, Call call)
{
    auto n = call();
    while (n < 0 && (errno == EINTR || (errno == EAGAIN && waited(fd, events)))) {
        n = call();
    }
    return n;
}
// A call that waits for nothing.
template <typename Call> auto again(Call call) { return retried(-1, 0, call); }

// Writes all of text, or fails with errno; taking nothing is a full device's.
bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n =
            retried(fd, POLLOUT, [&] { return ::write(fd, text.data(), text.size()); });
        if (n <= 0) {
            errno = n == 0 ? ENOSPC : errno;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

struct Fault {
    const char *what = nullptr;  // the stream that failed
    int error = 0;               // errno, as the failing call left it
    const char *cause = nullptr; // a cause of grade's own, in its place
};

// One line on standard error in one write(2), far below PIPE_BUF, so that
// processes sharing it (make -j) do not interleave. Where the failure has no
// cause, errno's or grade's own, the line gives none rather than a stale one.
int complain(const Fault &fault)
{
    const char *const cause = fault.error != 0 ? std::strerror(fault.error) : fault.cause;
    std::array<char, 256> line{};
    const int n = std::snprintf(line.data(), line.size(), "grade: %s%s%s\n", fault.what,
                                cause != nullptr ? ": " : "", cause != nullptr ? cause : "");
    const auto size = std::min(static_cast<std::size_t>(std::max(n, 0)), line.size() - 1);
    static_cast<void>(write_all(STDERR_FILENO, {line.data(), size})); // nowhere left to tell
    return 1;
}

// Whether a failure says that the descriptor, or the system, does not do
// what was asked (EPERM and EACCES: a seccomp filter or a security module,
// EMFILE and ENFILE: no pipe left): only then is another way tried.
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

// Takes what is there, waiting for nothing, by a flag of the call's own: the
// open file's are shared. Where a pipe refuses RWF_NOWAIT (an older kernel,
// qemu-user), poll, waiting for nothing, says whether anything is there.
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
constexpr off_t kPage = 4096;
// Every way's buffer, in whole pages for O_DIRECT, touched only as far as it
// is read into. It holds the longest record that a sender without privilege
// makes under Linux's default net.core.wmem_max: 2 * 212992 - 32 bytes.
alignas(kPage) std::array<char, 425984> buffer;
// A look copies at most a default pipe's capacity; a take reads into taken.
std::array<char, 65536> taken;

// Standard input, shared with whoever reads next: grade takes exactly what
// the number uses, and the extraction alone decides where the number ends.
// What each kind keeps is the manual's, under STANDARD INPUT.
class Input : public std::streambuf {
  public:
    void choose() { way_ = chosen(); }
    void skip_space();
    bool finish();
    [[nodiscard]] bool failed() const { return fault_.what != nullptr; }
    [[nodiscard]] int report() const { return complain(fault_); }

  protected:
    int_type underflow() override;

  private:
    // Each at a switch in underflow and finish: a file is read at offsets, a
    // pipe or a stream socket looked at, then taken; a record read whole;
    // anything else read, a terminal's line or a byte.
    enum class Way : std::uint8_t { file, look, record, read };
    Way chosen();
    Way socket_way(int kind);
    Way terminal_way();
    Way file_way();
    // A failure of the choice's, with the call's own cause: no way is taken.
    Way fail()
    {
        fault_ = {kCannotRead, errno};
        return Way::read;
    }
    // A byte at a time, where a way was refused; not where this may be a
    // socket of records, of which it would destroy every one.
    Way by_byte()
    {
        fault_ = doubt_ != 0 ? Fault{kCannotRead, doubt_} : fault_;
        return Way::read;
    }
    ssize_t from_file(std::size_t used);
    ssize_t look(std::size_t used);
    ssize_t record();
    bool take(std::size_t count);
    Way way_ = Way::read;
    std::size_t size_ = 1;            // read: a byte, or a terminal's line
    bool socket_ = false;             // look: a stream socket, not a pipe
    std::array<int, 2> copy_{-1, -1}; // look: a pipe of grade's own, stdin's copied in
    off_t start_ = 0;                 // file: grade's first offset,
    off_t base_ = 0;                  // the get area's,
    bool direct_ = false;             // and whether O_DIRECT is set
    bool ended_ = false;              // not read again: a terminal would wait
    // Where fstat and getsockopt were both refused, the refusal: this may be
    // a socket of records, until a way shows that it is none.
    int doubt_ = 0;
    Fault fault_;
};

// The way, by what the descriptor can do: each asked in turn where fstat's
// type allows it, or gave none, refused. Only a refusal moves on.
Input::Way Input::chosen()
{
    struct stat st = {};
    if (again([&] { return ::fstat(STDIN_FILENO, &st); }) != 0 && !refused(errno)) {
        return fail();
    }
    const mode_t type = st.st_mode & S_IFMT;
    const auto may_be = [type](mode_t kind) { return type == kind || type == 0; };
    int kind = 0;
    socklen_t size = sizeof kind;
    if (may_be(S_IFSOCK) &&
        again([&] { return ::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &kind, &size); }) == 0) {
        return socket_way(kind);
    }
    // ENOTSOCK tells only where fstat told nothing; a refusal there leaves a
    // doubt, which a way that no socket has lifts.
    if (type == S_IFSOCK || (type == 0 && !refused(errno))) {
        return fail();
    }
    doubt_ = type == 0 && errno != ENOTSOCK ? errno : 0;
    termios settings{};
    if (may_be(S_IFCHR) && again([&] { return ::ioctl(STDIN_FILENO, TCGETS, &settings); }) == 0) {
        return terminal_way();
    }
    // ENOTTY: no terminal; EIO: one that hung up.
    if (may_be(S_IFCHR) && errno != ENOTTY && !refused(errno)) {
        return fail();
    }
    start_ = type != S_IFIFO ? again([] { return ::lseek(STDIN_FILENO, 0, SEEK_CUR); }) : -1;
    if (start_ >= 0) {
        return file_way();
    }
    // ESPIPE: no seeking. A pipe is looked at through one of grade's own.
    if (type != S_IFIFO && !refused(errno)) {
        return fail();
    }
    if (may_be(S_IFIFO) && again([&] { return ::pipe2(copy_.data(), O_CLOEXEC); }) == 0) {
        return Way::look;
    }
    return may_be(S_IFIFO) && !refused(errno) ? fail() : by_byte();
}

// Only a pty's master answers TIOCGPTN; it hands over all that was typed,
// and is read a byte at a time, as a terminal that refuses is.
Input::Way Input::terminal_way()
{
    unsigned int pty = 0;
    const bool master = again([&] { return ::ioctl(STDIN_FILENO, TIOCGPTN, &pty); }) == 0;
    size_ = master || errno != ENOTTY ? 1 : buffer.size();
    return master || errno == ENOTTY || refused(errno) ? Way::read : fail();
}

// Whole pages, where O_DIRECT is set or cannot be told, serve either way.
Input::Way Input::file_way()
{
    const int flags = again([] { return ::fcntl(STDIN_FILENO, F_GETFL); });
    direct_ = flags < 0 || (flags & O_DIRECT) != 0;
    base_ = start_;
    doubt_ = 0; // no socket seeks
    return flags >= 0 || refused(errno) ? Way::file : fail();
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
    if (kind == SOCK_STREAM && (got || refused(errno))) {
        return Way::read;
    }
    fault_ =
        got ? Fault{kCannotRead, 0, "its socket has a peek offset"} : Fault{kCannotRead, errno};
    return Way::record;
}

// Fills the get area, each way its own, once the extraction has used it.
// Only 0 is the end: a short read is a read.
Input::int_type Input::underflow()
{
    if (gptr() == egptr() && !failed() && !ended_) {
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
            n = record();
            break;
        case Way::read:
            break;
        }
        // The way's own read, or where it was refused, a byte.
        if (way_ == Way::read && !failed()) {
            n = retried(STDIN_FILENO, POLLIN,
                        [&] { return ::read(STDIN_FILENO, buffer.data(), size_); });
            setg(buffer.data(), buffer.data(), buffer.data() + std::max<ssize_t>(n, 0));
        }
        ended_ = ended_ || n == 0;
        fault_ = n < 0 && !failed() ? Fault{kCannotRead, errno} : fault_;
    }
    return gptr() == egptr() ? traits_type::eof() : traits_type::to_int_type(*gptr());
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
        way_ = by_byte(); // it seeks, and refuses a read at an offset
    } else if (n > skip) {
        setg(buffer.data(), buffer.data() + skip, buffer.data() + n);
    }
    base_ = n > skip ? from : at;
    return n > skip ? n - skip : std::min<ssize_t>(n, 0);
}

// Takes what was looked at, once the extraction has used it, and looks at
// what follows.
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
        way_ = by_byte();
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

// Skips white space as the extraction would: 64 bytes at a time while a
// block, tested as a vector, holds nothing else.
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

// Takes what was used, or moves a file's offset past it; false on failure.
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

// The answer to a grade, by the lowest grade that earns each, highest first.
std::string_view answer(std::int32_t grade)
{
    constexpr std::array<std::pair<std::int32_t, std::string_view>, 6> kAnswers{
        {{101, "Bad Data\n"}, {90, "A\n"}, {80, "B\n"}, {70, "C\n"}, {60, "D\n"}, {0, "F\n"}}
    };
    for (const auto &[lowest, text] : kAnswers) {
        if (grade >= lowest) {
            return text;
        }
    }
    return "This should never happen!\n";
}

} // namespace

int main()
{
    // The prompt and the answer each in one write: no reader sees half.
    constexpr const char *kCannotWrite = "cannot write to standard output";
    if (!write_all(STDOUT_FILENO, "Please enter a grade value between 0 and 100 (inclusive): ")) {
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

    // NFS and FUSE may report a lost write only at the close, as coreutils knows.
    if (!write_all(STDOUT_FILENO, answer(grade)) || ::close(STDOUT_FILENO) != 0) {
        return complain({kCannotWrite, errno});
    }
    return 0;
}
