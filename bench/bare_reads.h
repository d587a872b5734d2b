/* The system calls a status read cannot avoid, in plain C: the floor the reader is measured against. */
#ifndef WEXL_BENCH_BARE_READS_H
#define WEXL_BENCH_BARE_READS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens and share-locks the lock file, sets the backup attribute, opens, fstats and reads the status file
   to its end into `buffer`, closes it, unlocks and closes the lock file. Gives the bytes read, or -1. */
long bare_status_read(const char* lock_path, const char* status_path, char* buffer, size_t capacity);

/* Opens, fstats, reads and closes one defaults value. Gives the bytes read, or -1. */
long bare_value_read(const char* path, char* buffer, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
