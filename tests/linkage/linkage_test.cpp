// A program linked with minisyslog loads a library that logs through the C
// library's syslog(3) with printf formats. The program runs in a mount
// namespace of its own where /dev/log is a socket of the test's: the C
// library's messages must arrive there, whole, and minisyslog's log file
// must hold the program's messages and none of the library's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/client_fixture.h"
#include "support/os_support.h"
#include "support/posix_net.h"

namespace {

// Why the program cannot run in a mount namespace here, or "".
std::string namespace_unavailable() {
    if (!running_privileged())
        return "needs root for a mount namespace with a /dev/log of the test's own";
    const ProcessResult probe = run_process({"unshare", "-m", "true"}, ".");
    if (!probe.started || probe.exit_status != 0)
        return "unshare -m does not work here: " + probe.err;
    return "";
}

TEST(Linkage, OtherLibrariesKeepTheCLibrarysSyslog) {
    const std::string reason = namespace_unavailable();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    TempDir dir;
    const std::filesystem::path socket = dir.path() / "log.socket";
    const std::filesystem::path scratch = dir.path() / "scratch";
    std::filesystem::create_directory(scratch);
    LocalDatagramReceiver dev_log(socket.string());
    ASSERT_TRUE(dev_log.ok()) << dev_log.error();
    const std::string home = std::filesystem::read_symlink("/proc/self/ns/mnt").string();

    const ProcessResult run = run_process(
        {"unshare", "-m", "--propagation", "private", "sh", LINKAGE_DEV_LOG_SCRIPT, home,
         socket.string(), scratch.string(), LINKAGE_PROGRAM},
        dir.path().string());
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_status, 0) << run.err;  // a crash gives 128 + the signal
    EXPECT_EQ(run.out, "done\n") << run.err;

    const std::string ours = read_file(dir.path() / "ours.log");
    for (const char *text : {"ours: ours before the peer\n", "ours: ours after the peer, 100%\n"})
        EXPECT_NE(ours.find(text), std::string::npos) << text << " missing in:\n" << ours;
    EXPECT_EQ(ours.find("peer:"), std::string::npos) << ours;
    EXPECT_EQ(ours.find("peer["), std::string::npos) << ours;

    std::vector<std::string> theirs;
    for (std::string datagram; dev_log.receive(&datagram, 0);)
        theirs.push_back(datagram);
    const char *expected[] = {"read 123456789 bytes from device", "size 42 ratio 3.14 of disk",
                              "took 0.50 s for 7 items"};
    ASSERT_EQ(theirs.size(), 3u);
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        EXPECT_NE(theirs[i].find(" peer["), std::string::npos) << theirs[i];
        EXPECT_NE(theirs[i].find(expected[i]), std::string::npos) << theirs[i];
    }
}

}  // namespace
