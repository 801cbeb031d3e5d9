/* The plain read loop that grade's reading of input before the number is
 * measured against: read(2) of 64 KiB at a time until the end of input. */
#include <unistd.h>

int main(void)
{
    static char buffer[65536];
    long n = 0;
    while ((n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0) {
    }
    return n < 0;
}
