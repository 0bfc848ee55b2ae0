// The settings of tls:// destinations (syslog_set_tls_ca, _verify,
// _client), kept in fixed buffers under the process-wide lock. A connect
// takes a copy of its own and uses it without the lock.
#ifndef MINISYSLOG_CLIENT_TLS_SETTINGS_H
#define MINISYSLOG_CLIENT_TLS_SETTINGS_H

#include "platform/platform.h"

// Room of each path, its NUL included.
constexpr int SYSLOG_TLS_PATH_SIZE = 1024;

struct syslog_tls_settings_copy {
    char ca_file[SYSLOG_TLS_PATH_SIZE];    // "": the system's trust store
    char cert_file[SYSLOG_TLS_PATH_SIZE];  // "": no client certificate
    char key_file[SYSLOG_TLS_PATH_SIZE];   // "": in cert_file
    int verify;
};

// Takes the lock for the copy: never call it with the lock held.
void syslog_tls_settings_read(syslog_tls_settings_copy *copy);

// The platform's view of a copy for a destination named server_name; valid
// while the copy and the name are.
platform_tls_settings syslog_tls_settings_view(const syslog_tls_settings_copy &copy,
                                               const char *server_name);

#endif
