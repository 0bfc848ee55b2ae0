// TLS streams on Linux through OpenSSL, when the build has it: the
// handshake within a bound, the server's chain and name checked, and
// records written to a non-blocking socket without SIGPIPE.
#include "platform/linux/services.h"

#include <cstdio>

#ifdef MINISYSLOG_HAVE_OPENSSL

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

constexpr int NAMES_SIZE = 192;

struct tls_stream {
    SSL_CTX *context = nullptr;
    SSL *ssl = nullptr;
    int fd = -1;
    int failed = 0;             // a fatal error was met: no close_notify then
    int peer_ended = 0;         // the peer closed its side
    int certificate_asked = 0;  // the server asked for a client certificate
    int ticket = 0;             // a session ticket came: the server took the handshake
    char names[NAMES_SIZE] = {};  // what the server's certificate names
};

tls_stream *stream_of(platform_tls tls) { return reinterpret_cast<tls_stream *>(tls); }

// The socket BIO of OpenSSL writes with write(2), which raises SIGPIPE on a
// stream the peer has closed; this one sends with MSG_NOSIGNAL.
int socket_write(BIO *bio, const char *data, int length) {
    tls_stream *stream = static_cast<tls_stream *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t sent = send(stream->fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<int>(sent);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(bio);
        else
            minisyslog_linux_remember_socket_error();
        return -1;
    }
}

int socket_read(BIO *bio, char *data, int length) {
    tls_stream *stream = static_cast<tls_stream *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t got = recv(stream->fd, data, static_cast<std::size_t>(length), 0);
        if (got > 0)
            return static_cast<int>(got);
        if (got == 0) {
            stream->peer_ended = 1;
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(bio);
        else
            minisyslog_linux_remember_socket_error();
        return -1;
    }
}

long socket_control(BIO *, int command, long, void *) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// One method for the process: a method's type is a number of a small range
// that OpenSSL hands out once each and never takes back.
BIO_METHOD *socket_method = nullptr;
CRYPTO_ONCE socket_method_once = CRYPTO_ONCE_STATIC_INIT;

void make_socket_method(void) {
    BIO_METHOD *method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "minisyslog socket");
    if (method && BIO_meth_set_write(method, socket_write) && BIO_meth_set_read(method, socket_read) &&
        BIO_meth_set_ctrl(method, socket_control)) {
        socket_method = method;
        return;
    }
    BIO_meth_free(method);
}

// The subjectAltName entries of a certificate, else its common name.
void describe_names(X509 *certificate, char *out, int size) {
    out[0] = '\0';
    int used = 0;
    GENERAL_NAMES *names = static_cast<GENERAL_NAMES *>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && used < size; ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
        char text[INET6_ADDRSTRLEN] = {};
        const char *kind = nullptr;
        if (name->type == GEN_DNS) {
            kind = "DNS";
            std::snprintf(text, sizeof text, "%.*s", ASN1_STRING_length(name->d.dNSName),
                          reinterpret_cast<const char *>(ASN1_STRING_get0_data(name->d.dNSName)));
        } else if (name->type == GEN_IPADD) {
            kind = "IP";
            const int length = ASN1_STRING_length(name->d.iPAddress);
            inet_ntop(length == 16 ? AF_INET6 : AF_INET, ASN1_STRING_get0_data(name->d.iPAddress),
                      text, sizeof text);
        }
        if (kind)
            used += std::snprintf(out + used, static_cast<std::size_t>(size - used), "%s%s:%s",
                                  used ? ", " : "", kind, text);
    }
    GENERAL_NAMES_free(names);
    if (out[0] == '\0' &&
        X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, out, size) < 0)
        std::snprintf(out, static_cast<std::size_t>(size), "nothing");
}

// Records what the server's certificate names when the name check fails.
int check_peer(int ok, X509_STORE_CTX *store) {
    const int error = X509_STORE_CTX_get_error(store);
    if (error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        SSL *ssl = static_cast<SSL *>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        tls_stream *stream = static_cast<tls_stream *>(SSL_get_app_data(ssl));
        describe_names(X509_STORE_CTX_get0_cert(store), stream->names, NAMES_SIZE);
    }
    return ok;
}

int note_certificate_request(SSL *ssl, void *) {
    static_cast<tls_stream *>(SSL_get_app_data(ssl))->certificate_asked = 1;
    return 1;
}

int note_ticket(SSL *ssl, SSL_SESSION *) {
    static_cast<tls_stream *>(SSL_get_app_data(ssl))->ticket = 1;
    return 0;  // not kept
}

// The library's reason for the first error queued, or a fallback.
const char *queued_reason(const char *fallback) {
    const unsigned long code = ERR_peek_error();
    const char *reason = code ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : fallback;
}

void describe_rejection(const tls_stream &stream, long verdict, const char *wanted, char *error,
                        int size) {
    const std::size_t room = static_cast<std::size_t>(size);
    switch (verdict) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        std::snprintf(error, room, "certificate expired");
        return;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        std::snprintf(error, room, "certificate not yet valid");
        return;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        std::snprintf(error, room, "host name mismatch: wanted %s, certificate names %s", wanted,
                      stream.names);
        return;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        std::snprintf(error, room, "certificate not trusted: %s", X509_verify_cert_error_string(verdict));
        return;
    default:
        std::snprintf(error, room, "certificate rejected: %s", X509_verify_cert_error_string(verdict));
    }
}

// Why SSL_connect or SSL_read failed with `why` (an SSL_get_error value).
void describe_failure(const tls_stream &stream, int why, char *error, int size) {
    const char *reason = nullptr;
    if (why == SSL_ERROR_SYSCALL || why == SSL_ERROR_ZERO_RETURN)
        reason = stream.peer_ended || why == SSL_ERROR_ZERO_RETURN
                     ? "connection closed by peer"
                     : queued_reason(std::strerror(errno));
    else
        reason = queued_reason("protocol error");
    std::snprintf(error, static_cast<std::size_t>(size), "handshake failed: %s", reason);
}

bool is_ip_literal(const char *name) {
    unsigned char address[16];
    return inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1;
}

// The context of one stream: the protocol floor, the trust and the client
// certificate. 0 with the reason stored when a file cannot be used.
int prepare_context(tls_stream *stream, const platform_tls_settings &settings, char *error, int size) {
    const std::size_t room = static_cast<std::size_t>(size);
    stream->context = SSL_CTX_new(TLS_client_method());
    if (!stream->context || !SSL_CTX_set_min_proto_version(stream->context, TLS1_2_VERSION)) {
        std::snprintf(error, room, "handshake failed: %s", queued_reason("no TLS context"));
        return 0;
    }
    if (settings.verify) {
        const int trusted = settings.ca_file
                                ? SSL_CTX_load_verify_locations(stream->context, settings.ca_file, nullptr)
                                : SSL_CTX_set_default_verify_paths(stream->context);
        if (!trusted) {
            std::snprintf(error, room, "cannot read the CA file %s: %s",
                          settings.ca_file ? settings.ca_file : "of the system",
                          queued_reason("no readable PEM certificates"));
            return 0;
        }
        SSL_CTX_set_verify(stream->context, SSL_VERIFY_PEER, check_peer);
    } else {
        SSL_CTX_set_verify(stream->context, SSL_VERIFY_NONE, nullptr);
    }
    if (settings.cert_file) {
        const char *key = settings.key_file ? settings.key_file : settings.cert_file;
        if (SSL_CTX_use_certificate_chain_file(stream->context, settings.cert_file) != 1 ||
            SSL_CTX_use_PrivateKey_file(stream->context, key, SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(stream->context) != 1) {
            std::snprintf(error, room, "cannot use the client certificate %s: %s", settings.cert_file,
                          queued_reason("no readable PEM certificate and key"));
            return 0;
        }
    }
    SSL_CTX_set_session_cache_mode(stream->context,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(stream->context, note_ticket);
    return 1;
}

// The stream on the socket, with the name the server must prove.
int prepare_stream(tls_stream *stream, const platform_tls_settings &settings, char *error, int size) {
    CRYPTO_THREAD_run_once(&socket_method_once, make_socket_method);
    stream->ssl = SSL_new(stream->context);
    BIO *bio = socket_method ? BIO_new(socket_method) : nullptr;
    if (!stream->ssl || !bio) {
        BIO_free(bio);
        std::snprintf(error, static_cast<std::size_t>(size), "handshake failed: %s",
                      queued_reason("out of memory"));
        return 0;
    }
    BIO_set_data(bio, stream);
    BIO_set_init(bio, 1);
    SSL_set_bio(stream->ssl, bio, bio);
    SSL_set_app_data(stream->ssl, stream);
    SSL_set_cert_cb(stream->ssl, note_certificate_request, nullptr);
    const char *name = settings.server_name ? settings.server_name : "";
    const bool literal = is_ip_literal(name);
    // Server name indication carries host names only.
    if (!literal && name[0])
        SSL_set_tlsext_host_name(stream->ssl, name);
    if (settings.verify) {
        X509_VERIFY_PARAM *check = SSL_get0_param(stream->ssl);
        X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int set = literal ? X509_VERIFY_PARAM_set1_ip_asc(check, name) : SSL_set1_host(stream->ssl, name);
        if (!set) {
            std::snprintf(error, static_cast<std::size_t>(size), "handshake failed: no name to check");
            return 0;
        }
    }
    return 1;
}

// Waits for the socket to be readable or writable as OpenSSL asked (why),
// within the bound. 0 with the reason stored when it did not come.
int wait_as_asked(tls_stream *stream, int why, std::int64_t start, int timeout_ms, const char *doing,
                  char *error, int size) {
    const int ready = minisyslog_linux_wait_for(stream->fd, why == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN,
                                                start, timeout_ms);
    if (ready > 0)
        return 1;
    if (ready == 0)
        std::snprintf(error, static_cast<std::size_t>(size), "%s failed: no answer within %d ms",
                      doing, timeout_ms);
    else
        std::snprintf(error, static_cast<std::size_t>(size), "%s failed: %s", doing, std::strerror(errno));
    return 0;
}

// Under TLS 1.3 a client's certificate is judged after the client's side
// of the handshake is done: the server's verdict is a session ticket or an
// alert. It is awaited when the server asked for a certificate, so that a
// refusal shows here rather than as a lost first message. A server that
// sends no ticket is taken as content when the bound runs out.
int await_verdict(tls_stream *stream, std::int64_t start, int timeout_ms, char *error, int size) {
    if (SSL_version(stream->ssl) != TLS1_3_VERSION || !stream->certificate_asked)
        return 1;
    while (!stream->ticket) {
        char byte;
        ERR_clear_error();
        const int got = SSL_read(stream->ssl, &byte, 1);
        if (got > 0)
            return 1;
        const int why = SSL_get_error(stream->ssl, got);
        if (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) {
            describe_failure(*stream, why, error, size);
            return 0;
        }
        if (!stream->ticket &&
            minisyslog_linux_wait_for(stream->fd, POLLIN, start, timeout_ms) <= 0)
            return 1;
    }
    return 1;
}

void free_stream(tls_stream *stream) {
    SSL_free(stream->ssl);
    SSL_CTX_free(stream->context);
    std::free(stream);
    ERR_clear_error();
}

}  // namespace

int minisyslog_os_tls_available(char *, int) { return 1; }

platform_tls minisyslog_os_tls_open(platform_socket sock, const platform_tls_settings *settings,
                                    int timeout_ms, char *error, int error_size) {
    const std::int64_t start = minisyslog_os_clock_ms();
    ERR_clear_error();
    // malloc rather than new: a C program links the library without the C++ runtime.
    void *room = std::malloc(sizeof(tls_stream));
    tls_stream *stream = room ? new (room) tls_stream : nullptr;
    if (!stream) {
        std::snprintf(error, static_cast<std::size_t>(error_size), "handshake failed: out of memory");
        return PLATFORM_INVALID_TLS;
    }
    stream->fd = static_cast<int>(sock);
    if (!prepare_context(stream, *settings, error, error_size) ||
        !prepare_stream(stream, *settings, error, error_size)) {
        free_stream(stream);
        return PLATFORM_INVALID_TLS;
    }
    for (;;) {
        ERR_clear_error();
        const int done = SSL_connect(stream->ssl);
        if (done == 1)
            break;
        const int why = SSL_get_error(stream->ssl, done);
        if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
            if (wait_as_asked(stream, why, start, timeout_ms, "handshake", error, error_size))
                continue;
        } else {
            const long verdict = SSL_get_verify_result(stream->ssl);
            if (settings->verify && verdict != X509_V_OK)
                describe_rejection(*stream, verdict, settings->server_name, error, error_size);
            else
                describe_failure(*stream, why, error, error_size);
        }
        free_stream(stream);
        return PLATFORM_INVALID_TLS;
    }
    if (!await_verdict(stream, start, timeout_ms, error, error_size)) {
        free_stream(stream);
        return PLATFORM_INVALID_TLS;
    }
    return reinterpret_cast<platform_tls>(stream);
}

int minisyslog_os_tls_send(platform_tls tls, const void *data, int length, int timeout_ms) {
    tls_stream *stream = stream_of(tls);
    if (length <= 0)
        return 0;
    std::int64_t start = 0;
    bool waited = false;
    for (;;) {
        ERR_clear_error();
        // Without partial writes SSL_write takes all or, to be called again
        // with the same bytes, nothing.
        const int sent = SSL_write(stream->ssl, data, length);
        if (sent > 0)
            return length;
        const int why = SSL_get_error(stream->ssl, sent);
        if (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) {
            stream->failed = 1;
            if (why != SSL_ERROR_SYSCALL || stream->peer_ended)
                minisyslog_linux_set_socket_error(PLATFORM_WSAECONNRESET);
            return -1;
        }
        if (!waited) {
            start = minisyslog_os_clock_ms();
            waited = true;
        }
        const int ready = minisyslog_linux_wait_for(
            stream->fd, why == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, start, timeout_ms);
        if (ready <= 0) {
            // A record half written: the stream cannot be used again.
            stream->failed = 1;
            if (ready == 0)
                minisyslog_linux_set_socket_error(PLATFORM_WSAETIMEDOUT);
            return -1;
        }
    }
}

int minisyslog_os_tls_closed(platform_tls tls) {
    tls_stream *stream = stream_of(tls);
    pollfd entry{stream->fd, POLLIN | POLLRDHUP, 0};
    if (poll(&entry, 1, 0) <= 0)
        return 0;
    if (entry.revents & (POLLRDHUP | POLLHUP | POLLERR))
        return 1;
    // Readable: a late session ticket is read here and closes nothing.
    char byte;
    ERR_clear_error();
    const int got = SSL_read(stream->ssl, &byte, 1);
    if (got > 0)
        return 1;
    const int why = SSL_get_error(stream->ssl, got);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE)
        return 0;
    stream->failed = why != SSL_ERROR_ZERO_RETURN;
    return 1;
}

void minisyslog_os_tls_close(platform_tls tls) {
    tls_stream *stream = stream_of(tls);
    if (!stream)
        return;
    // One try, without waiting for the peer's close_notify.
    if (!stream->failed) {
        ERR_clear_error();
        SSL_shutdown(stream->ssl);
    }
    free_stream(stream);
}

#else  // no OpenSSL

namespace {

constexpr char NO_TLS[] = "tls:// needs a build with OpenSSL";

}  // namespace

int minisyslog_os_tls_available(char *why, int size) {
    std::snprintf(why, static_cast<std::size_t>(size), "%s", NO_TLS);
    return 0;
}

platform_tls minisyslog_os_tls_open(platform_socket, const platform_tls_settings *, int, char *error,
                                    int error_size) {
    std::snprintf(error, static_cast<std::size_t>(error_size), "%s", NO_TLS);
    return PLATFORM_INVALID_TLS;
}

int minisyslog_os_tls_send(platform_tls, const void *, int, int) {
    minisyslog_linux_set_socket_error(PLATFORM_WSAECONNRESET);
    return -1;
}

int minisyslog_os_tls_closed(platform_tls) { return 1; }

void minisyslog_os_tls_close(platform_tls) {}

#endif
