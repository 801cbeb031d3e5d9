// Runs a command whose reads at an offset of standard input come back
// short, as network and FUSE file systems may return them: each pread of
// descriptor 0 is made as asked, and then says it read at most LIMIT bytes.
// Each such read's offset and what it then says is a line of LOG. Exits as
// the command does.
// usage: short-reads LIMIT LOG COMMAND [ARG...]
#include <elf.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h> // NOLINT(misc-include-cleaner): struct iovec, for PTRACE_GETREGSET
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

static void die(const char *what)
{
    (void)fprintf(stderr, "short-reads: %s: %s\n", what, strerror(errno));
    exit(125);
}

static unsigned long long limit;
static FILE *log_file;

// The threads in a pread of descriptor 0, and its offset.
struct call {
    pid_t pid;
    unsigned long long offset;
};
static struct call reading[256];

// The result of pid's call, stopped at its end, made limit.
static void cut(pid_t pid)
{
#if defined(__x86_64__) || defined(__aarch64__)
    struct user_regs_struct regs;
    struct iovec io = {&regs, sizeof regs};
    if (ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &io) != 0) {
        die("ptrace");
    }
#ifdef __x86_64__
    regs.rax = limit;
#else
    regs.regs[0] = limit;
#endif
    if (ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &io) != 0) {
        die("ptrace");
    }
#else
    (void)pid;
#endif
}

// Notes that call.pid is in such a read, or with offset 0 and pid 0 in
// place of its own, that it is not.
static void note(struct call call, pid_t pid)
{
    for (size_t i = 0; i < sizeof reading / sizeof reading[0]; ++i) {
        if (reading[i].pid == pid || (call.pid != 0 && reading[i].pid == 0)) {
            reading[i] = call;
            return;
        }
    }
    if (call.pid != 0) {
        errno = EMFILE;
        die("too many threads");
    }
}

// At a call's entry or end, in pid: a pread of descriptor 0 noted, and at
// its end cut short and logged.
static void stopped_at_call(pid_t pid)
{
    struct __ptrace_syscall_info info;
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
        die("ptrace");
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        const int ours = info.entry.nr == SYS_pread64 && info.entry.args[0] == 0;
        note((struct call){ours ? pid : 0, info.entry.args[3]}, pid);
        return;
    }
    for (size_t i = 0;
         info.op == PTRACE_SYSCALL_INFO_EXIT && i < sizeof reading / sizeof reading[0]; ++i) {
        if (reading[i].pid == pid) {
            long long n = info.exit.rval;
            if (n > (long long)limit) {
                cut(pid);
                n = (long long)limit;
            }
            (void)fprintf(log_file, "%llu %lld\n", reading[i].offset, n);
            (void)fflush(log_file);
            reading[i].pid = 0;
        }
    }
}

// The command, stopped at its start and traced.
static pid_t start(char **argv)
{
    const pid_t child = fork();
    if (child < 0) {
        die("fork");
    }
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0 || raise(SIGSTOP) != 0) {
            die("ptrace");
        }
        execvp(argv[0], argv);
        die(argv[0]);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        die("waitpid");
    }
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK |
                         PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (ptrace(PTRACE_SETOPTIONS, child, NULL, options) != 0 ||
        ptrace(PTRACE_SYSCALL, child, NULL, NULL) != 0) {
        die("ptrace");
    }
    return child;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        (void)fprintf(stderr, "usage: short-reads LIMIT LOG COMMAND [ARG...]\n");
        return 125;
    }
#if !defined(__x86_64__) && !defined(__aarch64__)
    (void)fprintf(stderr, "short-reads: cannot cut a read short on this architecture\n");
    return 77;
#endif
    limit = strtoull(argv[1], NULL, 10);
    log_file = fopen(argv[2], "we");
    if (log_file == NULL) {
        die(argv[2]);
    }
    const pid_t child = start(argv + 3);
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, __WALL);
        if (pid < 0) {
            die("waitpid");
        }
        if (pid == child && WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
        if (pid == child && WIFSIGNALED(status)) {
            (void)signal(WTERMSIG(status), SIG_DFL);
            (void)raise(WTERMSIG(status));
            return 128 + WTERMSIG(status);
        }
        if (!WIFSTOPPED(status)) {
            continue;
        }
        // A signal for the command is passed on; an event's stop, and a new
        // thread's or process's first, are no signal.
        long deliver = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            stopped_at_call(pid);
        } else if (status >> 16 == 0 && WSTOPSIG(status) != SIGSTOP) {
            deliver = WSTOPSIG(status);
        }
        // ptrace takes the signal in its data argument.
        (void)ptrace(PTRACE_SYSCALL, pid, NULL,
                     (void *)deliver); // NOLINT(performance-no-int-to-ptr)
    }
}
