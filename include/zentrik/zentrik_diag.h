/*
 * Zentrik line diagnostics: counters per station and for the whole line,
 * and a trace of every exchange on the line.
 *
 * Exported like the functions of zentrik.h (plain C, standard calling
 * convention and undecorated names on 32-bit Windows), all under the prefix
 * ZentrikDiag.
 *
 * An exchange attempt is one request written to the port and the reply read
 * for it: the poll thread's read and write batches, and the ping, the
 * configuration query and the group import's reads. Each attempt is judged
 * once; its verdict is good or the first check the reply failed, and counts
 * in the counter of that name (good_replies, short_replies for the two
 * plurals).
 */
#ifndef ZENTRIK_DIAG_H
#define ZENTRIK_DIAG_H

#include <stdint.h>

#include "zentrik.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Verdicts on an attempt. */
enum {
  ZENTRIK_DIAG_GOOD = 0,                 /* the reply asked for */
  ZENTRIK_DIAG_NO_REPLY = 1,             /* not a byte arrived in time */
  ZENTRIK_DIAG_SHORT_REPLY = 2,          /* fewer bytes than the least */
  ZENTRIK_DIAG_BAD_PREAMBLE = 3,         /* no 0xFF first, or no 0x99 */
  ZENTRIK_DIAG_BAD_HEADER_CHECKSUM = 4,  /* wrong or not received */
  ZENTRIK_DIAG_BAD_DATA_CHECKSUM = 5,    /* wrong or not received */
  ZENTRIK_DIAG_WRONG_REPLY_CODE = 6,     /* not the reply code asked for */
  ZENTRIK_DIAG_WRONG_LENGTH = 7,         /* a data length not asked for */
  ZENTRIK_DIAG_ANOTHER_STATION = 8,      /* the reply names another one */
  ZENTRIK_DIAG_VERDICTS = 9              /* number of verdicts */
};

/* ZentrikDiagGetCounters' station for the whole line. */
enum { ZENTRIK_DIAG_LINE = -1 };

/* The counters since the library was loaded or last reset. The caller sets
 * `size` to sizeof(ZentrikDiagCounters) as it knows it; later versions only
 * add fields at the end. Counts wrap around. */
typedef struct ZentrikDiagCounters {
  uint32_t size;
  uint32_t requests_sent;  /* attempts made, every retry included */
  uint32_t good_replies;   /* then one per verdict, in the verdicts' order */
  uint32_t no_reply;
  uint32_t short_replies;
  uint32_t bad_preamble;
  uint32_t bad_header_checksum;
  uint32_t bad_data_checksum;
  uint32_t wrong_reply_code;
  uint32_t wrong_length;
  uint32_t reply_from_another_station;
  uint32_t retried_attempts;    /* attempts after the first of a request */
  uint32_t last_round_trip_us;  /* of the last good attempt: from writing */
  uint32_t mean_round_trip_us;  /* the request to the reply's last byte */
  uint64_t bytes_sent;
  uint64_t bytes_received;
  uint32_t port_lost;     /* the open port went away; line only, */
  uint32_t port_reopened; /* and opened again; 0 for a station */
} ZentrikDiagCounters;

/* Fills the first c->size bytes of *c (the size field itself stays) with
 * the counters of a station address (0..255) or, for ZENTRIK_DIAG_LINE, of
 * the whole line: 1, or 0 for another station or a size below 4. Each field
 * is read whole, the record is not one instant: read while the line works,
 * requests_sent may be one attempt ahead of the verdicts' counts. */
ZENTRIK_API int32_t ZENTRIK_CALL ZentrikDiagGetCounters(int32_t station,
                                                        ZentrikDiagCounters *c);
/* Sets every counter of every station and of the line to 0; returns 1. */
ZENTRIK_API int32_t ZENTRIK_CALL ZentrikDiagResetCounters(void);

/* One exchange attempt, as the trace callback receives it. The bytes are
 * valid during the call only. */
typedef struct ZentrikDiagExchange {
  uint32_t size;           /* sizeof(ZentrikDiagExchange) of the library */
  uint32_t verdict;        /* ZENTRIK_DIAG_GOOD .. _ANOTHER_STATION */
  uint64_t time_us;        /* when judged: monotonic clock (CLOCK_MONOTONIC
                              on Linux), microseconds */
  uint32_t round_trip_us;  /* from writing the request to judging */
  uint8_t station;         /* the address the request went to */
  uint8_t command;         /* the request's command byte */
  uint8_t attempt;         /* 1 for the first attempt, 2.. for retries */
  uint8_t reserved;
  const uint8_t *request;  /* the bytes written */
  uint32_t request_len;
  uint32_t reply_len;      /* the bytes received, 0 for no reply */
  const uint8_t *reply;
} ZentrikDiagExchange;

typedef void(ZENTRIK_CALL *ZentrikDiagTraceFn)(const ZentrikDiagExchange *x,
                                               void *context);

/* Registers the function that receives every attempt from now on, with
 * `context` (NULL fn: none); returns 1. Once it returns, the function
 * registered before is not running and is never called again.
 *
 * The function runs on the thread that made the exchange (the poll thread,
 * or the thread calling OK_Noy_Kon, Conf_Kon or New_Grop) while the library
 * holds the line, so it delays the line by as long as it takes. It may call
 * the counter, table and value functions, but none that use the line or
 * the port: Ini_COM, Exit_COM, OK_Noy_Kon, Conf_Kon, New_Grop, SaveFile,
 * LoadFile and ZentrikDiagSetTrace would wait for themselves. */
ZENTRIK_API int32_t ZENTRIK_CALL ZentrikDiagSetTrace(ZentrikDiagTraceFn fn,
                                                     void *context);

/* The verdict's name: "good", "no_reply", "short_reply", "bad_preamble",
 * "bad_header_checksum", "bad_data_checksum", "wrong_reply_code",
 * "wrong_length" or "reply_from_another_station"; "" for another code. */
ZENTRIK_API const char *ZENTRIK_CALL ZentrikDiagVerdictName(int32_t verdict);

#ifdef __cplusplus
}
#endif

#endif /* ZENTRIK_DIAG_H */
