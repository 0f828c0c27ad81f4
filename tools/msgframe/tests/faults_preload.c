/* Faults for the tool's tests, loaded with LD_PRELOAD into the program under test:

     MSGFRAME_TEST_READ_FAILS=PATH:N  read(2) of the file PATH ("-": standard input) fails with
                                      EIO once N bytes of it have been read (a read across byte
                                      N stops there first);
     MSGFRAME_TEST_THREADS=K          pthread_create succeeds K times, then fails with EAGAIN.

   The real functions are found with dlsym(RTLD_NEXT), past this library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*ReadFunction)(int, void *, size_t);
typedef int (*CreateFunction)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

static long long read_so_far; /* of the file that fails */

/* The next definition of name after this library, into *function (ISO C converts no object
   pointer to a function pointer). */
static void Next(const char *name, void *function, size_t size) {
  void *next = dlsym(RTLD_NEXT, name);
  memcpy(function, &next, size);
}

/* Whether fd is the file PATH names. */
static int IsFailingFile(int fd, const char *path) {
  if (strcmp(path, "-") == 0) return fd == 0;
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return 0;
  target[length] = '\0';
  return strcmp(target, path) == 0;
}

ssize_t read(int fd, void *buffer, size_t count) {
  static ReadFunction real;
  if (!real) Next("read", &real, sizeof real);
  const char *spec = getenv("MSGFRAME_TEST_READ_FAILS");
  const char *colon = spec ? strrchr(spec, ':') : NULL;
  if (!colon) return real(fd, buffer, count);
  char path[4096];
  const size_t length = (size_t)(colon - spec);
  if (length >= sizeof path) return real(fd, buffer, count);
  memcpy(path, spec, length);
  path[length] = '\0';
  if (!IsFailingFile(fd, path)) return real(fd, buffer, count);
  const long long left = atoll(colon + 1) - read_so_far;
  if (left <= 0) {
    errno = EIO;
    return -1;
  }
  if ((long long)count > left) count = (size_t)left;
  const ssize_t got = real(fd, buffer, count);
  if (got > 0) read_so_far += got;
  return got;
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                   void *argument) {
  static CreateFunction real;
  static int started;
  if (!real) Next("pthread_create", &real, sizeof real);
  const char *most = getenv("MSGFRAME_TEST_THREADS");
  if (most && __atomic_fetch_add(&started, 1, __ATOMIC_SEQ_CST) >= atoi(most)) return EAGAIN;
  return real(thread, attributes, start, argument);
}
