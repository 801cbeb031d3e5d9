// The black-box tests' entry point: the process set up as every child of
// the harness needs it, then GoogleTest.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <linux/prctl.h>
#include <signal.h> // NOLINT(modernize-deprecated-headers): SIGPIPE is POSIX's, not C++'s
#include <sys/prctl.h>

int main(int argc, char **argv)
{
    // A child given a descriptor the harness itself lacks would inherit a hole.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd) {
            std::perror("grade_tests: /dev/null");
            return 2;
        }
    }
    // A child that exits without reading all its input must not kill the tests.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        std::perror("grade_tests: SIGPIPE");
        return 2;
    }
    // What grade leaves running, even in a session of its own, becomes this
    // process's child when its parent ends, for the harness to find and end.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("grade_tests: PR_SET_CHILD_SUBREAPER");
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
