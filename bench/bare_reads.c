#include "bare_reads.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

long bare_status_read(const char* lock_path, const char* status_path, char* buffer, size_t capacity) {
  int lock = open(lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (lock < 0) return -1;
  if (fsetxattr(lock, "user.xdg.robots.backup", "false", 5, 0) != 0 || flock(lock, LOCK_SH | LOCK_NB) != 0) {
    close(lock);
    return -1;
  }
  long total = -1;
  int fd = open(status_path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && (size_t)st.st_size <= capacity) {
      ssize_t n = read(fd, buffer, (size_t)st.st_size);
      char extra;
      if (n == st.st_size && read(fd, &extra, 1) == 0) total = (long)n;
    }
    close(fd);
  }
  flock(lock, LOCK_UN);
  close(lock);
  return total;
}

long bare_value_read(const char* path, char* buffer, size_t capacity) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  long total = -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && (size_t)st.st_size <= capacity) {
    ssize_t n = read(fd, buffer, (size_t)st.st_size);
    if (n == st.st_size) total = (long)n;
  }
  close(fd);
  return total;
}
