/* Preloaded into the zentrik program by a test: a port with serial flags,
 * as a USB adapter's driver has, on a pseudo-terminal that has none. The
 * flags the program reads and sets go to the file ZENTRIK_SHIM_LOG, one
 * "get FLAGS" or "set FLAGS" line per call (hexadecimal). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

static int flags = ASYNC_SKIP_TEST;

static void Note(const char *what, int value) {
  const char *path = getenv("ZENTRIK_SHIM_LOG");
  FILE *log = path != NULL ? fopen(path, "a") : NULL;
  if (log == NULL) return;
  fprintf(log, "%s %x\n", what, (unsigned)value);
  fclose(log);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (request == TIOCGSERIAL) {
    struct serial_struct *ss = arg;
    memset(ss, 0, sizeof *ss);
    ss->flags = flags;
    Note("get", flags);
    return 0;
  }
  if (request == TIOCSSERIAL) {
    flags = ((const struct serial_struct *)arg)->flags;
    Note("set", flags);
    return 0;
  }
  int (*real)(int, unsigned long, ...) =
      (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  return real(fd, request, arg);
}
