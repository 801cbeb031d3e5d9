#include "child.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <set>
// POSIX's own, not in their C++ counterparts: kill and sigset_t, mkostemp and mkdtemp.
#include <signal.h> // NOLINT(modernize-deprecated-headers)
#include <spawn.h>
#include <sstream>
#include <stdlib.h> // NOLINT(modernize-deprecated-headers)
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

// The build holds the project to C++17, whatever the compiler's default.
static_assert(__cplusplus == 201703L, "built as C++17");

namespace child {

using Clock = std::chrono::steady_clock;

bool operator==(const Outcome &a, const Outcome &b)
{
    return a.out == b.out && a.err == b.err && a.status == b.status;
}
bool operator!=(const Outcome &a, const Outcome &b) { return !(a == b); }

void PrintTo(const Outcome &o, std::ostream *os)
{
    *os << "{out " << testing::PrintToString(o.out) << ", err " << testing::PrintToString(o.err)
        << ", " << o.status << "}";
}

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

Fd &Fd::operator=(Fd &&other) noexcept
{
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() { reset(); }

int Fd::release() { return std::exchange(fd_, -1); }

void Fd::reset()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::chrono::milliseconds hang_guard(bool slow)
{
    constexpr std::chrono::seconds kGuard{GRADE_HANG_GUARD};
    return slow ? kGuard : std::chrono::duration_cast<std::chrono::milliseconds>(kGuard) / 8;
}

Read read_some(int fd, std::string &got)
{
    std::array<char, 4096> chunk{};
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) {
        got.append(chunk.data(), static_cast<std::size_t>(n));
        return Read::more;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return Read::more;
    }
    return n == 0 || (errno == EIO && ::isatty(fd) != 0) ? Read::end : Read::failed;
}

// "PID (NAME) STATE PPID PGRP ...": NAME may hold spaces and parentheses.
bool process(pid_t pid, Process &found)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) {
        return false;
    }
    const auto open = stat.find(" (");
    const auto close = stat.rfind(") ");
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    std::istringstream rest(stat.substr(close + 2));
    found.name = stat.substr(open + 2, close - open - 2);
    return static_cast<bool>(rest >> found.state >> found.parent >> found.group);
}

namespace {

// The grades of the Children alive now. Tests may run Children from
// several threads: the lock holds while a grade is spawned and recorded,
// while it is reaped and forgotten, and while strays are looked for, so
// that no thread takes another's grade for a stray.
std::set<pid_t> &spawned()
{
    static std::set<pid_t> pids;
    return pids;
}
std::mutex &spawning()
{
    static std::mutex lock;
    return lock;
}

// Reaps a grade, ended or exited, and forgets it.
void forget(pid_t pid, int *status)
{
    const std::scoped_lock hold(spawning());
    ::waitpid(pid, status, 0);
    spawned().erase(pid);
}

struct Stray {
    pid_t pid;
    pid_t group;
    std::string name;
};

// This process's children, as each of its threads' list in /proc has them:
// the kernel gives an orphan to one thread of its subreaper. Where a kernel
// keeps no such list, every process on the machine, whose parent the
// caller checks.
std::vector<pid_t> children()
{
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream list(task.path() / "children");
        if (!list) {
            const std::filesystem::directory_iterator all("/proc", error);
            pids.clear();
            std::transform(begin(all), end(all), std::back_inserter(pids), [](const auto &entry) {
                return static_cast<pid_t>(
                    std::strtol(entry.path().filename().c_str(), nullptr, 10));
            });
            return pids;
        }
        std::copy(std::istream_iterator<pid_t>(list), std::istream_iterator<pid_t>(),
                  std::back_inserter(pids));
    }
    return pids;
}

// Each process whose parent is this one, and no Child's grade: what a grade
// left behind, made this process's child by main()'s subreaper flag, even
// in a session of its own. Only this process's children are read, not the
// machine's every process, which on a busy host costs seconds a test.
std::vector<Stray> strays()
{
    std::vector<Stray> found;
    for (const pid_t pid : children()) {
        Process p;
        if (pid > 0 && process(pid, p) && p.parent == ::getpid() && spawned().count(pid) == 0) {
            found.push_back({pid, p.group, p.name});
        }
    }
    return found;
}

// Ends and reaps each; one outside the process group of grade, which
// ending the group missed, fails the test. What each started comes back
// in turn.
void end_strays(pid_t grade)
{
    const std::scoped_lock hold(spawning());
    for (auto found = strays(); !found.empty(); found = strays()) {
        for (const Stray &stray : found) {
            if (stray.group != grade) {
                ADD_FAILURE() << "grade left process " << stray.pid << " (" << stray.name
                              << ") behind, outside its process group; ended it";
            }
            ::kill(stray.pid, SIGKILL);
            ::waitpid(stray.pid, nullptr, 0);
        }
    }
}

} // namespace

TempFile::TempFile(std::string_view contents) : path_(testing::TempDir() + "grade_test.XXXXXX")
{
    fd_ = Fd(::mkostemp(path_.data(), O_CLOEXEC));
    if (fd_.get() < 0) {
        ADD_FAILURE() << "mkostemp " << path_ << ": " << std::strerror(errno);
        return;
    }
    if (::write(fd_.get(), contents.data(), contents.size()) !=
            static_cast<ssize_t>(contents.size()) ||
        ::lseek(fd_.get(), 0, SEEK_SET) != 0) {
        ADD_FAILURE() << "writing " << path_ << ": " << std::strerror(errno);
    }
}

TempFile::~TempFile()
{
    if (fd_.get() >= 0) {
        ::unlink(path_.c_str());
    }
}

std::string TempFile::contents() const
{
    std::string all;
    std::array<char, 4096> chunk{};
    ssize_t n = 0;
    while ((n = ::pread(fd_.get(), chunk.data(), chunk.size(), static_cast<off_t>(all.size()))) >
           0) {
        all.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return all;
}

ScratchDir::ScratchDir() : path_(testing::TempDir() + "grade_test.XXXXXX")
{
    if (::mkdtemp(path_.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << path_ << ": " << std::strerror(errno);
        path_.clear();
    }
}

ScratchDir::~ScratchDir()
{
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::array<Fd, 2> pipe_ends()
{
    std::array<int, 2> fds{-1, -1};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    }
    return {Fd(fds[0]), Fd(fds[1])};
}

std::array<Fd, 2> pseudo_terminal()
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return {Fd(), Fd()};
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    return {Fd(master), Fd(slave)};
}

std::array<Fd, 2> socket_pair(int type)
{
    std::array<int, 2> fds{-1, -1};
    if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds.data()) != 0) {
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    }
    return {Fd(fds[0]), Fd(fds[1])};
}

namespace {

// An argument vector for exec: the words, then a null pointer.
class Argv {
  public:
    explicit Argv(std::vector<std::string> words) : words_(std::move(words))
    {
        // exec takes char *const[]: the words must stay mutable.
        std::transform(words_.begin(), words_.end(), std::back_inserter(pointers_),
                       // cppcheck-suppress constParameterReference
                       [](std::string &word) { return word.data(); });
        pointers_.push_back(nullptr);
    }
    Argv(const Argv &) = delete;
    Argv &operator=(const Argv &) = delete;

    [[nodiscard]] const char *file() const { return pointers_.front(); }
    char *const *data() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char *> pointers_;
};

// The tool, then GRADE_EXEC and grade, or the other program, then the arguments.
std::vector<std::string> command(const Options &options)
{
    std::vector<std::string> argv = options.tool;
    if (options.program.empty()) {
        const std::vector<std::string> exec = wrapper();
        argv.insert(argv.end(), exec.begin(), exec.end());
        argv.emplace_back(GRADE_PATH);
    } else {
        argv.push_back(options.program);
    }
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    return argv;
}

// The test's environment, less the names that extra sets, then extra.
std::vector<std::string> environment(const std::vector<std::string> &extra)
{
    const auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        if (std::none_of(extra.begin(), extra.end(),
                         [&](const std::string &x) { return name(x) == name(*e); })) {
            env.emplace_back(*e);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// A hang must fail the test, not stall the suite.
Clock::duration time_limit(const Options &options)
{
    return options.time_limit.count() > 0
               ? options.time_limit
               : hang_guard(!options.program.empty() || !wrapper().empty());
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

} // namespace

Child::Child(const Options &options) : deadline_(Clock::now() + time_limit(options))
{
    // grade's ends of its streams, open until the spawn has put them in place.
    std::vector<Fd> theirs;
    bool made = true;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A pipe's other end, close-on-exec like all of the test's, is ours;
    // the spawn dup2s grade's end into place, which clears the flag on the copy.
    const auto place = [&](const Stream &s, int target, Fd &ours) {
        switch (s.kind) {
        case Stream::Kind::pipe: {
            auto [reader, writer] = pipe_ends();
            made = made && reader.get() >= 0;
            const bool grade_reads = target == STDIN_FILENO;
            ours = std::move(grade_reads ? writer : reader);
            // Ours never blocks, or a child that does not read would hold
            // the test past its deadline.
            made = made && ::fcntl(ours.get(), F_SETFL, O_NONBLOCK) == 0;
            theirs.push_back(std::move(grade_reads ? reader : writer));
            posix_spawn_file_actions_adddup2(&actions, theirs.back().get(), target);
            break;
        }
        case Stream::Kind::fd:
            posix_spawn_file_actions_adddup2(&actions, s.fd, target);
            break;
        case Stream::Kind::closed:
            posix_spawn_file_actions_addclose(&actions, target);
            break;
        }
    };
    if (options.terminal) {
        auto [master, slave] = pseudo_terminal();
        made = master.get() >= 0;
        // One master serves both ways: typing into it and reading the
        // screen; like a pipe's end, it never blocks.
        made = made && ::fcntl(master.get(), F_SETFL, O_NONBLOCK) == 0;
        in_ = Fd(::fcntl(master.get(), F_DUPFD_CLOEXEC, 0));
        out_ = std::move(master);
        posix_spawn_file_actions_adddup2(&actions, slave.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, slave.get(), STDOUT_FILENO);
        theirs.push_back(std::move(slave));
    } else {
        place(options.in, STDIN_FILENO, in_);
        place(options.out, STDOUT_FILENO, out_);
    }
    place(Stream::pipe(), STDERR_FILENO, err_);
    if (!made) {
        posix_spawn_file_actions_destroy(&actions);
        abandon();
        return;
    }

    // The test process ignores SIGPIPE; grade must start with the default.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A process group of its own, so that what the child starts ends with it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    Argv argv(command(options));
    Argv envp(environment(options.env));
    int rc = 0;
    {
        const std::scoped_lock hold(spawning());
        rc = ::posix_spawnp(&pid_, argv.file(), &actions, &attr, argv.data(), envp.data());
        if (rc == 0) {
            spawned().insert(pid_);
        }
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawnp " << argv.file() << ": " << std::strerror(rc);
        abandon();
    }
}

// No grade to talk to: finish() then reports it as not started.
void Child::abandon()
{
    pid_ = -1;
    in_.reset();
    out_.reset();
    err_.reset();
}

Child::~Child()
{
    if (pid_ > 0) {
        end_group();
        forget(pid_, nullptr);
        end_strays(pid_);
    }
}

// The child and all that it started and left running.
void Child::end_group() const { ::kill(-pid_, SIGKILL); }

void Child::send(std::string_view bytes)
{
    if (in_.get() < 0) {
        return;
    }
    pending_ += bytes;
    pump([this] { return pending_.empty(); });
}

void Child::close_stdout_reader() { out_.reset(); }

std::string Child::await_stdout(std::size_t n)
{
    pump([this, n] { return out_buf_.size() >= n; });
    return out_buf_;
}

namespace {

// Where GRADE_SEEN_ERRORS names a file, each line that grade wrote on
// standard error is added to it, for the check that the manual lists
// each diagnostic that the tests see.
void note_errors(const std::string &err)
{
    const char *seen = std::getenv("GRADE_SEEN_ERRORS");
    if (seen == nullptr || err.empty()) {
        return;
    }
    const Fd file(::open(seen, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (file.get() < 0 ||
        ::write(file.get(), err.data(), err.size()) != static_cast<ssize_t>(err.size())) {
        ADD_FAILURE() << "GRADE_SEEN_ERRORS " << seen << ": " << std::strerror(errno);
    }
}

} // namespace

Outcome Child::finish()
{
    pump([this] { return pending_.empty(); });
    // On a terminal this closes only a duplicate of the master: no hang-up.
    in_.reset();
    pump([] { return false; });
    note_errors(err_buf_);
    return {out_buf_, err_buf_, reap()};
}

// Moves bytes between the test and grade until done() holds, both outputs
// are at their end, or the deadline passes.
template <typename Done> void Child::pump(Done done)
{
    while (!done() && !timed_out_ && (out_.get() >= 0 || err_.get() >= 0)) {
        std::array<pollfd, 3> fds{
            {{pending_.empty() ? -1 : in_.get(), POLLOUT, 0},
             {out_.get(), POLLIN, 0},
             {err_.get(), POLLIN, 0}}
        };
        const int ready = ::poll(fds.data(), fds.size(), remaining_ms(deadline_));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            timed_out_ = true;
            break;
        }
        if (fds[0].revents != 0) {
            const ssize_t n = ::write(in_.get(), pending_.data(), pending_.size());
            if (n >= 0) {
                pending_.erase(0, static_cast<std::size_t>(n));
            } else if (errno != EINTR && errno != EAGAIN) {
                // grade may exit without reading all it was given.
                pending_.clear();
                in_.reset();
            }
        }
        if (fds[1].revents != 0 && read_some(out_.get(), out_buf_) != Read::more) {
            out_.reset();
        }
        if (fds[2].revents != 0 && read_some(err_.get(), err_buf_) != Read::more) {
            err_.reset();
        }
    }
}

std::string Child::reap()
{
    if (pid_ <= 0) {
        return "not started";
    }
    // Seen exited but not yet reaped, so that its process group cannot be
    // another's while it is ended.
    siginfo_t info{};
    while (!timed_out_) {
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_) {
            break;
        }
        if (Clock::now() >= deadline_) {
            timed_out_ = true;
        } else {
            ::usleep(1000);
        }
    }
    // What it started and left running must not hold a pipe open past the test.
    end_group();
    int status = 0;
    forget(pid_, &status);
    end_strays(std::exchange(pid_, -1));
    return timed_out_ ? "timed out" : describe(status);
}

Outcome run(std::string_view input, const Options &options)
{
    Child child(options);
    child.send(input);
    return child.finish();
}

} // namespace child
