/* Runs a command with "95\n" and then the end on a standard input of the
 * given kind, as the start-up check measures each: a file, a pipe, a
 * terminal (the slave side of a pseudo-terminal, the line typed ahead and
 * ^D after it) or a datagram socket (the line one record, an empty one the
 * end). With -i, a file, a pipe or a Unix stream socket holds FILE's bytes
 * instead, written by a child of feed's as the command reads them, as the
 * benchmark times each. With -f, the command's page faults, minor and
 * major, are written to FAULTS as "MINOR MAJOR". Exits as the command does.
 * usage: feed [-i FILE] [-f FAULTS] file|pipe|stream|terminal|datagram COMMAND [ARG]... */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

static const char line[] = "95\n";

static void die(const char *what)
{
    perror(what);
    exit(127);
}

/* The file that -i names, or NULL. */
static const char *input;

/* Standard input on the reading end of fds, the writing end fed from the
 * file named input by a child of ours, which ends when the reader has gone. */
static void feed_from(int fds[2])
{
    const int from = open(input, O_RDONLY | O_CLOEXEC);
    const pid_t pid = from < 0 ? -1 : fork();
    if (pid < 0) {
        die("feed: input");
    }
    if (pid == 0) {
        (void)close(fds[0]);
        while (sendfile(fds[1], from, NULL, 1 << 20) > 0) {
        }
        _exit(0);
    }
    if (close(from) != 0 || close(fds[1]) != 0 || dup2(fds[0], STDIN_FILENO) < 0) {
        die("feed: input");
    }
}

/* Standard input holding the bytes of the file named input, for -i. */
static void make_from(const char *kind)
{
    int fds[2] = {-1, -1};
    if (strcmp(kind, "file") == 0) {
        const int fd = open(input, O_RDONLY);
        if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
            die("feed: file");
        }
        return;
    }
    if (strcmp(kind, "pipe") != 0 && strcmp(kind, "stream") != 0) {
        (void)fprintf(stderr, "feed: -i takes file, pipe or stream, not %s\n", kind);
        exit(2);
    }
    if (kind[0] == 'p' ? pipe(fds) != 0 : socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        die("feed: input");
    }
    feed_from(fds);
}

/* The end of ours that the command must not see, or -1. */
static int make(const char *kind)
{
    int fds[2] = {-1, -1};
    if (strcmp(kind, "file") == 0) {
        FILE *file = tmpfile();
        if (file == NULL) {
            die("feed: file");
        }
        /* Standard input keeps the file open once the stream is closed. */
        const int made = fputs(line, file) != EOF && fflush(file) == 0 &&
                         lseek(fileno(file), 0, SEEK_SET) == 0 &&
                         dup2(fileno(file), STDIN_FILENO) >= 0;
        if (fclose(file) != 0 || !made) {
            die("feed: file");
        }
        return -1;
    }
    if (strcmp(kind, "pipe") == 0) {
        if (pipe(fds) != 0 || write(fds[1], line, sizeof line - 1) < 0 || close(fds[1]) != 0 ||
            dup2(fds[0], STDIN_FILENO) < 0) {
            die("feed: pipe");
        }
        return -1;
    }
    if (strcmp(kind, "datagram") == 0) {
        if (socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0 ||
            write(fds[1], line, sizeof line - 1) < 0 || write(fds[1], "", 0) < 0 ||
            close(fds[1]) != 0 || dup2(fds[0], STDIN_FILENO) < 0) {
            die("feed: datagram");
        }
        return -1;
    }
    if (strcmp(kind, "terminal") == 0) {
        /* The master stays open, and ours, while the command reads. */
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        const char *slave =
            master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ? NULL : ptsname(master);
        const int fd = slave == NULL ? -1 : open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || write(master, "95\n\004", 4) < 0 || dup2(fd, STDIN_FILENO) < 0) {
            die("feed: terminal");
        }
        return master;
    }
    (void)fprintf(stderr, "feed: no such kind: %s\n", kind);
    exit(2);
}

int main(int argc, char **argv)
{
    const char *faults = NULL;
    for (; argc > 2 && argv[1][0] == '-'; argc -= 2, argv += 2) {
        if (strcmp(argv[1], "-i") == 0) {
            input = argv[2];
        } else if (strcmp(argv[1], "-f") == 0) {
            faults = argv[2];
        } else {
            break;
        }
    }
    if (argc < 3) {
        (void)fputs("usage: feed [-i FILE] [-f FAULTS] file|pipe|stream|terminal|datagram COMMAND "
                    "[ARG]...\n",
                    stderr);
        return 2;
    }
    int master = -1;
    if (input != NULL) {
        make_from(argv[1]);
    } else {
        master = make(argv[1]);
    }
    if (master < 0 && faults == NULL) {
        execvp(argv[2], argv + 2);
        die("feed: exec");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        die("feed: fork");
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        die("feed: exec");
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        die("feed: waitpid");
    }
    /* The command is the one child waited for. */
    struct rusage usage;
    if (faults != NULL && getrusage(RUSAGE_CHILDREN, &usage) != 0) {
        die("feed: getrusage");
    }
    if (faults != NULL) {
        FILE *out = fopen(faults, "w");
        if (out == NULL || fprintf(out, "%ld %ld\n", usage.ru_minflt, usage.ru_majflt) < 0 ||
            fclose(out) != 0) {
            die("feed: faults");
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
