// grade as a child process, for black-box tests: its standard streams on
// pipes, descriptors or a pseudo-terminal, all driven by one poll loop with a
// deadline, so a hang fails the test instead of stalling the suite.
//
// GRADE_EXEC, when set, is a wrapper command put in front of grade (split at
// spaces, no shell), so the same tests run under valgrind. GRADE_PATH, fixed
// at build time, is the grade under test.
#ifndef GRADE_TESTS_CHILD_HPP
#define GRADE_TESTS_CHILD_HPP

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace child {

// What one run left behind, compared as a whole so a failure shows all of it.
struct Outcome {
    std::string out;
    std::string err;
    std::string status; // as Child::reap says it
};
bool operator==(const Outcome &a, const Outcome &b);
bool operator!=(const Outcome &a, const Outcome &b);
void PrintTo(const Outcome &o, std::ostream *os);

// The words of GRADE_EXEC; empty when grade runs bare.
std::vector<std::string> wrapper();

// The longest that a test waits for anything, a hang guard only, far above
// a run on a loaded machine, where a test at nice 19 beside a busy loop or
// two on every core gets a sliver of the processor: GRADE_HANG_GUARD, which
// ctest's own limit for a test is above, for grade under a wrapper and for
// helpers that do real work (valgrind needs far longer to start, localedef
// builds a locale); an eighth of it for grade alone. Every wait derives
// from it.
std::chrono::milliseconds hang_guard(bool slow = !wrapper().empty());

// How one read(2) went: more may come, the end (0, or EIO from a pty
// master whose slave is gone), or a failure, with errno.
enum class Read : std::uint8_t { more, end, failed };
// Appends what one read of fd gives; EINTR and EAGAIN are more to come.
Read read_some(int fd, std::string &got);

// A process as /proc/PID/stat shows it; false where there is none.
struct Process {
    std::string name;
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
};
bool process(pid_t pid, Process &found);

// A descriptor that closes itself.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept;
    ~Fd();
    [[nodiscard]] int get() const { return fd_; }
    int release();
    void reset();

  private:
    int fd_;
};

// A scratch file that holds the given bytes, open for reading and writing at
// offset 0; it keeps its name, for tools that select by path, until destroyed.
class TempFile {
  public:
    explicit TempFile(std::string_view contents = {});
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile();
    [[nodiscard]] const std::string &path() const { return path_; }
    [[nodiscard]] int fd() const { return fd_.get(); }
    // Everything in the file, whatever the offset.
    [[nodiscard]] std::string contents() const;

  private:
    std::string path_;
    Fd fd_;
};

// A scratch folder, removed with all it holds; its path is empty when it
// could not be made.
class ScratchDir {
  public:
    ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    ~ScratchDir();
    [[nodiscard]] const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// New descriptors, close-on-exec, each pair made by one helper; both are -1,
// and the test has failed, when it could not be made.
// A pipe: the end that reads, then the end that writes.
std::array<Fd, 2> pipe_ends();
// A pseudo-terminal: its master, then its slave.
std::array<Fd, 2> pseudo_terminal();
// A connected pair of Unix sockets of the given type.
std::array<Fd, 2> socket_pair(int type);

// Where one of grade's standard streams leads.
struct Stream {
    enum class Kind : std::uint8_t { pipe, fd, closed };
    Kind kind = Kind::pipe;
    int fd = -1; // Kind::fd only; the test keeps it open

    static Stream pipe() { return {Kind::pipe, -1}; }
    static Stream descriptor(int fd) { return {Kind::fd, fd}; }
    static Stream closed() { return {Kind::closed, -1}; }
};

struct Options {
    std::string program;           // another program in grade's place, unwrapped
    std::vector<std::string> args; // grade's own arguments
    std::vector<std::string> tool; // run outside GRADE_EXEC, such as strace
    std::vector<std::string> env;  // NAME=value, over the test's own environment
    Stream in = Stream::pipe();
    Stream out = Stream::pipe();
    // Standard input and output both on one pseudo-terminal, as for a
    // person, in place of in and out.
    bool terminal = false;
    // The deadline, from the start; zero for the hang guard's own.
    std::chrono::milliseconds time_limit{0};
};

class Child {
  public:
    explicit Child(const Options &options = {});
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child();

    // Types bytes on standard input (a pipe or the terminal).
    void send(std::string_view bytes);
    // Leaves grade writing into a pipe that nobody reads.
    void close_stdout_reader();
    // Standard output so far, once it holds at least n bytes, is at its end,
    // or time is up.
    std::string await_stdout(std::size_t n);
    // Ends standard input (a pipe; a terminal stays up) and waits for grade.
    Outcome finish();

  private:
    void abandon();
    void end_group() const;
    template <typename Done> void pump(Done done);
    // Waits for grade until the deadline, then ends its process group, and
    // says how it ended: "exit N", "signal N", "status N", "timed out", or
    // "not started" when no grade was spawned.
    std::string reap();

    std::chrono::steady_clock::time_point deadline_;
    pid_t pid_ = -1;
    Fd in_;
    Fd out_;
    Fd err_;
    std::string pending_;
    std::string out_buf_;
    std::string err_buf_;
    bool timed_out_ = false;
};

// One run with the given bytes on a standard input pipe.
Outcome run(std::string_view input, const Options &options = {});

} // namespace child

#endif
