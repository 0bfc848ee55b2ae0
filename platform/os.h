// One function for each entry of the service table, declared once here and
// defined by each platform's own files (platform/linux/, platform/win32/).
#ifndef MINISYSLOG_PLATFORM_OS_H
#define MINISYSLOG_PLATFORM_OS_H

#include "platform/platform.h"

int minisyslog_os_socket_startup(void);
int minisyslog_os_last_socket_error(void);
int minisyslog_os_host_name(char *buf, int size);
int minisyslog_os_host_address(const char *name, std::uint32_t *address);
int minisyslog_os_service_port(const char *service, const char *protocol, std::uint16_t *port);
std::uint32_t minisyslog_os_dotted_quad(const char *text);
// With one buffer per thread, two calls in one argument list can leave both pointers on the same
// text, so copy the first result before asking for another address.
const char *minisyslog_os_address_text(std::uint32_t address);
void minisyslog_os_enable_broadcast(platform_socket sock);
int minisyslog_os_send_datagram(platform_socket sock, const void *data, int length, std::uint32_t address,
                        std::uint16_t port);
void minisyslog_os_close_socket(platform_socket sock);
int minisyslog_os_ipv6_address(const char *text, unsigned char address[16]);

int minisyslog_os_has_local_sockets(void);
platform_socket minisyslog_os_open_socket(int family, int stream);
int minisyslog_os_connect_socket(platform_socket sock, const platform_address *to, int timeout_ms);
// On Win32 the limit runs from the first send that finds no room and covers the waits together:
// with 1500 ms given and 300 gone, the next wait gets 1 s and 200000 microseconds.
int minisyslog_os_send_connected(platform_socket sock, const void *data, int length, int timeout_ms);
int minisyslog_os_stream_closed(platform_socket sock);
int minisyslog_os_receive_some(platform_socket sock, void *buf, int size, int timeout_ms);
// On Win32 this is the send buffer's size, or 65536 when that size is 0, so it does not sink to 0
// as bytes are acknowledged; a loop waiting for 0 would not end.
int minisyslog_os_unacknowledged_bytes(platform_socket sock);

int minisyslog_os_adapter_netmask_text(char *buf, int size);
// A return of 1 does not mean that an answer came. Zero the six bytes beforehand, so that a silent
// destination can be told from one that replied.
int minisyslog_os_arp_request(std::uint32_t address, unsigned char hardware[6]);

std::uint32_t minisyslog_os_last_system_error(void);
int minisyslog_os_system_error_text(std::uint32_t code, char *buf, int size);
int minisyslog_os_errno_text_count(void);
void minisyslog_os_wall_clock(platform_wall_time *now);
int minisyslog_os_local_calendar(std::int64_t seconds, platform_local_time *local);
int minisyslog_os_module_path(char *buf, int size);
int minisyslog_os_program_name(char *buf, int size);
int minisyslog_os_c99_vsnprintf(char *buf, std::size_t size, const char *format, va_list args);
int minisyslog_os_process_id(void);
std::int64_t minisyslog_os_clock_ms(void);
void minisyslog_os_sleep_ms(unsigned milliseconds);
void minisyslog_os_yield_thread(void);
int minisyslog_os_at_exit(void (*handler)(void));

platform_file minisyslog_os_open_append(const char *path);
int minisyslog_os_write_file(platform_file file, const void *data, int length);
void minisyslog_os_close_file(platform_file file);
int minisyslog_os_file_identity(platform_file file, platform_file_identity *identity);
// Compared with file_identity of the open log, this shows a rotation: once the path names another
// file, the two identities differ.
int minisyslog_os_path_identity(const char *path, platform_file_identity *identity);

void minisyslog_os_lock(void);
void minisyslog_os_unlock(void);
void minisyslog_os_at_fork(void (*prepare)(void), void (*parent)(void), void (*child)(void));

platform_thread minisyslog_os_start_thread(void (*body)(void *), void *argument);
void minisyslog_os_join_thread(platform_thread thread);
platform_wake_up minisyslog_os_make_wake_up(void);
void minisyslog_os_raise_wake_up(platform_wake_up wake_up);
int minisyslog_os_await_wake_up(platform_wake_up wake_up, int timeout_ms);
void minisyslog_os_renew_wake_up(platform_wake_up wake_up);

int minisyslog_os_tls_available(char *why, int size);
platform_tls minisyslog_os_tls_open(platform_socket sock, const platform_tls_settings *settings,
                                    int timeout_ms, char *error, int error_size);
int minisyslog_os_tls_send(platform_tls tls, const void *data, int length, int timeout_ms);
int minisyslog_os_tls_closed(platform_tls tls);
// Call this before close_socket, because close_notify still has to travel over the socket.
void minisyslog_os_tls_close(platform_tls tls);

#endif
