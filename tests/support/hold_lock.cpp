// hold-lock PATH exclusive|shared MILLISECONDS
// Opens PATH (creating it), takes the flock, writes "locked" to stdout, holds it, then exits.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: hold-lock PATH exclusive|shared MILLISECONDS\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    perror("open");
    return 1;
  }
  if (flock(fd, strcmp(argv[2], "shared") == 0 ? LOCK_SH : LOCK_EX) != 0) {
    perror("flock");
    return 1;
  }
  if (write(STDOUT_FILENO, "locked\n", 7) != 7) return 1;
  const long millis = strtol(argv[3], nullptr, 10);
  struct timespec hold = {millis / 1000, (millis % 1000) * 1000000L};
  while (nanosleep(&hold, &hold) != 0) {
  }
  return 0;
}
