// What the black-box tests' files share; cases.hpp says what each is.
#include "cases.hpp"

#include "child.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cases {

// Builds the command prefixes and descriptors that the cases pass to child::run, and reads back
// what a run left behind. strace_failing and traced only choose options: both go through strace,
// whose words Options::tool puts ahead of the program. Several descriptor helpers report a failed
// system call as a test failure and still return, so their callers may go on with an invalid
// descriptor or an empty text.
Outcome answered(const std::string &text) { return {kPrompt + text + "\n", "", "exit 0"}; }

std::string untraced_leaks()
{
    const char *asan = std::getenv("ASAN_OPTIONS");
    // The setting goes last because a later detect_leaks overrides one already in the variable.
    return std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0";
}

std::vector<std::string> strace(std::vector<std::string> args)
{
    std::vector<std::string> argv{GRADE_STRACE, "-qq"};
    std::move(args.begin(), args.end(), std::back_inserter(argv));
    // This pair ends the options, so child's command() can append the program's words directly.
    argv.emplace_back("-E");
    argv.push_back(untraced_leaks());
    return argv;
}

std::vector<std::string> strace_failing(std::string_view inject, std::vector<std::string> paths)
{
    // strace logs to standard error by default, which would mix with the text the test compares.
    std::vector<std::string> args{"-o", "/dev/null"};
    for (std::string &path : paths) {
        args.emplace_back("-P");
        args.push_back(std::move(path));
    }
    std::string calls;
    std::istringstream faults{std::string(inject)};
    for (std::string fault; faults >> fault;) {
        // For "read:error=EIO write:error=ENOSPC", calls becomes "read,write" and each whole word
        // gets its own inject option.
        calls += (calls.empty() ? "" : ",") + fault.substr(0, fault.find(':'));
        args.emplace_back("-e");
        args.push_back("inject=" + fault);
    }
    args.emplace_back("-e");
    args.push_back("trace=" + calls);
    return strace(std::move(args));
}

Traced traced(Options options, std::string_view input, const std::string &name, int fd)
{
    const TempFile trace;
    // Replaces any tool the caller set. Without -s, strace would cut strings at 32 bytes.
    options.tool =
        strace({"-s", "256", "-o", trace.path(), "-e", "trace=" + name, "-e", "signal=none"});
    Traced got{run(input, options), {}};
    const std::string call = name + "(" + std::to_string(fd) + ", ";
    std::istringstream lines(trace.contents());
    for (std::string line; std::getline(lines, line);) {
        // Matches only at the line's start; the comma after the number keeps descriptor 1 from
        // matching 10.
        if (line.rfind(call, 0) == 0) {
            // strace pads a short call out to a column before its result.
            const std::size_t result = line.rfind(" = ");
            // Turns `read(0, "", 4096)     = 0` into `read(0, "", 4096) = 0`. Searching from the
            // right passes over any " = " inside the data.
            const std::size_t end = line.find_last_not_of(' ', result) + 1;
            got.calls.push_back(line.erase(end, result - end));
        }
    }
    return got;
}

bool write_all(int fd, std::string_view bytes)
{
    // The body runs once even for empty bytes, so an empty record is really sent.
    do {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 || (n == 0 && !bytes.empty())) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    } while (!bytes.empty());
    return true;
}

Feed from_open_pipe(std::string_view bytes)
{
    auto [reader, writer] = child::pipe_ends();
    // Nothing reads yet, so bytes must fit in the pipe's buffer or this write blocks.
    EXPECT_TRUE(write_all(writer.get(), bytes));
    return {std::move(reader), std::move(writer), nullptr, false};
}

std::array<Fd, 2> tcp_connection()
{
    const Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto *any = reinterpret_cast<sockaddr *>(&address);
    Fd sender(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The order matters: bind picks a free port, getsockname stores it in address, and connect
    // uses it. The backlog completes the connection before accept4, so one thread suffices.
    if (listener.get() < 0 || sender.get() < 0 || ::bind(listener.get(), any, size) != 0 ||
        ::listen(listener.get(), 1) != 0 || ::getsockname(listener.get(), any, &size) != 0 ||
        ::connect(sender.get(), any, size) != 0) {
        ADD_FAILURE() << "a TCP connection over the loopback: " << std::strerror(errno);
        return {Fd(), Fd()};
    }
    Fd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_GE(accepted.get(), 0) << std::strerror(errno);
    return {std::move(accepted), std::move(sender)};
}

std::string next_reader(int fd, bool endless)
{
    std::string got;
    // The next reader reads as it likes, not bound to O_DIRECT's alignment.
    const int flags = ::fcntl(fd, F_GETFL);
    EXPECT_EQ(::fcntl(fd, F_SETFL, flags & ~O_DIRECT), 0) << std::strerror(errno);
    // The condition never holds, so only the end of input gives true; a zero wait stops as soon as
    // nothing is queued.
    const bool ended = read_until(
        fd, got, [] { return false; },
        endless ? std::chrono::milliseconds(0) : child::hang_guard());
    EXPECT_TRUE(ended || endless) << "no end of input after " << testing::PrintToString(got);
    return got;
}

std::string proc_name(int fd)
{
    std::array<char, 256> name{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), name.data(), name.size());
    EXPECT_GT(n, 0) << link << ": " << std::strerror(errno);
    // readlink adds no terminating null, so the length comes from n; failure gives an empty name.
    return {name.data(), n > 0 ? static_cast<std::size_t>(n) : 0};
}

std::string fill(int fd)
{
    std::string full;
    // Single bytes leave no room unused; on a blocking descriptor the last write would hang.
    while (::write(fd, "x", 1) == 1) {
        full += 'x';
    }
    EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
    return full;
}

std::thread send_in_turn(int fd, std::vector<std::string> records)
{
    // The thread owns the records but not fd, which must stay open until the caller joins it.
    return std::thread([fd, records = std::move(records)] {
        for (const std::string &record : records) {
            EXPECT_EQ(::send(fd, record.data(), record.size(), 0),
                      static_cast<ssize_t>(record.size()))
                << std::strerror(errno);
        }
    });
}

int send_buffer(int fd, int asked)
{
    int room = 0;
    socklen_t size = sizeof room;
    // Returns 0 if either call fails.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, &size) != 0) {
        ADD_FAILURE() << "SO_SNDBUF: " << std::strerror(errno);
    }
    return room;
}

Fd open_directory() { return Fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

} // namespace cases
