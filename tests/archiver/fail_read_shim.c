/* Loaded into tessaly-lha with LD_PRELOAD by the tests: read(2) and pread(2) of the file named
   by TESSALY_FAIL_READ_PATH fail with EIO at and beyond byte TESSALY_FAIL_READ_AT of it, as a
   disk with a bad sector in the middle of that file would. Every other read is the system's
   own. */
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

/* For a read of `*count` bytes at `at` of `fd`: 0 when it is the file's bad part (errno set),
   else 1 with *count cut so that the read stops before it. */
static int MayRead(int fd, off_t at, size_t* count) {
  if (!IsTheFile(fd)) return 1;
  const off_t failAt = (off_t)atoll(getenv("TESSALY_FAIL_READ_AT") ? getenv("TESSALY_FAIL_READ_AT") : "0");
  if (at >= failAt) {
    errno = EIO;
    return 0;
  }
  if ((off_t)*count > failAt - at) *count = (size_t)(failAt - at);
  return 1;
}

ssize_t read(int fd, void* buf, size_t count) {
  static ssize_t (*real)(int, void*, size_t) = NULL;
  if (real == NULL) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  if (!MayRead(fd, lseek(fd, 0, SEEK_CUR), &count)) return -1;
  return real(fd, buf, count);
}

static ssize_t Pread(const char* name, int fd, void* buf, size_t count, off_t offset) {
  ssize_t (*real)(int, void*, size_t, off_t) = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, name);
  if (!MayRead(fd, offset, &count)) return -1;
  return real(fd, buf, count, offset);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) { return Pread("pread", fd, buf, count, offset); }
ssize_t pread64(int fd, void* buf, size_t count, off_t offset) { return Pread("pread64", fd, buf, count, offset); }
