// The process id that the POSIX services keep: a forked child logs its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "minisyslog/syslog.h"
#include "platform/platform.h"
#include "support/platform_override.h"
#include "support/posix_net.h"

namespace {

char module_path[512];

std::vector<std::string> lines_of(const std::string &path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

int log_in_child(void *result) {
    *static_cast<int *>(result) = minisyslog_platform.process_id();
    const int logged = syslog(LOG_INFO, "from the child");
    closelog();  // the child leaves with _exit: the file is flushed here
    return logged == 0 ? 0 : 1;
}

TEST(ProcessId, AForkedChildLogsItsOwnId) {
    PlatformOverride restore;
    char dir_template[] = "/tmp/minisyslog-pid-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    std::snprintf(module_path, sizeof module_path, "%s/pid", dir.c_str());
    minisyslog_platform.module_path = [](char *buf, int size) {
        return std::snprintf(buf, static_cast<std::size_t>(size), "%s", module_path) < size ? 1
                                                                                            : 0;
    };
    ASSERT_NE(syslog_set_loghost("0.0.0.0"), nullptr);  // the file alone
    ASSERT_EQ(openlog("pid", LOG_PID | LOG_NDELAY, LOG_USER), 0);

    const int parent = minisyslog_platform.process_id();
    ASSERT_EQ(syslog(LOG_INFO, "from the parent"), 0);
    int child = 0;
    EXPECT_EQ(run_in_child(log_in_child, &child, sizeof child), 0);
    EXPECT_EQ(minisyslog_platform.process_id(), parent);
    ASSERT_EQ(syslog(LOG_INFO, "from the parent again"), 0);
    closelog();
    syslog_set_loghost(nullptr);

    EXPECT_NE(child, parent);
    EXPECT_GT(child, 0);
    // The parent's first line waited in its buffer, which the child did not
    // write again: the child's line came first, and each line is there once.
    const std::vector<std::string> lines = lines_of(dir + "/pid.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(" pid[" + std::to_string(child) + "]: from the child"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" pid[" + std::to_string(parent) + "]: from the parent"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find(" pid[" + std::to_string(parent) + "]: from the parent again"),
              std::string::npos)
        << lines[2];
    std::filesystem::remove_all(dir);
}

}  // namespace
