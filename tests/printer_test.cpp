// The buffered printer: one write per message, its states, its exit handler.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "format/printer.h"
#include "minisyslog/printk.h"
#include "support/platform_override.h"
#include "support/recorded_stream.h"

namespace {

using Writes = std::vector<std::string>;

// Each test starts from a printer writing to stderr, which nothing closes.
class Printer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(printk_init(64, nullptr), 1); }
    void TearDown() override {
        printk_init(64, nullptr);
        for (std::FILE *stream : open_streams_)
            std::fclose(stream);
    }

    // Streams the printer must not close; the fixture closes them.
    void keep(std::FILE *stream) { open_streams_.push_back(stream); }

private:
    std::vector<std::FILE *> open_streams_;
};

// A recorded stream for the test, or a skip where the platform has none.
#define RECORDED_OR_SKIP(stream, record)                                     \
    std::FILE *stream = record.open();                                       \
    if (!stream)                                                             \
        GTEST_SKIP() << "this platform offers no stream that records single writes";

std::string read_all(std::FILE *file) {
    std::rewind(file);
    std::string text;
    char chunk[256];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    return text;
}

}  // namespace

TEST_F(Printer, EachMessageIsOneWriteWithoutTheNul) {
    RecordedStream record;
    RECORDED_OR_SKIP(stream, record);
    ASSERT_EQ(printk_init(16, stream), 1);

    printk("abc %d\n", 5);
    printk("%s", "");  // formats to nothing: no write at all
    printk("%s|%m|%t", "longer than the buffer");
    printk(nullptr);
    printk("%05d", -42);

    EXPECT_EQ(record.writes(), (Writes{"abc 5\n", "longer than the", "00-42"}));
    for (const std::string &piece : record.writes())
        EXPECT_EQ(piece.find('\0'), std::string::npos);
    EXPECT_FALSE(record.closed());

    printk_exit();
    EXPECT_TRUE(record.closed());
}

TEST_F(Printer, ClosedStreamStaysSilentAndExitMayRunTwice) {
    RecordedStream record;
    RECORDED_OR_SKIP(stream, record);
    ASSERT_EQ(printk_init(32, stream), 1);
    printk("one");
    printk_exit();
    ASSERT_TRUE(record.closed());

    printk("two");
    printk_flush();
    printk_exit();
    EXPECT_EQ(record.writes(), (Writes{"one"}));

    // A new printk_init brings the printer back.
    RecordedStream again;
    std::FILE *second = again.open();
    ASSERT_EQ(printk_init(32, second), 1);
    printk("three");
    printk_exit();
    EXPECT_EQ(again.writes(), (Writes{"three"}));
    EXPECT_TRUE(again.closed());
}

TEST_F(Printer, SizeOneNeverWrites) {
    RecordedStream record;
    RECORDED_OR_SKIP(stream, record);
    ASSERT_EQ(printk_init(1, stream), 1);
    printk("abc");
    printk("%d", 7);
    EXPECT_TRUE(record.writes().empty());
    printk_exit();
    EXPECT_TRUE(record.closed());
}

TEST_F(Printer, ANewStreamReplacesTheOldOneWithoutClosingIt) {
    RecordedStream first_record, second_record;
    RECORDED_OR_SKIP(first, first_record);
    std::FILE *second = second_record.open();
    ASSERT_EQ(printk_init(32, first), 1);
    printk("1");
    ASSERT_EQ(printk_init(8, second), 1);
    printk("2 and more");
    printk_exit();

    EXPECT_EQ(first_record.writes(), (Writes{"1"}));
    EXPECT_FALSE(first_record.closed());
    EXPECT_EQ(second_record.writes(), (Writes{"2 and m"}));
    EXPECT_TRUE(second_record.closed());
    std::fclose(first);  // before its record goes out of scope
}

TEST_F(Printer, SizeZeroLeavesThePrinterWithoutBufferAndKeepsTheStream) {
    RecordedStream record;
    RECORDED_OR_SKIP(stream, record);
    ASSERT_EQ(printk_init(32, stream), 1);
    printk("before");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(printk_init(0, nullptr), 0);
    EXPECT_EQ(printk_init(-5, nullptr), 0);
    printk("silent");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // The stream of before is still the printer's, and exit closes it.
    printk_exit();
    EXPECT_EQ(record.writes(), (Writes{"before"}));
    EXPECT_TRUE(record.closed());
}

TEST_F(Printer, WritesToStderrWhenNoStreamIsGiven) {
    ASSERT_EQ(printk_init(8, nullptr), 1);
    ::testing::internal::CaptureStderr();
    printk("to %s", "stderr");
    printk_exit();  // closes nothing
    printk("|%d", 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to stde|2");
}

TEST_F(Printer, StdoutIsNeverClosed) {
    ASSERT_EQ(printk_init(64, stdout), 1);
    ::testing::internal::CaptureStdout();
    printk("a");
    printk_exit();
    printk_exit();
    printk("b\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ab\n");
}

TEST_F(Printer, FileReadBackHoldsTheCutTextsAndNoNul) {
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr) << "no temporary file";
    keep(file);
    ASSERT_EQ(printk_init(6, file), 1);
    printk("%s", "abcdefgh");
    printk("%c", 0);
    printk("%d\n", 12);
    printk_flush();
    // Hand the printer back to stderr so the file stays the test's to close.
    ASSERT_EQ(printk_init(64, nullptr), 1);
    std::fflush(file);
    EXPECT_EQ(read_all(file), "abcde12\n");
}

namespace {
// Counts the registrations instead of making them.
int exit_registrations = 0;
int counting_at_exit(void (*handler)(void)) {
    EXPECT_EQ(handler, printk_exit);
    ++exit_registrations;
    return 0;
}
}  // namespace

TEST(PrinterExitRegistration, HundredThousandSetUpsRegisterOnce) {
    PlatformOverride restore;
    minisyslog_platform.at_exit = counting_at_exit;
    // As at program start: registered by the next set-up.
    printk_state.exit_registered = false;
    for (int cycle = 0; cycle < 100000; ++cycle) {
        ASSERT_EQ(printk_init(64, stdout), 1);
        printk_exit();
    }
    printk_init(64, nullptr);
    EXPECT_EQ(exit_registrations, 1);
}

#ifdef PRINTER_CHILD_PATH
// The real exit path: a child process returns from main and its runtime
// runs printk_exit; the child prints what it saw on its standard output.
namespace {
// Read in text mode, as the child wrote it: line ends come back as '\n'.
std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string run_child(const char *mode) {
    const std::string out = std::string("printer_child_") + mode + ".out";
    std::remove(out.c_str());
    const std::string command = std::string("\"") + PRINTER_CHILD_PATH + "\" " + mode + " > " + out;
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    const std::string seen = file_text(out);
    std::remove(out.c_str());
    return seen;
}
}  // namespace

// The child's exit handler is registered twice; the second run finds
// nothing to write and nothing to close.
TEST(PrinterAtExit, ClosesTheCallersStreamOnce) {
    const std::string seen = run_child("caller");
    if (seen == "unsupported\n")
        GTEST_SKIP() << "this platform offers no stream that records its closing";
    EXPECT_EQ(seen, "[hello][closed][end]\n");
}

TEST(PrinterAtExit, LeavesStdoutOpen) {
    EXPECT_EQ(run_child("stdout"), "one\ntwo\n");
}
#endif
