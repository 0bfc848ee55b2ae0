// TLS streams on Win32 through Schannel (SSPI), part of every system: no
// DLL to ship. Schannel is asked for no judgement of the server: the chain
// is built by CryptoAPI, against the CA file's certificates alone when one
// is named (an exclusive root store), and the name is matched against the
// certificate's subjectAltName here, so that both platforms judge alike.
#define SECURITY_WIN32
#include "platform/win32/services.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "minisyslog/printk.h"

namespace {

// Size of the buffer in verify_server that takes the certificate's names for the mismatch message.
constexpr int NAMES_SIZE = 192;
// Room for the handshake's messages and for records read ahead.
constexpr int IN_SIZE = 64 * 1024;
// The most a PEM file of certificates or a key may hold.
constexpr long PEM_FILE_LIMIT = 1024 * 1024;

// One connection's state, made by minisyslog_os_tls_open and released by free_stream. The two
// handles hold nothing meaningful until their have_ flags are set, and free_stream goes by those
// flags, so a stream abandoned half-way through opening can be released the same way as a working
// one. The socket is borrowed: nothing here closes it.
struct tls_stream {
    platform_socket sock = PLATFORM_INVALID_SOCKET;
    CredHandle credentials;
    CtxtHandle context;
    bool have_credentials = false;
    bool have_context = false;
    // Set once the connection is broken; minisyslog_os_tls_close then sends no close_notify.
    bool failed = false;
    bool certificate_asked = false;
    PCCERT_CONTEXT client_certificate = nullptr;
    char key_container[64] = {};  // the client key's container, removed at the end
    SecPkgContext_StreamSizes sizes = {};
    char *record = nullptr;       // header, up to cbMaximumMessage bytes, trailer
    // Only the first in_length bytes are meaningful. They are bytes received but not yet consumed
    // by the handshake or by read_records, and new bytes are appended behind them.
    char in[IN_SIZE];
    int in_length = 0;
};

tls_stream *stream_of(platform_tls tls) { return reinterpret_cast<tls_stream *>(tls); }

// Both strings are passed on whatever the format holds, so a format may have none, one or two %s,
// but no other conversion.
void put(char *error, int size, const char *format, const char *a = "", const char *b = "") {
    printk_snprintf(error, size, format, a, b);
}

// Why Schannel failed, in words where the code is a common one.
void describe_status(SECURITY_STATUS status, char *error, int size) {
    const char *text = nullptr;
    switch (status) {
    case SEC_E_INVALID_TOKEN: text = "the peer's answer is not TLS"; break;
    case SEC_E_ILLEGAL_MESSAGE: text = "the peer sent an alert or an unexpected message"; break;
    case SEC_E_ALGORITHM_MISMATCH: text = "no protocol version or cipher in common"; break;
    case SEC_E_UNSUPPORTED_FUNCTION: text = "no protocol version in common"; break;
    case SEC_E_CERT_UNKNOWN: text = "the certificate is not understood"; break;
    case SEC_E_INTERNAL_ERROR: text = "internal error of the TLS provider"; break;
    case SEC_E_NO_CREDENTIALS: text = "no credentials"; break;
    default: break;
    }
    // A status without words is shown as eight hex digits, so that it can still be looked up.
    if (text)
        printk_snprintf(error, size, "handshake failed: %s", text);
    else
        printk_snprintf(error, size, "handshake failed: status 0x%08x", static_cast<unsigned>(status));
}

// A whole file, NUL-terminated, in a heap buffer; null when it cannot be read.
char *read_file(const char *path) {
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return nullptr;
    // One byte beyond the limit leaves room for the terminator, which the strstr searches of
    // next_pem_block depend on.
    char *text = static_cast<char *>(std::malloc(PEM_FILE_LIMIT + 1));
    const std::size_t length = text ? std::fread(text, 1, PEM_FILE_LIMIT, file) : 0;
    std::fclose(file);
    if (text)
        text[length] = '\0';
    return text;
}

// The DER bytes of the PEM block of `label` at or after *at (advanced past
// it), in a heap buffer; null when there is none more.
BYTE *next_pem_block(const char **at, const char *label, DWORD *length) {
    char begin[64], end[64];
    printk_snprintf(begin, sizeof begin, "-----BEGIN %s-----", label);
    printk_snprintf(end, sizeof end, "-----END %s-----", label);
    // The label has to follow "BEGIN " directly, so a search for "PRIVATE KEY" does not stop at a
    // block headed "RSA PRIVATE KEY". The end line is sought from the start found, not from *at,
    // so an earlier stray end line is passed over.
    const char *start = std::strstr(*at, begin);
    const char *stop = start ? std::strstr(start, end) : nullptr;
    if (!stop)
        return nullptr;
    // The end line belongs to the text handed to the decoder, which expects both armour lines with
    // CRYPT_STRING_BASE64HEADER. Moving *at behind it lets the next call find the following block.
    stop += std::strlen(end);
    *at = stop;
    const DWORD text_length = static_cast<DWORD>(stop - start);
    DWORD size = 0;
    // The first call, without a buffer, only asks for the decoded size; the second one below fills
    // the buffer of that size.
    if (!CryptStringToBinaryA(start, text_length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return nullptr;
    BYTE *der = static_cast<BYTE *>(std::malloc(size));
    if (der && !CryptStringToBinaryA(start, text_length, CRYPT_STRING_BASE64HEADER, der, &size, nullptr,
                                     nullptr)) {
        std::free(der);
        return nullptr;
    }
    *length = size;
    return der;
}

// A memory store of every certificate in a PEM file; null when the file
// cannot be read or holds none.
HCERTSTORE pem_certificates(const char *path) {
    char *text = read_file(path);
    if (!text)
        return nullptr;
    // The store keeps its own copy of each certificate added, which is why the DER buffer is freed
    // within the loop. The caller closes the store.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    int count = 0;
    const char *at = text;
    DWORD length = 0;
    while (store) {
        BYTE *der = next_pem_block(&at, "CERTIFICATE", &length);
        if (!der)
            break;
        count += CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, length,
                                                  CERT_STORE_ADD_ALWAYS, nullptr) ? 1 : 0;
        std::free(der);
    }
    std::free(text);
    // An empty store counts as a failure, so that verify_server reports an unusable CA file rather
    // than a server that is not trusted.
    if (store && count == 0) {
        CertCloseStore(store, 0);
        store = nullptr;
    }
    return store;
}

// The length of a DER element's header at p (of at most left bytes) and its
// content's length; 0 when malformed.
DWORD der_header(const BYTE *p, DWORD left, DWORD *content) {
    if (left < 2)
        return 0;
    // Short form: the second byte is itself the length, up to 127.
    if (p[1] < 0x80) {
        *content = p[1];
        return 2;
    }
    // Long form: the low seven bits tell how many length bytes follow, most significant first. For
    // 30 82 04 A4 the count is 2, the content is 0x04A4 = 1188 bytes and the header is 4 bytes
    // long. A count of 0 is the indefinite form, which DER does not allow, and more than 4 bytes
    // would not fit a DWORD.
    const DWORD count = p[1] & 0x7F;
    if (count == 0 || count > 4 || left < 2 + count)
        return 0;
    DWORD value = 0;
    for (DWORD i = 0; i < count; ++i)
        value = (value << 8) | p[2 + i];
    *content = value;
    // The content's length is not compared with left here; a caller that steps over the content
    // has to do that.
    return 2 + count;
}

// The RSAPrivateKey inside a PKCS #8 PrivateKeyInfo: SEQUENCE { INTEGER,
// SEQUENCE { algorithm }, OCTET STRING { key } }. Null when it is not one.
const BYTE *pkcs8_inner_key(const BYTE *der, DWORD length, DWORD *inner) {
    DWORD content = 0;
    DWORD header = der_header(der, length, &content);
    if (!header || der[0] != 0x30)
        return nullptr;
    const BYTE *p = der + header;
    const BYTE *end = der + length;
    for (int field = 0; field < 2; ++field) {  // the version, the algorithm
        header = der_header(p, static_cast<DWORD>(end - p), &content);
        // Written as a subtraction because header + content could wrap around for a huge length;
        // header itself is at most what is left, so the right side cannot go below zero.
        if (!header || content > static_cast<DWORD>(end - p) - header)
            return nullptr;
        // Steps to the next field: a version of 02 01 00 has a header of 2 and a content of 1, so
        // p moves by 3.
        p += header + content;
    }
    header = der_header(p, static_cast<DWORD>(end - p), &content);
    if (!header || p[0] != 0x04 || content > static_cast<DWORD>(end - p) - header)
        return nullptr;
    *inner = content;
    // Points into der, so the caller must keep that buffer until the key has been decoded.
    return p + header;
}

// The CryptoAPI key blob of a PEM RSA key (PKCS #8 or PKCS #1), in memory
// that LocalFree frees; null when there is none.
BYTE *rsa_key_blob(const char *path, DWORD *blob_length) {
    char *text = read_file(path);
    if (!text)
        return nullptr;
    const char *at = text;
    DWORD length = 0;
    // PKCS #8 is tried first and needs its wrapping taken off; a PKCS #1 block is the bare key
    // already, so there the whole DER buffer is the key. The second search starts again at the
    // beginning of the text.
    BYTE *der = next_pem_block(&at, "PRIVATE KEY", &length);
    const BYTE *key = nullptr;
    DWORD key_length = 0;
    if (der) {
        key = pkcs8_inner_key(der, length, &key_length);
    } else {
        at = text;
        der = next_pem_block(&at, "RSA PRIVATE KEY", &length);
        key = der;
        key_length = length;
    }
    BYTE *blob = nullptr;
    if (key && !CryptDecodeObjectEx(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, key,
                                    key_length, CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob, blob_length))
        blob = nullptr;
    // Only now: key points into this buffer and was needed by the decoding above. The blob is a
    // separate allocation.
    std::free(der);
    std::free(text);
    return blob;
}

// The client certificate with its private key in a key container of its
// own, which Schannel reaches through the certificate. 0 with the reason.
int load_client_certificate(tls_stream *stream, const platform_tls_settings &settings, char *error,
                            int size) {
    // Without a key file of its own, the key is expected in the same PEM file as the certificate.
    const char *key_path = settings.key_file ? settings.key_file : settings.cert_file;
    char *text = read_file(settings.cert_file);
    // An unreadable file becomes an empty text, in which no block is found, so it ends in the same
    // message as a file without a certificate.
    const char *at = text ? text : "";
    DWORD length = 0;
    BYTE *der = next_pem_block(&at, "CERTIFICATE", &length);
    if (der)
        stream->client_certificate = CertCreateCertificateContext(X509_ASN_ENCODING, der, length);
    std::free(der);
    std::free(text);
    DWORD blob_length = 0;
    BYTE *blob = stream->client_certificate ? rsa_key_blob(key_path, &blob_length) : nullptr;
    if (!blob) {
        put(error, size, "cannot use the client certificate %s: %s", settings.cert_file,
            "no readable PEM certificate and RSA key");
        // A certificate context made before the key failed stays in the stream; free_stream
        // releases it when minisyslog_os_tls_open gives up.
        return 0;
    }
    static volatile LONG containers = 0;
    // The process id keeps running processes apart and the counter keeps the streams of one
    // process apart, as CRYPT_NEWKEYSET refuses a name that exists. The longest form with a
    // positive counter is 11 + 10 + 1 + 10 = 32 characters, well within the 64 of the buffer and
    // of its wide copy below.
    printk_snprintf(stream->key_container, sizeof stream->key_container, "minisyslog-%u-%d",
                    static_cast<unsigned>(GetCurrentProcessId()),
                    static_cast<int>(InterlockedIncrement(&containers)));
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    bool done = CryptAcquireContextA(&provider, stream->key_container, MS_ENHANCED_PROV_A, PROV_RSA_FULL,
                                     CRYPT_NEWKEYSET) &&
                CryptImportKey(provider, blob, blob_length, 0, CRYPT_EXPORTABLE, &key);
    LocalFree(blob);
    if (done) {
        WCHAR container[64], provider_name[128];
        MultiByteToWideChar(CP_ACP, 0, stream->key_container, -1, container, 64);
        MultiByteToWideChar(CP_ACP, 0, MS_ENHANCED_PROV_A, -1, provider_name, 128);
        // Ties the certificate to the container by name, which is how Schannel finds the private
        // key. The property is stored with the certificate, so these local buffers may go out of
        // scope afterwards.
        CRYPT_KEY_PROV_INFO info = {};
        info.pwszContainerName = container;
        info.pwszProvName = provider_name;
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_KEYEXCHANGE;
        done = CertSetCertificateContextProperty(stream->client_certificate, CERT_KEY_PROV_INFO_PROP_ID, 0,
                                                 &info) != 0;
    }
    if (key)
        CryptDestroyKey(key);
    // Closes the handle but leaves the container in place, since Schannel still has to open it
    // during the handshake; free_stream deletes it.
    if (provider)
        CryptReleaseContext(provider, 0);
    if (!done)
        put(error, size, "cannot use the client certificate %s: %s", settings.cert_file,
            "its key was not taken");
    return done ? 1 : 0;
}

// Has to follow load_client_certificate, because the certificate is handed over when the
// credentials are acquired. Only TLS 1.2 and 1.3 are enabled, so a server that speaks nothing
// newer than TLS 1.1 fails in the handshake.
int open_credentials(tls_stream *stream, char *error, int size) {
    SCHANNEL_CRED credentials = {};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    // The server is judged here, after the handshake; no certificate of the
    // user's is offered unasked.
    credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    if (stream->client_certificate) {
        credentials.cCreds = 1;
        credentials.paCred = &stream->client_certificate;
    }
    TimeStamp expiry;
    const SECURITY_STATUS status =
        AcquireCredentialsHandleA(nullptr, const_cast<char *>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr,
                                  &credentials, nullptr, nullptr, &stream->credentials, &expiry);
    if (status != SEC_E_OK) {
        describe_status(status, error, size);
        return 0;
    }
    // Set only after success: free_stream would otherwise free a handle that was never filled.
    stream->have_credentials = true;
    return 1;
}

// Sends a token of Schannel's whole and frees it. 0 with the reason.
int send_token(tls_stream *stream, SecBuffer &token, DWORD start, int timeout_ms, char *error, int size) {
    // An empty token is no failure: some handshake steps have nothing to send.
    int sent = 1;
    if (token.cbBuffer > 0 && token.pvBuffer) {
        // The unsigned difference stays right when GetTickCount wraps: a start of 0xFFFFFFF0 and a
        // reading of 0x10 give 0x20, that is 32 ms. With a bound of 5000 ms and 1200 ms gone, the
        // sending may take 3800 ms. With nothing left it is not tried.
        const int left = timeout_ms - static_cast<int>(GetTickCount() - start);
        sent = left > 0 && minisyslog_os_send_connected(stream->sock, token.pvBuffer,
                                                        static_cast<int>(token.cbBuffer), left) >= 0;
        if (!sent)
            put(error, size, "handshake failed: %s", "the handshake could not be sent");
    }
    // Freed whether or not it was sent, as ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate each
    // token. Clearing the pointer keeps a later round from freeing it twice.
    if (token.pvBuffer)
        FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
    return sent;
}

// Reads what the socket has into the stream's buffer, waiting for it until
// the bound. 1: read some; 0: failed, with the reason.
int read_more(tls_stream *stream, DWORD start, int timeout_ms, const char *doing, char *error, int size) {
    // A full buffer with no complete message in it could never make progress, and recv with no
    // room would return 0, which reads as a closed connection.
    if (stream->in_length >= IN_SIZE) {
        printk_snprintf(error, size, "%s failed: a message beyond %d bytes", doing, IN_SIZE);
        return 0;
    }
    const SOCKET sock = static_cast<SOCKET>(stream->sock);
    for (;;) {
        // Appended behind what is there, because a TLS message can arrive in pieces and Schannel
        // needs to see it whole. Receiving comes first and waiting second, so bytes that have
        // already arrived cost no wait.
        const int got = recv(sock, stream->in + stream->in_length, IN_SIZE - stream->in_length, 0);
        if (got > 0) {
            stream->in_length += got;
            return 1;
        }
        if (got == 0) {
            printk_snprintf(error, size, "%s failed: connection closed by peer", doing);
            return 0;
        }
        // Only a would-block is a reason to wait; it is what a non-blocking socket reports when it
        // has no data yet.
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            printk_snprintf(error, size, "%s failed: socket error %d", doing, WSAGetLastError());
            return 0;
        }
        const int ready = minisyslog_win32_wait(stream->sock, 0, start, timeout_ms);
        if (ready <= 0) {
            printk_snprintf(error, size, "%s failed: no answer within %d ms", doing, timeout_ms);
            return 0;
        }
    }
}

// Used for every call that builds or shuts down the context. ISC_REQ_ALLOCATE_MEMORY is why tokens
// are released with FreeContextBuffer, and ISC_REQ_USE_SUPPLIED_CREDS keeps Schannel from choosing
// a client certificate by itself.
constexpr DWORD CONTEXT_FLAGS = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_USE_SUPPLIED_CREDS;

// Drives Schannel until the context is ready: the first call makes the opening message, then each
// round feeds it the bytes received and sends what it answers. All the rounds share the one bound
// counted from start. A null target sends no server name. On failure the reason is in error and
// the caller frees the stream.
int handshake(tls_stream *stream, char *target, DWORD start, int timeout_ms, char *error, int size) {
    SecBuffer out_token = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out = {SECBUFFER_VERSION, 1, &out_token};
    DWORD attributes = 0;
    SECURITY_STATUS status = InitializeSecurityContextA(&stream->credentials, nullptr, target, CONTEXT_FLAGS, 0,
                                                        0, nullptr, 0, &stream->context, &out, &attributes,
                                                        nullptr);
    // The opening call has no peer input yet, so asking to continue is its one good outcome.
    if (status != SEC_I_CONTINUE_NEEDED) {
        describe_status(status, error, size);
        return 0;
    }
    // From here on the context exists and has to be deleted, even if the handshake fails later.
    stream->have_context = true;
    if (!send_token(stream, out_token, start, timeout_ms, error, size))
        return 0;
    bool need_input = true;
    for (;;) {
        // Also where Schannel asks again without input.
        if (static_cast<int>(GetTickCount() - start) >= timeout_ms) {
            std::snprintf(error, static_cast<std::size_t>(size), "handshake failed: no answer within %d ms",
                          timeout_ms);
            return 0;
        }
        if (need_input && !read_more(stream, start, timeout_ms, "handshake", error, size))
            return 0;
        // The second buffer is empty on purpose: Schannel turns it into SECBUFFER_EXTRA when the
        // input holds bytes beyond the message it used.
        SecBuffer in_buffers[2] = {{static_cast<unsigned long>(stream->in_length), SECBUFFER_TOKEN, stream->in},
                                   {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc in = {SECBUFFER_VERSION, 2, in_buffers};
        // The same variable that the out descriptor points to, emptied for this round.
        out_token = {0, SECBUFFER_TOKEN, nullptr};
        status = InitializeSecurityContextA(&stream->credentials, &stream->context, target, CONTEXT_FLAGS, 0, 0,
                                            &in, 0, nullptr, &out, &attributes, nullptr);
        // Nothing was consumed: the bytes stay in the buffer and the next read adds to them.
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            need_input = true;
            continue;
        }
        if (!send_token(stream, out_token, start, timeout_ms, error, size))
            return 0;
        if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
            // The server asks for a certificate: offered when one is set,
            // else the handshake goes on without.
            stream->certificate_asked = true;
            // The same input is presented again, so the buffer is left as it is and no read is
            // made; waiting here could last until the bound, as the server may have nothing more
            // to say.
            need_input = false;
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            describe_status(status, error, size);
            return 0;
        }
        // Unused bytes lie at the end of the input and move to the front. With 1000 bytes held and
        // 300 of them extra, bytes 700 to 999 go to offset 0 and in_length becomes 300. This comes
        // before the test for success, so that records which arrived together with the last
        // handshake message are kept for read_records.
        if (in_buffers[1].BufferType == SECBUFFER_EXTRA && in_buffers[1].cbBuffer > 0) {
            std::memmove(stream->in, stream->in + stream->in_length - in_buffers[1].cbBuffer,
                         in_buffers[1].cbBuffer);
            stream->in_length = static_cast<int>(in_buffers[1].cbBuffer);
        } else {
            stream->in_length = 0;
        }
        if (status == SEC_E_OK)
            return 1;
        // Bytes left over may already hold the next message, so they are tried before waiting for
        // the socket.
        need_input = stream->in_length == 0;
    }
}

// Tells an address from a host name and gives its bytes in network order, 4 for IPv4 and 16 for
// IPv6. AI_NUMERICHOST keeps getaddrinfo from asking a name server: a host name simply fails. The
// caller's buffer needs room for 16 bytes, and on false neither output is set.
bool ip_literal(const char *name, unsigned char address[16], DWORD *length) {
    addrinfo hints = {};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
        return false;
    if (found->ai_family == AF_INET) {
        std::memcpy(address, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr, 4);
        *length = 4;
    } else {
        std::memcpy(address, &reinterpret_cast<sockaddr_in6 *>(found->ai_addr)->sin6_addr, 16);
        *length = 16;
    }
    freeaddrinfo(found);
    return true;
}

// Compares without regard to case for A to Z alone, independent of the locale; other bytes have to
// be equal. Both strings must have at least length characters.
bool same_letters(const char *a, const char *b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// A DNS name of a certificate against the wanted host: whole, or a
// wildcard that stands for the first label alone.
bool dns_matches(const char *pattern, const char *host) {
    const std::size_t pattern_length = std::strlen(pattern), host_length = std::strlen(host);
    if (pattern_length == host_length && same_letters(pattern, host, host_length))
        return true;
    if (pattern_length < 3 || pattern[0] != '*' || pattern[1] != '.')
        return false;
    // For the pattern *.lan.test, the host log.lan.test leaves ".lan.test", 9 characters like the
    // pattern without its star, and matches. The host x.log.lan.test leaves ".log.lan.test" with
    // 13 and does not, so the star never covers two labels. A host that begins with a dot has no
    // first label and is refused.
    const char *dot = std::strchr(host, '.');
    return dot && dot != host && std::strlen(dot) == pattern_length - 1 &&
           same_letters(dot, pattern + 1, pattern_length - 1);
}

// Whether the certificate names the host; its names go into names.
bool names_host(PCCERT_CONTEXT certificate, const char *host, char *names, int size) {
    names[0] = '\0';
    int used = 0;
    unsigned char wanted_ip[16];
    DWORD wanted_length = 0;
    // Decides which entries may count: an address is compared with IP entries only, a host name
    // with DNS entries only.
    const bool literal = ip_literal(host, wanted_ip, &wanted_length);
    bool matched = false;
    const CERT_EXTENSION *extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                          certificate->pCertInfo->rgExtension);
    CERT_ALT_NAME_INFO *alt = nullptr;
    DWORD alt_size = 0;
    if (extension && CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                                         extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &alt,
                                         &alt_size)) {
        for (DWORD i = 0; i < alt->cAltEntry && used < size; ++i) {
            const CERT_ALT_NAME_ENTRY &entry = alt->rgAltEntry[i];
            char text[INET6_ADDRSTRLEN + 256] = {};
            const char *kind = nullptr;
            if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
                kind = "DNS";
                WideCharToMultiByte(CP_UTF8, 0, entry.pwszDNSName, -1, text, sizeof text, nullptr, nullptr);
                // Once true it stays true; the loop goes on to collect further names for the
                // message.
                matched = matched || (!literal && dns_matches(text, host));
            } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
                kind = "IP";
                const CRYPT_DATA_BLOB &ip = entry.IPAddress;
                sockaddr_storage storage = {};
                DWORD length = sizeof text;
                if (ip.cbData == 4) {
                    sockaddr_in &v4 = reinterpret_cast<sockaddr_in &>(storage);
                    v4.sin_family = AF_INET;
                    std::memcpy(&v4.sin_addr, ip.pbData, 4);
                    WSAAddressToStringA(reinterpret_cast<sockaddr *>(&v4), sizeof v4, nullptr, text, &length);
                } else if (ip.cbData == 16) {
                    sockaddr_in6 &v6 = reinterpret_cast<sockaddr_in6 &>(storage);
                    v6.sin6_family = AF_INET6;
                    std::memcpy(&v6.sin6_addr, ip.pbData, 16);
                    WSAAddressToStringA(reinterpret_cast<sockaddr *>(&v6), sizeof v6, nullptr, text, &length);
                }
                // The bytes are compared rather than the text, so the different spellings of one
                // IPv6 address are equal. The lengths have to agree as well, so an IPv4 address
                // does not match an IPv6 entry.
                matched = matched || (literal && ip.cbData == wanted_length &&
                                      std::memcmp(ip.pbData, wanted_ip, wanted_length) == 0);
            }
            // Entries of other kinds, such as mail addresses, are not listed. The separator is
            // left out before the first name.
            if (kind)
                used += printk_snprintf(names + used, size - used, "%s%s:%s", used ? ", " : "", kind,
                                        text);
        }
        // The decoder allocated the whole structure in one piece, strings included, so one
        // LocalFree is enough.
        LocalFree(alt);
    }
    // Without subjectAltName the common name stands for the host.
    if (names[0] == '\0') {
        CertGetNameStringA(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char *>(szOID_COMMON_NAME), names,
                           static_cast<DWORD>(size));
        matched = names[0] != '\0' && !literal && dns_matches(names, host);
        if (names[0] == '\0')
            printk_snprintf(names, size, "nothing");
    }
    return matched;
}

// The server's certificate judged: its chain against the CA file's roots
// (or the system's), its validity, its name. 0 with the reason.
int verify_server(tls_stream *stream, const platform_tls_settings &settings, char *error, int size) {
    PCCERT_CONTEXT server = nullptr;
    if (QueryContextAttributesA(&stream->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server) != SEC_E_OK ||
        !server) {
        put(error, size, "handshake failed: %s", "the server showed no certificate");
        return 0;
    }
    HCERTSTORE roots = nullptr;
    HCERTCHAINENGINE engine = nullptr;
    // Stays 0 unless every test below passes; failures go on to the common release at the end
    // instead of returning early.
    int verdict = 0;
    if (settings.ca_file) {
        roots = pem_certificates(settings.ca_file);
        CERT_CHAIN_ENGINE_CONFIG config = {};
        // The layout of Windows 7, which brought the exclusive root: later
        // members are unknown to some implementations, which then refuse.
        config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE);
        // Makes the CA file's certificates the only accepted roots; the system's own do not count
        // for this engine.
        config.hExclusiveRoot = roots;
        if (!roots || !CertCreateCertificateChainEngine(&config, &engine)) {
            put(error, size, "cannot read the CA file %s: %s", settings.ca_file, "no readable PEM certificates");
            engine = nullptr;
        }
    }
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    char names[NAMES_SIZE];
    // Needed because a null engine means the default one to CertGetCertificateChain: without this
    // test, an unreadable CA file would have the server judged against the system's roots.
    if (settings.ca_file && !engine) {
        // the reason is stored
    } else if (!CertGetCertificateChain(engine, server, nullptr, server->hCertStore, &para, 0, nullptr, &chain)) {
        put(error, size, "certificate not trusted: %s", "no chain could be built");
    } else {
        const DWORD status = chain->TrustStatus.dwErrorStatus;
        // The status can carry several bits at once and the first match gives the reason, so a
        // missing issuer is reported before a validity problem. The name is looked at only when
        // the chain has no error at all.
        if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
            put(error, size, "certificate not trusted: %s", "unable to get local issuer certificate");
        else if ((status & CERT_TRUST_IS_NOT_TIME_VALID) && CertVerifyTimeValidity(nullptr, server->pCertInfo) > 0)
            put(error, size, "certificate expired");
        else if (status & CERT_TRUST_IS_NOT_TIME_VALID)
            put(error, size, "certificate not yet valid");
        else if (status != CERT_TRUST_NO_ERROR)
            printk_snprintf(error, size, "certificate rejected: chain status 0x%x",
                            static_cast<unsigned>(status));
        else if (!names_host(server, settings.server_name, names, NAMES_SIZE))
            put(error, size, "host name mismatch: wanted %s, certificate names %s", settings.server_name, names);
        else
            verdict = 1;
    }
    // Released from the dependent to the base: the chain came from the engine, and the engine uses
    // the root store.
    if (chain)
        CertFreeCertificateChain(chain);
    if (engine)
        CertFreeCertificateChainEngine(engine);
    if (roots)
        CertCloseStore(roots, 0);
    CertFreeCertificateContext(server);
    return verdict;
}

// Releases whatever the stream has gathered so far, in reverse of the order in which it was
// acquired: the context rests on the credentials, and those on the certificate. It sends nothing
// and leaves the socket open.
void free_stream(tls_stream *stream) {
    if (stream->have_context)
        DeleteSecurityContext(&stream->context);
    if (stream->have_credentials)
        FreeCredentialsHandle(&stream->credentials);
    if (stream->client_certificate)
        CertFreeCertificateContext(stream->client_certificate);
    // A key container outlives the process, so it has to be deleted by name. CRYPT_DELETEKEYSET
    // yields no usable provider handle, hence no release of gone.
    if (stream->key_container[0]) {
        HCRYPTPROV gone = 0;
        CryptAcquireContextA(&gone, stream->key_container, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    }
    // Null when opening failed early, which free accepts. The stream came from malloc and its
    // members need no destructor, so free suffices for it too.
    std::free(stream->record);
    std::free(stream);
}

// Decrypts what was read ahead. 1: the peer closed or sent something; 0:
// nothing yet (an incomplete record is kept); -1: broken.
int read_records(tls_stream *stream) {
    while (stream->in_length > 0) {
        // DecryptMessage works in place and rewrites the types of these four buffers to show where
        // the header, the data, the trailer and any extra bytes lie. That is why they are searched
        // by type afterwards.
        SecBuffer buffers[4] = {{static_cast<unsigned long>(stream->in_length), SECBUFFER_DATA, stream->in},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = DecryptMessage(&stream->context, &message, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return 0;
        if (status == SEC_I_CONTEXT_EXPIRED)
            return 1;
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE)
            return -1;
        int extra = 0;
        bool data = false;
        for (const SecBuffer &buffer : buffers) {
            if (buffer.BufferType == SECBUFFER_EXTRA)
                extra = static_cast<int>(buffer.cbBuffer);
            data = data || (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0);
        }
        // With 500 bytes held and 120 extra, the last 120 move from offset 380 to the front and
        // the next round decrypts them. Without extra bytes the buffer becomes empty. The
        // decrypted text is dropped: only the fact that the peer sent some matters here.
        std::memmove(stream->in, stream->in + stream->in_length - extra, static_cast<std::size_t>(extra));
        stream->in_length = extra;
        // Some implementations give the close_notify as a record of no
        // data rather than as the context's end; a log receiver sends no
        // empty records, so it is taken as the end too.
        if (data || (status == SEC_E_OK && extra == 0))
            return 1;
    }
    return 0;
}

}  // namespace

// Schannel belongs to the system, so nothing has to be loaded first and the buffer for a reason is
// left untouched.
int minisyslog_os_tls_available(char *, int) { return 1; }

// Builds a TLS client stream over a connected socket. On success the caller owns the handle and
// ends it with minisyslog_os_tls_close; on failure everything gathered is released and error holds
// the reason. The socket stays the caller's either way.
platform_tls minisyslog_os_tls_open(platform_socket sock, const platform_tls_settings *settings, int timeout_ms,
                                    char *error, int error_size) {
    const DWORD start = GetTickCount();
    // malloc rather than new: a C program links the library without the C++ runtime.
    void *room = std::malloc(sizeof(tls_stream));
    tls_stream *stream = room ? new (room) tls_stream : nullptr;
    if (!stream) {
        put(error, error_size, "handshake failed: %s", "out of memory");
        return PLATFORM_INVALID_TLS;
    }
    stream->sock = sock;
    unsigned char address[16];
    DWORD address_length = 0;
    const char *name = settings->server_name ? settings->server_name : "";
    // Server name indication carries host names only.
    char *target = name[0] && !ip_literal(name, address, &address_length) ? const_cast<char *>(name) : nullptr;
    // The order matters: the credentials take the client certificate, the handshake takes the
    // credentials, and the server's certificate can be read only after the handshake. The first
    // step that fails ends the chain, so its reason is not overwritten. With verify unset, the
    // server's certificate is not examined.
    bool open = (!settings->cert_file || load_client_certificate(stream, *settings, error, error_size)) &&
                open_credentials(stream, error, error_size) &&
                handshake(stream, target, start, timeout_ms, error, error_size) &&
                (!settings->verify || verify_server(stream, *settings, error, error_size));
    if (open &&
        QueryContextAttributesA(&stream->context, SECPKG_ATTR_STREAM_SIZES, &stream->sizes) == SEC_E_OK) {
        // One block for header, body and trailer, because a record is encrypted in place and sent
        // in one piece. The sizes depend on the cipher agreed on, so they are known only now.
        stream->record = static_cast<char *>(std::malloc(stream->sizes.cbHeader + stream->sizes.cbMaximumMessage +
                                                         stream->sizes.cbTrailer));
        if (!stream->record)
            put(error, error_size, "handshake failed: %s", "out of memory");
    } else if (open) {
        put(error, error_size, "handshake failed: %s", "no record sizes");
    }
    // Also catches a stream that opened but got no record buffer, whether the sizes or the memory
    // were missing.
    if (!open || !stream->record) {
        free_stream(stream);
        return PLATFORM_INVALID_TLS;
    }
    return reinterpret_cast<platform_tls>(stream);
}

// Encrypts and sends the data as one or more records within one common bound. It returns length
// when everything went out, else -1 with the reason left as the socket error, even if earlier
// records were already sent. A length of 0 or less sends nothing and is returned as it is.
int minisyslog_os_tls_send(platform_tls tls, const void *data, int length, int timeout_ms) {
    tls_stream *stream = stream_of(tls);
    const DWORD start = GetTickCount();
    const char *at = static_cast<const char *>(data);
    int left = length;
    while (left > 0) {
        // With a maximum of 16384, for example, 40000 bytes go out as records of 16384, 16384 and
        // 7232.
        const int part = left < static_cast<int>(stream->sizes.cbMaximumMessage)
                             ? left
                             : static_cast<int>(stream->sizes.cbMaximumMessage);
        char *body = stream->record + stream->sizes.cbHeader;
        // Copied because the encryption overwrites its input, which here belongs to the caller.
        std::memcpy(body, at, static_cast<std::size_t>(part));
        SecBuffer buffers[4] = {{stream->sizes.cbHeader, SECBUFFER_STREAM_HEADER, stream->record},
                                {static_cast<unsigned long>(part), SECBUFFER_DATA, body},
                                {stream->sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, body + part},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message = {SECBUFFER_VERSION, 4, buffers};
        if (EncryptMessage(&stream->context, 0, &message, 0) != SEC_E_OK) {
            stream->failed = true;
            WSASetLastError(WSAECONNRESET);
            return -1;
        }
        // Added up after the call, since EncryptMessage may set a trailer shorter than the room
        // reserved for it.
        const int record_length = static_cast<int>(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
        const int remaining = timeout_ms - static_cast<int>(GetTickCount() - start);
        if (remaining <= 0 || minisyslog_os_send_connected(stream->sock, stream->record, record_length, remaining) < 0) {
            // A record half written: the stream cannot be used again.
            stream->failed = true;
            // When the time ran out nothing was tried, so no socket call has left a reason and one
            // is set here.
            if (remaining <= 0)
                WSASetLastError(WSAETIMEDOUT);
            return -1;
        }
        at += part;
        left -= part;
    }
    return length;
}

// Answers 1 when the peer has ended the stream, has sent data or the stream is broken, and 0 while
// it can still be used. An incomplete record is kept, so the verdict on it may come in a later
// call.
int minisyslog_os_tls_closed(platform_tls tls) {
    tls_stream *stream = stream_of(tls);
    if (!minisyslog_os_stream_closed(stream->sock))
        return 0;
    // Readable: a record, the peer's close_notify, or the end of the stream.
    const int got = recv(static_cast<SOCKET>(stream->sock), stream->in + stream->in_length,
                         IN_SIZE - stream->in_length, 0);
    if (got <= 0) {
        if (got == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
            // An ordinary end of the stream is not a failure, so minisyslog_os_tls_close still
            // sends its close_notify; after a socket error it does not.
            stream->failed = got != 0;
            return 1;
        }
        return 0;
    }
    stream->in_length += got;
    const int verdict = read_records(stream);
    stream->failed = stream->failed || verdict < 0;
    return verdict != 0 ? 1 : 0;
}

// Must run while the socket is still open, as the farewell goes through it; closing the socket is
// left to the caller. The handle is invalid afterwards, and a null one is ignored.
void minisyslog_os_tls_close(platform_tls tls) {
    tls_stream *stream = stream_of(tls);
    if (!stream)
        return;
    if (!stream->failed) {
        // close_notify, sent once without waiting for the peer's.
        DWORD kind = SCHANNEL_SHUTDOWN;
        SecBuffer control = {sizeof kind, SECBUFFER_TOKEN, &kind};
        SecBufferDesc control_desc = {SECBUFFER_VERSION, 1, &control};
        // The control token only marks the context for shutdown; the InitializeSecurityContextA
        // call below then produces the alert's bytes.
        if (ApplyControlToken(&stream->context, &control_desc) == SEC_E_OK) {
            SecBuffer out_token = {0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc out = {SECBUFFER_VERSION, 1, &out_token};
            DWORD attributes = 0;
            InitializeSecurityContextA(&stream->credentials, &stream->context, nullptr, CONTEXT_FLAGS, 0, 0,
                                       nullptr, 0, nullptr, &out, &attributes, nullptr);
            if (out_token.pvBuffer) {
                // The result is ignored: the stream is released next whether or not the peer hears
                // of it.
                send(static_cast<SOCKET>(stream->sock), static_cast<const char *>(out_token.pvBuffer),
                     static_cast<int>(out_token.cbBuffer), 0);
                FreeContextBuffer(out_token.pvBuffer);
            }
        }
    }
    free_stream(stream);
}
