// Black-box tests: run the built grade as a child process and check its whole
// standard output, its standard error and its exit status together.
//
// GRADE_EXEC, when set, is a wrapper command put in front of grade (split at
// spaces, no shell), so the same tables run under valgrind.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_view_literals;

const std::string kPrompt = "Please enter a grade value between 0 and 100 (inclusive): ";

std::vector<std::string> wrapper()
{
    std::vector<std::string> words;
    const char *exec = std::getenv("GRADE_EXEC");
    std::istringstream in(exec != nullptr ? exec : "");
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

std::vector<std::string> command(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = wrapper();
    argv.emplace_back(GRADE_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// An argument vector for exec: the words, then a null pointer.
class Argv {
  public:
    explicit Argv(std::vector<std::string> words) : words_(std::move(words))
    {
        std::transform(words_.begin(), words_.end(), std::back_inserter(pointers_),
                       [](std::string &word) { return word.data(); });
        pointers_.push_back(nullptr);
    }
    Argv(const Argv &) = delete;
    Argv &operator=(const Argv &) = delete;
    Argv(Argv &&) = delete;
    Argv &operator=(Argv &&) = delete;
    ~Argv() = default;

    [[nodiscard]] const char *file() const { return pointers_.front(); }
    char *const *data() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char *> pointers_;
};

// A hang must fail the test, not stall the suite; valgrind needs far longer to start.
Clock::duration time_limit()
{
    return wrapper().empty() ? std::chrono::seconds(10) : std::chrono::seconds(120);
}

int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string describe(int status)
{
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

// What one run left behind, compared as a whole so a failure shows all of it.
struct Outcome {
    std::string out;
    std::string err;
    std::string status;
};

bool operator==(const Outcome &a, const Outcome &b)
{
    return a.out == b.out && a.err == b.err && a.status == b.status;
}
bool operator!=(const Outcome &a, const Outcome &b) { return !(a == b); }

std::string quoted(std::string_view bytes)
{
    std::ostringstream s;
    s << '"';
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            s << '\\' << c;
        } else if (u >= 0x20 && u < 0x7f) {
            s << c;
        } else {
            s << "\\x" << std::hex << std::setw(2) << std::setfill('0') << static_cast<unsigned>(u)
              << std::dec;
        }
    }
    s << '"';
    return s.str();
}

void PrintTo(const Outcome &o, std::ostream *os)
{
    *os << "{out " << quoted(o.out) << ", err " << quoted(o.err) << ", " << o.status << "}";
}

Outcome answered(const std::string &text) { return {kPrompt + text + "\n", "", "exit 0"}; }

// Appends what one read(2) returns; false once fd is at its end. A pty
// master reports the end, its child gone, as EIO.
bool read_into(int fd, std::string &buf)
{
    std::array<char, 4096> chunk{};
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) {
        buf.append(chunk.data(), static_cast<std::size_t>(n));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

void close_fd(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// grade as a child process, its standard input and output on pipes that the
// test drives step by step.
class Child {
  public:
    enum class Stdout { pipe, dev_full, closed };

    // With input >= 0, grade reads that descriptor instead of a pipe from the test.
    explicit Child(const std::vector<std::string> &args = {}, Stdout mode = Stdout::pipe,
                   int input = -1)
        : deadline_(Clock::now() + time_limit())
    {
        std::array<int, 2> in{-1, -1};
        std::array<int, 2> out{-1, -1};
        std::array<int, 2> err{-1, -1};
        if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0 ||
            ::pipe2(err.data(), O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
            return;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input >= 0 ? input : in[0], STDIN_FILENO);
        switch (mode) {
        case Stdout::pipe:
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
            break;
        case Stdout::dev_full:
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
            break;
        case Stdout::closed:
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
            break;
        }
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

        // The test process ignores SIGPIPE; grade must start with the default.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

        Argv argv(command(args));
        const int rc = ::posix_spawnp(&pid_, argv.file(), &actions, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        if (input >= 0) {
            close_fd(in_);
        }
        out_ = out[0];
        err_ = err[0];
        if (mode != Stdout::pipe) {
            close_fd(out_);
        }
        if (rc != 0) {
            pid_ = -1;
            ADD_FAILURE() << "posix_spawnp " << argv.file() << ": " << std::strerror(rc);
        }
    }

    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    Child(Child &&) = delete;
    Child &operator=(Child &&) = delete;

    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        close_fd(in_);
        close_fd(out_);
        close_fd(err_);
    }

    void send(std::string_view bytes)
    {
        if (in_ < 0) {
            return;
        }
        pending_ += bytes;
        pump([this] { return pending_.empty(); });
    }

    void close_stdin()
    {
        pump([this] { return pending_.empty(); });
        close_fd(in_);
    }

    // Leaves grade writing into a pipe that nobody reads.
    void close_stdout_reader() { close_fd(out_); }

    // Everything grade has written so far, once it holds at least n bytes,
    // stdout is at its end, or time is up.
    std::string await_stdout(std::size_t n)
    {
        pump([this, n] { return out_buf_.size() >= n; });
        return out_buf_;
    }

    Outcome finish()
    {
        close_stdin();
        pump([] { return false; });
        return {out_buf_, err_buf_, reap()};
    }

  private:
    // Moves bytes between the test and grade until done() holds, both outputs
    // are at their end, or the deadline passes.
    template <typename Done> void pump(Done done)
    {
        while (!done() && !timed_out_ && (out_ >= 0 || err_ >= 0)) {
            std::array<pollfd, 3> fds{
                {{pending_.empty() ? -1 : in_, POLLOUT, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}}};
            const int ready = ::poll(fds.data(), fds.size(), remaining_ms(deadline_));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                timed_out_ = true;
                break;
            }
            if (fds[0].revents != 0) {
                const ssize_t n = ::write(in_, pending_.data(), pending_.size());
                if (n >= 0) {
                    pending_.erase(0, static_cast<std::size_t>(n));
                } else if (errno != EINTR && errno != EAGAIN) {
                    // grade may exit without reading all it was given.
                    pending_.clear();
                    close_fd(in_);
                }
            }
            if (fds[1].revents != 0 && !read_into(out_, out_buf_)) {
                close_fd(out_);
            }
            if (fds[2].revents != 0 && !read_into(err_, err_buf_)) {
                close_fd(err_);
            }
        }
    }

    std::string reap()
    {
        if (pid_ <= 0) {
            return "not started";
        }
        int status = 0;
        pid_t got = 0;
        while (!timed_out_ && (got = ::waitpid(pid_, &status, WNOHANG)) == 0) {
            if (Clock::now() >= deadline_) {
                timed_out_ = true;
            } else {
                ::usleep(1000);
            }
        }
        if (got != pid_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        return timed_out_ ? "timed out" : describe(status);
    }

    Clock::time_point deadline_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string pending_;
    std::string out_buf_;
    std::string err_buf_;
    bool timed_out_ = false;
};

Outcome run(std::string_view input, const std::vector<std::string> &args = {},
            Child::Stdout mode = Child::Stdout::pipe)
{
    Child child(args, mode);
    child.send(input);
    return child.finish();
}

// ---------------------------------------------------------------------------
// The dialogue, input by input.

struct Case {
    const char *name;
    std::string_view input;
    // cppcheck-suppress unusedStructMember ; read in TEST_P bodies, which cppcheck does not expand
    const char *text;
};

std::ostream &operator<<(std::ostream &os, const Case &c)
{
    return os << c.name << ": " << quoted(c.input);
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

INSTANTIATE_TEST_SUITE_P(Boundaries, Dialogue,
                         testing::Values(Case{"above_range", "101\n", kBad},
                                         Case{"top", "100\n", "A"}, Case{"A_low", "90\n", "A"},
                                         Case{"B_high", "89\n", "B"}, Case{"B_low", "80\n", "B"},
                                         Case{"C_high", "79\n", "C"}, Case{"C_low", "70\n", "C"},
                                         Case{"D_high", "69\n", "D"}, Case{"D_low", "60\n", "D"},
                                         Case{"F_high", "59\n", "F"}, Case{"zero", "0\n", "F"},
                                         Case{"below_range", "-1\n", kNever}),
                         param_name<Case>);

INSTANTIATE_TEST_SUITE_P(
    InputRules, Dialogue,
    testing::Values(
        Case{"no_line_feed", "95", "A"},
        Case{"leading_blank_lines_and_spaces", "\n\n   \t75\n", "C"},
        Case{"every_kind_of_white_space", " \t\n\v\f\r95", "A"}, Case{"plus_sign", "+95\n", "A"},
        Case{"leading_zeros_are_decimal", "0090\n", "A"},
        Case{"hex_prefix_reads_as_zero", "0x64\n", "F"}, Case{"minus_zero", "-0\n", "F"},
        Case{"only_first_number", "85 100\n", "B"}, Case{"second_line_ignored", "85\n100\n", "B"},
        Case{"trailing_letters", "85abc\n", "B"}, Case{"decimal_point_ends_number", "72.9\n", "C"},
        Case{"no_digit_groups", "1,000\n", "F"}, Case{"negative_ninety", "-90\n", kNever}),
    param_name<Case>);

INSTANTIATE_TEST_SUITE_P(
    Saturation, Dialogue,
    testing::Values(Case{"int_max", "2147483647\n", kBad},
                    Case{"past_int_max", "2147483648\n", kBad},
                    Case{"past_uint64", "123456789012345678901234567890\n", kBad},
                    Case{"plus_past_int_max", "+2147483648\n", kBad},
                    Case{"int_min", "-2147483648\n", kNever},
                    Case{"past_int_min", "-2147483649\n", kNever},
                    Case{"past_int64_min", "-123456789012345678901234567890\n", kNever}),
    param_name<Case>);

INSTANTIATE_TEST_SUITE_P(
    NoNumber, Dialogue,
    testing::Values(Case{"empty", "", "F"}, Case{"white_space_only", " \n\t\n", "F"},
                    Case{"letters", "abc\n", "F"}, Case{"decimal_point_first", ".95\n", "F"},
                    Case{"lone_plus", "+\n", "F"}, Case{"lone_minus", "-", "F"},
                    Case{"sign_then_space", "- 5\n", "F"}, Case{"two_signs", "+-5\n", "F"},
                    // Octal escapes end after three digits: a NUL or 0xff, then 95.
                    Case{"nul_byte", "\00095\n"sv, "F"}, Case{"high_byte", "\37795\n"sv, "F"}),
    param_name<Case>);

TEST(Dialogue, IgnoresArguments)
{
    EXPECT_EQ(run("95\n", {"--help", "-x", "100", ""}), answered("A"));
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

// A script may read on where grade stopped: in a file given as standard
// input, what follows the number is still there for the next reader.
TEST(Interaction, LeavesTheRestOfAFileUnread)
{
    std::string path = testing::TempDir() + "grade_test.XXXXXX";
    const int fd = ::mkstemp(path.data());
    ASSERT_GE(fd, 0) << "mkstemp: " << std::strerror(errno);
    ::unlink(path.c_str());
    const std::string_view input = "85 100\nrest\n";
    ASSERT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);

    Child child({}, Child::Stdout::pipe, fd);
    EXPECT_EQ(child.finish(), answered("B"));
    std::string rest;
    while (read_into(fd, rest)) {
    }
    ::close(fd);
    EXPECT_EQ(rest, " 100\nrest\n");
}

// A person at a terminal: grade runs on a pseudo-terminal, and the test types
// only once the whole prompt is on the screen. Returns the screen and the exit.
Outcome converse_on_terminal(std::string_view typed)
{
    Argv argv(command({}));
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        return {"", "", std::string("forkpty: ") + std::strerror(errno)};
    }
    if (pid == 0) {
        if (std::signal(SIGPIPE, SIG_DFL) != SIG_ERR) {
            ::execvp(argv.file(), argv.data());
        }
        ::_exit(127);
    }

    const auto deadline = Clock::now() + time_limit();
    std::string screen;
    bool open = true;
    const auto await = [&](std::size_t size) {
        while (open && screen.size() < size) {
            pollfd p{master, POLLIN, 0};
            const int ready = ::poll(&p, 1, remaining_ms(deadline));
            if (ready == 0) {
                return false;
            }
            open = ready > 0 ? read_into(master, screen) : errno == EINTR;
        }
        return true;
    };
    bool in_time = await(kPrompt.size());
    const bool prompted = in_time && screen == kPrompt;
    if (prompted) {
        in_time =
            ::write(master, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size()) &&
            await(std::string::npos);
    }
    if (!prompted || !in_time) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    return {screen, "", in_time ? describe(status) : "timed out"};
}

TEST(Interaction, PersonAtATerminal)
{
    // The terminal echoes the typed line; its output mapping turns \n into \r\n.
    EXPECT_EQ(converse_on_terminal("95\n"), (Outcome{kPrompt + "95\r\nA\r\n", "", "exit 0"}));
}

// ---------------------------------------------------------------------------
// A result that cannot be written is reported, not passed off as success.

struct Sink {
    const char *name;
    // cppcheck-suppress unusedStructMember ; read in TEST_P bodies, which cppcheck does not expand
    Child::Stdout mode;
    // cppcheck-suppress unusedStructMember ; read in TEST_P bodies, which cppcheck does not expand
    const char *reason;
};

std::ostream &operator<<(std::ostream &os, const Sink &s) { return os << s.name; }

class WriteFailure : public testing::TestWithParam<Sink> {};

TEST_P(WriteFailure, ReportsTheCauseAndExitsOne)
{
    const std::string why =
        std::string("grade: cannot write to standard output: ") + GetParam().reason + "\n";
    EXPECT_EQ(run("95\n", {}, GetParam().mode), (Outcome{"", why, "exit 1"}));
}

INSTANTIATE_TEST_SUITE_P(
    Stdout, WriteFailure,
    testing::Values(Sink{"dev_full", Child::Stdout::dev_full, "No space left on device"},
                    Sink{"closed", Child::Stdout::closed, "Bad file descriptor"}),
    param_name<Sink>);

// Like other filters, grade dies quietly of SIGPIPE when its reader has gone.
TEST(WriteFailure, BrokenPipeEndsBySignal)
{
    Child child;
    child.close_stdout_reader();
    child.send("95\n");
    EXPECT_EQ(child.finish(), (Outcome{"", "", "signal " + std::to_string(SIGPIPE)}));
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
        magnitude = std::min(cap, magnitude * 10 + (in[i] - '0'));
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
    const int sign = upto(19);
    in += sign < 10 ? "" : sign < 14 ? "+" : sign < 19 ? "-" : upto(1) == 0 ? "+-" : "--";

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
    const int runs = wrapper().empty() ? 3000 : 50;
    std::cout << "seed " << seed << ", " << runs << " inputs\n";
    std::mt19937 rng(seed); // NOLINT(cert-msc32-c,cert-msc51-cpp): fixed, so failures repeat
    int failures = 0;
    for (int i = 0; i < runs && failures < 10; ++i) {
        const std::string in = random_input(rng);
        const Outcome got = run(in);
        const Outcome want = answered(model(in));
        if (got != want) {
            ++failures;
            ADD_FAILURE() << "input " << quoted(in) << "\n  got  " << testing::PrintToString(got)
                          << "\n  want " << testing::PrintToString(want);
        }
    }
}

} // namespace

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
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
