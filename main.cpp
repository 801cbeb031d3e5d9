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
#include <iostream>
#include <limits>
#include <poll.h>
#include <streambuf>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A system call retried where a signal interrupted it, and, on a stream
// that another process made non-blocking (a flag of the open file, shared
// with grade), retried once poll says it is ready: grade waits as it would
// have on a blocking one, and leaves the flag as it found it.
template <typename Call> ssize_t retried(int fd, short events, Call call)
{
    for (;;) {
        const ssize_t n = call();
        if (n >= 0) {
            return n;
        }
        // EWOULDBLOCK is EAGAIN on Linux.
        if (errno == EAGAIN) {
            pollfd ready{fd, events, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
                return -1;
            }
        } else if (errno != EINTR) {
            return -1;
        }
    }
}

// Writes all of it; false, with errno, where a write fails.
bool write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = retried(fd, POLLOUT, [&] { return ::write(fd, data, size); });
        if (n < 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One line on standard error, in one write(2) of our own: grade processes
// that share a standard error (make -j, xargs -P) must not interleave inside
// a line. error is errno as the failing call left it; 0 means the cause is
// unknown, and naming none beats naming a stale one. cause, where given,
// is said in its place.
int fail(const char *what, int error, const char *cause = nullptr)
{
    if (cause == nullptr && error != 0) {
        cause = std::strerror(error);
    }
    // Far below PIPE_BUF, so the write is atomic on a pipe too.
    std::array<char, 256> line{};
    const int n = std::snprintf(line.data(), line.size(), "grade: %s%s%s\n", what,
                                cause != nullptr ? ": " : "", cause != nullptr ? cause : "");
    if (n > 0) {
        // A failed write here has nowhere left to be reported.
        static_cast<void>(write_all(STDERR_FILENO, line.data(),
                                    std::min(static_cast<std::size_t>(n), line.size() - 1)));
    }
    return 1;
}

// Standard output: the prompt and the result line each leave in one write
// of their own, so a reader never sees half a line, and the write's own
// error is kept for the report.
class Output : public std::streambuf {
  public:
    Output() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    [[nodiscard]] int report() const { return fail("cannot write to standard output", error_); }

  protected:
    int sync() override
    {
        const auto size = static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        if (!write_all(STDOUT_FILENO, buffer_.data(), size)) {
            error_ = errno;
            return -1;
        }
        return 0;
    }
    int_type overflow(int_type c) override
    {
        if (sync() != 0) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            sputc(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }

  private:
    // The prompt, the longest text, fits.
    std::array<char, 64> buffer_{};
    int error_ = 0;
};

// Reads go to a page-aligned buffer of whole pages, at offsets of whole
// pages, so that a file opened with O_DIRECT reads too. A sender without
// privilege makes records of up to twice net.core.wmem_max less 32 bytes;
// under its default of 212992, this holds the longest, and a longer one is
// refused and left whole. It is touched only as far as it is read into.
alignas(4096) std::array<char, 425984> seen;
// What a pipe or stream socket is looked at in, and taken back with: the
// capacity of a pipe that is not resized.
constexpr std::size_t kLook = 65536;
std::array<char, kLook> taken;
constexpr off_t kPage = 4096;

// Standard input, shared with whoever reads next: grade takes exactly what
// the number uses, however the descriptor lets that be done, and
// std::cin >> grade alone decides where the number ends.
class Input : public std::streambuf {
  public:
    // Chooses how to read by what the descriptor can do.
    void choose();
    // Takes what the extraction used, where it was only looked at, and
    // moves a file's offset once, to just past it; false where that fails.
    bool finish();
    [[nodiscard]] bool failed() const { return failed_; }
    [[nodiscard]] int report() const { return fail(what_, error_, cause_); }

  protected:
    int_type underflow() override;

  private:
    enum class Way : std::uint8_t { seek, tee, peek, record, line, byte };
    bool by_socket();
    ssize_t next();
    ssize_t from_file();
    ssize_t look();
    ssize_t record();
    ssize_t read_up_to(std::size_t size);
    bool take(std::size_t count);
    void failing(const char *what, int error, const char *cause = nullptr)
    {
        failed_ = true;
        what_ = what;
        error_ = error;
        cause_ = cause;
    }

    Way way_ = Way::byte;
    // seek: the file's offset of the get area's start, and where grade began.
    off_t base_ = 0;
    off_t start_ = 0;
    // tee: a pipe of grade's own, into which stdin's pipe is copied.
    std::array<int, 2> copy_{-1, -1};
    bool failed_ = false;
    const char *what_ = "cannot read standard input";
    int error_ = 0;
    const char *cause_ = nullptr;
};

void Input::choose()
{
    // Left zeroed where fstat fails, so that it names no kind at all.
    struct stat st = {};
    if (::fstat(STDIN_FILENO, &st) != 0 && errno == EBADF) {
        return; // closed: the read says so
    }
    // eventfd, timerfd and other descriptors with no file type seek and
    // do nothing, so only a typed one is taken for seekable.
    const mode_t type = st.st_mode & S_IFMT;
    // A socket that will not say its type is read a byte at a time.
    if ((type == S_IFSOCK || type == 0) && (by_socket() || type == S_IFSOCK)) {
        return;
    }
    if (type == S_IFIFO || type == 0) {
        // Whether tee works is seen at the first look.
        if (::pipe2(copy_.data(), O_CLOEXEC) == 0) {
            way_ = Way::tee;
        }
        return;
    }
    if (type == S_IFCHR && ::isatty(STDIN_FILENO) != 0) {
        // Only a master answers TIOCGPTN, and it hands over all that was
        // typed, across lines.
        unsigned int pty = 0;
        if (::ioctl(STDIN_FILENO, TIOCGPTN, &pty) != 0) {
            way_ = Way::line;
        }
        return;
    }
    // A FUSE file may be regular and still refuse to seek.
    start_ = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (start_ >= 0) {
        way_ = Way::seek;
        base_ = start_;
    }
}

// Chooses how a socket is read; false where stdin is none, or will not say
// its type.
bool Input::by_socket()
{
    int kind = 0;
    socklen_t size = sizeof kind;
    if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &kind, &size) != 0 || size != sizeof kind) {
        return false;
    }
    if (kind != SOCK_STREAM) {
        way_ = Way::record;
        return true;
    }
    // MSG_PEEK starts at the peek offset where one is set, and moves it.
    int offset = -1;
    size = sizeof offset;
    const int got = ::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEEK_OFF, &offset, &size);
    if (got == 0 ? offset < 0 : errno == EOPNOTSUPP) {
        way_ = Way::peek;
    }
    return true;
}

// Fills the get area with what comes next; its size, 0 at the end of
// input, or -1 with errno.
ssize_t Input::next()
{
    switch (way_) {
    case Way::seek:
        return from_file();
    case Way::tee:
    case Way::peek:
        return look();
    case Way::record:
        return record();
    case Way::line:
        // A terminal's typed line is taken whole, so that none of it runs
        // as the shell's next command.
        return read_up_to(seen.size());
    case Way::byte:
        break;
    }
    return read_up_to(1);
}

ssize_t Input::from_file()
{
    // From the page that holds what comes next, and never past the largest
    // offset, where the kernel refuses the whole read.
    const off_t at = base_ + (egptr() - eback());
    const off_t page = at - (at % kPage);
    const auto room = static_cast<std::size_t>(
        std::min<off_t>(seen.size(), std::numeric_limits<off_t>::max() - page));
    const ssize_t n = retried(STDIN_FILENO, POLLIN,
                              [&] { return ::pread(STDIN_FILENO, seen.data(), room, page); });
    const auto skip = static_cast<std::size_t>(at - page);
    if (n <= static_cast<ssize_t>(skip)) {
        setg(seen.data(), seen.data(), seen.data());
        base_ = at;
        return std::min<ssize_t>(n, 0);
    }
    base_ = page;
    setg(seen.data(), seen.data() + skip, seen.data() + n);
    return n - static_cast<ssize_t>(skip);
}

ssize_t Input::look()
{
    // All that was looked at is used: the extraction asks for more.
    if (!take(static_cast<std::size_t>(egptr() - eback()))) {
        return -1;
    }
    char *const buffer = seen.data();
    ssize_t n = 0;
    if (way_ == Way::tee) {
        n = retried(STDIN_FILENO, POLLIN, [&] { return ::tee(STDIN_FILENO, copy_[1], kLook, 0); });
        // A read of a packet-mode pipe ends at a packet's end, so it takes
        // more than one to empty grade's pipe. The take then reads those
        // packets one at a time too, and drops what the number leaves of the
        // last, as a record's rest is.
        std::size_t got = 0;
        for (auto left = static_cast<std::size_t>(std::max<ssize_t>(n, 0)); left > 0;) {
            const ssize_t m =
                retried(copy_[0], POLLIN, [&] { return ::read(copy_[0], buffer + got, left); });
            if (m <= 0) {
                errno = m < 0 ? errno : EIO;
                return -1;
            }
            got += static_cast<std::size_t>(m);
            left -= static_cast<std::size_t>(m);
        }
    } else {
        n = retried(STDIN_FILENO, POLLIN,
                    [&] { return ::recv(STDIN_FILENO, buffer, kLook, MSG_PEEK); });
    }
    if (n < 0) {
        // Looking is refused (seccomp, a socket that is not connected, ...):
        // a byte at a time, which reports a real error itself.
        way_ = Way::byte;
        setg(buffer, buffer, buffer);
        return read_up_to(1);
    }
    setg(buffer, buffer, buffer + n);
    return n;
}

ssize_t Input::record()
{
    // Whole, or not at all: what a read leaves of a record is lost, and the
    // next record would be read in its place.
    char *const buffer = seen.data();
    const ssize_t size = retried(STDIN_FILENO, POLLIN, [&] {
        return ::recv(STDIN_FILENO, buffer, seen.size(), MSG_PEEK | MSG_TRUNC);
    });
    if (size > static_cast<ssize_t>(seen.size())) {
        errno = EMSGSIZE;
        return -1;
    }
    return size < 0 ? size : read_up_to(seen.size());
}

ssize_t Input::read_up_to(std::size_t size)
{
    const ssize_t n =
        retried(STDIN_FILENO, POLLIN, [&] { return ::read(STDIN_FILENO, seen.data(), size); });
    setg(seen.data(), seen.data(), seen.data() + std::max<ssize_t>(n, 0));
    return n;
}

std::streambuf::int_type Input::underflow()
{
    if (gptr() == egptr()) {
        if (failed_) {
            return traits_type::eof();
        }
        const ssize_t n = next();
        if (n < 0 && !failed_) {
            failing("cannot read standard input", errno);
        }
        if (n <= 0) {
            return traits_type::eof();
        }
    }
    return traits_type::to_int_type(*gptr());
}

// Takes count bytes of what was looked at from standard input, and checks
// that they are what was seen: another reader may have taken some between.
bool Input::take(std::size_t count)
{
    const char *from = eback();
    while (count > 0) {
        const std::size_t want = std::min(count, taken.size());
        const ssize_t n =
            retried(STDIN_FILENO, POLLIN, [&] { return ::read(STDIN_FILENO, taken.data(), want); });
        if (n < 0) {
            failing("cannot read standard input", errno);
            return false;
        }
        if (n == 0 || std::memcmp(taken.data(), from, static_cast<std::size_t>(n)) != 0) {
            failing("cannot read standard input", 0, "another reader took from it meanwhile");
            return false;
        }
        from += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool Input::finish()
{
    switch (way_) {
    case Way::seek: {
        const off_t past = base_ + (gptr() - eback());
        if (past != start_ && ::lseek(STDIN_FILENO, past, SEEK_SET) < 0) {
            failing("cannot seek standard input", errno);
            return false;
        }
        return true;
    }
    case Way::tee:
    case Way::peek:
        return take(static_cast<std::size_t>(gptr() - eback()));
    case Way::record:
    case Way::line:
    case Way::byte:
        break;
    }
    return true;
}

// Puts grade's buffers in the standard streams for the run, and the
// library's back before they are gone, as the streams are flushed at exit.
class Installed {
  public:
    Installed(Output &out, Input &in) : out_(std::cout.rdbuf(&out)), in_(std::cin.rdbuf(&in)) {}
    ~Installed()
    {
        std::cout.rdbuf(out_);
        std::cin.rdbuf(in_);
    }
    Installed(const Installed &) = delete;
    Installed &operator=(const Installed &) = delete;
    Installed(Installed &&) = delete;
    Installed &operator=(Installed &&) = delete;

  private:
    std::streambuf *out_;
    std::streambuf *in_;
};

} // namespace

int main()
{
    // Input that ends, or holds only white space, before any other character
    // leaves the extraction untouched; start at 0 so that case reads as "F",
    // like every other input that holds no number.
    std::int32_t grade = 0;
    Output out;
    Input in;
    {
        const Installed installed(out, in);

        std::cout << "Please enter a grade value between 0 and 100 (inclusive): " << std::flush;
        if (!std::cout) {
            return out.report();
        }

        in.choose();
        // libc++ keeps every digit it reads, and sets badbit when that
        // allocation fails. An error after some digits counts too: the
        // number may have gone on.
        errno = 0;
        std::cin >> grade;
        if (!in.failed() && std::cin.bad()) {
            return fail("cannot read standard input", errno);
        }
        if (in.failed() || !in.finish()) {
            return in.report();
        }

        const char *text = nullptr;
        if (grade > 100) {
            text = "Bad Data";
        } else if (grade >= 90) {
            text = "A";
        } else if (grade >= 80) {
            text = "B";
        } else if (grade >= 70) {
            text = "C";
        } else if (grade >= 60) {
            text = "D";
        } else if (grade >= 0) {
            text = "F";
        } else {
            text = "This should never happen!";
        }

        // Losing the result line to a full disk or a closed descriptor must
        // not look like success.
        std::cout << text << std::endl; // NOLINT(performance-avoid-endl): the flush is meant
        // A write stands between this test and the prompt's.
        // cppcheck-suppress identicalConditionAfterEarlyExit
        if (!std::cout) {
            return out.report();
        }
    }
    // NFS and FUSE may report a lost write only when the file is closed, so
    // close stdout here rather than leave it to exit, as coreutils does.
    if (::close(STDOUT_FILENO) != 0) {
        return fail("cannot write to standard output", errno);
    }
    return 0;
}
