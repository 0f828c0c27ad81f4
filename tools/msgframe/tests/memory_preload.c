/* Memory that runs out, for the tool's tests, loaded with LD_PRELOAD into the program under test
   (never a sanitized one: this malloc would go around the sanitizer's):

     MSGFRAME_TEST_WORKER_MEMORY=N  in the threads other than the main one, malloc fails once
                                     they have made N allocations together;
     MSGFRAME_TEST_MAIN_MEMORY=B    in the main thread, malloc fails once B bytes of standard
                                     input have been read.

   Every other call is glibc's own malloc (__libc_malloc); read(2) is counted on the way. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

void *__libc_malloc(size_t size);

typedef ssize_t (*ReadFunction)(int, void *, size_t);

static long long worker_limit = -2, main_limit = -2; /* -2: not read yet, -1: none */
static long long worker_made, input_read;

static long long Setting(const char *name) {
  const char *text = getenv(name);
  return text ? atoll(text) : -1;
}

static int Fails(void) {
  if (worker_limit == -2) { /* the first call comes before any thread is made */
    worker_limit = Setting("MSGFRAME_TEST_WORKER_MEMORY");
    main_limit = Setting("MSGFRAME_TEST_MAIN_MEMORY");
  }
  if (syscall(SYS_gettid) == getpid())
    return main_limit >= 0 && __atomic_load_n(&input_read, __ATOMIC_SEQ_CST) >= main_limit;
  return worker_limit >= 0 && __atomic_fetch_add(&worker_made, 1, __ATOMIC_SEQ_CST) >= worker_limit;
}

void *malloc(size_t size) {
  if (Fails()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

ssize_t read(int fd, void *buffer, size_t count) {
  static ReadFunction real;
  if (!real) {
    void *next = dlsym(RTLD_NEXT, "read");
    memcpy(&real, &next, sizeof real);
  }
  const ssize_t got = real(fd, buffer, count);
  if (fd == 0 && got > 0) __atomic_fetch_add(&input_read, got, __ATOMIC_SEQ_CST);
  return got;
}
