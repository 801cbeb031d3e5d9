/* The floor for grade's start-up cost: the same dialogue in C with no stdio,
 * three system calls of its own (write the prompt, read, write the result).
 * It parses only what the benchmark feeds it. */
#include <unistd.h>

int main(void)
{
    static const char prompt[] = "Please enter a grade value between 0 and 100 (inclusive): ";
    static const char *const letters[] = {"F\n", "F\n", "F\n", "F\n", "F\n", "F\n",
                                          "D\n", "C\n", "B\n", "A\n", "A\n"};
    char in[32] = {0};
    int value = 0;

    if (write(STDOUT_FILENO, prompt, sizeof prompt - 1) < 0) {
        return 1;
    }
    const long n = read(STDIN_FILENO, in, sizeof in);
    for (long i = 0; i < n && in[i] >= '0' && in[i] <= '9' && value <= 100; i++) {
        value = (value * 10) + (in[i] - '0');
    }
    const char *text = value > 100 ? "Bad Data\n" : letters[value / 10];
    return write(STDOUT_FILENO, text, text[1] == '\n' ? 2 : 9) < 0;
}
