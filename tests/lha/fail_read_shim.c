/* Loaded into tessaly-lha with LD_PRELOAD by the tests: read(2) of the file named by
   TESSALY_FAIL_READ_PATH fails with EIO once TESSALY_FAIL_READ_AT bytes of it have been read,
   as a disk with a bad sector in the middle of that file would. Every other read is the
   system's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int IsTheFile(int fd) {
  const char* want = getenv("TESSALY_FAIL_READ_PATH");
  char link[64], path[4096];
  if (want == NULL) return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = '\0';
  return strcmp(path, want) == 0;
}

ssize_t read(int fd, void* buf, size_t count) {
  static ssize_t (*real)(int, void*, size_t) = NULL;
  if (real == NULL) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  if (IsTheFile(fd)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const off_t failAt = (off_t)atoll(getenv("TESSALY_FAIL_READ_AT") ? getenv("TESSALY_FAIL_READ_AT") : "0");
    if (at >= failAt) {
      errno = EIO;
      return -1;
    }
    if ((off_t)count > failAt - at) count = (size_t)(failAt - at);
  }
  return real(fd, buf, count);
}
