// grade: read one numeric grade from standard input and print its letter grade.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// One line on standard error, in one write(2) of our own: grade processes
// that share a standard error (make -j, xargs -P) must not interleave inside
// a line. error is errno as the failing call left it; 0 means the cause is
// unknown, and naming none beats naming a stale one.
int fail(const char *what, int error)
{
    // Far below PIPE_BUF, so the write is atomic on a pipe too.
    std::array<char, 256> line{};
    const int n = std::snprintf(line.data(), line.size(), "grade: %s%s%s\n", what,
                                error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
    if (n > 0) {
        const auto size = std::min(static_cast<std::size_t>(n), line.size() - 1);
        // A failed write here has nowhere left to be reported.
        const ssize_t written = ::write(STDERR_FILENO, line.data(), size);
        static_cast<void>(written);
    }
    return 1;
}

// Chooses how stdin is read so that the next reader of standard input gets
// what follows the number, by what the descriptor can do. What seeks is read
// in blocks and put back once the number is read. A terminal hands over one
// typed line per read, and a socket of any type but a stream one record,
// each taken whole: the line must not run as the shell's next command, and
// what a read leaves of a record is dropped. Anything else cannot be put
// back and is read a byte at a time, as the shell's read does: a pipe, a
// stream socket, a pty's master side (which hands over all that was typed,
// across lines), and input that grade cannot tell, since taking it for
// seekable would swallow a pipe's rest. Returns whether it seeks.
bool share_stdin()
{
    // Linux passes a terminal line of up to 4096 bytes. A sender without
    // privilege makes records of up to twice net.core.wmem_max less 32
    // bytes; under its default of 212992, this buffer holds the longest.
    // stdio would size a buffer by st_blksize, 1024 for a terminal and 4096
    // for a socket; and glibc takes a size only with a buffer of our own.
    // Aligned to a page and a whole number of pages, so that a file opened
    // with O_DIRECT reads too. It is never touched unless read into, so it
    // costs no start-up.
    alignas(4096) static std::array<char, 425984> whole;
    const auto read_whole = [] {
        static_cast<void>(std::setvbuf(stdin, whole.data(), _IOFBF, whole.size()));
    };

    // Left zeroed where fstat fails, so that it names no kind at all. Pipes,
    // sockets and terminals never seek on Linux, so only the rest are asked.
    struct stat st = {};
    static_cast<void>(::fstat(STDIN_FILENO, &st));
    if (S_ISSOCK(st.st_mode)) {
        int type = 0;
        socklen_t size = sizeof type;
        if (::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &size) == 0 &&
            size == sizeof type && type != SOCK_STREAM) {
            read_whole();
            return false;
        }
    } else if (S_ISCHR(st.st_mode) && ::isatty(STDIN_FILENO) != 0) {
        // Only a master answers TIOCGPTN.
        unsigned int pty = 0;
        if (::ioctl(STDIN_FILENO, TIOCGPTN, &pty) != 0) {
            read_whole();
            return false;
        }
    } else if (!S_ISFIFO(st.st_mode)) {
        // A FUSE file may be regular and still refuse to seek.
        if (::lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0) {
            read_whole();
            return true;
        }
    }
    static_cast<void>(std::setvbuf(stdin, nullptr, _IONBF, 0));
    return false;
}

} // namespace

int main()
{
    // Input that ends, or holds only white space, before any other character
    // leaves the extraction untouched; start at 0 so that case reads as "F",
    // like every other input that holds no number.
    std::int32_t grade = 0;

    // Flushed here rather than by the tie to std::cin, so that a failed write
    // is caught with its own errno before the read can overwrite it.
    errno = 0;
    std::cout << "Please enter a grade value between 0 and 100 (inclusive): " << std::flush;
    if (!std::cout) {
        return fail("cannot write to standard output", errno);
    }

    // std::cin reads through stdin, so stdin's buffering is what counts.
    const bool seeks = share_stdin();

    // The extraction alone cannot tell a read error from the end of input;
    // std::cin is synchronised with stdin, whose error flag can. An error
    // after some digits counts too: the number may have gone on. libc++
    // keeps every digit it reads, and sets badbit when that allocation
    // fails.
    errno = 0;
    std::cin >> grade;
    if (std::ferror(stdin) != 0 || std::cin.bad()) {
        const int error = errno;
        // Dropped, so that exit does not move the offset after the report:
        // a file stays where the failed read left it.
        __fpurge(stdin);
        return fail("cannot read standard input", error);
    }
    // A file is put back to just past the number now, not at exit, so that
    // it holds however grade ends: a signal at the result's write runs no
    // exit. glibc's fflush does it for an input stream; libc++'s
    // std::cin.sync() would not.
    if (seeks) {
        errno = 0;
        // POSIX defines it on a seekable input stream, and grade is for Linux.
        // cppcheck-suppress fflushOnInputStream
        if (std::fflush(stdin) != 0) {
            const int error = errno;
            // glibc would seek again at exit; the report must stay true.
            __fpurge(stdin);
            return fail("cannot seek standard input", error);
        }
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

    // Losing the result line to a full disk or a closed descriptor must not
    // look like success, so the line is flushed here, where a failed write
    // is caught with its own errno.
    errno = 0;
    std::cout << text << std::endl; // NOLINT(performance-avoid-endl): the flush is meant
    // A write stands between this test and the prompt's.
    // cppcheck-suppress identicalConditionAfterEarlyExit
    if (!std::cout) {
        return fail("cannot write to standard output", errno);
    }

    // NFS and FUSE may report a lost write only when the file is closed, so
    // close stdout here rather than leave it to exit, as coreutils does.
    // std::cout is retired first: its flush at exit must not reach a closed FILE.
    std::cout.setstate(std::ios::badbit);
    errno = 0;
    if (std::fclose(stdout) != 0) {
        return fail("cannot write to standard output", errno);
    }
    return 0;
}
