/*
 * Zentrik port state: whether the port is open, closed or lost, which
 * device a COM number stands for, and the operating system's reason for
 * the last failure on it.
 *
 * Exported like the functions of zentrik.h (plain C, standard calling
 * convention and undecorated names on 32-bit Windows), all under the prefix
 * ZentrikPort. A library without them still serves zentrik.h: a client
 * looks them up at run time when it must also work with an older one.
 */
#ifndef ZENTRIK_PORT_H
#define ZENTRIK_PORT_H

#include <stdint.h>

#include "zentrik.h"

#ifdef __cplusplus
extern "C" {
#endif

/* States of the port. */
enum {
  ZENTRIK_PORT_CLOSED = 0, /* never opened, or closed by Exit_COM */
  ZENTRIK_PORT_OPEN = 1,   /* opened by Ini_COM (GetCOMIni() != 0) */
  ZENTRIK_PORT_LOST = 2    /* its device went away; the library closed it
                              and opens it again as soon as it is back */
};

/* ZENTRIK_PORT_CLOSED, _OPEN or _LOST. */
ZENTRIK_API int32_t ZENTRIK_CALL ZentrikPortState(void);

/* The operating system's error of the last failed opening of the port, or
 * of the last failed read or write on it, since Ini_COM last opened one:
 * its number (errno on Linux, GetLastError on Windows) into *code when
 * code is not NULL, and its text in the system's words ("Permission
 * denied") into text, cut to size - 1 bytes and ended by a 0 byte, when
 * text is not NULL and size > 0. Returns 1 when such an error was noted,
 * else 0 with *code 0 and text "". A port that another program holds
 * reports EBUSY ("Device or resource busy") on Linux. */
ZENTRIK_API int32_t ZENTRIK_CALL ZentrikPortError(int32_t *code, char *text,
                                                  int32_t size);

/* The device that COM number ncom (1 or 2) opens: "COM1" or "COM2" on
 * Windows; on Linux the path in ZENTRIK_COM1 or ZENTRIK_COM2 when that is
 * set, else /dev/ttyS0 or /dev/ttyS1. Into text as ZentrikPortError does;
 * returns 1, or 0 (text "") for another number. */
ZENTRIK_API int32_t ZENTRIK_CALL ZentrikPortDevice(int32_t ncom, char *text,
                                                   int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZENTRIK_PORT_H */
