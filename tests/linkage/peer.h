/* A library of someone else's that logs through the C library's syslog(3). */
#ifndef MINISYSLOG_TEST_LINKAGE_PEER_H
#define MINISYSLOG_TEST_LINKAGE_PEER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Calls each of the five standard functions with printf formats. */
void peer_log(void);

#ifdef __cplusplus
}
#endif

#endif
