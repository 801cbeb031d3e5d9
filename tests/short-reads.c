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
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

static void die(const char *what)
{
    fprintf(stderr, "short-reads: %s: %s\n", what, strerror(errno));
    exit(125);
}

// The result, in the registers of a call stopped at its end.
static int cut(pid_t pid, unsigned long long limit)
{
#if defined(__x86_64__)
    struct user_regs_struct regs;
    struct iovec io = {&regs, sizeof regs};
    if (ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &io) != 0) {
        return -1;
    }
    regs.rax = limit;
#elif defined(__aarch64__)
    struct user_regs_struct regs;
    struct iovec io = {&regs, sizeof regs};
    if (ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &io) != 0) {
        return -1;
    }
    regs.regs[0] = limit;
#else
    (void)pid;
    (void)limit;
    errno = ENOSYS;
    return -1;
#endif
    return (int)ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &io);
}

// The threads in a pread of descriptor 0, and its offset.
static struct {
    pid_t pid;
    unsigned long long offset;
} reading[256];

// Notes whether pid is in such a read; false where there is no room.
static int remember(pid_t pid, int ours, unsigned long long offset)
{
    for (size_t i = 0; i < sizeof reading / sizeof reading[0]; ++i) {
        if (reading[i].pid == pid || (ours && reading[i].pid == 0)) {
            reading[i].pid = ours ? pid : 0;
            reading[i].offset = offset;
            return 1;
        }
    }
    return !ours;
}

// Whether pid was in such a read, now ended, and at what offset.
static int recall(pid_t pid, unsigned long long *offset)
{
    for (size_t i = 0; i < sizeof reading / sizeof reading[0]; ++i) {
        if (reading[i].pid == pid) {
            reading[i].pid = 0;
            *offset = reading[i].offset;
            return 1;
        }
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: short-reads LIMIT LOG COMMAND [ARG...]\n");
        return 125;
    }
#if !defined(__x86_64__) && !defined(__aarch64__)
    fprintf(stderr, "short-reads: cannot cut a read short on this architecture\n");
    return 77;
#endif
    const unsigned long long limit = strtoull(argv[1], NULL, 10);
    FILE *log = fopen(argv[2], "we");
    if (log == NULL) {
        die(argv[2]);
    }
    const pid_t child = fork();
    if (child < 0) {
        die("fork");
    }
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0 || raise(SIGSTOP) != 0) {
            die("ptrace");
        }
        execvp(argv[3], argv + 3);
        die(argv[3]);
    }
    unsigned long long offset = 0;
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
    for (;;) {
        const pid_t pid = waitpid(-1, &status, __WALL);
        if (pid < 0) {
            die("waitpid");
        }
        if (pid == child && WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
        if (pid == child && WIFSIGNALED(status)) {
            signal(WTERMSIG(status), SIG_DFL);
            raise(WTERMSIG(status));
            return 128 + WTERMSIG(status);
        }
        if (!WIFSTOPPED(status)) {
            continue;
        }
        int deliver = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            struct __ptrace_syscall_info info;
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
                die("ptrace");
            }
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                const int ours = info.entry.nr == SYS_pread64 && info.entry.args[0] == 0;
                if (!remember(pid, ours, info.entry.args[3])) {
                    die("too many threads");
                }
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && recall(pid, &offset)) {
                long long n = info.exit.rval;
                if (n > (long long)limit) {
                    if (cut(pid, limit) != 0) {
                        die("ptrace: cannot cut the read short");
                    }
                    n = (long long)limit;
                }
                fprintf(log, "%llu %lld\n", offset, n);
                fflush(log);
            }
        } else if (status >> 16 == 0 && WSTOPSIG(status) != SIGSTOP) {
            // A signal for the command, passed on; a new thread's or
            // process's first stop is not one.
            deliver = WSTOPSIG(status);
        }
        ptrace(PTRACE_SYSCALL, pid, NULL, (void *)(long)deliver);
    }
}
