/* minisyslog: the mark of the library's public functions.
 *
 * A shared build on Linux compiles everything with hidden visibility and
 * exports only what carries MINISYSLOG_API. A DLL exports the names that
 * its module-definition file lists (cmake/minisyslog.def), the same for
 * every compiler: GCC writes the export of a function under an assembler
 * label (syslog.h's MINISYSLOG_SYMBOL) with the label's prefix twice,
 * which the linker then cannot find. A caller needs no mark of its own:
 * the interface has functions only, which reach a DLL through its import
 * library, so one header serves the archive and the shared library. */
#ifndef MINISYSLOG_EXPORT_H
#define MINISYSLOG_EXPORT_H

#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32) && !defined(__CYGWIN__)
#define MINISYSLOG_API __attribute__((visibility("default")))
#else
#define MINISYSLOG_API
#endif

#endif
