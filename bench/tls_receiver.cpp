/*
 * Accepts TLS connections and discards what it decrypts, so a sender has a live peer to write to.
 * The steps that report an error come first, in make; the constructor then takes over the finished
 * socket and context and starts the reading thread. The destructor reaches that thread through
 * stop_, which both of its loops check between bounded waits.
 */
#include "bench/tls_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <openssl/ssl.h>

TlsReceiver *TlsReceiver::make(const std::string &directory, std::string *error) {
    const std::string key = directory + "/receiver.key", certificate = directory + "/receiver.pem";
    // -nodes leaves the key unencrypted, so loading it below asks for no passphrase. The
    // subjectAltName entry is what a client checks when it connects by IP address.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                key + "' -out '" + certificate + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        *error = "the openssl command made no certificate";
        return nullptr;
    }
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_file(context, certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        // SSL_CTX_free accepts null, so a failed SSL_CTX_new can share this path.
        SSL_CTX_free(context);
        *error = "the receiver's TLS context failed";
        return nullptr;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    // sin_port is still 0, so bind picks a free port and getsockname reads it back into at.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length) != 0) {
        if (fd >= 0)
            close(fd);
        SSL_CTX_free(context);
        *error = "the receiver's listener failed";
        return nullptr;
    }
    return new TlsReceiver(fd, ntohs(at.sin_port), context, certificate);
}

TlsReceiver::TlsReceiver(int fd, std::uint16_t port, void *context, std::string certificate)
    : fd_(fd), port_(port), context_(context), certificate_(std::move(certificate)) {
    thread_ = std::thread([this] { drain(); });
}

TlsReceiver::~TlsReceiver() {
    stop_ = true;
    // The join comes before the releases because drain uses fd_ and context_ until it returns.
    thread_.join();
    close(fd_);
    SSL_CTX_free(static_cast<SSL_CTX *>(context_));
}

// One connection at a time, read until the client closes it; the waits are
// bounded so that the destructor is heard.
void TlsReceiver::drain() {
    std::vector<char> buf(1 << 16);
    while (!stop_) {
        pollfd listener{fd_, POLLIN, 0};
        if (poll(&listener, 1, 100) <= 0)
            continue;
        const int from = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (from < 0)
            continue;
        const timeval bound{0, 100000};
        // 100000 microseconds is 100 ms for each receive, in the handshake too.
        setsockopt(from, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        SSL *ssl = SSL_new(static_cast<SSL_CTX *>(context_));
        SSL_set_fd(ssl, from);
        if (SSL_accept(ssl) == 1) {
            while (!stop_) {
                const int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
                // A receive that times out shows up as SSL_ERROR_WANT_READ: the connection stays
                // open and stop_ is looked at again.
                if (n <= 0 && SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ)
                    break;
            }
        }
        // SSL_set_fd leaves the socket's ownership here, so SSL_free does not close it.
        SSL_free(ssl);
        close(from);
    }
}
