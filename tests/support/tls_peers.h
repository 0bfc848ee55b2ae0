// The TLS peers that tests/tls/tls_peers.py serves on 127.0.0.1 for the
// suite it runs: their ports, their certificates, and what each one read
// (decrypted) and what crossed the wire to it (raw).
#ifndef MINISYSLOG_TEST_TLS_PEERS_H
#define MINISYSLOG_TEST_TLS_PEERS_H

#include <cstdint>
#include <map>
#include <string>

class TlsPeers {
public:
    // Reads the peers' list; false with the reason when there is none.
    bool load(std::string *why);

    // A file of the certificates' folder (ca.pem, client.key, ...), as this
    // system names it.
    std::string certificate(const char *file) const { return folder_ + "/certs/" + file; }
    // A peer's port in host order; 0 when it is not listed.
    std::uint16_t port(const std::string &peer) const;
    // What a peer read once decrypted, and what crossed the wire to it.
    std::string received(const std::string &peer) const;
    std::string raw(const std::string &peer) const;
    // Waits up to 5 s until a peer has read text.
    bool await(const std::string &peer, const std::string &text) const;

private:
    std::string folder_;
    std::map<std::string, std::uint16_t> ports_;
};

#endif
