// Every message counted, through a receiver that dies: four threads log
// numbered messages continuously over TCP to a private rsyslogd (imtcp on a
// port of the test's own), which is SIGKILLed and started again a second
// later; and over a local stream socket to a receiver process of the
// test's own, killed and started again the same way. Each message is
// counted once, as sent, send_failed, unconfirmed or dropped; every number
// missing from the receiver's file is among those counted as not sent, and
// no more were counted sent than arrived. Both deliveries, the asynchronous
// one in three runs; the figures of each run go to the table file.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "minisyslog/syslog.h"
#include "support/posix_net.h"
#include "support/rsyslog_daemon.h"

namespace {

constexpr int THREADS = 4;
constexpr long NUMBERS_PER_THREAD = 10000000;
// The receiver dies this long after the first message, and comes back a
// second later; the threads stop logging at the end.
constexpr auto KILL_AFTER = std::chrono::milliseconds(1000);
constexpr auto DOWN_FOR = std::chrono::milliseconds(1000);
constexpr auto LOGGING_FOR = std::chrono::milliseconds(3500);
// Between two messages of a thread: some ten thousand a second in all.
constexpr auto PACE = std::chrono::microseconds(200);

struct loss_case {
    const char *name;
    bool local;    // the local stream receiver, else rsyslogd over TCP
    int delivery;
};

const loss_case CASES[] = {
    {"tcp_async_1", false, SYSLOG_DELIVERY_ASYNC}, {"tcp_async_2", false, SYSLOG_DELIVERY_ASYNC},
    {"tcp_async_3", false, SYSLOG_DELIVERY_ASYNC}, {"tcp_sync", false, SYSLOG_DELIVERY_SYNC},
    {"local_stream_async", true, SYSLOG_DELIVERY_ASYNC}, {"local_stream_sync", true, SYSLOG_DELIVERY_SYNC},
};

// The message number in "... tT mI", or -1.
long number_in(const std::string &text) {
    const std::size_t at = text.rfind(" t");
    int t = 0;
    long i = 0;
    if (at == std::string::npos || std::sscanf(text.c_str() + at, " t%d m%ld", &t, &i) != 2)
        return -1;
    return t * NUMBERS_PER_THREAD + i;
}

// The far end that dies: start, kill, and the numbers it recorded.
class Receiver {
public:
    virtual ~Receiver() = default;
    virtual bool start(std::string &why) = 0;
    virtual void kill_now() = 0;
    virtual std::string loghost() const = 0;
    virtual std::set<long> received(const std::string &program) const = 0;
    // Bytes its kernel acknowledged that it had not read, just before the
    // kill; -1 where unknown.
    virtual long unread_bytes() const = 0;
};

class RsyslogReceiver : public Receiver {
public:
    explicit RsyslogReceiver(const std::string &directory) {
        inputs_.tcp_port = free_loopback_port(true);
        // Straight from the input to the file: what the daemon read is
        // written before a kill can take it, so that what it loses is what
        // its socket held.
        inputs_.extra_config = "main_queue(queue.type=\"Direct\")\n";
        daemon_.reset(new RsyslogDaemon(directory, inputs_));
    }
    bool start(std::string &why) override { return daemon_->start(why); }
    void kill_now() override { daemon_->kill_now(); }
    std::string loghost() const override { return "tcp://127.0.0.1:" + std::to_string(inputs_.tcp_port); }
    std::set<long> received(const std::string &program) const override {
        std::set<long> numbers;
        for (const parsed_message &m : of_program(daemon_->messages(), program))
            numbers.insert(number_in(m.msg));
        numbers.erase(-1);
        return numbers;
    }
    long unread_bytes() const override {
        // The receive queues of the connections to the daemon's port.
        std::ifstream table("/proc/net/tcp");
        std::string line;
        long unread = 0;
        std::getline(table, line);
        while (std::getline(table, line)) {
            unsigned local_address, local_port, remote_address, remote_port, state;
            unsigned long transmit, receive;
            if (std::sscanf(line.c_str(), " %*d: %x:%x %x:%x %x %lx:%lx", &local_address, &local_port,
                            &remote_address, &remote_port, &state, &transmit, &receive) == 7 &&
                local_port == inputs_.tcp_port && state == 1)
                unread += static_cast<long>(receive);
        }
        return unread;
    }

private:
    daemon_inputs inputs_;
    std::unique_ptr<RsyslogDaemon> daemon_;
};

class LocalStreamReceiver : public Receiver {
public:
    explicit LocalStreamReceiver(const std::string &directory)
        : directory_(directory), socket_(directory + "/stream.sock"), output_(directory + "/frames.log") {}
    ~LocalStreamReceiver() override { kill_now(); }
    bool start(std::string &why) override {
        const std::string ready = directory_ + "/sink.out";
        std::remove(ready.c_str());
        pid_ = spawn({MINISYSLOG_STREAM_SINK_PATH, socket_, output_}, directory_, ready, directory_ + "/sink.err");
        for (int wait = 0; wait < 200 && pid_ > 0; ++wait) {
            if (read_text_file(ready).find("listening") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        why = "the stream receiver did not listen: " + read_text_file(directory_ + "/sink.err");
        return false;
    }
    void kill_now() override {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        wait_child(pid_, std::chrono::seconds(5));
        pid_ = -1;
    }
    std::string loghost() const override { return socket_; }
    std::set<long> received(const std::string &program) const override {
        std::set<long> numbers;
        for (const std::string &frame : split(read_text_file(output_), '\n'))
            if (frame.find(">" + program + " ") != std::string::npos ||
                frame.find(">" + program + "[") != std::string::npos)
                numbers.insert(number_in(frame));
        numbers.erase(-1);
        return numbers;
    }
    long unread_bytes() const override { return -1; }

private:
    std::string directory_, socket_, output_;
    pid_t pid_ = -1;
};

class StreamLoss : public ::testing::TestWithParam<loss_case> {
protected:
    void SetUp() override {
        if (find_rsyslogd().empty())
            FAIL() << "rsyslogd is not installed; tools/install-deps installs it";
        char pattern[] = "/tmp/minisyslog-loss-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        // No log file: the daemon's counts alone.
        ASSERT_NE(syslog_set_logfile(""), nullptr);
        if (GetParam().local)
            receiver_.reset(new LocalStreamReceiver(directory_));
        else
            receiver_.reset(new RsyslogReceiver(directory_));
        std::string why;
        ASSERT_TRUE(receiver_->start(why)) << why;
    }

    void TearDown() override {
        closelog();
        syslog_set_delivery(SYSLOG_DELIVERY_SYNC);
        syslog_set_logfile(nullptr);
        receiver_.reset();
        if (!HasFailure())
            std::system(("rm -rf '" + directory_ + "'").c_str());
        else
            std::printf("receiver files kept in %s\n", directory_.c_str());
    }

    std::string directory_;
    std::unique_ptr<Receiver> receiver_;
};

syslog_stats stats_now() {
    syslog_stats stats{};
    EXPECT_EQ(syslog_get_stats(&stats), 0);
    return stats;
}

TEST_P(StreamLoss, EveryMessageIsCountedAndNoneCountedSentIsMissing) {
    const loss_case &c = GetParam();
    const std::string program = std::string("loss_") + c.name;
    syslog_set_delivery(c.delivery);
    ASSERT_NE(syslog_set_loghost(receiver_->loghost().c_str()), nullptr) << syslog_last_error();
    ASSERT_EQ(openlog(program.c_str(), LOG_PID | LOG_NDELAY, LOG_USER), 0) << syslog_last_error();
    const syslog_stats before = stats_now();

    std::atomic<bool> stop{false};
    std::vector<long> logged(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            int i = 0;
            for (; !stop.load(); ++i) {
                syslog(LOG_INFO, "t%d m%d", t, i);
                std::this_thread::sleep_for(PACE);
            }
            logged[static_cast<std::size_t>(t)] = i;
        });
    long unread_at_kill = -1;
    std::string restart_error;
    bool restarted = false;
    std::thread crash([&] {
        std::this_thread::sleep_for(KILL_AFTER);
        unread_at_kill = receiver_->unread_bytes();
        receiver_->kill_now();
        std::this_thread::sleep_for(DOWN_FOR);
        restarted = receiver_->start(restart_error);
    });
    std::this_thread::sleep_for(LOGGING_FOR);
    stop = true;
    for (std::thread &thread : threads)
        thread.join();
    crash.join();
    // Closed first: the ident is this test's string.
    closelog();
    ASSERT_TRUE(restarted) << restart_error;
    const syslog_stats after = stats_now();

    // What arrived, once the receiver's file stops growing.
    std::set<long> received;
    for (int quiet = 0, wait = 0; quiet < 3 && wait < 100; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::set<long> now = receiver_->received(program);
        quiet = now.size() == received.size() ? quiet + 1 : 0;
        received = now;
    }
    unsigned long long total = 0, missing = 0;
    for (int t = 0; t < THREADS; ++t)
        for (long i = 0; i < logged[static_cast<std::size_t>(t)]; ++i) {
            ++total;
            missing += received.count(t * NUMBERS_PER_THREAD + i) == 0;
        }
    const unsigned long long queued = after.queued - before.queued, dropped = after.dropped - before.dropped,
                             sent = after.sent - before.sent, failed = after.send_failed - before.send_failed,
                             unconfirmed = after.unconfirmed - before.unconfirmed;
    EXPECT_EQ(queued + dropped, total) << "a call not counted once";
    EXPECT_EQ(queued, sent + failed + unconfirmed) << "a message left over";
    EXPECT_LE(missing, failed + unconfirmed + dropped) << "lost, and counted as sent";
    EXPECT_LE(sent, static_cast<unsigned long long>(received.size())) << "counted sent beyond what arrived";
    const unsigned long long not_sent = failed + unconfirmed + dropped;
    std::ostringstream row;
    row << c.name << ": logged " << total << ", missing " << missing << ", uncounted "
        << (missing > not_sent ? missing - not_sent : 0) << "; queued " << queued << " dropped " << dropped
        << " sent " << sent << " send_failed " << failed << " unconfirmed " << unconfirmed << "; received "
        << received.size() << " (arrived though not counted sent: "
        << static_cast<long long>(received.size()) - static_cast<long long>(sent)
        << "); unread by the receiver at the kill: " << unread_at_kill << " bytes\n";
    std::printf("%s", row.str().c_str());
    std::ofstream(MINISYSLOG_LOSS_TABLE, std::ios::app) << row.str();
}

INSTANTIATE_TEST_SUITE_P(Kills, StreamLoss, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<loss_case> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
