// Black-box tests: run the built grade as a child process and check its whole
// standard output, its standard error and its exit status together. How the
// child is run is in child.cpp; the test program's main is in main.cpp.

#include "child.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <limits>
#include <linux/netlink.h>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <random>
#include <signal.h> // NOLINT(modernize-deprecated-headers): SIGPIPE is POSIX's, not C++'s
#include <sstream>
#include <stdlib.h> // NOLINT(modernize-deprecated-headers): setenv is POSIX's, not C++'s
#include <string>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using child::Child;
using child::Fd;
using child::Options;
using child::Outcome;
using child::run;
using child::ScratchDir;
using child::Stream;
using child::TempFile;
using child::wrapper;
using namespace std::string_view_literals;

const std::string kPrompt = "Please enter a grade value between 0 and 100 (inclusive): ";

Outcome answered(const std::string &text) { return {kPrompt + text + "\n", "", "exit 0"}; }

// Where every prerequisite is promised (CI, the package build), a missing
// one fails the case instead of skipping it.
constexpr bool kNoSkip = GRADE_NO_SKIP != 0;

// Skips the test, or fails it where its prerequisites are promised; one
// statement, safe inside an if and before an else.
#define GRADE_NEEDS(condition, why)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            if (kNoSkip) {                                                                         \
                FAIL() << (why);                                                                   \
            }                                                                                      \
            GTEST_SKIP() << (why);                                                                 \
        }                                                                                          \
    } while (false)

// ---------------------------------------------------------------------------
// The dialogue, input by input.

struct Case {
    const char *name = nullptr;
    std::string_view input;
    const char *text = nullptr;
};

std::ostream &operator<<(std::ostream &os, const Case &c)
{
    return os << c.name << ": " << testing::PrintToString(std::string(c.input));
}

class Dialogue : public testing::TestWithParam<Case> {};

TEST_P(Dialogue, AnswersWithTheTextForTheFirstNumber)
{
    EXPECT_EQ(run(GetParam().input), answered(GetParam().text));
}

template <typename Param> std::string param_name(const testing::TestParamInfo<Param> &info)
{
    return info.param.name;
}

const char *const kBad = "Bad Data";
const char *const kNever = "This should never happen!";

const std::vector<Case> kBoundaries{
    {"above_range", "101\n", kBad  },
    {"top",         "100\n", "A"   },
    {"A_low",       "90\n",  "A"   },
    {"B_high",      "89\n",  "B"   },
    {"B_low",       "80\n",  "B"   },
    {"C_high",      "79\n",  "C"   },
    {"C_low",       "70\n",  "C"   },
    {"D_high",      "69\n",  "D"   },
    {"D_low",       "60\n",  "D"   },
    {"F_high",      "59\n",  "F"   },
    {"zero",        "0\n",   "F"   },
    {"below_range", "-1\n",  kNever},
};
INSTANTIATE_TEST_SUITE_P(Boundaries, Dialogue, testing::ValuesIn(kBoundaries), param_name<Case>);

const std::vector<Case> kInputRules{
    {"no_line_feed",                   "95",            "A"   },
    {"leading_blank_lines_and_spaces", "\n\n   \t75\n", "C"   },
    {"every_kind_of_white_space",      " \t\n\v\f\r95", "A"   },
    {"plus_sign",                      "+95\n",         "A"   },
    {"leading_zeros_are_decimal",      "0090\n",        "A"   },
    {"hex_prefix_reads_as_zero",       "0x64\n",        "F"   },
    {"minus_zero",                     "-0\n",          "F"   },
    {"only_first_number",              "85 100\n",      "B"   },
    {"second_line_ignored",            "85\n100\n",     "B"   },
    {"trailing_letters",               "85abc\n",       "B"   },
    {"decimal_point_ends_number",      "72.9\n",        "C"   },
    {"no_digit_groups",                "1,000\n",       "F"   },
    {"negative_ninety",                "-90\n",         kNever},
};
INSTANTIATE_TEST_SUITE_P(InputRules, Dialogue, testing::ValuesIn(kInputRules), param_name<Case>);

const std::vector<Case> kSaturation{
    {"int_max",           "2147483647\n",                      kBad  },
    {"past_int_max",      "2147483648\n",                      kBad  },
    {"past_uint64",       "123456789012345678901234567890\n",  kBad  },
    {"plus_past_int_max", "+2147483648\n",                     kBad  },
    {"int_min",           "-2147483648\n",                     kNever},
    {"past_int_min",      "-2147483649\n",                     kNever},
    {"past_int64_min",    "-123456789012345678901234567890\n", kNever},
};
INSTANTIATE_TEST_SUITE_P(Saturation, Dialogue, testing::ValuesIn(kSaturation), param_name<Case>);

// Octal escapes end after three digits: a NUL or 0xff, then 95.
const std::vector<Case> kNoNumber{
    {"empty",               "",           "F"},
    {"white_space_only",    " \n\t\n",    "F"},
    {"letters",             "abc\n",      "F"},
    {"decimal_point_first", ".95\n",      "F"},
    {"lone_plus",           "+\n",        "F"},
    {"lone_minus",          "-",          "F"},
    {"sign_then_space",     "- 5\n",      "F"},
    {"two_signs",           "+-5\n",      "F"},
    {"nul_byte",            "\00095\n"sv, "F"},
    {"high_byte",           "\37795\n"sv, "F"},
};
INSTANTIATE_TEST_SUITE_P(NoNumber, Dialogue, testing::ValuesIn(kNoNumber), param_name<Case>);

TEST(Dialogue, IgnoresArguments)
{
    Options options;
    options.args = {"--help", "-x", "100", ""};
    EXPECT_EQ(run("95\n", options), answered("A"));
}

// ---------------------------------------------------------------------------
// The prompt reaches the reader before grade waits for its input.

TEST(Interaction, PromptArrivesBeforeTheRead)
{
    Child child;
    EXPECT_EQ(child.await_stdout(kPrompt.size()), kPrompt)
        << "the prompt must be flushed before grade blocks on its read";
    child.send("95\n");
    EXPECT_EQ(child.finish(), answered("A"));
}

// A person at a terminal, who types only once the whole prompt is on the screen.
TEST(Interaction, PersonAtATerminal)
{
    Options options;
    options.terminal = true;
    Child child(options);
    ASSERT_EQ(child.await_stdout(kPrompt.size()), kPrompt);
    child.send("95\n");
    // The terminal echoes the typed line; its output mapping turns \n into \r\n.
    EXPECT_EQ(child.finish(), (Outcome{kPrompt + "95\r\nA\r\n", "", "exit 0"}));
}

// ---------------------------------------------------------------------------
// strace, to make grade's own system calls fail for real.

// LeakSanitizer cannot work under ptrace: its options for a traced grade.
// The runs without a tracer check for leaks.
std::string untraced_leaks()
{
    const char *asan = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0";
}

// strace with the given options.
std::vector<std::string> strace(std::vector<std::string> args)
{
    std::vector<std::string> argv{GRADE_STRACE, "-qq"};
    std::move(args.begin(), args.end(), std::back_inserter(argv));
    argv.emplace_back("-E");
    argv.push_back(untraced_leaks());
    return argv;
}

// strace, making calls fail as inject says, on these files only.
std::vector<std::string> strace_failing(std::string_view inject, std::vector<std::string> paths)
{
    std::vector<std::string> args{"-o", "/dev/null"};
    for (std::string &path : paths) {
        args.emplace_back("-P");
        args.push_back(std::move(path));
    }
    std::string calls;
    std::istringstream faults{std::string(inject)};
    for (std::string fault; faults >> fault;) {
        calls += (calls.empty() ? "" : ",") + fault.substr(0, fault.find(':'));
        args.emplace_back("-e");
        args.push_back("inject=" + fault);
    }
    args.emplace_back("-e");
    args.push_back("trace=" + calls);
    return strace(std::move(args));
}

// A run under strace, and its calls of one system call on descriptor fd
// as strace shows them.
struct Traced {
    Outcome outcome;
    std::vector<std::string> calls;
};

Traced traced(Options options, std::string_view input, const std::string &name, int fd)
{
    const TempFile trace;
    options.tool =
        strace({"-s", "256", "-o", trace.path(), "-e", "trace=" + name, "-e", "signal=none"});
    Traced got{run(input, options), {}};
    const std::string call = name + "(" + std::to_string(fd) + ", ";
    std::istringstream lines(trace.contents());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(call, 0) == 0) {
            // strace pads a short call out to a column before its result.
            const std::size_t result = line.rfind(" = ");
            const std::size_t end = line.find_last_not_of(' ', result) + 1;
            got.calls.push_back(line.erase(end, result - end));
        }
    }
    return got;
}

// ---------------------------------------------------------------------------
// Standard input is shared with whoever reads next: a script may read on
// where grade stopped, whatever kind of input it is.

// Standard input of one kind, holding the given bytes and then its end.
// grade reads fd; afterwards, so does the next reader. keep holds what
// must stay open meanwhile, such as a terminal's master.
struct Feed {
    Fd fd;
    Fd keep;
    // A file's name, kept so that strace can select it by path.
    std::unique_ptr<TempFile> file;
    // No end of input to wait for: a netlink socket has none, so what is
    // queued once grade is done is all there is.
    bool endless = false;
};

Fd duplicate(int fd) { return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// Writes all of bytes, however short each write; an empty write is an
// empty record, or nothing.
bool write_all(int fd, std::string_view bytes)
{
    do {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 || (n == 0 && !bytes.empty())) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    } while (!bytes.empty());
    return true;
}

Feed from_file(std::string_view bytes)
{
    // The duplicate shares the file's offset.
    auto file = std::make_unique<TempFile>(bytes);
    Fd fd = duplicate(file->fd());
    return {std::move(fd), Fd(), std::move(file), false};
}

Feed from_pipe(std::string_view bytes)
{
    auto [reader, writer] = child::pipe_ends();
    EXPECT_TRUE(write_all(writer.get(), bytes));
    return {std::move(reader), Fd(), nullptr, false};
}

Feed from_fifo(std::string_view bytes)
{
    const ScratchDir dir;
    const std::string path = dir.path() + "/fifo";
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    // Opened without blocking, so that the writer can be opened after it.
    Fd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    {
        const Fd writer(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        EXPECT_TRUE(write_all(writer.get(), bytes));
    }
    EXPECT_EQ(::fcntl(reader.get(), F_SETFL, O_RDONLY), 0) << std::strerror(errno);
    return {std::move(reader), Fd(), nullptr, false};
}

Feed from_stream_socket(std::string_view bytes)
{
    auto [reader, writer] = child::socket_pair(SOCK_STREAM);
    EXPECT_TRUE(write_all(writer.get(), bytes));
    return {std::move(reader), Fd(), nullptr, false};
}

// Each line of bytes, with its line feed, as a record of its own.
void send_lines(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t line = std::min(bytes.find('\n'), bytes.size() - 1) + 1;
        EXPECT_TRUE(write_all(fd, bytes.substr(0, line)));
        bytes.remove_prefix(line);
    }
}

// A line to a record, and an empty record for the end, as a reader sees it.
template <int type> Feed from_records(std::string_view bytes)
{
    auto [reader, writer] = child::socket_pair(type);
    send_lines(writer.get(), bytes);
    EXPECT_TRUE(write_all(writer.get(), ""));
    return {std::move(reader), Fd(), nullptr, false};
}

// Typed ahead, then ^D for the end: each read of the terminal gives one line.
Feed from_terminal(std::string_view bytes)
{
    auto [master, slave] = child::pseudo_terminal();
    EXPECT_TRUE(write_all(master.get(), std::string(bytes) + "\x04"));
    return {std::move(slave), std::move(master), nullptr, false};
}

// Typed ahead, then ^D twice: the first ends grade's input, and the second
// the next reader's.
Feed from_terminal_ended_twice(std::string_view bytes)
{
    return from_terminal(std::string(bytes) + "\x04");
}

// Records on a netlink socket, which reports SOCK_RAW as its type and needs
// no privilege; the kernel takes no empty record, so there is no end.
Feed from_netlink(std::string_view bytes)
{
    const auto netlink = [] {
        Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK));
        if (fd.get() < 0) {
            ADD_FAILURE() << "netlink socket: " << std::strerror(errno);
            return fd;
        }
        sockaddr_nl any{};
        any.nl_family = AF_NETLINK;
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr *>(&any), sizeof any), 0)
            << std::strerror(errno);
        return fd;
    };
    Fd reader = netlink();
    const Fd writer = netlink();
    sockaddr_nl to{};
    socklen_t size = sizeof to;
    EXPECT_EQ(::getsockname(reader.get(), reinterpret_cast<sockaddr *>(&to), &size), 0)
        << std::strerror(errno);
    EXPECT_EQ(::connect(writer.get(), reinterpret_cast<sockaddr *>(&to), size), 0)
        << std::strerror(errno);
    send_lines(writer.get(), bytes);
    return {std::move(reader), Fd(), nullptr, true};
}

// The master side of a pseudo-terminal, which says it is a terminal but
// hands over all that the slave side wrote, across lines. Raw, so that the
// bytes pass unchanged; the slave's close ends it.
Feed from_terminal_master(std::string_view bytes)
{
    auto [master, slave] = child::pseudo_terminal();
    termios raw{};
    EXPECT_EQ(::tcgetattr(slave.get(), &raw), 0) << std::strerror(errno);
    ::cfmakeraw(&raw);
    EXPECT_EQ(::tcsetattr(slave.get(), TCSANOW, &raw), 0) << std::strerror(errno);
    EXPECT_TRUE(write_all(slave.get(), bytes));
    return {std::move(master), Fd(), nullptr, false};
}

// A file that grade reads with another reader before it: the same bytes,
// after three that the other has read already, as `dd bs=3 count=1` would.
Feed from_file_moved_along(std::string_view bytes)
{
    Feed input = from_file("99 " + std::string(bytes));
    EXPECT_EQ(::lseek(input.fd.get(), 3, SEEK_SET), 3) << std::strerror(errno);
    return input;
}

// The bytes two pages below the largest offset a file can have, in memory,
// which has room for them there; grade starts at them. A read of a page,
// as the next reader's, stays below it.
Feed from_file_near_the_end(std::string_view bytes)
{
    Fd fd(::memfd_create("grade_test", MFD_CLOEXEC));
    const off_t at = std::numeric_limits<off_t>::max() - 8192 - static_cast<off_t>(bytes.size());
    EXPECT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), at),
              static_cast<ssize_t>(bytes.size()))
        << std::strerror(errno);
    EXPECT_EQ(::lseek(fd.get(), at, SEEK_SET), at) << std::strerror(errno);
    return {std::move(fd), Fd(), nullptr, false};
}

// A file in dir holding the bytes, opened with O_DIRECT, its name gone;
// -1 where it cannot be made.
Fd direct_file_in(const std::string &dir, std::string_view bytes)
{
    std::string path = dir + "grade_direct.XXXXXX";
    Fd made(::mkstemp(path.data()));
    if (made.get() < 0) {
        return made;
    }
    const bool wrote = write_all(made.get(), bytes);
    Fd direct(::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    ::unlink(path.c_str());
    return wrote ? std::move(direct) : Fd();
}

// A folder whose filesystem refuses an unaligned read of a file opened with
// O_DIRECT, as ext4 does and tmpfs does not; empty where none of those
// tried does.
const std::string &enforcing_dir()
{
    static const std::string found = [] {
        for (const std::string &dir :
             {testing::TempDir(), std::string("/var/tmp/"), std::string("./")}) {
            const Fd direct = direct_file_in(dir, std::string(8192, ' '));
            alignas(4096) static std::array<char, 8192> buffer{};
            if (direct.get() >= 0 && ::pread(direct.get(), buffer.data() + 1, 1, 1) < 0 &&
                errno == EINVAL) {
                return dir;
            }
        }
        return std::string();
    }();
    return found;
}

// A file opened with O_DIRECT, whose reads must be aligned where the
// filesystem enforces it: in such a folder, where there is one.
Feed from_direct_file(std::string_view bytes)
{
    const std::string &dir = enforcing_dir();
    Fd direct = direct_file_in(dir.empty() ? testing::TempDir() : dir, bytes);
    EXPECT_GE(direct.get(), 0) << "O_DIRECT: " << std::strerror(errno);
    return {std::move(direct), Fd(), nullptr, false};
}

// A pipe wide enough to hold the bytes whole, past the capacity of one.
Feed from_wide_pipe(std::string_view bytes)
{
    auto [reader, writer] = child::pipe_ends();
    EXPECT_GE(::fcntl(writer.get(), F_SETPIPE_SZ, static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()))
        << std::strerror(errno);
    EXPECT_TRUE(write_all(writer.get(), bytes));
    return {std::move(reader), Fd(), nullptr, false};
}

// Writes each piece of bytes between '|'s in a write of its own: on a
// socket of records or a packet-mode pipe, a record or a packet each, an
// empty piece an empty record.
void write_pieces(int fd, std::string_view bytes)
{
    for (std::size_t at = 0; at <= bytes.size();) {
        const std::size_t end = std::min(bytes.find('|', at), bytes.size());
        EXPECT_TRUE(write_all(fd, bytes.substr(at, end - at)));
        at = end + 1;
    }
}

// A pipe whose writer is in packet mode, which a read takes a packet at a
// time, written by write as it likes.
Feed packet_pipe(std::string_view bytes, void (*write)(int fd, std::string_view bytes))
{
    std::array<int, 2> ends{-1, -1};
    EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC | O_DIRECT), 0) << std::strerror(errno);
    Fd reader(ends[0]);
    const Fd writer(ends[1]);
    write(writer.get(), bytes);
    return {std::move(reader), Fd(), nullptr, false};
}

// Each line a packet of its own; each piece between '|'s.
Feed from_packet_pipe(std::string_view bytes) { return packet_pipe(bytes, send_lines); }
Feed from_packets(std::string_view bytes) { return packet_pipe(bytes, write_pieces); }

// A stream socket on which a peek starts at, and moves, a peek offset.
Feed from_peek_offset_socket(std::string_view bytes)
{
    Feed input = from_stream_socket(bytes);
    const int offset = 0;
    EXPECT_EQ(::setsockopt(input.fd.get(), SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset), 0)
        << std::strerror(errno);
    return input;
}

// Each piece of bytes between '|'s a record of its own, as it stands: an
// empty piece an empty record, which a reader takes for the end.
template <int type> Feed from_pieces(std::string_view bytes)
{
    auto [reader, writer] = child::socket_pair(type);
    write_pieces(writer.get(), bytes);
    return {std::move(reader), Fd(), nullptr, false};
}

// A file whose offset is already past its end.
Feed from_file_past_its_end(std::string_view bytes)
{
    Feed input = from_file(bytes);
    EXPECT_GE(::lseek(input.fd.get(), static_cast<off_t>(bytes.size()) + 100, SEEK_SET), 0)
        << std::strerror(errno);
    return input;
}

// Records on a datagram socket whose peek starts at a peek offset: 8 bytes
// into a record, or into the next where the record is shorter.
Feed from_peek_offset_records(std::string_view bytes)
{
    Feed input = from_records<SOCK_DGRAM>(bytes);
    const int offset = 8;
    EXPECT_EQ(::setsockopt(input.fd.get(), SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset), 0)
        << std::strerror(errno);
    return input;
}

// A TCP connection over the loopback: the accepted end, then the one that
// connected; both -1, and the test failed, where it cannot be made.
std::array<Fd, 2> tcp_connection()
{
    const Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto *any = reinterpret_cast<sockaddr *>(&address);
    Fd sender(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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

// The same, the bytes sent and the sender gone.
Feed from_tcp_socket(std::string_view bytes)
{
    auto [reader, sender] = tcp_connection();
    EXPECT_TRUE(write_all(sender.get(), bytes));
    return {std::move(reader), Fd(), nullptr, false};
}

// Reads fd into got until done() holds or fd ends, waiting at most wait
// for each read; whether it ended. A failed read fails the test.
template <typename Done>
bool read_until(int fd, std::string &got, Done done,
                std::chrono::milliseconds wait = child::hang_guard())
{
    pollfd ready{fd, POLLIN, 0};
    while (!done()) {
        if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) {
            return false;
        }
        const child::Read read = child::read_some(fd, got);
        EXPECT_NE(read, child::Read::failed) << std::strerror(errno);
        if (read != child::Read::more) {
            return true;
        }
    }
    return false;
}

// What the next reader gets: everything up to the end of input, or, on
// endless input, all that is queued.
std::string next_reader(int fd, bool endless = false)
{
    std::string got;
    // The next reader reads as it likes, not bound to O_DIRECT's alignment.
    const int flags = ::fcntl(fd, F_GETFL);
    EXPECT_EQ(::fcntl(fd, F_SETFL, flags & ~O_DIRECT), 0) << std::strerror(errno);
    const bool ended = read_until(
        fd, got, [] { return false; },
        endless ? std::chrono::milliseconds(0) : child::hang_guard());
    EXPECT_TRUE(ended || endless) << "no end of input after " << testing::PrintToString(got);
    return got;
}

// How grade's run ends: with its answer, or killed at the result's write.
enum class End : std::uint8_t { answered, file_size_limit, reader_gone };

struct Kind {
    const char *name = nullptr;
    Feed (*make)(std::string_view bytes) = nullptr;
    std::string input;
    const char *rest = nullptr;
    End end = End::answered;
    // strace's "call:error=E" on standard input's descriptor; null for none
    const char *inject = nullptr;
    // The cause of the failure that the run must end in; null where it
    // answers.
    const char *cause = nullptr;
    const char *answer = "B";
};

std::ostream &operator<<(std::ostream &os, const Kind &k) { return os << k.name; }

// What /proc names fd by, as strace selects it: a path, or "pipe:[N]".
std::string proc_name(int fd)
{
    std::array<char, 256> name{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), name.data(), name.size());
    EXPECT_GT(n, 0) << link << ": " << std::strerror(errno);
    return {name.data(), n > 0 ? static_cast<std::size_t>(n) : 0};
}

// grade's standard output on a pipe with room for the prompt and no more,
// whose reader goes once the prompt is in: the result's write meets no
// reader, whenever it comes.
Outcome reader_gone_after_prompt(Options options)
{
    auto [reader, writer] = child::pipe_ends();
    const int room = ::fcntl(writer.get(), F_SETPIPE_SZ, 1);
    EXPECT_GT(room, static_cast<int>(kPrompt.size())) << std::strerror(errno);
    EXPECT_TRUE(
        write_all(writer.get(), std::string(static_cast<std::size_t>(room) - kPrompt.size(), '.')));
    options.out = Stream::descriptor(writer.get());
    Child child(options);
    writer.reset();
    int held = 0;
    for (auto ms = child::hang_guard().count();
         ms > 0 && ::ioctl(reader.get(), FIONREAD, &held) == 0; --ms) {
        if (held >= room) {
            break;
        }
        ::usleep(1000);
    }
    EXPECT_EQ(held, room) << "the prompt never came";
    reader.reset();
    return child.finish();
}

// A run of grade that ends as end says, and the outcome that must be.
std::pair<Outcome, Outcome> run_to_end(Options options, End end, const char *answer)
{
    switch (end) {
    case End::file_size_limit: {
        // The prompt fits under the limit; the result's write passes it.
        const TempFile out;
        options.out = Stream::descriptor(out.fd());
        options.tool = {"prlimit", "--fsize=" + std::to_string(kPrompt.size()), "--"};
        Outcome got = Child(options).finish();
        got.out = out.contents();
        const Outcome killed{kPrompt, "", "signal " + std::to_string(SIGXFSZ)};
        return {got, killed};
    }
    case End::reader_gone: {
        const Outcome killed{"", "", "signal " + std::to_string(SIGPIPE)};
        return {reader_gone_after_prompt(options), killed};
    }
    case End::answered:
        break;
    }
    return {run("", options), answered(answer)};
}

// Which of the process's pipe2 calls is grade's own, made close-on-exec:
// a sanitizer's runtime and valgrind make some of their own, which must
// not fail.
int own_pipe_call(Options options)
{
    const TempFile trace;
    options.in = Stream::pipe();
    options.tool = strace({"-o", trace.path(), "-e", "trace=pipe2", "-e", "signal=none"});
    EXPECT_EQ(run("95\n", options), answered("A"));
    std::istringstream lines(trace.contents());
    int call = 0;
    int own = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("pipe2(", 0) == 0) {
            ++call;
            own = line.find("O_CLOEXEC") != std::string::npos ? call : own;
        }
    }
    EXPECT_GT(own, 0) << trace.contents();
    return own;
}

class SharedInput : public testing::TestWithParam<Kind> {};

TEST_P(SharedInput, LeavesWhatFollowsTheNumberToTheNextReader)
{
    const Kind &k = GetParam();
    const Feed input = k.make(k.input);
    ASSERT_GE(input.fd.get(), 0);
    Options options;
    options.in = Stream::descriptor(input.fd.get());
    if (k.inject != nullptr && std::string_view(k.inject).rfind("pipe2:", 0) == 0) {
        // pipe2 takes no descriptor to select it by: grade's own is picked
        // out by its place among the process's calls.
        options.tool = strace_failing(
            std::string(k.inject) + ":when=" + std::to_string(own_pipe_call(options)), {});
    } else if (k.inject != nullptr) {
        options.tool = strace_failing(k.inject, {proc_name(input.fd.get())});
    }
    if (k.cause != nullptr) {
        const Outcome failed{
            kPrompt, "grade: cannot read standard input: " + std::string(k.cause) + "\n", "exit 1"};
        EXPECT_EQ(run("", options), failed);
    } else {
        const auto [got, want] = run_to_end(options, k.end, k.answer);
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(next_reader(input.fd.get(), input.endless), k.rest);
}

const std::string kTwoLines = "85 100\nrest\n";
// Pasted at a shell's prompt, the rest of this line would run as a command.
// Linux passes a canonical line of up to 4095 characters and its line
// feed, 4096 bytes, in one read: this line is that long.
const std::string kLongLine = "85" + std::string(4082, ' ') + "echo LEAKED\nrest\n";
// Records longer than a socket's st_blksize, 4096 bytes, by which stdio
// would read them: 5,000 bytes, and 100,000 bytes.
const std::string kLongRecord = std::string(4993, ' ') + "85 100\nrest\n";
const std::string kLongerRecord = std::string(99993, ' ') + "85 100\nrest\n";
// As a seccomp filter may answer, in a container.
const char *const kNoFstat = "fstat,newfstatat,statx:error=EPERM";
const char *const kNoGetsockopt = "getsockopt:error=EPERM";
// As a FUSE file opened with FOPEN_NONSEEKABLE: regular, yet it cannot seek.
const char *const kNoSeek = "lseek:error=ESPIPE";
// As seccomp may refuse tee, and as a process at its descriptor limit is
// refused a pipe.
const char *const kNoTee = "tee:error=EPERM";
// As Linux ends a read that is stopped and continued on a socket with a
// receive timeout: a call that failed took nothing, and is made again.
const char *const kLookInterrupted = "tee:error=EINTR:when=1";
const char *const kReadInterrupted = "pread64:error=EINTR:when=1";
const char *const kNoPipe = "pipe2:error=EMFILE";
// More than one read's worth before the number: 500,000 spaces, past
// grade's buffer, a pipe's capacity and an O_DIRECT read's whole pages.
const std::string kPastABuffer = std::string(500000, ' ') + kTwoLines;
// Past what grade looks at in a pipe or a stream socket at once, 64 KiB,
// and what is left once one look is taken.
const std::string kPastALook = std::string(100000, ' ') + kTwoLines;
const std::string kAfterALook = kPastALook.substr(65536);
// Records that, read a byte at a time, would run together as 957.
const std::string kThreeRecords = "9 x\n5\n77\n";
const char *const kNotPermitted = "Operation not permitted";

// A file is left just past the number, even when grade is killed at its
// result's write, and so is a pipe, a FIFO or a stream socket, which grade
// looks at before it takes: the character that ends the number stays.
// Where looking is refused, input is read a byte at a time, and that
// character is gone. A terminal gives grade the whole typed line, however
// long the kernel lets it be, so the shell will not run "100"; and a
// record (a datagram, a seqpacket, a packet-mode pipe's packet) is read
// whole, however long, or the rest of it would be lost and the next record
// read in its place.
// clang-format off
const std::vector<Kind> kKinds{
    {"file",                         from_file,                    kTwoLines,     " 100\nrest\n"},
    {"file_moved_along",             from_file_moved_along,        kTwoLines,     " 100\nrest\n"},
    {"file_at_file_size_limit",      from_file,                    kTwoLines,     " 100\nrest\n", End::file_size_limit},
    {"file_at_broken_pipe",          from_file,                    kTwoLines,     " 100\nrest\n", End::reader_gone},
    {"file_read_interrupted",        from_file,                    kTwoLines,     " 100\nrest\n", End::answered, kReadInterrupted},
    {"file_that_cannot_seek",        from_file,                    kTwoLines,     "100\nrest\n",  End::answered, kNoSeek},
    {"file_without_fstat",           from_file,                    kTwoLines,     " 100\nrest\n", End::answered, kNoFstat},
    {"file_ending_at_the_number",    from_file,                    "85",          ""             },
    {"file_read_past_its_end",       from_file_past_its_end,       kTwoLines,     "",             End::answered, nullptr, nullptr, "F"},
    // A failed read takes nothing: the offset stays where grade began.
    {"file_second_read_fails",       from_file,                    kPastABuffer,  kPastABuffer.c_str(), End::answered, "pread64:error=EIO:when=2", "Input/output error"},
    // Nothing read, nothing to move: no seek, which would fail.
    {"file_empty_needs_no_seek",     from_file,                    "",            "",             End::answered, "lseek:error=EOVERFLOW:when=2", nullptr, "F"},
    {"file_opened_direct",           from_direct_file,             kTwoLines,     " 100\nrest\n"},
    {"file_opened_direct_past_a_buffer", from_direct_file,         kPastABuffer,  " 100\nrest\n"},
    {"file_near_the_largest_offset", from_file_near_the_end,       kTwoLines,     " 100\nrest\n"},
    {"pipe",                         from_pipe,                    kTwoLines,     " 100\nrest\n"},
    {"pipe_without_fstat",           from_pipe,                    kTwoLines,     " 100\nrest\n", End::answered, kNoFstat},
    {"pipe_look_interrupted",        from_pipe,                    kTwoLines,     " 100\nrest\n", End::answered, kLookInterrupted},
    {"pipe_without_tee",             from_pipe,                    kTwoLines,     "100\nrest\n",  End::answered, kNoTee},
    {"pipe_look_fails",              from_pipe,                    kTwoLines,     kTwoLines.c_str(), End::answered, "tee:error=ENOMEM", "Cannot allocate memory"},
    {"pipe_later_look_fails",        from_wide_pipe,               kPastALook,    kAfterALook.c_str(), End::answered, "tee:error=EIO:when=2", "Input/output error"},
    // The take, the first read: its own cause, and no look after it.
    {"pipe_take_fails",              from_wide_pipe,               kPastALook,    kPastALook.c_str(), End::answered, "read:error=EIO:when=1", "Input/output error"},
    {"pipe_take_interrupted",        from_pipe,                    kTwoLines,     " 100\nrest\n", End::answered, "read:error=EINTR:when=1"},
    {"pipe_byte_read_interrupted",   from_pipe,                    kTwoLines,     "100\nrest\n",  End::answered, "tee:error=EPERM read:error=EINTR:when=1"},
    {"pipe_without_a_pipe_of_its_own", from_pipe,                  kTwoLines,     "100\nrest\n",  End::answered, kNoPipe},
    {"pipe_past_a_look",             from_wide_pipe,               kPastALook,    " 100\nrest\n"},
    {"packet_pipe",                  from_packet_pipe,             kTwoLines,     "rest\n"       },
    {"packet_pipe_number_in_two",    from_packets,                 "8|5 rest\n|more\n", "more\n" },
    {"fifo",                         from_fifo,                    kTwoLines,     " 100\nrest\n"},
    {"stream_socket",                from_stream_socket,           kTwoLines,     " 100\nrest\n"},
    {"stream_socket_past_a_look",    from_stream_socket,           kPastALook,    " 100\nrest\n"},
    {"stream_socket_without_fstat",  from_stream_socket,           kTwoLines,     " 100\nrest\n", End::answered, kNoFstat},
    {"stream_socket_without_type",   from_stream_socket,           kTwoLines,     kTwoLines.c_str(), End::answered, kNoGetsockopt, kNotPermitted},
    {"stream_socket_with_peek_offset", from_peek_offset_socket,    kTwoLines,     "100\nrest\n" },
    {"stream_socket_look_fails",     from_stream_socket,           kTwoLines,     kTwoLines.c_str(), End::answered, "recvfrom:error=ENOMEM", "Cannot allocate memory"},
    {"stream_socket_later_look_fails", from_stream_socket,         kPastALook,    kAfterALook.c_str(), End::answered, "recvfrom:error=EIO:when=2", "Input/output error"},
    {"tcp_socket",                   from_tcp_socket,              kTwoLines,     " 100\nrest\n"},
    {"datagram_socket",              from_records<SOCK_DGRAM>,     kTwoLines,     "rest\n"       },
    {"datagram_without_fstat",       from_records<SOCK_DGRAM>,     kTwoLines,     "rest\n",      End::answered, kNoFstat},
    {"datagram_record_without_end",  from_pieces<SOCK_DGRAM>,      "85|rest\n|",  "rest\n"       },
    {"datagram_empty_record_first",  from_pieces<SOCK_DGRAM>,      "|rest\n|",    "rest\n",      End::answered, nullptr, nullptr, "F"},
    {"datagram_receive_fails",       from_records<SOCK_DGRAM>,     kTwoLines,     kTwoLines.c_str(), End::answered, "recvfrom:error=EIO", "Input/output error"},
    {"datagram_without_type",        from_records<SOCK_DGRAM>,     kThreeRecords, kThreeRecords.c_str(), End::answered, kNoGetsockopt, kNotPermitted},
    {"datagram_with_peek_offset",    from_peek_offset_records,     kTwoLines,     kTwoLines.c_str(), End::answered, nullptr, "its socket has a peek offset"},
    {"datagram_peek_offset_unknown", from_records<SOCK_DGRAM>,     kTwoLines,     kTwoLines.c_str(), End::answered, "getsockopt:error=EPERM:when=2", kNotPermitted},
    {"datagram_without_peek_offsets", from_records<SOCK_DGRAM>,    kTwoLines,     "rest\n",      End::answered, "getsockopt:error=EOPNOTSUPP:when=2"},
    {"datagram_long_record",         from_records<SOCK_DGRAM>,     kLongRecord,   "rest\n"       },
    {"datagram_longer_record",       from_records<SOCK_DGRAM>,     kLongerRecord, "rest\n"       },
    {"seqpacket_socket",             from_records<SOCK_SEQPACKET>, kTwoLines,     "rest\n"       },
    {"seqpacket_long_record",        from_records<SOCK_SEQPACKET>, kLongRecord,   "rest\n"       },
    {"seqpacket_longer_record",      from_records<SOCK_SEQPACKET>, kLongerRecord, "rest\n"       },
    {"raw_record_socket",            from_netlink,                 kTwoLines,     "rest\n"       },
    {"terminal",                     from_terminal,                kTwoLines,     "rest\n"       },
    // Ended at once, by ^D: grade reads no more, or it takes the next ^D.
    {"terminal_ended_at_once",       from_terminal_ended_twice,    "",            "",             End::answered, nullptr, nullptr, "F"},
    {"terminal_long_line",           from_terminal,                kLongLine,     "rest\n"       },
    {"terminal_master_side",         from_terminal_master,         kTwoLines,     "100\nrest\n" },
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Kinds, SharedInput, testing::ValuesIn(kKinds), param_name<Kind>);

// Grading scores in turn, one run each, from one pipe, and from one file
// opened with O_DIRECT, whose offset each run must leave where the next
// can read from.
TEST(SharedInput, RunsInTurnReadOneNumberEach)
{
    for (const auto make : {from_pipe, from_direct_file}) {
        const Feed input = make("85\n92\n77\n");
        ASSERT_GE(input.fd.get(), 0);
        Options options;
        options.in = Stream::descriptor(input.fd.get());
        for (const char *text : {"B", "A", "C"}) {
            EXPECT_EQ(run("", options), answered(text));
        }
    }
}

// Killed as it moves a file's offset past the number: the offset has not
// moved before, so it is where it was, and no block read ahead is lost.
TEST(SharedInput, AKillBeforeTheSeekLeavesTheOffsetWhereItWas)
{
    const Feed input = from_file(kTwoLines);
    ASSERT_GE(input.fd.get(), 0);
    Options options;
    options.in = Stream::descriptor(input.fd.get());
    options.tool = strace_failing("lseek:error=EINTR:signal=SIGKILL:when=2", {input.file->path()});
    EXPECT_EQ(run("", options), (Outcome{kPrompt, "", "signal " + std::to_string(SIGKILL)}));
    EXPECT_EQ(next_reader(input.fd.get()), kTwoLines);
}

// Whether a call "pread64(0, "..."..., COUNT, OFFSET)" reads whole pages
// at an offset of whole pages.
bool at_whole_pages(const std::string &call)
{
    const std::size_t offset = call.rfind(", ");
    const std::size_t count = offset == std::string::npos ? offset : call.rfind(", ", offset - 1);
    return count != std::string::npos && std::stoll(call.substr(offset + 2)) % 4096 == 0 &&
           std::stoll(call.substr(count + 2)) % 4096 == 0;
}

// A file opened with O_DIRECT is read at whole pages into whole pages, the
// second read too, as a filesystem that enforces the alignment requires;
// where one is at hand, the rows above read from it too.
TEST(SharedInput, ReadsADirectFileAtWholePages)
{
    if (enforcing_dir().empty()) {
        std::cout << "no folder tried enforces O_DIRECT's alignment; the calls are checked\n";
    }
    const Feed input = from_direct_file(kPastABuffer);
    ASSERT_GE(input.fd.get(), 0);
    Options options;
    options.in = Stream::descriptor(input.fd.get());
    const Traced got = traced(options, "", "pread64", STDIN_FILENO);
    EXPECT_EQ(got.outcome, answered("B"));
    EXPECT_GE(got.calls.size(), 2U);
    for (const std::string &call : got.calls) {
        EXPECT_TRUE(at_whole_pages(call)) << call;
    }
}

// What is read from fd until it holds a whole line that begins with start,
// or ends.
std::string await_line(int fd, std::string_view start)
{
    std::string got;
    read_until(fd, got, [&got, start] {
        const std::size_t at = got.find(start);
        return at != std::string::npos && got.find('\n', at) != std::string::npos;
    });
    return got;
}

// A reader that shares grade's pipe, as a second process might: it takes a
// byte while grade has looked and not yet taken. strace stops grade there,
// its take's first read failed with EINTR, which takes nothing, and SIGSTOP;
// the test takes its byte, then lets grade go on. grade must not answer
// from bytes that it did not take.
TEST(SharedInput, AnotherReaderBetweenTheLookAndTheTakeIsReported)
{
    const Feed input = from_pipe(kTwoLines);
    ASSERT_GE(input.fd.get(), 0);
    auto [trace_reader, trace_writer] = child::pipe_ends();
    Options options;
    options.in = Stream::descriptor(input.fd.get());
    options.tool = strace({"-f", "-o", "/dev/fd/" + std::to_string(trace_writer.get()), "-P",
                           proc_name(input.fd.get()), "-e", "trace=tee,read", "-e",
                           "inject=read:error=EINTR:signal=SIGSTOP:when=1"});
    // Inherited by strace, then closed here, so the trace ends with it.
    ASSERT_EQ(::fcntl(trace_writer.get(), F_SETFD, 0), 0) << std::strerror(errno);
    Child child(options);
    trace_writer.reset();
    // strace writes each line with the pid of the process it is about.
    const std::string trace = await_line(trace_reader.get(), "--- stopped by SIGSTOP");
    const std::size_t stop = trace.find("--- stopped by SIGSTOP");
    ASSERT_NE(stop, std::string::npos) << "grade never stopped at its take: " << trace;
    const std::size_t line = trace.rfind('\n', stop) + 1;
    const long pid = std::strtol(trace.c_str() + line, nullptr, 10);
    ASSERT_GT(pid, 0) << trace;
    std::array<char, 1> other{};
    ASSERT_EQ(::read(input.fd.get(), other.data(), 1), 1) << std::strerror(errno);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGCONT), 0) << std::strerror(errno);
    EXPECT_EQ(child.finish(),
              (Outcome{kPrompt,
                       "grade: cannot read standard input: another reader took from it meanwhile\n",
                       "exit 1"}));
}

// Standard streams that another process made non-blocking, a flag of the
// open file that grade shares: grade waits for them, as for blocking ones,
// and leaves the flag as it found it.
TEST(SharedInput, WaitsForANonBlockingInputThatComesInPieces)
{
    auto [reader, writer] = child::pipe_ends();
    ASSERT_GE(reader.get(), 0);
    ASSERT_EQ(::fcntl(reader.get(), F_SETFL, O_NONBLOCK), 0) << std::strerror(errno);
    ASSERT_TRUE(write_all(writer.get(), "8"));
    Options options;
    options.in = Stream::descriptor(reader.get());
    Child child(options);
    ASSERT_EQ(child.await_stdout(kPrompt.size()), kPrompt);
    // Time to find the pipe empty after the 8; not a limit on anything.
    ::usleep(200000);
    ASSERT_TRUE(write_all(writer.get(), "5 rest\n"));
    writer.reset();
    EXPECT_EQ(child.finish(), answered("B"));
    EXPECT_EQ(next_reader(reader.get()), " rest\n");
    EXPECT_EQ(::fcntl(reader.get(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
}

// Each way of reading a non-blocking input waits in poll for what comes,
// for the right event, and takes it once it is there: a wait for the
// wrong event would hang, and none at all would spin, failing its call
// again and again. The number comes in two pieces, the second later.
struct Waiting {
    const char *name = nullptr;
    Feed (*make)(std::string_view bytes) = nullptr;
    const char *inject = nullptr; // strace's, on stdin; null for none
    const char *rest = nullptr;
};

std::ostream &operator<<(std::ostream &os, const Waiting &w) { return os << w.name; }

class NonBlocking : public testing::TestWithParam<Waiting> {};

// How often text holds word.
std::size_t occurrences(const std::string &text, std::string_view word)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

// strace writing to path each look at and read of fd, and making calls
// fail as inject says, where it is not null.
std::vector<std::string> reads_traced(int fd, const std::string &path, const char *inject)
{
    std::vector<std::string> args{"-o",          path, "-P",
                                  proc_name(fd), "-e", "trace=tee,read,recvfrom,poll,ppoll"};
    if (inject != nullptr) {
        args.insert(args.end(), {"-e", std::string("inject=") + inject});
    }
    return strace(std::move(args));
}

TEST_P(NonBlocking, WaitsInPollForWhatComes)
{
    const Waiting &w = GetParam();
    Feed input = w.make("8");
    ASSERT_GE(input.fd.get(), 0);
    ASSERT_EQ(::fcntl(input.fd.get(), F_SETFL, O_NONBLOCK), 0) << std::strerror(errno);
    const TempFile trace;
    Options options;
    options.in = Stream::descriptor(input.fd.get());
    options.tool = reads_traced(input.fd.get(), trace.path(), w.inject);
    Child child(options);
    ASSERT_EQ(child.await_stdout(kPrompt.size()), kPrompt);
    // Time to find the input empty after the 8; not a limit on anything.
    ::usleep(300000);
    // The writer stays until grade is done: a hang-up would wake a wait
    // for any event.
    ASSERT_TRUE(write_all(input.keep.get(), "5 rest\n"));
    EXPECT_EQ(child.finish(), answered("B"));
    input.keep.reset();
    EXPECT_EQ(next_reader(input.fd.get()), w.rest);
    const std::string calls = trace.contents();
    EXPECT_LE(occurrences(calls, "EAGAIN"), 3U)
        << "calls that found nothing, each made again at once:\n"
        << calls;
}

// An input whose writer stays open, in keep, for the test to go on with.
Feed from_open_pipe(std::string_view bytes)
{
    auto [reader, writer] = child::pipe_ends();
    EXPECT_TRUE(write_all(writer.get(), bytes));
    return {std::move(reader), std::move(writer), nullptr, false};
}

Feed from_open_stream_socket(std::string_view bytes)
{
    auto [reader, writer] = child::socket_pair(SOCK_STREAM);
    EXPECT_TRUE(write_all(writer.get(), bytes));
    return {std::move(reader), std::move(writer), nullptr, false};
}

// clang-format off
const std::vector<Waiting> kWaiting{
    {"pipe_looked_at",        from_open_pipe,          nullptr,           " rest\n"},
    {"pipe_read_byte_a_time", from_open_pipe,          "tee:error=EPERM", "rest\n"},
    {"stream_socket_peeked",  from_open_stream_socket, nullptr,           " rest\n"},
    {"poll_interrupted",      from_open_pipe,          "poll:error=EINTR:when=1", " rest\n"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Ways, NonBlocking, testing::ValuesIn(kWaiting), param_name<Waiting>);

// What fills a non-blocking pipe, written to it.
std::string fill(int fd)
{
    std::string full;
    while (::write(fd, "x", 1) == 1) {
        full += 'x';
    }
    EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
    return full;
}

// What is read from fd until it holds n bytes or ends.
std::string read_at_least(int fd, std::size_t n)
{
    std::string got;
    read_until(fd, got, [&got, n] { return got.size() >= n; });
    return got;
}

TEST(Interaction, WaitsForANonBlockingOutputThatIsFull)
{
    auto [reader, writer] = child::pipe_ends();
    ASSERT_GE(reader.get(), 0);
    ASSERT_EQ(::fcntl(writer.get(), F_SETFL, O_NONBLOCK), 0) << std::strerror(errno);
    const std::string full = fill(writer.get());
    Options options;
    options.out = Stream::descriptor(writer.get());
    Child child(options);
    child.send("85\n");
    // Time to find the pipe full; not a limit on anything.
    ::usleep(200000);
    const std::string want = full + kPrompt + "B\n";
    const std::string got = read_at_least(reader.get(), want.size());
    EXPECT_EQ(child.finish(), (Outcome{"", "", "exit 0"}));
    EXPECT_EQ(got, want);
    EXPECT_EQ(::fcntl(writer.get(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
}

// Sends the records on fd in turn, each as soon as there is room for it.
std::thread send_in_turn(int fd, std::vector<std::string> records)
{
    return std::thread([fd, records = std::move(records)] {
        for (const std::string &record : records) {
            EXPECT_EQ(::send(fd, record.data(), record.size(), 0),
                      static_cast<ssize_t>(record.size()))
                << std::strerror(errno);
        }
    });
}

// SO_SNDBUF once the given size is asked for; Linux gives twice what is
// asked, up to twice net.core.wmem_max.
int send_buffer(int fd, int asked)
{
    int room = 0;
    socklen_t size = sizeof room;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &asked, sizeof asked) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, &size) != 0) {
        ADD_FAILURE() << "SO_SNDBUF: " << std::strerror(errno);
    }
    return room;
}

// SO_SNDBUF as wide as a sender without privilege can make it: twice
// net.core.wmem_max, whose default is 212992.
int widest_send_buffer(int fd) { return send_buffer(fd, 212992); }

// A record of size bytes ending in "85 100\n", then "rest\n" and the end,
// sent on a socket pair's writer, its second end, as room comes: grade
// answers from the first whole, and the rest stays.
void expect_record_taken_whole(const std::array<Fd, 2> &ends, std::size_t size)
{
    std::thread sender =
        send_in_turn(ends[1].get(), {std::string(size - 7, ' ') + "85 100\n", "rest\n", ""});
    Options options;
    options.in = Stream::descriptor(ends[0].get());
    const Outcome got = run("", options);
    const std::string rest = next_reader(ends[0].get());
    sender.join();
    EXPECT_EQ(got, answered("B"));
    EXPECT_EQ(rest, "rest\n");
}

// The longest record such a sender can make: the buffer less the 32 bytes
// that Linux keeps back. It takes all the sender's room, so the records
// after it are sent only as grade reads it.
TEST(SharedInput, TakesTheLongestRecordWhole)
{
    const std::array<Fd, 2> ends = child::socket_pair(SOCK_DGRAM);
    ASSERT_GE(ends[0].get(), 0);
    const int room = widest_send_buffer(ends[1].get());
    GRADE_NEEDS(room >= 425984, "net.core.wmem_max is " + std::to_string(room / 2) +
                                    ", below Linux's default of 212992");
    expect_record_taken_whole(ends, 425952);
}

// A run of digits longer than memory allows to keep: libstdc++ reads it in
// constant memory, "Bad Data" with the rest kept, and libc++ keeps every
// digit, so that under an address-space limit its allocation fails, and
// that is reported as a failed read. What is not sound is a result drawn
// from a number read in part. Sanitizers and wrappers need far more
// address space than any limit that bites, so they read a shorter run
// without one.
TEST(SharedInput, ALongRunOfDigitsIsReadWholeOrFails)
{
    const bool bare = wrapper().empty() && GRADE_SANITIZED == 0;
    const std::size_t digits = bare ? 30000000 : 100000;
    const Feed input = from_file(std::string(digits, '9') + "\nrest\n");
    ASSERT_GE(input.fd.get(), 0);
    Options options;
    options.in = Stream::descriptor(input.fd.get());
    if (bare) {
        options.tool = {"prlimit", "--as=16000000", "--"};
    }
    const Outcome got = run("", options);
    const std::string rest = next_reader(input.fd.get());
#ifdef _LIBCPP_VERSION
    if (bare) {
        // The failed read takes nothing: the offset is where grade began.
        EXPECT_EQ(got,
                  (Outcome{kPrompt, "grade: cannot read standard input: Cannot allocate memory\n",
                           "exit 1"}));
        EXPECT_EQ(rest, std::string(digits, '9') + "\nrest\n");
        return;
    }
#endif
    EXPECT_EQ(got, answered(kBad));
    EXPECT_EQ(rest, "\nrest\n");
}

// ---------------------------------------------------------------------------
// A standard stream that fails is reported with its own cause, never passed
// off as success. strace makes a system call on grade's scratch files fail
// for real, each row with an error of its own, so that no one cause passes.

// A file that goes on past the number, so that grade must move its offset;
// a TCP socket that was never connected.
enum class Source : std::uint8_t { file, file_going_on, directory, closed, unconnected_socket };
enum class Sink : std::uint8_t { file, dev_full, closed };
// Whose scratch file strace makes calls fail on.
enum class Faulted : std::uint8_t { both, stdout_only };

struct Fault {
    const char *name = nullptr;
    Source in = Source::file;
    Sink out = Sink::file;
    // strace's "call:error=E[:when=N]", and more after spaces; empty for none
    std::string inject;
    std::string stdout_holds;
    std::string err;
    Faulted faulted = Faulted::both;
    // What a file going on leaves to the next reader; null for unchecked.
    const char *rest = nullptr;
};

std::ostream &operator<<(std::ostream &os, const Fault &f) { return os << f.name; }

Fd open_directory() { return Fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// What each Source and Sink leads to, open for one run.
struct Ends {
    TempFile in{"85"};
    TempFile going_on{"85 100\n"};
    TempFile out;
    Fd directory = open_directory();
    Fd full = Fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    Fd unconnected = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
};

Stream stream(const Ends &ends, Source in)
{
    switch (in) {
    case Source::file:
        return Stream::descriptor(ends.in.fd());
    case Source::file_going_on:
        return Stream::descriptor(ends.going_on.fd());
    case Source::directory:
        return Stream::descriptor(ends.directory.get());
    case Source::unconnected_socket:
        return Stream::descriptor(ends.unconnected.get());
    case Source::closed:
        break;
    }
    return Stream::closed();
}

Stream stream(const Ends &ends, Sink out)
{
    switch (out) {
    case Sink::file:
        return Stream::descriptor(ends.out.fd());
    case Sink::dev_full:
        return Stream::descriptor(ends.full.get());
    case Sink::closed:
        break;
    }
    return Stream::closed();
}

class Failure : public testing::TestWithParam<Fault> {};

TEST_P(Failure, ReportsTheCauseAndExitsOne)
{
    const Fault &f = GetParam();
    const Ends ends;
    for (const Fd *fd : {&ends.directory, &ends.full, &ends.unconnected}) {
        ASSERT_GE(fd->get(), 0);
    }

    Options options;
    options.in = stream(ends, f.in);
    options.out = stream(ends, f.out);
    if (!f.inject.empty()) {
        std::vector<std::string> paths{ends.out.path()};
        if (f.faulted == Faulted::both) {
            paths.push_back(ends.in.path());
            paths.push_back(ends.going_on.path());
        }
        options.tool = strace_failing(f.inject, std::move(paths));
    }
    Outcome got = Child(options).finish();
    got.out = ends.out.contents();
    EXPECT_EQ(got, (Outcome{f.stdout_holds, f.err, "exit 1"}));
    if (f.rest != nullptr) {
        EXPECT_EQ(next_reader(ends.going_on.fd()), f.rest);
    }
}

const std::string kPromptThenB = kPrompt + "B\n";
const std::string kCannotRead = "grade: cannot read standard input: ";
const std::string kCannotWrite = "grade: cannot write to standard output: ";
const std::string kIsDirectory = kCannotRead + "Is a directory\n";

// One row per case, wider than the code around it.
// clang-format off
const std::vector<Fault> kFaults{
    {"stdin_directory",             Source::directory,          Sink::file,     "",                                         kPrompt, kIsDirectory},
    {"stdin_closed",                Source::closed,             Sink::file,     "",                                         kPrompt, kCannotRead + "Bad file descriptor\n"},
    // Causes longer than any other, so that a line cut short cannot pass.
    {"stdin_unconnected_socket",    Source::unconnected_socket, Sink::file,     "",                                         kPrompt, kCannotRead + "Transport endpoint is not connected\n"},
    // A failed read takes nothing: the next reader starts where grade did.
    {"read_fails",                  Source::file_going_on,      Sink::file,     "pread64:error=EIO",                        kPrompt, kCannotRead + "Input/output error\n", Faulted::both, "85 100\n"},
    // The number may have gone on: 85 then an error is not 85.
    {"read_fails_after_digits",     Source::file,               Sink::file,     "pread64:error=ECONNRESET:when=2",          kPrompt, kCannotRead + "Connection reset by peer\n"},
    // The next reader would start in the wrong place. The first lseek asks
    // whether it seeks; the second moves the offset past the number, and
    // failing, leaves it where it was.
    {"seek_fails",                  Source::file_going_on,      Sink::file,     "lseek:error=EOVERFLOW:when=2",             kPrompt, "grade: cannot seek standard input: Value too large for defined data type\n", Faulted::both, "85 100\n"},
    {"stdout_full",                 Source::file,               Sink::dev_full, "",                                         "",      kCannotWrite + "No space left on device\n"},
    {"stdout_closed",               Source::file,               Sink::closed,   "",                                         "",      kCannotWrite + "Bad file descriptor\n"},
    // As for a reader gone while SIGPIPE is ignored.
    {"prompt_write_fails",          Source::file,               Sink::file,     "write:error=EPIPE",                        "",      kCannotWrite + "Broken pipe\n"},
    {"result_write_fails",          Source::file,               Sink::file,     "write:error=EDQUOT:when=2",                kPrompt, kCannotWrite + "Disk quota exceeded\n"},
    // A write that takes nothing would take nothing again: a full device.
    {"write_takes_nothing",         Source::file_going_on,      Sink::file,     "write:retval=0",                           "",      kCannotWrite + "No space left on device\n", Faulted::stdout_only, "85 100\n"},
    // The result line is written before the close, and the first cause is the one named.
    {"result_write_and_close_fail", Source::file,               Sink::file,     "write:error=EFBIG:when=2 close:error=EIO", kPrompt, kCannotWrite + "File too large\n"},
    // As NFS or FUSE may: every write accepted, the error held back until the close.
    {"close_fails",                 Source::file,               Sink::file,     "close:error=ESTALE",                       kPromptThenB,      kCannotWrite + "Stale file handle\n"},
    // So that closing standard input in its place cannot pass.
    {"stdout_close_fails",          Source::file,               Sink::file,     "close:error=ENOLINK",                      kPromptThenB,      kCannotWrite + "Link has been severed\n", Faulted::stdout_only},
    // One line, and the cause is the write's own, not the later read's.
    {"both_ends_fail",              Source::directory,          Sink::dev_full, "",                                         "",      kCannotWrite + "No space left on device\n"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Streams, Failure, testing::ValuesIn(kFaults), param_name<Fault>);

// An eventfd seeks and does nothing, and has no file type: it is no file
// to read in blocks, and the kernel refuses a read of one byte. Its count
// stays for its next reader.
TEST(Failure, AnEventCounterIsNotReadAsAFile)
{
    const Fd counter(::eventfd(3, EFD_CLOEXEC));
    ASSERT_GE(counter.get(), 0) << std::strerror(errno);
    Options options;
    options.in = Stream::descriptor(counter.get());
    EXPECT_EQ(run("", options), (Outcome{kPrompt, kCannotRead + "Invalid argument\n", "exit 1"}));
    // Not to block, so that a count that is gone fails the test.
    ASSERT_EQ(::fcntl(counter.get(), F_SETFL, O_NONBLOCK), 0) << std::strerror(errno);
    std::uint64_t count = 0;
    ASSERT_EQ(::read(counter.get(), &count, sizeof count), static_cast<ssize_t>(sizeof count))
        << std::strerror(errno);
    EXPECT_EQ(count, 3U);
}

// A record longer than grade's buffer, where net.core.wmem_max lets a
// sender make one, is refused and left whole: never an answer from the
// next record.
TEST(Failure, ARecordLongerThanTheBufferIsLeftWhole)
{
    auto [reader, writer] = child::socket_pair(SOCK_DGRAM);
    ASSERT_GE(reader.get(), 0);
    const std::string record = std::string(426000, ' ') + "85\n";
    const int asked = static_cast<int>(record.size());
    const int room = send_buffer(writer.get(), asked);
    GRADE_NEEDS(room >= asked + 64, "net.core.wmem_max is " + std::to_string(room / 2) +
                                        ", too low to make a record of " +
                                        std::to_string(record.size()) + " bytes");
    std::thread sender = send_in_turn(writer.get(), {record, "95\n", ""});
    Options options;
    options.in = Stream::descriptor(reader.get());
    const Outcome got = run("", options);
    std::string left(record.size() + 1, '\0');
    const ssize_t n = ::recv(reader.get(), left.data(), left.size(), MSG_TRUNC);
    sender.join();
    EXPECT_EQ(got, (Outcome{kPrompt, kCannotRead + "Message too long\n", "exit 1"}));
    EXPECT_EQ(n, static_cast<ssize_t>(record.size()));
}

// A wait that fails is a failure of the read, with poll's own cause.
TEST(Failure, AFailedWaitIsAFailedRead)
{
    const Feed input = from_open_pipe("");
    ASSERT_EQ(::fcntl(input.fd.get(), F_SETFL, O_NONBLOCK), 0) << std::strerror(errno);
    Options options;
    options.in = Stream::descriptor(input.fd.get());
    // ppoll, where the C library or qemu-user waits with it.
    options.tool =
        strace_failing("poll:error=ENOMEM ppoll:error=ENOMEM", {proc_name(input.fd.get())});
    EXPECT_EQ(run("", options),
              (Outcome{kPrompt, kCannotRead + "Cannot allocate memory\n", "exit 1"}));
}

// A TCP peer that sends 85 and then resets the connection: the reset is
// the read's failure, which a look must not pass off as the end of input.
TEST(Failure, AConnectionResetAfterTheNumberIsAFailure)
{
    auto [reader, sender] = tcp_connection();
    ASSERT_GE(reader.get(), 0);
    ASSERT_TRUE(write_all(sender.get(), "85"));
    const linger abort{1, 0};
    ASSERT_EQ(::setsockopt(sender.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0)
        << std::strerror(errno);
    sender.reset();
    Options options;
    options.in = Stream::descriptor(reader.get());
    EXPECT_EQ(run("", options),
              (Outcome{kPrompt, kCannotRead + "Connection reset by peer\n", "exit 1"}));
}

// A socket given a timeout (SO_RCVTIMEO, SO_SNDTIMEO) fails a blocking
// call once it passes, as head(1) does: grade waits no longer.
TEST(Failure, ATimeoutOnABlockingSocketIsAFailure)
{
    const timeval tenth{0, 100000};
    auto [in, in_peer] = child::socket_pair(SOCK_STREAM);
    ASSERT_GE(in.get(), 0);
    ASSERT_EQ(::setsockopt(in.get(), SOL_SOCKET, SO_RCVTIMEO, &tenth, sizeof tenth), 0)
        << std::strerror(errno);
    Options options;
    options.in = Stream::descriptor(in.get());
    EXPECT_EQ(run("", options),
              (Outcome{kPrompt, kCannotRead + "Resource temporarily unavailable\n", "exit 1"}));

    auto [out, out_peer] = child::socket_pair(SOCK_STREAM);
    ASSERT_GE(out.get(), 0);
    ASSERT_EQ(::fcntl(out.get(), F_SETFL, O_NONBLOCK), 0) << std::strerror(errno);
    fill(out.get());
    ASSERT_EQ(::fcntl(out.get(), F_SETFL, 0), 0) << std::strerror(errno);
    ASSERT_EQ(::setsockopt(out.get(), SOL_SOCKET, SO_SNDTIMEO, &tenth, sizeof tenth), 0)
        << std::strerror(errno);
    options.in = Stream::pipe();
    options.out = Stream::descriptor(out.get());
    EXPECT_EQ(run("85\n", options),
              (Outcome{"", kCannotWrite + "Resource temporarily unavailable\n", "exit 1"}));
}

// A write that a file-size limit cuts short, SIGXFSZ ignored: the next
// write fails, and grade says so. Cut in the prompt, it reads nothing.
TEST(Failure, AWriteCutShortIsFinishedOrReported)
{
    for (const std::size_t limit : {std::size_t{30}, kPrompt.size() + 1}) {
        SCOPED_TRACE("a file-size limit of " + std::to_string(limit));
        const TempFile in("85 100\n");
        const TempFile out;
        Options options;
        options.in = Stream::descriptor(in.fd());
        options.out = Stream::descriptor(out.fd());
        // The script is a constant; grade comes in as its arguments.
        options.tool = {"prlimit", "--fsize=" + std::to_string(limit), "--", "sh",
                        "-c",      "trap '' XFSZ && exec \"$@\"",      "sh"};
        Outcome got = Child(options).finish();
        got.out = out.contents();
        const std::string all = kPrompt + "B\n";
        EXPECT_EQ(got,
                  (Outcome{all.substr(0, limit), kCannotWrite + "File too large\n", "exit 1"}));
        EXPECT_EQ(next_reader(in.fd()), limit < kPrompt.size() ? "85 100\n" : " 100\n");
    }
}

// The offsets of the reads that short-reads logged, one "OFFSET COUNT" a line.
std::vector<long long> read_offsets(const std::string &log)
{
    std::vector<long long> offsets;
    std::istringstream reads(log);
    for (long long offset = 0, count = 0; reads >> offset >> count;) {
        offsets.push_back(offset);
    }
    return offsets;
}

// Reads of a file that come back short, as network and FUSE file systems
// return them, are read on from where each ended; only 0 is the end. From
// the start, from an offset that is no page's, and under O_DIRECT, whose
// reads stay at whole pages.
struct Short {
    const char *name = nullptr;
    Feed (*make)(std::string_view bytes) = nullptr;
    std::string input;
    int limit = 0; // the most that a read says it read
};

std::ostream &operator<<(std::ostream &os, const Short &c) { return os << c.name; }

class ShortReads : public testing::TestWithParam<Short> {};

TEST_P(ShortReads, AreReadOnFromWhereEachEnded)
{
    const Short &c = GetParam();
    const Feed input = c.make(c.input);
    ASSERT_GE(input.fd.get(), 0);
    const TempFile log;
    Options options;
    options.in = Stream::descriptor(input.fd.get());
    options.tool = {GRADE_SHORT_READS, std::to_string(c.limit), log.path()};
    options.env = {untraced_leaks()};
    const bool direct = (::fcntl(input.fd.get(), F_GETFL) & O_DIRECT) != 0;
    EXPECT_EQ(run("", options), answered("B"));
    EXPECT_EQ(next_reader(input.fd.get()), " 100\nrest\n");
    const std::vector<long long> offsets = read_offsets(log.contents());
    EXPECT_GE(offsets.size(), 2U) << log.contents();
    const auto unaligned = [](long long offset) { return offset % 4096 != 0; };
    EXPECT_FALSE(direct && std::any_of(offsets.begin(), offsets.end(), unaligned))
        << log.contents();
}

// clang-format off
const std::vector<Short> kShortReads{
    {"from_the_start",       from_file,             kTwoLines,    1},
    {"from_within_a_page",   from_file_moved_along, kTwoLines,    1},
    {"opened_direct",        from_direct_file,      kPastABuffer, 5000},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Files, ShortReads, testing::ValuesIn(kShortReads), param_name<Short>);

// ---------------------------------------------------------------------------
// What only root can make: a block device, and a record as long as grade's
// buffer. The suite registers these where configure finds they can be made.

// A block device: a loop device over a scratch file, which holds the bytes
// at an offset, attached for the test's life, with sectors of a size.
struct Block {
    const char *name = nullptr;
    off_t offset = 0;
    int sector = 512;
    int flags = 0; // of the open, beside O_RDONLY
};

std::ostream &operator<<(std::ostream &os, const Block &b) { return os << b.name; }

class LoopDevice {
  public:
    LoopDevice(std::string_view bytes, const Block &block)
    {
        Options losetup;
        losetup.program = "losetup";
        losetup.args = {"--find", "--show", "--sector-size", std::to_string(block.sector),
                        backing_.path()};
        EXPECT_TRUE(::pwrite(backing_.fd(), bytes.data(), bytes.size(), block.offset) ==
                        static_cast<ssize_t>(bytes.size()) &&
                    ::ftruncate(backing_.fd(), 1 << 20) == 0)
            << std::strerror(errno);
        const Outcome made = run("", losetup);
        EXPECT_EQ(made.status, "exit 0") << made.err;
        path_ = made.out.substr(0, made.out.find('\n'));
    }
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
    ~LoopDevice()
    {
        if (!path_.empty()) {
            Options losetup;
            losetup.program = "losetup";
            losetup.args = {"--detach", path_};
            EXPECT_EQ(run("", losetup).status, "exit 0") << "losetup --detach " << path_;
        }
    }
    [[nodiscard]] const std::string &path() const { return path_; }

  private:
    TempFile backing_;
    std::string path_;
};

class Root : public testing::TestWithParam<Block> {};

// A block device keeps the character that ends the number, as a file does,
// and so does one of 4096-byte sectors opened with O_DIRECT from an offset
// within a sector, whose reads must be of whole sectors.
TEST_P(Root, ABlockDeviceKeepsWhatFollowsTheNumber)
{
    const Block &b = GetParam();
    const LoopDevice device(kTwoLines, b);
    const Fd fd(::open(device.path().c_str(), O_RDONLY | O_CLOEXEC | b.flags));
    ASSERT_GE(fd.get(), 0) << device.path() << ": " << std::strerror(errno);
    ASSERT_EQ(::lseek(fd.get(), b.offset, SEEK_SET), b.offset) << std::strerror(errno);
    Options options;
    options.in = Stream::descriptor(fd.get());
    EXPECT_EQ(run("", options), answered("B"));
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), b.offset + 2) << "the offset, just past 85";
}

// clang-format off
const std::vector<Block> kBlocks{
    {"from_offset_0",                 0,    512,  0},
    {"direct_4096_sectors_from_1000", 1000, 4096, O_DIRECT},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Devices, Root, testing::ValuesIn(kBlocks), param_name<Block>);

// A record exactly as long as grade's buffer is read whole, and answered.
TEST(RootRecord, TakesARecordAsLongAsTheBuffer)
{
    const std::array<Fd, 2> ends = child::socket_pair(SOCK_DGRAM);
    ASSERT_GE(ends[0].get(), 0);
    const int asked = 1 << 20;
    ASSERT_EQ(::setsockopt(ends[1].get(), SOL_SOCKET, SO_SNDBUFFORCE, &asked, sizeof asked), 0)
        << std::strerror(errno);
    expect_record_taken_whole(ends, 425984);
}

// grade processes that share a standard error (make -j, xargs -P) must not
// interleave inside a line: the line goes out in one write.
TEST(Failure, ReportsInOneWrite)
{
    const Fd directory = open_directory();
    ASSERT_GE(directory.get(), 0);
    Options options;
    options.in = Stream::descriptor(directory.get());
    const Traced got = traced(options, "", "write", STDERR_FILENO);
    EXPECT_EQ(got.outcome, (Outcome{kPrompt, kIsDirectory, "exit 1"}));
    EXPECT_EQ(got.calls,
              std::vector<std::string>{
                  R"(write(2, "grade: cannot read standard input: Is a directory\n", 50) = 50)"});
}

// The prompt, then the result line whole and before the close: a reader
// never sees half a line, and a full disk loses no half of one.
TEST(Interaction, WritesThePromptThenTheWholeLine)
{
    const Traced got = traced({}, "85\n", "write", STDOUT_FILENO);
    EXPECT_EQ(got.outcome, answered("B"));
    EXPECT_EQ(got.calls, (std::vector<std::string>{"write(1, \"" + kPrompt + "\", 58) = 58",
                                                   R"(write(1, "B\n", 2) = 2)"}));
}

// Whether a process is gone: no such process, or only its exit left for a
// parent that may not reap it, as in a container without an init.
bool gone(long pid)
{
    child::Process p;
    return !child::process(static_cast<pid_t>(pid), p) || p.state == 'Z';
}

// The process whose id out names is gone, as SIGKILL takes effect at once.
void expect_gone(const std::string &out)
{
    const long pid = std::strtol(out.c_str(), nullptr, 10);
    ASSERT_GT(pid, 0) << testing::PrintToString(out);
    for (auto ms = child::hang_guard().count(); ms > 0 && !gone(pid); --ms) {
        ::usleep(1000);
    }
    EXPECT_TRUE(gone(pid)) << "the child's own child " << pid << " outlived it";
}

// The harness's own promises: a child that never reads is ended at its
// deadline, however much input waits for it, and so is all that it
// started. A harness that blocked on the write would wait for the child to
// exit, and would hear it say so; one that ended the child alone would
// leave the sleep holding the test's pipes, and ctest's, open.
TEST(Harness, EndsAChildThatDoesNotReadAtItsDeadlineWithAllItStarted)
{
    Options options;
    options.program = "sh";
    options.args = {"-c", "sleep 60 & echo $!; wait; echo outlived its deadline >&2"};
    options.time_limit = std::chrono::milliseconds(500);
    const Outcome got = run(std::string(std::size_t{1} << 20, '9'), options);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, "timed out");
    expect_gone(got.out);
}

// A child that exits at once, leaving a child of its own behind, ends it too.
TEST(Harness, EndsWhatAChildLeftRunning)
{
    Options options;
    options.program = "sh";
    options.args = {"-c", "sleep 60 </dev/null >/dev/null 2>&1 & echo $!"};
    const Outcome got = run("", options);
    EXPECT_EQ(got.status, "exit 0");
    expect_gone(got.out);
}

// And one that left the child's process group and session, which ending
// the group misses, fails the test by name and is ended too.
TEST(Harness, EndsAndNamesWhatLeftTheProcessGroup)
{
    Options options;
    options.program = "sh";
    // It exits once the sleep runs, leading a session of its own (fields 2
    // and 6 of its stat).
    options.args = {"-c", "setsid sleep 60 </dev/null >/dev/null 2>&1 & "
                          "until [ \"$(cut -d' ' -f2,6 /proc/$!/stat)\" = \"(sleep) $!\" ]; "
                          "do sleep 0.01; done; echo $!"};
    Outcome got;
    EXPECT_NONFATAL_FAILURE(got = run("", options),
                            "(sleep) behind, outside its process group; ended it");
    EXPECT_EQ(got.status, "exit 0");
    expect_gone(got.out);
}

// A file is read in blocks of 416 KiB, as the manual says, not a byte or a
// page at a time: a megabyte of spaces before the number takes three reads.
TEST(SharedInput, ReadsAFileInBlocks)
{
    const std::size_t spaces = std::size_t{1} << 20;
    const Feed input = from_file(std::string(spaces, ' ') + "85\n");
    ASSERT_GE(input.fd.get(), 0);
    Options options;
    options.in = Stream::descriptor(input.fd.get());
    const Traced got = traced(options, "", "pread64", STDIN_FILENO);
    EXPECT_EQ(got.outcome, answered("B"));
    EXPECT_EQ(got.calls.size(), 3U) << "pread64(2) calls: " << got.calls.size();
}

// The harness's comparison: outcomes that differ in any one part differ.
TEST(Harness, OutcomesDifferInEachPart)
{
    const Outcome base{"out", "err", "exit 0"};
    for (const Outcome &other : {
             Outcome{"OUT", "err", "exit 0"},
             Outcome{"out", "ERR", "exit 0"},
             Outcome{"out", "err", "exit 1"}
    }) {
        EXPECT_NE(base, other);
        EXPECT_FALSE(base == other);
    }
    EXPECT_EQ(base, (Outcome{"out", "err", "exit 0"}));
}

// GRADE_EXEC is what runs grade, so that memcheck sees every test's run.
TEST(Harness, RunsGradeThroughGradeExec)
{
    const char *exec = std::getenv("GRADE_EXEC");
    const std::string saved = exec != nullptr ? exec : "";
    ASSERT_EQ(::setenv("GRADE_EXEC", "false", 1), 0);
    const Outcome got = run("95\n");
    if (exec != nullptr) {
        ::setenv("GRADE_EXEC", saved.c_str(), 1);
    } else {
        ::unsetenv("GRADE_EXEC");
    }
    EXPECT_EQ(got, (Outcome{"", "", "exit 1"}));
}

// Like other filters, grade dies quietly of SIGPIPE when its reader has gone.
TEST(Failure, BrokenPipeEndsBySignal)
{
    Child child;
    child.close_stdout_reader();
    child.send("95\n");
    EXPECT_EQ(child.finish(), (Outcome{"", "", "signal " + std::to_string(SIGPIPE)}));
}

// ---------------------------------------------------------------------------
// grade keeps to the classic locale whatever the environment asks for: its
// causes stay in its own words, and its numbers in plain digits. Each case
// first shows that the environment would change a program that adopted it.

// Whether a program of that name is on PATH, as posix_spawnp would find it.
bool on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (::access(((dir.empty() ? "." : dir) + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// German in UTF-8, so that no installed locale is needed: the environment
// that selects it, or none, with why set, when localedef cannot make it.
// ctest makes it once for the suite in GRADE_LOCALE_DIR; where that has
// none, as when the tests run alone, it is made in dir.
std::vector<std::string> german_locale(const ScratchDir &dir, std::string &why)
{
    if (!on_path("localedef")) {
        why = "localedef not found (Debian: libc-bin)";
        return {};
    }
    // LANGUAGE too: the caller's own, such as mmdebstrap's C.UTF-8, would
    // keep the C library's messages in English.
    const std::string shared = GRADE_LOCALE_DIR;
    if (::access((shared + "/de_DE.UTF-8/LC_CTYPE").c_str(), R_OK) == 0) {
        return {"LOCPATH=" + shared, "LC_ALL=de_DE.UTF-8", "LANGUAGE=de"};
    }
    Options make;
    make.program = "localedef";
    make.args = {"-i", "de_DE", "-f", "UTF-8", dir.path() + "/de_DE.UTF-8"};
    const Outcome made = run("", make);
    if (dir.path().empty() || made.status != "exit 0") {
        why = "cannot make de_DE.UTF-8 (Debian: locales): " + testing::PrintToString(made);
        return {};
    }
    return {"LOCPATH=" + dir.path(), "LC_ALL=de_DE.UTF-8", "LANGUAGE=de"};
}

TEST(Locale, CausesStayInTheProgramsWords)
{
    const ScratchDir dir;
    std::string why;
    const std::vector<std::string> german = german_locale(dir, why);
    GRADE_NEEDS(!german.empty(), why);
    // The C library's messages follow LC_MESSAGES only where its catalogue is installed.
    Options control;
    control.program = "cat";
    control.args = {"/"};
    control.env = german;
    const Outcome translated = run("", control);
    GRADE_NEEDS(translated.err.find("Ist ein Verzeichnis") != std::string::npos,
                "no German catalogue for the C library's messages (Debian: libc-l10n): " +
                    testing::PrintToString(translated));

    const Fd directory = open_directory();
    ASSERT_GE(directory.get(), 0);
    Options options;
    options.in = Stream::descriptor(directory.get());
    options.env = german;
    EXPECT_EQ(run("", options), (Outcome{kPrompt, kIsDirectory, "exit 1"}));
}

TEST(Locale, NumbersStayInPlainDigits)
{
    const ScratchDir dir;
    std::string why;
    const std::vector<std::string> german = german_locale(dir, why);
    GRADE_NEEDS(!german.empty(), why);
    // What makes the locale group digits: '.' between groups of three. The
    // data says how grouping goes on past the first group in its own way,
    // "3" in newer releases and "3;3" in older ones.
    Options control;
    control.program = "locale";
    control.args = {"thousands_sep", "grouping"};
    control.env = german;
    const std::string shown = run("", control).out;
    ASSERT_TRUE(shown.rfind(".\n3\n", 0) == 0 || shown.rfind(".\n3;", 0) == 0)
        << testing::PrintToString(shown);

    Options options;
    options.env = german;
    EXPECT_EQ(run("1.000\n", options), answered("F")); // 1, then '.' ends the number
}

// A locale that is not installed, as often over ssh, is no reason to fail.
TEST(Locale, AMissingLocaleChangesNothing)
{
    const std::vector<std::string> missing{"LC_ALL=xx_XX.UTF-8", "LANG=nonexistent"};
    Options control;
    control.program = "locale";
    control.env = missing;
    ASSERT_NE(run("", control).err.find("Cannot set LC_ALL"), std::string::npos);

    Options options;
    options.env = missing;
    EXPECT_EQ(run("85\n", options), answered("B"));
}

// ---------------------------------------------------------------------------
// Random inputs against an independent model of the input rules and the
// result table, written without iostreams.

std::string model(std::string_view in)
{
    const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    while (i < in.size() && is_space(in[i])) {
        ++i;
    }
    bool negative = false;
    if (i < in.size() && (in[i] == '+' || in[i] == '-')) {
        negative = in[i] == '-';
        ++i;
    }
    // Magnitudes past 2^31 all land on a limit, so the sum stops growing there.
    const long long cap = 2147483648LL;
    long long magnitude = 0;
    for (; i < in.size() && is_digit(in[i]); ++i) {
        magnitude = std::min(cap, (magnitude * 10) + (in[i] - '0'));
    }
    const long long value = negative ? -magnitude : std::min(magnitude, cap - 1);
    if (value > 100) {
        return "Bad Data";
    }
    if (value < 0) {
        return "This should never happen!";
    }
    return {"FFFFFFDCBAA"[value / 10]};
}

std::string random_input(std::mt19937 &rng)
{
    const auto pick = [&rng](std::string_view from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
    };
    const auto upto = [&rng](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };

    std::string in;
    if (upto(9) == 0) {
        for (int n = upto(12); n > 0; --n) {
            in += static_cast<char>(upto(255));
        }
        return in;
    }
    for (int n = upto(3); n > 0; --n) {
        in += pick(" \t\n\v\f\r");
    }
    // Mostly no sign, then '+' or '-', and now and then two.
    const int sign = upto(19);
    if (sign == 19) {
        in += upto(1) == 0 ? "+-" : "--";
    } else if (sign >= 14) {
        in += '-';
    } else if (sign >= 10) {
        in += '+';
    }

    // Limits of 32- and 64-bit integers, signed and unsigned, with the last
    // digits changed so that runs fall on both sides of each.
    const std::array<std::string_view, 4> limits{"2147483648", "4294967296", "9223372036854775808",
                                                 "18446744073709551616"};
    switch (upto(3)) {
    case 0: {
        in.append(static_cast<std::size_t>(upto(3)), '0');
        in += std::to_string(upto(130));
        break;
    }
    case 1: {
        std::string digits(limits.at(static_cast<std::size_t>(upto(3))));
        for (int n = upto(3); n > 0; --n) {
            digits[digits.size() - 1 - static_cast<std::size_t>(upto(2))] = pick("0123456789");
        }
        if (upto(3) == 0) {
            digits += pick("0123456789");
        } else if (upto(3) == 0) {
            digits.pop_back();
        }
        in += digits;
        break;
    }
    case 2:
        for (int n = 1 + upto(40); n > 0; --n) {
            in += pick("0123456789");
        }
        break;
    default:
        break;
    }
    const std::string_view junk("x.,+- \n\t0123456789aZ\xff\0", 22);
    for (int n = upto(3); n > 0; --n) {
        in += pick(junk);
    }
    return in;
}

TEST(Differential, MatchesAModelOfTheInputRules)
{
    const std::mt19937::result_type seed = 20261220;
    const std::size_t runs = wrapper().empty() ? 3000 : 50;
    // Flushed, so that a run stopped at its time limit still says how to repeat it.
    std::cout << "seed " << seed << ", " << runs << " inputs\n" << std::flush;
    std::mt19937 rng(seed); // NOLINT(cert-msc32-c,cert-msc51-cpp): fixed, so failures repeat
    std::vector<std::string> inputs;
    inputs.reserve(runs);
    for (std::size_t i = 0; i < runs; ++i) {
        inputs.push_back(random_input(rng));
    }

    // A few children at a time, so that the test takes less time the more
    // cores there are. Each mismatch is reported as it is found.
    const int max_failures = 10;
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    std::atomic<std::size_t> compared{0};
    const auto check = [&] {
        while (failures < max_failures) {
            const std::size_t i = next++;
            if (i >= inputs.size()) {
                return;
            }
            const Outcome got = run(inputs[i]);
            const Outcome want = answered(model(inputs[i]));
            ++compared;
            if (got != want) {
                ++failures;
                ADD_FAILURE() << "input " << i << ": " << testing::PrintToString(inputs[i])
                              << "\n  got  " << testing::PrintToString(got) << "\n  want "
                              << testing::PrintToString(want);
            }
        }
    };
    std::vector<std::thread> threads(std::clamp(std::thread::hardware_concurrency(), 1U, 8U));
    std::generate(threads.begin(), threads.end(), [&check] { return std::thread(check); });
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Every input drawn was compared, unless the failures stopped it.
    EXPECT_TRUE(failures >= max_failures || compared == inputs.size())
        << compared << " of " << inputs.size() << " inputs compared";
}

} // namespace
