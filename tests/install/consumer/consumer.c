/* Built as C against the installed headers and library. */
#ifdef __cplusplus
#error "this program must be compiled as C"
#endif
#include <stdio.h>

#include <minisyslog/printk.h>
#include <minisyslog/syslog.h>

/* Formats one line through the library's own conversions and exits 0 only when the stored count
   equals the 18 characters of "C 00-42 FF \n|None"; the text itself is only printed. */
int main(void) {
    char text[32];
    const int stored = printk_snprintf(text, sizeof text, "%s %05d %X %q|%S", "C", -42, 255u,
                                       "\n", 0);
    printf("%d [%s] %s\n", stored, text, MINISYSLOG_VERSION_STRING);
    return stored == (int)sizeof "C 00-42 FF \\n|None" - 1 ? 0 : 1;
}
