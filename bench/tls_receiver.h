// A TLS receiver on 127.0.0.1 for the benchmarks: a listener whose
// connections are read and decrypted on a thread of its own, with a
// self-signed certificate for 127.0.0.1 that the openssl command makes in a
// folder of the caller's (the client trusts it as its CA file). Linux only.
#ifndef MINISYSLOG_BENCH_TLS_RECEIVER_H
#define MINISYSLOG_BENCH_TLS_RECEIVER_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class TlsReceiver {
public:
    // Null with the reason when the certificate or the listener failed.
    static TlsReceiver *make(const std::string &directory, std::string *error);
    ~TlsReceiver();
    TlsReceiver(const TlsReceiver &) = delete;
    TlsReceiver &operator=(const TlsReceiver &) = delete;

    std::uint16_t port() const { return port_; }  // host order
    const std::string &certificate() const { return certificate_; }

private:
    TlsReceiver(int fd, std::uint16_t port, void *context, std::string certificate);
    void drain();

    int fd_;
    std::uint16_t port_;
    void *context_;  // the server's SSL_CTX
    std::string certificate_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

#endif
