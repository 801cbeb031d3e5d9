// Black-box tests of standard input shared with whoever reads next: what
// each kind of input leaves to the next reader, the waits on non-blocking
// ones, reads cut short, and what only root can make.

#include "cases.hpp"
#include "child.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <linux/netlink.h>
#include <memory>
#include <ostream>
#include <signal.h> // NOLINT(modernize-deprecated-headers): SIGPIPE is POSIX's, not C++'s
#include <sstream>
#include <stdlib.h> // NOLINT(modernize-deprecated-headers): setenv is POSIX's, not C++'s
#include <string>
#include <string_view>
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

using namespace cases;

// ---------------------------------------------------------------------------
// Standard input is shared with whoever reads next: a script may read on
// where grade stopped, whatever kind of input it is.

Fd duplicate(int fd) { return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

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

// A terminal whose other end hung up before grade started, with the bytes
// typed and unread.
Feed from_hung_up_terminal(std::string_view bytes)
{
    auto [master, slave] = child::pseudo_terminal();
    EXPECT_TRUE(write_all(master.get(), bytes));
    master.reset();
    return {std::move(slave), Fd(), nullptr, false};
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

// A pipe that another process made non-blocking, its writer gone.
Feed from_non_blocking_pipe(std::string_view bytes)
{
    Feed input = from_pipe(bytes);
    EXPECT_EQ(::fcntl(input.fd.get(), F_SETFL, O_NONBLOCK), 0) << std::strerror(errno);
    return input;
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

// Records on a socket whose peek starts at a peek offset: 8 bytes into a
// record, or into the next where the record is shorter.
template <int type = SOCK_DGRAM> Feed from_peek_offset_records(std::string_view bytes)
{
    Feed input = from_records<type>(bytes);
    const int offset = 8;
    EXPECT_EQ(::setsockopt(input.fd.get(), SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset), 0)
        << std::strerror(errno);
    return input;
}

// The same, the bytes sent and the sender gone.
Feed from_tcp_socket(std::string_view bytes)
{
    auto [reader, sender] = tcp_connection();
    EXPECT_TRUE(write_all(sender.get(), bytes));
    return {std::move(reader), Fd(), nullptr, false};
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
// The take of a pipe is preadv2, or, where that is refused, as qemu 7.2
// refuses it, a plain read.
const char *const kTakeFails = "preadv2,read:error=EIO:when=1";
const char *const kTakeInterrupted = "preadv2,read:error=EINTR:when=1";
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
const char *const kIoError = "Input/output error";
// Neither fstat nor getsockopt answers, as a filter may have it: another
// way must show that this is no socket, or grade cannot read it.
const char *const kNoFstatNorType = "fstat,newfstatat,statx:error=EPERM getsockopt:error=EPERM";
// Records that a byte at a time would destroy, and the end.
const std::string kRecords = "  85 x|92\n|77||";
const std::string kRecordsLeft = "  85 x92\n77";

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
    // The choice of the way: a refusal moves on; any other failure fails,
    // and the input stays whole; a call interrupted is made again.
    {"file_whose_seek_fails",        from_file,                    kTwoLines,     kTwoLines.c_str(), End::answered, "lseek:error=EIO:when=1", kIoError},
    {"file_whose_seek_lacks_memory", from_file,                    kTwoLines,     kTwoLines.c_str(), End::answered, "lseek:error=ENOMEM:when=1", "Cannot allocate memory"},
    {"file_whose_read_is_refused",   from_file,                    kTwoLines,     "100\nrest\n",  End::answered, "pread64:error=EPERM:when=1"},
    {"file_without_fstat_nor_type",  from_file,                    kTwoLines,     " 100\nrest\n", End::answered, kNoFstatNorType},
    {"file_seek_past_interrupted",   from_file,                    kTwoLines,     " 100\nrest\n", End::answered, "lseek:error=EINTR:when=2"},
    {"file_seek_refused_without_fstat", from_file,                 kTwoLines,     "100\nrest\n",  End::answered, "fstat,newfstatat,statx:error=EPERM lseek:error=EINVAL:when=1"},
    {"file_later_read_cannot_seek",  from_file,                    kPastABuffer,  kPastABuffer.c_str(), End::answered, "pread64:error=ESPIPE:when=2", "Illegal seek"},
    {"file_opened_direct_without_fcntl", from_direct_file,         kTwoLines,     " 100\nrest\n", End::answered, "fcntl:error=EPERM"},
    {"file_of_one_digit",            from_file,                    "5 more\n",    " more\n",      End::answered, nullptr, nullptr, "F"},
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
    {"pipe_take_fails",              from_wide_pipe,               kPastALook,    kPastALook.c_str(), End::answered, kTakeFails, "Input/output error"},
    {"pipe_take_interrupted",        from_pipe,                    kTwoLines,     " 100\nrest\n", End::answered, kTakeInterrupted},
    {"pipe_byte_read_interrupted",   from_pipe,                    kTwoLines,     "100\nrest\n",  End::answered, "tee:error=EPERM read:error=EINTR:when=1"},
    {"pipe_without_a_pipe_of_its_own", from_pipe,                  kTwoLines,     "100\nrest\n",  End::answered, kNoPipe},
    {"pipe_past_a_look",             from_wide_pipe,               kPastALook,    " 100\nrest\n"},
    {"pipe_non_blocking_writer_gone", from_non_blocking_pipe,      "85",          ""             },
    {"pipe_without_fstat_nor_type",  from_pipe,                    kTwoLines,     " 100\nrest\n", End::answered, kNoFstatNorType},
    // A kernel whose pipes take no RWF_NOWAIT: a plain read takes it.
    {"pipe_take_without_nowait",     from_pipe,                    kTwoLines,     " 100\nrest\n", End::answered, "preadv2:error=EOPNOTSUPP:when=1"},
    {"pipe_tee_not_there",           from_pipe,                    kTwoLines,     "100\nrest\n",  End::answered, "tee:error=ENOSYS"},
    {"pipe_tee_denied",              from_pipe,                    kTwoLines,     "100\nrest\n",  End::answered, "tee:error=EACCES"},
    {"pipe_no_pipe_left_on_the_system", from_pipe,                 kTwoLines,     "100\nrest\n",  End::answered, "pipe2:error=ENFILE"},
    {"pipe_own_pipe_lacks_memory",   from_pipe,                    kTwoLines,     kTwoLines.c_str(), End::answered, "pipe2:error=ENOMEM", "Cannot allocate memory"},
    {"pipe_own_pipe_interrupted",    from_pipe,                    kTwoLines,     " 100\nrest\n", End::answered, "pipe2:error=EINTR"},
    {"packet_pipe",                  from_packet_pipe,             kTwoLines,     "rest\n"       },
    {"packet_pipe_number_in_two",    from_packets,                 "8|5 rest\n|more\n", "more\n" },
    {"fifo",                         from_fifo,                    kTwoLines,     " 100\nrest\n"},
    {"stream_socket",                from_stream_socket,           kTwoLines,     " 100\nrest\n"},
    {"stream_socket_past_a_look",    from_stream_socket,           kPastALook,    " 100\nrest\n"},
    {"stream_socket_without_fstat",  from_stream_socket,           kTwoLines,     " 100\nrest\n", End::answered, kNoFstat},
    {"stream_socket_without_type",   from_stream_socket,           kTwoLines,     kTwoLines.c_str(), End::answered, kNoGetsockopt, kNotPermitted},
    {"stream_socket_with_peek_offset", from_peek_offset_socket,    kTwoLines,     "100\nrest\n" },
    {"stream_socket_look_fails",     from_stream_socket,           kTwoLines,     kTwoLines.c_str(), End::answered, "recvfrom:error=ENOMEM", "Cannot allocate memory"},
    {"stream_socket_later_look_fails", from_stream_socket,         kPastALook,    kAfterALook.c_str(), End::answered, "recvfrom:error=EIO:when=3", "Input/output error"},
    {"stream_socket_without_peeks",  from_stream_socket,           kTwoLines,     "100\nrest\n",  End::answered, "recvfrom:error=EOPNOTSUPP:when=1"},
    // On a blocking socket, EAGAIN is a timeout, never a wait.
    {"stream_socket_look_times_out", from_stream_socket,           kTwoLines,     kTwoLines.c_str(), End::answered, "recvfrom:error=EAGAIN:when=1", "Resource temporarily unavailable"},
    {"stream_socket_type_interrupted", from_stream_socket,         kTwoLines,     " 100\nrest\n", End::answered, "getsockopt:error=EINTR:when=1"},
    {"stream_socket_peek_offset_fails", from_stream_socket,        kTwoLines,     kTwoLines.c_str(), End::answered, "getsockopt:error=EIO:when=2", kIoError},
    {"stream_socket_peek_offset_lacks_memory", from_stream_socket, kTwoLines,     kTwoLines.c_str(), End::answered, "getsockopt:error=ENOMEM:when=2", "Cannot allocate memory"},
    {"tcp_socket",                   from_tcp_socket,              kTwoLines,     " 100\nrest\n"},
    {"datagram_socket",              from_records<SOCK_DGRAM>,     kTwoLines,     "rest\n"       },
    {"datagram_without_fstat",       from_records<SOCK_DGRAM>,     kTwoLines,     "rest\n",      End::answered, kNoFstat},
    {"datagram_record_without_end",  from_pieces<SOCK_DGRAM>,      "85|rest\n|",  "rest\n"       },
    {"datagram_empty_record_first",  from_pieces<SOCK_DGRAM>,      "|rest\n|",    "rest\n",      End::answered, nullptr, nullptr, "F"},
    {"datagram_receive_fails",       from_records<SOCK_DGRAM>,     kTwoLines,     kTwoLines.c_str(), End::answered, "recvfrom:error=EIO", "Input/output error"},
    {"datagram_without_type",        from_records<SOCK_DGRAM>,     kThreeRecords, kThreeRecords.c_str(), End::answered, kNoGetsockopt, kNotPermitted},
    {"datagram_with_peek_offset",    from_peek_offset_records<>,   kTwoLines,     kTwoLines.c_str(), End::answered, nullptr, "its socket has a peek offset"},
    {"datagram_peek_offset_unknown", from_records<SOCK_DGRAM>,     kTwoLines,     kTwoLines.c_str(), End::answered, "getsockopt:error=EPERM:when=2", kNotPermitted},
    {"datagram_without_peek_offsets", from_records<SOCK_DGRAM>,    kTwoLines,     "rest\n",      End::answered, "getsockopt:error=EOPNOTSUPP:when=2"},
    // A socket whose type fstat gives, yet getsockopt says is none.
    {"datagram_said_to_be_no_socket", from_pieces<SOCK_DGRAM>,     kRecords,      kRecordsLeft.c_str(), End::answered, "getsockopt:error=ENOTSOCK:when=1", "Socket operation on non-socket"},
    {"seqpacket_said_to_be_no_socket", from_pieces<SOCK_SEQPACKET>, kRecords,     kRecordsLeft.c_str(), End::answered, "getsockopt:error=ENOTSOCK:when=1", "Socket operation on non-socket"},
    // As a connected UDP socket gives an ICMP error, once.
    {"datagram_receive_refused",     from_records<SOCK_DGRAM>,     kTwoLines,     kTwoLines.c_str(), End::answered, "recvfrom:error=ECONNREFUSED:when=1", "Connection refused"},
    {"datagram_with_peek_offset_without_fstat", from_peek_offset_records<>, kTwoLines, kTwoLines.c_str(), End::answered, kNoFstat, "its socket has a peek offset"},
    // Records of white space alone hold nothing for the next reader.
    {"datagram_white_records_first", from_pieces<SOCK_DGRAM>,      "\n|  85 x\n|more\n||", "more\n"},
    {"seqpacket_white_records_first", from_pieces<SOCK_SEQPACKET>, " \t|\n\n|7|5\n||", "5\n",  End::answered, nullptr, nullptr, "F"},
    {"seqpacket_with_peek_offset",   from_peek_offset_records<SOCK_SEQPACKET>, kTwoLines, kTwoLines.c_str(), End::answered, nullptr, "its socket has a peek offset"},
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
    {"terminal_without_fstat",       from_terminal,                kTwoLines,     "rest\n",       End::answered, kNoFstat},
    // Hung up before grade started, with a line typed and without.
    {"terminal_hung_up",             from_hung_up_terminal,        "85\n",        "",             End::answered, nullptr, kIoError},
    {"terminal_hung_up_untyped",     from_hung_up_terminal,        "",            "",             End::answered, nullptr, kIoError},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Kinds, SharedInput, testing::ValuesIn(kKinds), param_name<Kind>);

// A file's offset moves once, to just past the number, where the file ends
// at it: a plain file, and one opened with O_DIRECT, from its start and
// from offset 100, whose reads begin at a page.
TEST(SharedInput, MovesAFilesOffsetJustPastTheNumber)
{
    struct Start {
        Feed (*make)(std::string_view bytes) = nullptr;
        off_t at = 0;
    };
    for (const Start start : {
             Start{from_file,        0  },
             Start{from_direct_file, 0  },
             Start{from_direct_file, 100}
    }) {
        SCOPED_TRACE(std::to_string(start.at));
        const Feed input = start.make(std::string(static_cast<std::size_t>(start.at), 'x') + "85");
        ASSERT_GE(input.fd.get(), 0);
        ASSERT_EQ(::lseek(input.fd.get(), start.at, SEEK_SET), start.at) << std::strerror(errno);
        Options options;
        options.in = Stream::descriptor(input.fd.get());
        EXPECT_EQ(run("", options), answered("B"));
        EXPECT_EQ(::lseek(input.fd.get(), 0, SEEK_CUR), start.at + 2);
    }
}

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

// A reader that shares grade's pipe or stream socket, as a second process
// might: it takes a byte, or all there is, while grade has looked and not
// yet taken, and the writer stays. strace stops grade there, its take's
// first read failed with EINTR, which takes nothing, and SIGSTOP; the test
// takes, then lets grade go on. grade must not answer from bytes that it
// did not take, nor wait for more.
// Past a look, of white space that a byte taken shifts, unlike spaces alone.
const std::string kMixedPastALook = [] {
    std::string mixed;
    while (mixed.size() < 100000) {
        mixed += " \t\n";
    }
    return mixed + kTwoLines;
}();

// A pipe's ends, or a socket pair's of the type.
std::array<Fd, 2> ends_of(int type)
{
    return type == 0 ? child::pipe_ends() : child::socket_pair(type);
}

struct Race {
    const char *name = nullptr;
    int type = 0; // 0 for a pipe
    // The take's call, and which of its kind it is.
    const char *call = nullptr;
    int when = 0;
    std::size_t taken = 0;
    const std::string *input = &kTwoLines;
    bool writer_stays = true;
    // strace's break of another call, or null.
    const char *also = nullptr;
};

std::ostream &operator<<(std::ostream &os, const Race &r) { return os << r.name; }

class Raced : public testing::TestWithParam<Race> {};

// The race's input, its writer kept where it stays.
std::pair<Fd, Fd> raced_input(const Race &r)
{
    auto [reader, writer] = ends_of(r.type);
    const auto size = static_cast<int>(r.input->size());
    EXPECT_TRUE(r.type != 0 || ::fcntl(writer.get(), F_SETPIPE_SZ, size) >= size)
        << std::strerror(errno);
    EXPECT_TRUE(write_all(writer.get(), *r.input));
    if (!r.writer_stays) {
        writer.reset();
    }
    return {std::move(reader), std::move(writer)};
}

// The pid that strace, writing its trace to fd a line a call, saw stopped
// by SIGSTOP; 0 where it saw none.
long stopped_pid(int fd)
{
    const std::string trace = await_line(fd, "--- stopped by SIGSTOP");
    const std::size_t stop = trace.find("--- stopped by SIGSTOP");
    if (stop == std::string::npos) {
        ADD_FAILURE() << "grade never stopped at its take: " << trace;
        return 0;
    }
    return std::strtol(trace.c_str() + trace.rfind('\n', stop) + 1, nullptr, 10);
}

TEST_P(Raced, AnotherReaderBetweenTheLookAndTheTakeIsReported)
{
    const Race &r = GetParam();
    const auto [reader, writer] = raced_input(r);
    auto [trace_reader, trace_writer] = child::pipe_ends();
    const std::string inject =
        std::string(r.call) + ":error=EINTR:signal=SIGSTOP:when=" + std::to_string(r.when);
    Options options;
    options.in = Stream::descriptor(reader.get());
    std::vector<std::string> args{"-f",
                                  "-o",
                                  "/dev/fd/" + std::to_string(trace_writer.get()),
                                  "-P",
                                  proc_name(reader.get()),
                                  "-e",
                                  "trace=" + std::string(r.call),
                                  "-e",
                                  "inject=" + inject};
    if (r.also != nullptr) {
        const std::string also = r.also;
        args[6] += "," + also.substr(0, also.find(':'));
        args.insert(args.end(), {"-e", "inject=" + also});
    }
    options.tool = strace(std::move(args));
    // Inherited by strace, then closed here, so the trace ends with it.
    ASSERT_EQ(::fcntl(trace_writer.get(), F_SETFD, 0), 0) << std::strerror(errno);
    Child child(options);
    trace_writer.reset();
    const long pid = stopped_pid(trace_reader.get());
    ASSERT_GT(pid, 0);
    std::string other(r.taken, '\0');
    ASSERT_EQ(::read(reader.get(), other.data(), other.size()), static_cast<ssize_t>(r.taken))
        << std::strerror(errno);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGCONT), 0) << std::strerror(errno);
    EXPECT_EQ(child.finish(),
              (Outcome{kPrompt,
                       "grade: cannot read standard input: another reader took from it meanwhile\n",
                       "exit 1"}));
}

// The peek is a stream socket's first recvfrom, and its take the second.
INSTANTIATE_TEST_SUITE_P(
    SharedInput, Raced,
    testing::Values(Race{"pipe_a_byte_taken", 0, "preadv2,read", 1, 1},
                    Race{"pipe_emptied", 0, "preadv2,read", 1, kTwoLines.size()},
                    Race{"pipe_emptied_writer_gone", 0, "preadv2,read", 1, kTwoLines.size(),
                         &kTwoLines, false},
                    // Where RWF_NOWAIT is refused: poll, then read.
                    Race{"pipe_emptied_without_nowait", 0, "read", 1, kTwoLines.size(), &kTwoLines,
                         true, "preadv2:error=EOPNOTSUPP"},
                    // The take of a first look, past which the number goes on.
                    Race{"pipe_past_a_look", 0, "preadv2,read", 1, 1, &kMixedPastALook},
                    Race{"stream_socket_a_byte_taken", SOCK_STREAM, "recvfrom", 2, 1},
                    Race{"stream_socket_emptied", SOCK_STREAM, "recvfrom", 2, kTwoLines.size()}),
    param_name<Race>);

// Input that comes later, in two parts: on a pipe that another process
// made non-blocking, a flag of the open file that grade shares, grade
// waits as on a blocking one, and leaves the flag as it found it; on a
// blocking stream socket, the look waits where it found nothing.
struct Later {
    const char *name = nullptr;
    int type = 0; // 0 for a pipe
    int flags = 0;
    const char *first = nullptr;
    const char *later = nullptr;
};

std::ostream &operator<<(std::ostream &os, const Later &l) { return os << l.name; }

class ComesLater : public testing::TestWithParam<Later> {};

TEST_P(ComesLater, IsWaitedFor)
{
    const Later &l = GetParam();
    auto [reader, writer] = ends_of(l.type);
    ASSERT_GE(reader.get(), 0);
    ASSERT_EQ(::fcntl(reader.get(), F_SETFL, l.flags), 0) << std::strerror(errno);
    ASSERT_TRUE(write_all(writer.get(), l.first));
    Options options;
    options.in = Stream::descriptor(reader.get());
    Child child(options);
    ASSERT_EQ(child.await_stdout(kPrompt.size()), kPrompt);
    // Time to find the input empty after the first part; not a limit on
    // anything.
    ::usleep(200000);
    ASSERT_TRUE(write_all(writer.get(), l.later));
    writer.reset();
    EXPECT_EQ(child.finish(), answered("B"));
    EXPECT_EQ(next_reader(reader.get()), " rest\n");
    EXPECT_EQ(::fcntl(reader.get(), F_GETFL) & O_NONBLOCK, l.flags);
}

INSTANTIATE_TEST_SUITE_P(SharedInput, ComesLater,
                         testing::Values(Later{"non_blocking_pipe", 0, O_NONBLOCK, "8", "5 rest\n"},
                                         Later{"blocking_stream_socket", SOCK_STREAM, 0, "",
                                               "85 rest\n"}),
                         param_name<Later>);

// Each way of reading a non-blocking input waits in poll for what comes,
// for the right event, and takes it once it is there: a wait for the
// wrong event would hang, and none at all would spin, failing its call
// again and again (on a socket of records, a wait for room to send). The
// input comes in two parts, the second later: a record each of its pieces
// between '|'s.
struct Waiting {
    const char *name = nullptr;
    Feed (*make)(std::string_view bytes) = nullptr;
    const char *inject = nullptr; // strace's, on stdin; null for none
    const char *rest = nullptr;
    const char *first = "8";
    const char *later = "5 rest\n";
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
    Feed input = w.make(w.first);
    ASSERT_GE(input.fd.get(), 0);
    ASSERT_EQ(::fcntl(input.fd.get(), F_SETFL, O_NONBLOCK), 0) << std::strerror(errno);
    const TempFile trace;
    Options options;
    options.in = Stream::descriptor(input.fd.get());
    options.tool = reads_traced(input.fd.get(), trace.path(), w.inject);
    Child child(options);
    ASSERT_EQ(child.await_stdout(kPrompt.size()), kPrompt);
    // Time to find the input empty after the first part; not a limit on
    // anything.
    ::usleep(300000);
    // The writer stays until grade is done: a hang-up would wake a wait
    // for any event.
    write_pieces(input.keep.get(), w.later);
    EXPECT_EQ(child.finish(), answered("B"));
    input.keep.reset();
    EXPECT_EQ(next_reader(input.fd.get()), w.rest);
    const std::string calls = trace.contents();
    EXPECT_LE(occurrences(calls, "EAGAIN"), 3U)
        << "calls that found nothing, each made again at once:\n"
        << calls;
}

// White space before the number that comes in pieces, apart in time, each
// read on its own: the skip goes on across reads.
TEST(SharedInput, SkipsWhiteSpaceThatComesInPieces)
{
    Child child;
    ASSERT_EQ(child.await_stdout(kPrompt.size()), kPrompt);
    for (const char *piece : {"\t \n \t \n \t \n \t \n \t ", "       ", "85\n"}) {
        child.send(piece);
        ::usleep(100000);
    }
    EXPECT_EQ(child.finish(), answered("B"));
}

Feed from_open_stream_socket(std::string_view bytes)
{
    auto [reader, writer] = child::socket_pair(SOCK_STREAM);
    EXPECT_TRUE(write_all(writer.get(), bytes));
    return {std::move(reader), std::move(writer), nullptr, false};
}

// A socket of records, its writer kept; nothing sent where bytes are
// empty, since an empty record would end the input.
Feed from_open_datagram_socket(std::string_view bytes)
{
    auto [reader, writer] = child::socket_pair(SOCK_DGRAM);
    if (!bytes.empty()) {
        write_pieces(writer.get(), bytes);
    }
    return {std::move(reader), std::move(writer), nullptr, false};
}

// clang-format off
const std::vector<Waiting> kWaiting{
    {"pipe_looked_at",        from_open_pipe,            nullptr,                   " rest\n"},
    {"pipe_read_byte_a_time", from_open_pipe,            "tee:error=EPERM",         "rest\n" },
    {"stream_socket_peeked",  from_open_stream_socket,   nullptr,                   " rest\n"},
    {"poll_interrupted",      from_open_pipe,            "poll:error=EINTR:when=1", " rest\n"},
    {"record_later",          from_open_datagram_socket, nullptr,                   "rest\n",  "", "85\n|rest\n|"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Ways, NonBlocking, testing::ValuesIn(kWaiting), param_name<Waiting>);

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

} // namespace
