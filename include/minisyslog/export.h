/* minisyslog: the mark of the library's public functions.
 *
 * A shared build exports only what carries MINISYSLOG_API; everything else
 * is compiled with hidden visibility. On Windows the DLL's own build marks
 * them dllexport. A caller needs no mark of its own: the interface has
 * functions only, which reach a DLL through its import library, so one
 * header serves the archive and the DLL alike. */
#ifndef MINISYSLOG_EXPORT_H
#define MINISYSLOG_EXPORT_H

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(MINISYSLOG_BUILDING_DLL)
#define MINISYSLOG_API __declspec(dllexport)
#else
#define MINISYSLOG_API
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define MINISYSLOG_API __attribute__((visibility("default")))
#else
#define MINISYSLOG_API
#endif

#endif
