/* Runs a check as a subreaper, as the black-box suite runs grade: whatever
 * the check left running when it ends, however it detached itself (setsid,
 * a double fork), is named, ended, and fails the check.
 * Exits as the check does, 128 + the signal where a signal killed it, as
 * the shell tells it, or 1 where it left a process.
 * usage: reaper COMMAND [ARG]... */
#include <dirent.h>
#include <errno.h>
#include <linux/prctl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static void die(const char *what)
{
    (void)fprintf(stderr, "reaper: %s: %s\n", what, strerror(errno));
    exit(125);
}

/* Whether pid's parent is this process; its name, in comm, where it is. */
static int ours(const char *pid, char *comm, size_t size)
{
    char path[300];
    (void)snprintf(path, sizeof path, "/proc/%s/stat", pid);
    FILE *stat = fopen(path, "re");
    if (stat == NULL) {
        return 0;
    }
    char line[512] = {0};
    const int got = fgets(line, sizeof line, stat) != NULL;
    (void)fclose(stat);
    /* "PID (COMM) STATE PPID ...": COMM may hold spaces and parentheses. */
    const char *const open = strchr(line, '(');
    char *const close = strrchr(line, ')');
    if (!got || open == NULL || close == NULL || strlen(close) < 5) {
        return 0;
    }
    char *end = NULL;
    const long parent = strtol(close + 4, &end, 10);
    if (end == close + 4) {
        return 0;
    }
    *close = '\0';
    (void)snprintf(comm, size, "%s", open + 1);
    return parent == (long)getpid();
}

/* Ends each process left to this one, naming it; the count of them. */
static int end_strays(const char *command)
{
    int count = 0;
    DIR *const proc = opendir("/proc");
    if (proc == NULL) {
        die("/proc");
    }
    for (const struct dirent *entry = readdir(proc); entry != NULL; entry = readdir(proc)) {
        char comm[64];
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9' &&
            ours(entry->d_name, comm, sizeof comm)) {
            const long pid = strtol(entry->d_name, NULL, 10);
            (void)fprintf(stderr, "reaper: %s left process %ld (%s) behind; ended it\n", command,
                          pid, comm);
            (void)kill((pid_t)pid, SIGKILL);
            ++count;
        }
    }
    (void)closedir(proc);
    while (waitpid(-1, NULL, 0) > 0) {
    }
    return count;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        (void)fprintf(stderr, "usage: reaper COMMAND [ARG]...\n");
        return 125;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) != 0) {
        die("prctl");
    }
    const pid_t child = fork();
    if (child < 0) {
        die("fork");
    }
    if (child == 0) {
        execvp(argv[1], argv + 1);
        die(argv[1]);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            die("waitpid");
        }
    }
    /* A stray's own children come to this process as it ends. */
    int left = 0;
    for (int round = end_strays(argv[1]); round > 0; round = end_strays(argv[1])) {
        left += round;
    }
    if (left > 0) {
        return 1;
    }
    if (WIFSIGNALED(status)) {
        (void)fprintf(stderr, "reaper: %s was killed by signal %d (%s)\n", argv[1],
                      WTERMSIG(status), strsignal(WTERMSIG(status)));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
