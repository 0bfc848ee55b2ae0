// Random choices for generated format cases, from a seeded generator so that
// every run makes the same cases.
#ifndef MINISYSLOG_TEST_RANDOM_CHOICE_H
#define MINISYSLOG_TEST_RANDOM_CHOICE_H

#include <climits>
#include <cstdint>
#include <random>

class random_choice {
public:
    explicit random_choice(std::uint32_t seed) : random_(seed) {}

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    // An int argument: often an edge (0, INT_MIN, INT_MAX, one digit), else any.
    int int_value() {
        switch (pick(0, 5)) {
        case 0: return 0;
        case 1: return INT_MIN;
        case 2: return INT_MAX;
        case 3: return pick(-9, 9);
        default: return static_cast<int>(random_());
        }
    }

private:
    std::mt19937 random_;
};

#endif
