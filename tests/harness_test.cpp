// The harness's own promises: what a child leaves running is ended, a
// deadline holds, outcomes compare whole, and GRADE_EXEC runs grade.

#include "child.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <stdlib.h> // NOLINT(modernize-deprecated-headers): setenv is POSIX's, not C++'s
#include <string>
#include <unistd.h>

namespace {

using child::Options;
using child::Outcome;
using child::run;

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

} // namespace
