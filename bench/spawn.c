/* Median wall time of whole runs of two commands, alternated run by run so
 * that both see the same machine load. Each run gets FILE on its standard
 * input and /dev/null on its standard output.
 * usage: spawn RUNS FILE PROGRAM_A PROGRAM_B */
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
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double once(const char *program, const char *input)
{
    posix_spawn_file_actions_t actions;
    char *argv[] = {(char *)program, NULL};
    pid_t pid;
    int status;
    double start = now();

    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, program, &actions, NULL, argv, environ) != 0) {
        perror(program);
        exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s: failed\n", program);
        exit(1);
    }
    return now() - start;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a;
    double y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
    int runs;
    double *a;
    double *b;

    if (argc != 5 || (runs = atoi(argv[1])) < 1) {
        fprintf(stderr, "usage: spawn RUNS FILE PROGRAM_A PROGRAM_B\n");
        return 2;
    }
    a = malloc(sizeof *a * (size_t)runs);
    b = malloc(sizeof *b * (size_t)runs);
    if (a == NULL || b == NULL) {
        perror("spawn");
        return 1;
    }
    for (int i = 0; i < runs; i++) {
        a[i] = once(argv[3], argv[2]);
        b[i] = once(argv[4], argv[2]);
    }
    qsort(a, (size_t)runs, sizeof *a, by_value);
    qsort(b, (size_t)runs, sizeof *b, by_value);
    printf("%.1f %.1f\n", a[runs / 2] * 1e6, b[runs / 2] * 1e6);
    free(a);
    free(b);
    return 0;
}
