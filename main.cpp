// grade: read one numeric grade from standard input and print its letter grade.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>

int main()
{
    // Input that ends, or holds only white space, before any other character
    // leaves the extraction untouched; start at 0 so that case reads as "F",
    // like every other input that holds no number.
    std::int32_t grade = 0;

    // No explicit flush: std::cin is tied to std::cout, which flushes the
    // prompt before the read blocks.
    std::cout << "Please enter a grade value between 0 and 100 (inclusive): ";
    std::cin >> grade;

    const char *text = nullptr;
    if (grade > 100) {
        text = "Bad Data";
    } else if (grade >= 90) {
        text = "A";
    } else if (grade >= 80) {
        text = "B";
    } else if (grade >= 70) {
        text = "C";
    } else if (grade >= 60) {
        text = "D";
    } else if (grade >= 0) {
        text = "F";
    } else {
        text = "This should never happen!";
    }
    std::cout << text << std::endl;

    // The result line is the program's only output: losing it to a full disk
    // or a closed descriptor must not look like success.
    if (!std::cout) {
        const int error = errno;
        std::cerr << "grade: cannot write to standard output";
        if (error != 0) {
            std::cerr << ": " << std::strerror(error);
        }
        std::cerr << '\n';
        return 1;
    }
    return 0;
}
