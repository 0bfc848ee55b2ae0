#!/usr/bin/env python3
"""TLS peers on 127.0.0.1 for the TLS tests, then the test itself.

    tls_peers.py WORKDIR -- COMMAND [ARG...]

Makes a CA, certificates signed by it (a server's for 127.0.0.1, ::1 and
localhost, a client's, an expired one, one for another name) and a server
certificate of a CA nobody trusts, all with the openssl command. Serves
each case through OpenSSL (Python's ssl module) on a port of its own, and a
plain TCP peer that answers nothing. Every peer is reached through a
recording relay: WORKDIR/NAME.raw holds the bytes that crossed the wire to
it, WORKDIR/NAME.received what it read once decrypted. WORKDIR/peers.txt
names the relays' ports ("NAME PORT" lines). COMMAND runs with
MINISYSLOG_TLS_PEERS=WORKDIR; its exit status is this script's (77, which
CTest reports as skipped, when there is no openssl command).
"""
import os
import shutil
import socket
import ssl
import subprocess
import sys
import threading

# Certificates: name, signing CA, subjectAltName, validity.
CERTIFICATES = [
    ("server", "ca", "IP:127.0.0.1,IP:::1,DNS:localhost", None),
    ("client", "ca", "DNS:client.test", None),
    ("expired", "ca", "IP:127.0.0.1,DNS:localhost", ("20200101000000Z", "20210101000000Z")),
    ("wrong_name", "ca", "DNS:other.example,IP:10.0.0.1", None),
    ("untrusted", "rogue_ca", "IP:127.0.0.1,DNS:localhost", None),
]

# Peers: name, certificate, whether a client certificate is required, the
# highest protocol version, whether it closes the stream (close_notify)
# right after the handshake. None for the certificate: plain TCP.
PEERS = [
    ("good", "server", False, None, False),
    ("expired", "expired", False, None, False),
    ("wrong_name", "wrong_name", False, None, False),
    ("untrusted", "untrusted", False, None, False),
    ("client_auth", "server", True, None, False),
    ("client_auth_tls12", "server", True, ssl.TLSVersion.TLSv1_2, False),
    ("closing", "server", False, None, True),
    ("plain", None, False, None, False),
]

CA_CONFIG = """[ca]
default_ca = own
[own]
dir = {dir}
database = {dir}/index.txt
new_certs_dir = {dir}
serial = {dir}/serial
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[any]
commonName = supplied
[leaf]
basicConstraints = CA:false
subjectAltName = ${{ENV::SAN}}
[root]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
"""


def openssl(*args, env=None):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, env=env)


def make_ca(certs, name):
    directory = os.path.join(certs, name + ".d")
    os.makedirs(directory)
    open(os.path.join(directory, "index.txt"), "w").close()
    with open(os.path.join(directory, "serial"), "w") as serial:
        serial.write("1000\n")
    config = os.path.join(directory, "ca.cnf")
    with open(config, "w") as out:
        out.write(CA_CONFIG.format(dir=directory))
    key = os.path.join(certs, name + ".key")
    pem = os.path.join(certs, name + ".pem")
    env = dict(os.environ, SAN="DNS:unused")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem,
            "-subj", "/CN=minisyslog test " + name, "-days", "30", "-config", config,
            "-extensions", "root", env=env)
    return config, key, pem


def make_certificates(certs):
    cas = {name: make_ca(certs, name) for name in ("ca", "rogue_ca")}
    for name, ca, san, dates in CERTIFICATES:
        config, ca_key, ca_pem = cas[ca]
        key = os.path.join(certs, name + ".key")
        request = os.path.join(certs, name + ".csr")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
                "-subj", "/CN=" + name + ".test")
        validity = ["-startdate", dates[0], "-enddate", dates[1]] if dates else ["-days", "30"]
        openssl("ca", "-batch", "-config", config, "-extensions", "leaf", "-cert", ca_pem,
                "-keyfile", ca_key, "-in", request, "-out", os.path.join(certs, name + ".pem"),
                "-notext", *validity, env=dict(os.environ, SAN=san))


def listener():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    return sock


def serve(sock, handle):
    def accept_loop():
        while True:
            connection, _ = sock.accept()
            threading.Thread(target=handle, args=(connection,), daemon=True).start()
    threading.Thread(target=accept_loop, daemon=True).start()


def append(path, data):
    with open(path, "ab") as out:
        out.write(data)


def tls_peer(work, name, context, closes):
    def handle(connection):
        try:
            with context.wrap_socket(connection, server_side=True) as stream:
                if closes:
                    stream.unwrap()
                    return
                while True:
                    data = stream.recv(65536)
                    if not data:
                        break
                    append(os.path.join(work, name + ".received"), data)
        except (OSError, ssl.SSLError):
            pass
    return handle


def plain_peer(connection):
    # Reads and answers nothing, as a plain syslog receiver would.
    try:
        while connection.recv(65536):
            pass
    except OSError:
        pass


def relay(work, name, target_port):
    def pump(source, sink, record):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if record:
                    append(os.path.join(work, name + ".raw"), data)
                sink.sendall(data)
        except OSError:
            pass
        for end in (sink, source):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def handle(connection):
        upstream = socket.create_connection(("127.0.0.1", target_port))
        threading.Thread(target=pump, args=(upstream, connection, False), daemon=True).start()
        pump(connection, upstream, True)
    return handle


def context_for(certs, certificate, client_auth, highest):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, certificate + ".pem"),
                            os.path.join(certs, certificate + ".key"))
    if client_auth:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(os.path.join(certs, "ca.pem"))
    if highest:
        context.maximum_version = highest
    return context


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__)
    if not shutil.which("openssl"):
        # CTest reports the status as skipped.
        print("tls_peers.py: no openssl command to make the certificates with")
        sys.exit(77)
    work = sys.argv[1]
    shutil.rmtree(work, ignore_errors=True)
    certs = os.path.join(work, "certs")
    os.makedirs(certs)
    make_certificates(certs)
    lines = []
    for name, certificate, client_auth, highest, closes in PEERS:
        peer = listener()
        if certificate:
            context = context_for(certs, certificate, client_auth, highest)
            serve(peer, tls_peer(work, name, context, closes))
        else:
            serve(peer, plain_peer)
        front = listener()
        serve(front, relay(work, name, peer.getsockname()[1]))
        lines.append("%s %d\n" % (name, front.getsockname()[1]))
    with open(os.path.join(work, "peers.txt"), "w") as out:
        out.writelines(lines)
    result = subprocess.run(sys.argv[3:], env=dict(os.environ, MINISYSLOG_TLS_PEERS=work))
    sys.exit(result.returncode)


if __name__ == "__main__":
    main()
