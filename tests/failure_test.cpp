// Black-box tests of standard streams that fail: each is reported with its
// own cause and exit status 1, never passed off as success.

#include "cases.hpp"
#include "child.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <signal.h> // NOLINT(modernize-deprecated-headers): SIGPIPE is POSIX's, not C++'s
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace cases;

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
    // Where fcntl is refused, the flag unknown, it is taken for a blocking one.
    options.tool = strace_failing("fcntl:error=EPERM", {proc_name(in.get())});
    EXPECT_EQ(run("", options),
              (Outcome{kPrompt, kCannotRead + "Resource temporarily unavailable\n", "exit 1"}));
    options.tool = {};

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
    for (const std::size_t limit : {kPrompt.size() / 2, kPrompt.size() + 1}) {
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

// A write that takes part of what it is given, as strace makes the first
// one say without writing anything: the rest follows from where it ended.
TEST(Failure, AShortWriteIsWrittenOnFromWhereItEnded)
{
    const TempFile in("85\n");
    const TempFile out;
    Options options;
    options.in = Stream::descriptor(in.fd());
    options.out = Stream::descriptor(out.fd());
    const std::size_t part = kPrompt.size() / 2;
    options.tool = strace_failing("write:retval=" + std::to_string(part) + ":when=1", {out.path()});
    Outcome got = Child(options).finish();
    got.out = out.contents();
    EXPECT_EQ(got, (Outcome{kPrompt.substr(part) + "B\n", "", "exit 0"}));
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

// Like other filters, grade dies quietly of SIGPIPE when its reader has gone.
TEST(Failure, BrokenPipeEndsBySignal)
{
    Child child;
    child.close_stdout_reader();
    child.send("95\n");
    EXPECT_EQ(child.finish(), (Outcome{"", "", "signal " + std::to_string(SIGPIPE)}));
}

} // namespace
