// Delivery: how a composed message reaches the sinks.
//
// Synchronous (the default): the caller's own thread writes the file and
// sends; a small flusher thread writes a buffered line within a second
// when the program goes quiet.
//
// Asynchronous: the caller composes the body and puts the message into a
// queue of its thread's shard, a ring allocated once; background senders,
// one per group of shards, build the lines and datagrams, write and send,
// connect again and flush. A thread's messages keep their order: each
// thread keeps to one shard, and each shard to one sender.
#ifndef MINISYSLOG_CLIENT_DELIVERY_H
#define MINISYSLOG_CLIENT_DELIVERY_H

#include "client/compose.h"

// True while the asynchronous delivery is chosen.
bool syslog_delivery_is_async(void);

// Asynchronous delivery: queues a message whose body is composed, with its
// "MSGID STRUCTURED-DATA" text (a null text: none), both copied. 0: queued;
// -1: dropped (the queue is full) or, for a message at the flush level, not
// delivered within the bound; the text is in last_error.
int syslog_delivery_queue(int priority, const syslog_settings_view &settings,
                          const printk_clock_reading &now, syslog_text_span structured,
                          const char *body, int body_length, bool flush);

// True when nothing is queued and every background sender is waiting for
// work, having handed on all it took: its file lines are in the sink's
// buffer then (for tests, which read the file after a datagram came).
bool syslog_delivery_quiet(void);

// Counts one message that passed the mask and was taken for delivery.
void syslog_delivery_count_queued(void);

// Synchronous delivery: the file sink holds lines now; starts the flusher
// when it is not running.
void syslog_delivery_file_holds_lines(void);

// Delivers what is queued (within the bound) and stops the background
// threads, for closelog and exit.
void syslog_delivery_stop(void);

// Around a fork: the background thread stops before it, so that no thread
// of the library's is half-way in the child, and starts again after it in
// the parent when there is work.
void syslog_delivery_pause(void);
void syslog_delivery_resume(void);

// In the child of a fork: an empty queue, and no thread of the parent's.
void syslog_delivery_forget(void);

#endif
