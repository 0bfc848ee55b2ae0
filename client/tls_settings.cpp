/*
 * Keeps one process-wide set of TLS paths and a verify flag, which setters change under the lock.
 * A reader copies the whole set under that lock, then turns its copy into the platform's form
 * without it, so later changes do not reach a connect already under way.
 */
#include "client/tls_settings.h"

#include <cstring>

#include "client/client.h"
#include "minisyslog/syslog.h"

namespace {

// Under the lock; verification is on until a caller turns it off.
syslog_tls_settings_copy settings = {{}, {}, {}, 1};

bool fits(const char *path) {
    // Strictly less, to leave room for the NUL: 1023 bytes fit, 1024 do not. Null fits, as it
    // clears the setting.
    return !path || std::strlen(path) < static_cast<std::size_t>(SYSLOG_TLS_PATH_SIZE);
}

void store(char *into, const char *path) {
    if (path)
        std::memcpy(into, path, std::strlen(path) + 1);
    else
        into[0] = '\0';
}

constexpr char TOO_LONG[] = "The TLS file's path is longer than 1023 bytes";

}  // namespace

int syslog_set_tls_ca(const char *path) {
    if (!fits(path)) {
        syslog_set_last_error("%s", TOO_LONG);
        return -1;
    }
    minisyslog_platform.lock();
    store(settings.ca_file, path);
    minisyslog_platform.unlock();
    return 0;
}

int syslog_set_tls_verify(int verify) {
    minisyslog_platform.lock();
    const int previous = settings.verify;
    settings.verify = verify != 0;
    minisyslog_platform.unlock();
    return previous;
}

int syslog_set_tls_client(const char *cert_path, const char *key_path) {
    // Both paths are checked before either is stored, so a failure leaves the earlier pair whole.
    if (!fits(cert_path) || !fits(key_path)) {
        syslog_set_last_error("%s", TOO_LONG);
        return -1;
    }
    minisyslog_platform.lock();
    store(settings.cert_file, cert_path);
    // Without a certificate the key is cleared too, even if one was given.
    store(settings.key_file, cert_path ? key_path : nullptr);
    minisyslog_platform.unlock();
    return 0;
}

void syslog_tls_settings_read(syslog_tls_settings_copy *copy) {
    minisyslog_platform.lock();
    *copy = settings;
    minisyslog_platform.unlock();
}

platform_tls_settings syslog_tls_settings_view(const syslog_tls_settings_copy &copy,
                                               const char *server_name) {
    platform_tls_settings view;
    view.server_name = server_name;
    // An empty buffer becomes null; otherwise the view points into the copy itself.
    view.ca_file = copy.ca_file[0] ? copy.ca_file : nullptr;
    view.cert_file = copy.cert_file[0] ? copy.cert_file : nullptr;
    view.key_file = copy.key_file[0] ? copy.key_file : nullptr;
    view.verify = copy.verify;
    return view;
}
