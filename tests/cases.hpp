// Black-box tests: each runs the built grade as a child process and checks
// its whole standard output, its standard error and its exit status
// together (child.hpp runs it; main.cpp is the test program's main). The
// cases are by group, a file each (*_test.cpp); this is what they share:
// the dialogue's texts, strace to make grade's own calls fail, and the
// standard inputs, readers and writers that more than one group needs.
#ifndef GRADE_TESTS_CASES_HPP
#define GRADE_TESTS_CASES_HPP

#include "child.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cases {

// The harness's names, which every group of cases uses.
using child::Child;
using child::Fd;
using child::Options;
using child::Outcome;
using child::run;
using child::ScratchDir;
using child::Stream;
using child::TempFile;
using child::wrapper;

inline const std::string kPrompt = "Please enter a grade value between 0 and 100 (inclusive): ";

// grade's answer: the prompt, the text and its line, and exit status 0.
child::Outcome answered(const std::string &text);

inline const char *const kBad = "Bad Data";
inline const std::string kCannotRead = "grade: cannot read standard input: ";
inline const std::string kCannotWrite = "grade: cannot write to standard output: ";
inline const std::string kIsDirectory = kCannotRead + "Is a directory\n";

// Where every prerequisite is promised (CI, the package build), a missing
// one fails the case instead of skipping it.
inline constexpr bool kNoSkip = GRADE_NO_SKIP != 0;

// Skips the test, or fails it where its prerequisites are promised; one
// statement, safe inside an if and before an else.
#define GRADE_NEEDS(condition, why)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            if (cases::kNoSkip) {                                                                  \
                FAIL() << (why);                                                                   \
            }                                                                                      \
            GTEST_SKIP() << (why);                                                                 \
        }                                                                                          \
    } while (false)

// The name of a case of a table, for its test's name.
template <typename Param> std::string param_name(const testing::TestParamInfo<Param> &info)
{
    return info.param.name;
}

// ---------------------------------------------------------------------------
// strace, to make grade's own system calls fail for real.

// LeakSanitizer cannot work under ptrace: its options for a traced grade.
// The runs without a tracer check for leaks.
std::string untraced_leaks();

// strace with the given options.
std::vector<std::string> strace(std::vector<std::string> args);

// strace, making calls fail as inject says, on these files only.
std::vector<std::string> strace_failing(std::string_view inject, std::vector<std::string> paths);

// A run under strace, and its calls of one system call on descriptor fd
// as strace shows them.
struct Traced {
    child::Outcome outcome;
    std::vector<std::string> calls;
};

Traced traced(child::Options options, std::string_view input, const std::string &name, int fd);

// ---------------------------------------------------------------------------
// Standard inputs, and their readers and writers.

// Standard input of one kind, holding the given bytes and then its end.
// grade reads fd; afterwards, so does the next reader. keep holds what
// must stay open meanwhile, such as a terminal's master.
struct Feed {
    child::Fd fd;
    child::Fd keep;
    // A file's name, kept so that strace can select it by path.
    std::unique_ptr<child::TempFile> file;
    // No end of input to wait for: a netlink socket has none, so what is
    // queued once grade is done is all there is.
    bool endless = false;
};

// Writes all of bytes, however short each write; an empty write is an
// empty record, or nothing.
bool write_all(int fd, std::string_view bytes);

// An input whose writer stays open, in keep, for the test to go on with.
Feed from_open_pipe(std::string_view bytes);

// A TCP connection over the loopback: the accepted end, then the one that
// connected; both -1, and the test failed, where it cannot be made.
std::array<child::Fd, 2> tcp_connection();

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
std::string next_reader(int fd, bool endless = false);

// What /proc names fd by, as strace selects it: a path, or "pipe:[N]".
std::string proc_name(int fd);

// What fills a non-blocking pipe, written to it.
std::string fill(int fd);

// Sends the records on fd in turn, each as soon as there is room for it.
std::thread send_in_turn(int fd, std::vector<std::string> records);

// SO_SNDBUF once the given size is asked for; Linux gives twice what is
// asked, up to twice net.core.wmem_max.
int send_buffer(int fd, int asked);

// A descriptor of the root folder, which reads fail on.
child::Fd open_directory();

} // namespace cases

#endif
