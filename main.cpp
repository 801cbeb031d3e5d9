// grade: read one numeric grade from standard input and print its letter grade.

// Offsets past 2 GiB on 32-bit systems too: the C library's own switch.
#define _FILE_OFFSET_BITS 64 // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <istream>
#include <limits>
#include <poll.h>
#include <streambuf>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace {

// A call made again where a signal interrupted it, and where the open file is non-blocking (a
// flag shared with whoever set it), once poll says it may pass. On a blocking file, EAGAIN
// (EWOULDBLOCK on Linux) is a timeout that the socket was given (SO_RCVTIMEO, SO_SNDTIMEO).
template <typename Call> ssize_t retried(int fd, short events, Call call)
{
    for (;;) {
        const ssize_t n = call();
        if (n >= 0 || (errno != EINTR && errno != EAGAIN)) {
            return n;
        }
        if (errno == EAGAIN) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0 || (flags & O_NONBLOCK) == 0) {
                errno = EAGAIN;
                return -1;
            }
            pollfd ready{fd, events, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
                return -1;
            }
        }
    }
}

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
// pread of what seeks and does nothing (an eventfd); no socket; no peek; a
// call that the kernel, seccomp or a security module denies; no pipe left.
bool refused(int error)
{
    constexpr std::array kRefusals{EINVAL, ESPIPE, ENOTSOCK, EOPNOTSUPP, ENOSYS,
                                   EPERM,  EACCES, EMFILE,   ENFILE};
    return std::find(kRefusals.begin(), kRefusals.end(), error) != kRefusals.end();
}

constexpr const char *kCannotRead = "cannot read standard input";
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
//   file        from_file, and finish moves the offset
//   tee, peek   look, and take what was used
//   record      record
//   line, byte  fill
class Input : public std::streambuf {
  public:
    void choose();
    // Skips the classic locale's white space, as the extraction would; spaces 8 at once.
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
    enum class Way : std::uint8_t { file, tee, peek, record, line, byte };
    Way socket_way();
    ssize_t fill();
    ssize_t from_file(std::size_t used);
    ssize_t look(std::size_t used);
    ssize_t record();
    bool take(std::size_t count);
    Way way_ = Way::byte;
    // file: the get area's offset, grade's first, and whether O_DIRECT.
    off_t base_ = 0;
    off_t start_ = 0;
    bool direct_ = false;
    std::array<int, 2> copy_{-1, -1}; // tee: grade's own pipe, stdin's copied in
    bool ended_ = false;              // and never read again, where a terminal would wait
    Fault fault_;
};

// The way, by what the descriptor can do; where fstat says no type, each asked.
void Input::choose()
{
    // Zeroed where fstat fails: closed, getsockopt says so; refused, each asked.
    struct stat st = {};
    static_cast<void>(::fstat(STDIN_FILENO, &st));
    const mode_t type = st.st_mode & S_IFMT;
    const auto may_be = [type](mode_t kind) { return type == kind || type == 0; };
    way_ = may_be(S_IFSOCK) ? socket_way() : Way::byte;
    if (way_ != Way::byte || failed() || type == S_IFSOCK) {
        return;
    }
    unsigned int pty = 0;
    if (may_be(S_IFCHR) && ::isatty(STDIN_FILENO) != 0) {
        // Only a master answers TIOCGPTN; it hands over all that was typed.
        way_ = ::ioctl(STDIN_FILENO, TIOCGPTN, &pty) != 0 ? Way::line : Way::byte;
        return;
    }
    start_ = type != S_IFIFO ? ::lseek(STDIN_FILENO, 0, SEEK_CUR) : -1;
    if (start_ >= 0) {
        const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
        direct_ = flags < 0 || (flags & O_DIRECT) != 0;
        base_ = start_;
        way_ = Way::file;
    } else if (may_be(S_IFIFO) && ::pipe2(copy_.data(), O_CLOEXEC) == 0) {
        way_ = Way::tee;
    } else if (may_be(S_IFIFO) && !refused(errno)) {
        fault_ = {kCannotRead, errno};
    }
}

// A stream is looked at, unless a peek offset moves where a peek starts, and
// records are read whole; a type or a peek offset unknown might cut one.
Input::Way Input::socket_way()
{
    int kind = 0;
    socklen_t size = sizeof kind;
    if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &kind, &size) != 0) {
        fault_ = errno != ENOTSOCK ? Fault{kCannotRead, errno} : Fault{};
        return Way::byte;
    }
    int offset = -1;
    size = sizeof offset;
    const bool moved = ::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, &size) == 0
                           ? offset >= 0
                           : errno != EOPNOTSUPP;
    if (kind != SOCK_STREAM && moved) {
        fault_ = {kCannotRead, offset >= 0 ? 0 : errno,
                  offset >= 0 ? "its socket has a peek offset" : nullptr};
    }
    const Way unmoved = kind == SOCK_STREAM ? Way::peek : Way::record;
    return moved ? Way::byte : unmoved;
}

// Fills the get area, each way its own: the size, 0 at the end, or -1, errno.
ssize_t Input::fill()
{
    const auto used = static_cast<std::size_t>(egptr() - eback());
    setg(buffer.data(), buffer.data(), buffer.data());
    if (way_ == Way::record) {
        return record();
    }
    ssize_t n = 0;
    if (way_ == Way::file || way_ == Way::tee || way_ == Way::peek) {
        n = way_ == Way::file ? from_file(used) : look(used);
    }
    if (way_ == Way::line || way_ == Way::byte) {
        // A terminal's line whole, lest the shell run it; else, or refused, a byte.
        const std::size_t size = way_ == Way::line ? buffer.size() : 1;
        n = retried(STDIN_FILENO, POLLIN,
                    [&] { return ::read(STDIN_FILENO, buffer.data(), size); });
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
    if (n < 0 && errno == ESPIPE && at == start_) {
        way_ = Way::byte; // it seeks, and cannot be read at an offset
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
        return way_ == Way::peek ? ::recv(STDIN_FILENO, data, taken.size(), MSG_PEEK)
                                 : ::tee(STDIN_FILENO, copy_[1], taken.size(), 0);
    });
    // A packet-mode pipe's read ends at a packet's end, so grade's takes
    // several; the take too, which drops the rest of the last packet.
    for (ssize_t got = 0; way_ == Way::tee && got < n;) {
        const ssize_t m = retried(copy_[0], POLLIN, [&] {
            return ::read(copy_[0], data + got, static_cast<std::size_t>(n - got));
        });
        errno = m == 0 ? EIO : errno;
        if (m <= 0) {
            return -1;
        }
        got += m;
    }
    way_ = n < 0 && refused(errno) ? Way::byte : way_;
    setg(data, data, data + std::max<ssize_t>(n, 0));
    return n;
}

// Whole or not at all, and no other: the next is the next reader's. The read
// gives the length too, lest another took the record that was peeked at.
ssize_t Input::record()
{
    const auto whole = [](int flags) {
        return retried(STDIN_FILENO, POLLIN, [&] {
            return ::recv(STDIN_FILENO, buffer.data(), buffer.size(), flags | MSG_TRUNC);
        });
    };
    const auto room = static_cast<ssize_t>(buffer.size());
    ssize_t n = whole(MSG_PEEK);
    n = n >= 0 && n <= room ? whole(0) : n;
    if (n > room) {
        errno = EMSGSIZE;
        return -1;
    }
    ended_ = true;
    setg(buffer.data(), buffer.data(), buffer.data() + std::max<ssize_t>(n, 0));
    return n;
}

void Input::skip_space()
{
    constexpr std::uint64_t kSpaces = 0x2020202020202020U;
    while (!traits_type::eq_int_type(underflow(), traits_type::eof())) {
        char *p = gptr();
        char *const end = egptr();
        // A branch, not a select, so that one word's load waits on no other.
        for (std::uint64_t word = 0; p != end; ++p) {
            while (end - p >= 8 && (std::memcpy(&word, p, sizeof word), word == kSpaces)) {
                p += sizeof word;
            }
            if (p == end || (*p != ' ' && (*p < '\t' || *p > '\r'))) {
                break;
            }
        }
        setg(eback(), p, end);
        if (p != end) {
            return;
        }
    }
}

// Takes count bytes of what was looked at, checked: another may take some.
bool Input::take(std::size_t count)
{
    for (std::size_t at = 0; at < count;) {
        const ssize_t n = retried(STDIN_FILENO, POLLIN, [&] {
            return ::read(STDIN_FILENO, taken.data(), std::min(count - at, taken.size()));
        });
        if (n <= 0 ||
            std::memcmp(taken.data(), buffer.data() + at, static_cast<std::size_t>(n)) != 0) {
            fault_ = n < 0 ? Fault{kCannotRead, errno}
                           : Fault{kCannotRead, 0, "another reader took from it meanwhile"};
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
    if (way_ == Way::file && past != start_ && ::lseek(STDIN_FILENO, past, SEEK_SET) < 0) {
        fault_ = {"cannot seek standard input", errno};
        return false;
    }
    return (way_ != Way::tee && way_ != Way::peek) || take(used);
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
    constexpr std::array<char, 59> prompt{
        "Please enter a grade value between 0 and 100 (inclusive): "};
    if (!write_all(STDOUT_FILENO, prompt.data(), prompt.size() - 1)) {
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
