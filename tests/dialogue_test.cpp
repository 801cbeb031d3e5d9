// Black-box tests of grade's dialogue: each input's answer, the prompt
// before the read and the result in whole writes, the classic locale kept,
// and random inputs against a model.

#include "cases.hpp"
#include "child.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace cases;
using namespace std::string_view_literals;

// ---------------------------------------------------------------------------
// The dialogue, input by input.

struct Case {
    const char *name = nullptr;
    std::string_view input;
    const char *text = nullptr;
};

std::ostream &operator<<(std::ostream &os, const Case &c)
{
    return os << c.name << ": " << testing::PrintToString(std::string(c.input));
}

class Dialogue : public testing::TestWithParam<Case> {};

TEST_P(Dialogue, AnswersWithTheTextForTheFirstNumber)
{
    EXPECT_EQ(run(GetParam().input), answered(GetParam().text));
}

const char *const kNever = "This should never happen!";

const std::vector<Case> kBoundaries{
    {"above_range", "101\n", kBad  },
    {"top",         "100\n", "A"   },
    {"A_low",       "90\n",  "A"   },
    {"B_high",      "89\n",  "B"   },
    {"B_low",       "80\n",  "B"   },
    {"C_high",      "79\n",  "C"   },
    {"C_low",       "70\n",  "C"   },
    {"D_high",      "69\n",  "D"   },
    {"D_low",       "60\n",  "D"   },
    {"F_high",      "59\n",  "F"   },
    {"zero",        "0\n",   "F"   },
    {"below_range", "-1\n",  kNever},
};
INSTANTIATE_TEST_SUITE_P(Boundaries, Dialogue, testing::ValuesIn(kBoundaries), param_name<Case>);

const std::vector<Case> kInputRules{
    {"no_line_feed",                   "95",            "A"   },
    {"leading_blank_lines_and_spaces", "\n\n   \t75\n", "C"   },
    {"every_kind_of_white_space",      " \t\n\v\f\r95", "A"   },
    {"plus_sign",                      "+95\n",         "A"   },
    {"leading_zeros_are_decimal",      "0090\n",        "A"   },
    {"hex_prefix_reads_as_zero",       "0x64\n",        "F"   },
    {"minus_zero",                     "-0\n",          "F"   },
    {"only_first_number",              "85 100\n",      "B"   },
    {"second_line_ignored",            "85\n100\n",     "B"   },
    {"trailing_letters",               "85abc\n",       "B"   },
    {"decimal_point_ends_number",      "72.9\n",        "C"   },
    {"no_digit_groups",                "1,000\n",       "F"   },
    {"negative_ninety",                "-90\n",         kNever},
};
INSTANTIATE_TEST_SUITE_P(InputRules, Dialogue, testing::ValuesIn(kInputRules), param_name<Case>);

// White space skipped a block at a time: runs shorter and longer than a
// block, of every kind of it, and what ends one at either edge of a block
// or just outside the class: '!', '\b' below '\t', 0x0e above '\r'.
const std::string kBlock(64, ' ');
const std::string kMixedBlocks = [] {
    std::string mixed;
    while (mixed.size() < 200) {
        mixed += " \t\n\v\f\r";
    }
    return mixed;
}();
const std::string kEightSpaces = "        85\n";
const std::string kBlockThen70 = kBlock + "70\n";
const std::string kPastABlockThen70 = kBlock + "   70\n";
const std::string kDigitAtABlockEnd = kBlock.substr(1) + "70\n";
const std::string kMixedThen95 = kMixedBlocks + "95\n";
const std::string kBangAfterABlock = kBlock + "!85\n";
const std::string kBackspaceAfterABlock = kBlock + "\b85\n";
const std::string kShiftOutAfterABlock = kBlock + "\x0e"
                                                  "85\n";
const std::string kBackspaceBeforeABlock = "\b" + kBlock + "85\n";
const std::vector<Case> kWhiteSpace{
    {"eight_spaces",             kEightSpaces,           "B"},
    {"a_block",                  kBlockThen70,           "C"},
    {"past_a_block",             kPastABlockThen70,      "C"},
    {"digit_at_a_block_end",     kDigitAtABlockEnd,      "C"},
    {"blocks_of_every_kind",     kMixedThen95,           "A"},
    {"bang_after_a_block",       kBangAfterABlock,       "F"},
    {"backspace_after_a_block",  kBackspaceAfterABlock,  "F"},
    {"shift_out_after_a_block",  kShiftOutAfterABlock,   "F"},
    {"backspace_before_a_block", kBackspaceBeforeABlock, "F"},
};
INSTANTIATE_TEST_SUITE_P(WhiteSpace, Dialogue, testing::ValuesIn(kWhiteSpace), param_name<Case>);

const std::vector<Case> kSaturation{
    {"int_max",           "2147483647\n",                      kBad  },
    {"past_int_max",      "2147483648\n",                      kBad  },
    {"past_uint64",       "123456789012345678901234567890\n",  kBad  },
    {"plus_past_int_max", "+2147483648\n",                     kBad  },
    {"int_min",           "-2147483648\n",                     kNever},
    {"past_int_min",      "-2147483649\n",                     kNever},
    {"past_int64_min",    "-123456789012345678901234567890\n", kNever},
};
INSTANTIATE_TEST_SUITE_P(Saturation, Dialogue, testing::ValuesIn(kSaturation), param_name<Case>);

// Octal escapes end after three digits: a NUL or 0xff, then 95.
const std::vector<Case> kNoNumber{
    {"empty",               "",           "F"},
    {"white_space_only",    " \n\t\n",    "F"},
    {"letters",             "abc\n",      "F"},
    {"decimal_point_first", ".95\n",      "F"},
    {"lone_plus",           "+\n",        "F"},
    {"lone_minus",          "-",          "F"},
    {"sign_then_space",     "- 5\n",      "F"},
    {"two_signs",           "+-5\n",      "F"},
    {"nul_byte",            "\00095\n"sv, "F"},
    {"high_byte",           "\37795\n"sv, "F"},
};
INSTANTIATE_TEST_SUITE_P(NoNumber, Dialogue, testing::ValuesIn(kNoNumber), param_name<Case>);

TEST(Dialogue, IgnoresArguments)
{
    Options options;
    options.args = {"--help", "-x", "100", ""};
    EXPECT_EQ(run("95\n", options), answered("A"));
}

// ---------------------------------------------------------------------------
// The prompt reaches the reader before grade waits for its input.

TEST(Interaction, PromptArrivesBeforeTheRead)
{
    Child child;
    EXPECT_EQ(child.await_stdout(kPrompt.size()), kPrompt)
        << "the prompt must be flushed before grade blocks on its read";
    child.send("95\n");
    EXPECT_EQ(child.finish(), answered("A"));
}

// A person at a terminal, who types only once the whole prompt is on the screen.
TEST(Interaction, PersonAtATerminal)
{
    Options options;
    options.terminal = true;
    Child child(options);
    ASSERT_EQ(child.await_stdout(kPrompt.size()), kPrompt);
    child.send("95\n");
    // The terminal echoes the typed line; its output mapping turns \n into \r\n.
    EXPECT_EQ(child.finish(), (Outcome{kPrompt + "95\r\nA\r\n", "", "exit 0"}));
}

// What is read from fd until it holds n bytes or ends.
std::string read_at_least(int fd, std::size_t n)
{
    std::string got;
    read_until(fd, got, [&got, n] { return got.size() >= n; });
    return got;
}

TEST(Interaction, WaitsForANonBlockingOutputThatIsFull)
{
    auto [reader, writer] = child::pipe_ends();
    ASSERT_GE(reader.get(), 0);
    ASSERT_EQ(::fcntl(writer.get(), F_SETFL, O_NONBLOCK), 0) << std::strerror(errno);
    const std::string full = fill(writer.get());
    Options options;
    options.out = Stream::descriptor(writer.get());
    Child child(options);
    child.send("85\n");
    // Time to find the pipe full; not a limit on anything.
    ::usleep(200000);
    const std::string want = full + kPrompt + "B\n";
    const std::string got = read_at_least(reader.get(), want.size());
    EXPECT_EQ(child.finish(), (Outcome{"", "", "exit 0"}));
    EXPECT_EQ(got, want);
    EXPECT_EQ(::fcntl(writer.get(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
}

// The prompt, then the result line whole and before the close: a reader
// never sees half a line, and a full disk loses no half of one.
TEST(Interaction, WritesThePromptThenTheWholeLine)
{
    const Traced got = traced({}, "85\n", "write", STDOUT_FILENO);
    EXPECT_EQ(got.outcome, answered("B"));
    const std::string size = std::to_string(kPrompt.size());
    EXPECT_EQ(got.calls,
              (std::vector<std::string>{"write(1, \"" + kPrompt + "\", " + size + ") = " + size,
                                        R"(write(1, "B\n", 2) = 2)"}));
}

// ---------------------------------------------------------------------------
// grade keeps to the classic locale whatever the environment asks for: its
// causes stay in its own words, and its numbers in plain digits. Each case
// first shows that the environment would change a program that adopted it.

// Whether a program of that name is on PATH, as posix_spawnp would find it.
bool on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (::access(((dir.empty() ? "." : dir) + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// German in UTF-8, so that no installed locale is needed: the environment
// that selects it, or none, with why set, when localedef cannot make it.
// ctest makes it once for the suite in GRADE_LOCALE_DIR; where that has
// none, as when the tests run alone, it is made in dir.
std::vector<std::string> german_locale(const ScratchDir &dir, std::string &why)
{
    if (!on_path("localedef")) {
        why = "localedef not found (Debian: libc-bin)";
        return {};
    }
    // LANGUAGE too: the caller's own, such as mmdebstrap's C.UTF-8, would
    // keep the C library's messages in English.
    const std::string shared = GRADE_LOCALE_DIR;
    if (::access((shared + "/de_DE.UTF-8/LC_CTYPE").c_str(), R_OK) == 0) {
        return {"LOCPATH=" + shared, "LC_ALL=de_DE.UTF-8", "LANGUAGE=de"};
    }
    Options make;
    make.program = "localedef";
    make.args = {"-i", "de_DE", "-f", "UTF-8", dir.path() + "/de_DE.UTF-8"};
    const Outcome made = run("", make);
    if (dir.path().empty() || made.status != "exit 0") {
        why = "cannot make de_DE.UTF-8 (Debian: locales): " + testing::PrintToString(made);
        return {};
    }
    return {"LOCPATH=" + dir.path(), "LC_ALL=de_DE.UTF-8", "LANGUAGE=de"};
}

TEST(Locale, CausesStayInTheProgramsWords)
{
    const ScratchDir dir;
    std::string why;
    const std::vector<std::string> german = german_locale(dir, why);
    GRADE_NEEDS(!german.empty(), why);
    // The C library's messages follow LC_MESSAGES only where its catalogue is installed.
    Options control;
    control.program = "cat";
    control.args = {"/"};
    control.env = german;
    const Outcome translated = run("", control);
    GRADE_NEEDS(translated.err.find("Ist ein Verzeichnis") != std::string::npos,
                "no German catalogue for the C library's messages (Debian: libc-l10n): " +
                    testing::PrintToString(translated));

    const Fd directory = open_directory();
    ASSERT_GE(directory.get(), 0);
    Options options;
    options.in = Stream::descriptor(directory.get());
    options.env = german;
    EXPECT_EQ(run("", options), (Outcome{kPrompt, kIsDirectory, "exit 1"}));
}

TEST(Locale, NumbersStayInPlainDigits)
{
    const ScratchDir dir;
    std::string why;
    const std::vector<std::string> german = german_locale(dir, why);
    GRADE_NEEDS(!german.empty(), why);
    // What makes the locale group digits: '.' between groups of three. The
    // data says how grouping goes on past the first group in its own way,
    // "3" in newer releases and "3;3" in older ones.
    Options control;
    control.program = "locale";
    control.args = {"thousands_sep", "grouping"};
    control.env = german;
    const std::string shown = run("", control).out;
    ASSERT_TRUE(shown.rfind(".\n3\n", 0) == 0 || shown.rfind(".\n3;", 0) == 0)
        << testing::PrintToString(shown);

    Options options;
    options.env = german;
    EXPECT_EQ(run("1.000\n", options), answered("F")); // 1, then '.' ends the number
}

// A locale that is not installed, as often over ssh, is no reason to fail.
TEST(Locale, AMissingLocaleChangesNothing)
{
    const std::vector<std::string> missing{"LC_ALL=xx_XX.UTF-8", "LANG=nonexistent"};
    Options control;
    control.program = "locale";
    control.env = missing;
    ASSERT_NE(run("", control).err.find("Cannot set LC_ALL"), std::string::npos);

    Options options;
    options.env = missing;
    EXPECT_EQ(run("85\n", options), answered("B"));
}

// ---------------------------------------------------------------------------
// Random inputs against an independent model of the input rules and the
// result table, written without iostreams.

std::string model(std::string_view in)
{
    const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    while (i < in.size() && is_space(in[i])) {
        ++i;
    }
    bool negative = false;
    if (i < in.size() && (in[i] == '+' || in[i] == '-')) {
        negative = in[i] == '-';
        ++i;
    }
    // Magnitudes past 2^31 all land on a limit, so the sum stops growing there.
    const long long cap = 2147483648LL;
    long long magnitude = 0;
    for (; i < in.size() && is_digit(in[i]); ++i) {
        magnitude = std::min(cap, (magnitude * 10) + (in[i] - '0'));
    }
    const long long value = negative ? -magnitude : std::min(magnitude, cap - 1);
    if (value > 100) {
        return "Bad Data";
    }
    if (value < 0) {
        return "This should never happen!";
    }
    return {"FFFFFFDCBAA"[value / 10]};
}

std::string random_input(std::mt19937 &rng)
{
    const auto pick = [&rng](std::string_view from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
    };
    const auto upto = [&rng](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };

    std::string in;
    if (upto(9) == 0) {
        for (int n = upto(12); n > 0; --n) {
            in += static_cast<char>(upto(255));
        }
        return in;
    }
    for (int n = upto(3); n > 0; --n) {
        in += pick(" \t\n\v\f\r");
    }
    // Mostly no sign, then '+' or '-', and now and then two.
    const int sign = upto(19);
    if (sign == 19) {
        in += upto(1) == 0 ? "+-" : "--";
    } else if (sign >= 14) {
        in += '-';
    } else if (sign >= 10) {
        in += '+';
    }

    // Limits of 32- and 64-bit integers, signed and unsigned, with the last
    // digits changed so that runs fall on both sides of each.
    const std::array<std::string_view, 4> limits{"2147483648", "4294967296", "9223372036854775808",
                                                 "18446744073709551616"};
    switch (upto(3)) {
    case 0: {
        in.append(static_cast<std::size_t>(upto(3)), '0');
        in += std::to_string(upto(130));
        break;
    }
    case 1: {
        std::string digits(limits.at(static_cast<std::size_t>(upto(3))));
        for (int n = upto(3); n > 0; --n) {
            digits[digits.size() - 1 - static_cast<std::size_t>(upto(2))] = pick("0123456789");
        }
        if (upto(3) == 0) {
            digits += pick("0123456789");
        } else if (upto(3) == 0) {
            digits.pop_back();
        }
        in += digits;
        break;
    }
    case 2:
        for (int n = 1 + upto(40); n > 0; --n) {
            in += pick("0123456789");
        }
        break;
    default:
        break;
    }
    const std::string_view junk("x.,+- \n\t0123456789aZ\xff\0", 22);
    for (int n = upto(3); n > 0; --n) {
        in += pick(junk);
    }
    return in;
}

TEST(Differential, MatchesAModelOfTheInputRules)
{
    const std::mt19937::result_type seed = 20261220;
    const std::size_t runs = wrapper().empty() ? 3000 : 50;
    // Flushed, so that a run stopped at its time limit still says how to repeat it.
    std::cout << "seed " << seed << ", " << runs << " inputs\n" << std::flush;
    std::mt19937 rng(seed); // NOLINT(cert-msc32-c,cert-msc51-cpp): fixed, so failures repeat
    std::vector<std::string> inputs;
    inputs.reserve(runs);
    for (std::size_t i = 0; i < runs; ++i) {
        inputs.push_back(random_input(rng));
    }

    // A few children at a time, so that the test takes less time the more
    // cores there are. Each mismatch is reported as it is found.
    const int max_failures = 10;
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    std::atomic<std::size_t> compared{0};
    const auto check = [&] {
        while (failures < max_failures) {
            const std::size_t i = next++;
            if (i >= inputs.size()) {
                return;
            }
            const Outcome got = run(inputs[i]);
            const Outcome want = answered(model(inputs[i]));
            ++compared;
            if (got != want) {
                ++failures;
                ADD_FAILURE() << "input " << i << ": " << testing::PrintToString(inputs[i])
                              << "\n  got  " << testing::PrintToString(got) << "\n  want "
                              << testing::PrintToString(want);
            }
        }
    };
    std::vector<std::thread> threads(std::clamp(std::thread::hardware_concurrency(), 1U, 8U));
    std::generate(threads.begin(), threads.end(), [&check] { return std::thread(check); });
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Every input drawn was compared, unless the failures stopped it.
    EXPECT_TRUE(failures >= max_failures || compared == inputs.size())
        << compared << " of " << inputs.size() << " inputs compared";
}

} // namespace
