/* Median wall time of whole runs of some commands, taken in turn run by run
 * so that all see the same machine load. Each run gets FILE on its standard
 * input and /dev/null on its standard output. Prints the medians, in
 * microseconds, in the order of the programs.
 * usage: timer RUNS FILE PROGRAM... */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static double now(void)
{
    struct timespec t = {0, 0};
    if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) {
        perror("timer: clock_gettime");
        exit(1);
    }
    return (double)t.tv_sec + ((double)t.tv_nsec / 1e9);
}

/* One run of program, its standard input opened from input. */
/* NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the names say which */
static double once(const char *program, const char *input)
{
    posix_spawn_file_actions_t actions;
    char *argv[] = {(char *)program, NULL};
    pid_t pid = 0;
    int status = 0;
    const double start = now();

    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, program, &actions, NULL, argv, environ) != 0) {
        perror(program);
        exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        (void)fprintf(stderr, "%s: failed\n", program);
        exit(1);
    }
    return now() - start;
}

/* NOLINTNEXTLINE(bugprone-easily-swappable-parameters): qsort's comparator */
static int by_value(const void *a, const void *b)
{
    const double x = *(const double *)a;
    const double y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
    const int programs = argc - 3;
    char *end = NULL;
    long runs = 0;
    double *t = NULL;

    if (argc >= 4) {
        errno = 0;
        runs = strtol(argv[1], &end, 10);
    }
    if (argc < 4 || errno != 0 || end == argv[1] || *end != '\0' || runs < 1 || runs > 1000000) {
        (void)fputs("usage: timer RUNS FILE PROGRAM...\n", stderr);
        return 2;
    }
    /* t[(p * runs) + i]: program p's time in run i */
    t = malloc(sizeof *t * (size_t)runs * (size_t)programs);
    if (t == NULL) {
        perror("timer");
        return 1;
    }
    for (long i = 0; i < runs; i++) {
        for (int p = 0; p < programs; p++) {
            t[(p * runs) + i] = once(argv[3 + p], argv[2]);
        }
    }
    for (int p = 0; p < programs; p++) {
        qsort(t + (p * runs), (size_t)runs, sizeof *t, by_value);
        printf("%s%.1f", p == 0 ? "" : " ", t[(p * runs) + (runs / 2)] * 1e6);
    }
    printf("\n");
    free(t);
    return 0;
}
