// Namespaces of a benchmark's own, so that its daemon endpoints are never the
// machine's: a network namespace with only its loopback link (up), and a
// mount namespace whose /dev is a copy of the machine's in which /dev/log can
// be a socket of the caller's. Linux, root only.
#ifndef MINISYSLOG_TEST_PRIVATE_NAMESPACES_H
#define MINISYSLOG_TEST_PRIVATE_NAMESPACES_H

#include <string>

// Moves the process into both namespaces; call it before any thread starts,
// since only the threads made afterwards share them. "" on success, else why
// not (nothing is changed then).
std::string enter_private_namespaces();

// Inside the private mount namespace: the socket bound at socket_path is
// bind-mounted on /dev/log. "" on success, else why not.
std::string bind_on_dev_log(const std::string &socket_path);

// Takes the caller's socket off /dev/log again, so that another can go on
// it once the first is gone.
void unbind_dev_log();

#endif
