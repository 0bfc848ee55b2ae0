// The main of every GoogleTest suite: as GoogleTest's own, but a run in
// which nothing failed and a test skipped exits with 77, which CTest
// reports as skipped. GoogleTest's "[  SKIPPED ]" in the output would mark
// a run skipped even when another of its tests failed.
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (RUN_ALL_TESTS() != 0)
        return 1;
    return ::testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? MINISYSLOG_SKIPPED_EXIT : 0;
}
