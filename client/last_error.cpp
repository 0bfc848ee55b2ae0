/*
 * Keeps one bounded text per thread, which the next set or clear overwrites; the naming call
 * measures its parts and then goes through the plain one.
 */
#include "client/last_error.h"

#include <cstdarg>
#include <cstring>

#include "minisyslog/printk.h"
#include "minisyslog/syslog.h"

namespace {

thread_local char last_error[SYSLOG_LAST_ERROR_SIZE];

constexpr char CUT_MARK[] = "...";

}  // namespace

void syslog_set_last_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    printk_vsnprintf(last_error, SYSLOG_LAST_ERROR_SIZE, format, args);
    va_end(args);
}

void syslog_set_last_error_naming(const char *what, const char *name, const char *reason) {
    const int fixed = static_cast<int>(std::strlen(what) + std::strlen(reason)) + 5;  // " `", "': "
    // With "Failed to append to" and "Permission denied", fixed is 41 and room is 214; a name of
    // 300 characters then keeps 211, its first 105 and its last 106.
    const int room = SYSLOG_LAST_ERROR_SIZE - 1 - fixed;
    const int length = static_cast<int>(std::strlen(name));
    // A room of 5 is the least that leaves one character on either side of the mark.
    if (length <= room || room < static_cast<int>(sizeof CUT_MARK) + 1) {
        syslog_set_last_error("%s `%s': %s", what, name, reason);
        return;
    }
    // The name's start and end tell most: the middle gives way.
    const int kept = room - static_cast<int>(sizeof CUT_MARK - 1);
    const int head = kept / 2;
    const int tail = kept - head;
    syslog_set_last_error("%s `%.*s%s%s': %s", what, head, name, CUT_MARK, name + length - tail,
                          reason);
}

void syslog_clear_last_error(void) { last_error[0] = '\0'; }

const char *syslog_last_error(void) { return last_error; }
