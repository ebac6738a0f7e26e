/*
 * Zentrik: serial link to controller stations, tag table, poll thread.
 *
 * Every function is a plain C export. On 32-bit Windows they use the
 * standard calling convention (the callee removes the arguments) and are
 * exported undecorated; elsewhere the platform's default convention applies.
 *
 * Arguments and results are 32-bit integers unless stated. "Out" arguments
 * point to 32-bit integers the function fills; byte and 16-bit fields come
 * back zero-extended. Tag indices are 0..ZENTRIK_TEGS-1, group indices
 * 0..ZENTRIK_GROPS-1; an index outside those bounds is ignored: the call
 * returns 0 and fills nothing.
 *
 * The port, query and import functions report failures in the error
 * register (ErrorCode, codes below) and set it to ZENTRIK_OK on success; the
 * table, file and value functions leave it alone. The poll thread may set
 * the reply codes 11, 12, 13 and 16 at any time while it runs.
 */
#ifndef ZENTRIK_H
#define ZENTRIK_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define ZENTRIK_CALL __stdcall
#else
#define ZENTRIK_CALL
#endif

#if defined(_WIN32)
#if defined(ZENTRIK_BUILD)
#define ZENTRIK_API __declspec(dllexport)
#else
#define ZENTRIK_API __declspec(dllimport)
#endif
#else
#define ZENTRIK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Constants ---- */

/* Error register codes (ErrorCode). */
enum {
  ZENTRIK_OK = 0,                /* the last operation succeeded */
  ZENTRIK_ERR_NCOM = 1,          /* COM number neither 1 nor 2 */
  ZENTRIK_ERR_OPEN_COM1 = 2,     /* COM1 cannot be opened (missing, in use) */
  ZENTRIK_ERR_OPEN_COM2 = 3,     /* COM2 cannot be opened (missing, in use) */
  ZENTRIK_ERR_PORT_OPEN = 4,     /* a port is already open */
  ZENTRIK_ERR_BAUD = 5,          /* baud rate not one of the five */
  ZENTRIK_ERR_BUILD_LINE = 6,    /* line settings cannot be built */
  ZENTRIK_ERR_SET_LINE = 7,      /* port refuses the line settings */
  ZENTRIK_ERR_GET_TIMEOUTS = 8,  /* port timeouts cannot be read */
  ZENTRIK_ERR_SET_TIMEOUTS = 9,  /* port refuses the timeouts */
  ZENTRIK_ERR_NO_PORT = 10,      /* no port is open */
  ZENTRIK_ERR_PREAMBLE = 11,     /* reply does not start with 0xFF */
  ZENTRIK_ERR_START_BYTE = 12,   /* start byte 0x99 missing after 0xFF */
  ZENTRIK_ERR_HEAD_SUM = 13,     /* reply header checksum wrong */
  ZENTRIK_ERR_PING = 14,         /* ping not acknowledged */
  ZENTRIK_ERR_CONFIG = 15,       /* configuration reply missing */
  ZENTRIK_ERR_DATA_SUM = 16,     /* reply data checksum wrong */
  ZENTRIK_ERR_OTHER_KON = 17,    /* not the station configured last */
  ZENTRIK_ERR_GROP_EXISTS = 18,  /* a group of this station exists */
  ZENTRIK_ERR_TABLE_FULL = 19    /* tag table (or group table) full */
};

/* Tag type codes (GetTegType); value widths 1, 2, 4 and 4 bytes. */
enum {
  ZENTRIK_TYPE_BOOLEAN = 0,
  ZENTRIK_TYPE_INTEGER = 1,
  ZENTRIK_TYPE_TIMER = 2,
  ZENTRIK_TYPE_FLOAT = 3
};

/* Table sizes. */
enum {
  ZENTRIK_GROPS = 64,     /* group table records */
  ZENTRIK_TEGS = 200,     /* tag table slots */
  ZENTRIK_NAME_LEN = 16,  /* longest tag name in bytes */
  ZENTRIK_NO_GROP = 99    /* group index FingGrop gives for no group */
};

/* ---- Port connection and error register ---- */

/* Opens COM1 or COM2 (ncom 1 or 2) at 9600, 19200, 38400, 57600 or 115200
 * baud, 8N1, no flow control. 1 on success; 0 with the reason in ErrorCode:
 * ZENTRIK_ERR_NCOM, _PORT_OPEN, _OPEN_COM1/2, _BAUD, _BUILD_LINE, _SET_LINE,
 * _GET_TIMEOUTS, _SET_TIMEOUTS. After codes 5..9 the port stays open. On Linux COM1 is the device named by
 * ZENTRIK_COM1 (default /dev/ttyS0), COM2 by ZENTRIK_COM2 (/dev/ttyS1). */
ZENTRIK_API int32_t ZENTRIK_CALL Ini_COM(int32_t ncom, int32_t baud);
/* Closes the port: non-zero when closed (1 for a lost port, see GetCOMIni);
 * 0 with ZENTRIK_ERR_NO_PORT when none was open. A refused close returns 0,
 * the port counts as closed. */
ZENTRIK_API int32_t ZENTRIK_CALL Exit_COM(void);
/* COM number of the last opening or of the loaded project; 0 = none. */
ZENTRIK_API int32_t ZENTRIK_CALL GetNCOM(void);
/* Baud rate given to the last opening, or of the loaded project. */
ZENTRIK_API int32_t ZENTRIK_CALL GetStredCOM(void);
/* Handle of the open port (the file descriptor on Linux); 0 = none.
 *
 * A lost port also reads 0: when the device goes away under the open port
 * (a hang-up or an I/O error, e.g. a USB adapter pulled out), the library
 * closes it, every exchange then fails at once and no tag reads good, and
 * it tries to reopen the same port with the settings of the last Ini_COM,
 * 25 ms after the loss and then at gaps doubling up to half a second (from
 * the poll thread, or else at the next OK_Noy_Kon, Conf_Kon or New_Grop).
 * Once that works, polling resumes at once and GetCOMIni returns the new
 * handle. The poll thread also sees a loss while it rests between cycles.
 * ZentrikPortState (zentrik_port.h) tells a lost port from a closed one. Exit_COM on a lost port returns 1 and ends the attempts;
 * Ini_COM opens it as a closed one (after error 2 or 3 the attempts go on).
 * ErrorCode is not changed by any of this. */
ZENTRIK_API int32_t ZENTRIK_CALL GetCOMIni(void);
/* The last error code; reading it does not clear it. */
ZENTRIK_API int32_t ZENTRIK_CALL ErrorCode(void);

/* ---- Controller queries ---- */

/* Pings the station (low 8 bits): the address the acknowledging station
 * reports, or 0 without a valid acknowledgement (ZENTRIK_ERR_PREAMBLE,
 * _START_BYTE, _HEAD_SUM or _PING); ZENTRIK_OK on an acknowledgement. */
ZENTRIK_API int32_t ZENTRIK_CALL OK_Noy_Kon(int32_t addr);
/* Reads the station's configuration (up to 3 attempts): 1 filled, 0 failed
 * with ZENTRIK_ERR_CONFIG or a reply code (11, 12, 13, 16). Like the import
 * and the poll, it takes a reply only from the station asked (H2) and only
 * on the bytes received. A data reply of 32 bytes or more whose checksums
 * hold is taken whatever its data length (a complete one has 27 data
 * bytes); Size_Teg and Offset_Teg come from data bytes 4-5 and 10-11, each
 * 0 where the reply ended before it. */
ZENTRIK_API int32_t ZENTRIK_CALL Conf_Kon(int32_t addr);
/* Tag count of the configuration read last (16 bits). */
ZENTRIK_API int16_t ZENTRIK_CALL Size_Teg(void);
/* Descriptor table address of the configuration read last (16 bits). */
ZENTRIK_API int16_t ZENTRIK_CALL Offset_Teg(void);

/* ---- Group and tag tables ---- */

/* Number of tags in use. */
ZENTRIK_API int32_t ZENTRIK_CALL GetAllSizeTeg(void);
/* Number of groups in use. */
ZENTRIK_API int32_t ZENTRIK_CALL GetAllGropTeg(void);
/* Station address of group `grop`; fills its poll switch, first tag index
 * and tag count. */
ZENTRIK_API int32_t ZENTRIK_CALL GetInfoGrop(int32_t grop, int32_t *aktiv,
                                             int32_t *first_teg,
                                             int32_t *num_teg);
/* Copies the name and a 0 byte into `name` (17 bytes hold any name) and
 * fills poll flag, name length, type code and station; returns `teg`. */
ZENTRIK_API int32_t ZENTRIK_CALL GetInfoTeg(int32_t teg, int32_t *aktiv,
                                            unsigned char *name,
                                            int32_t *name_len, int32_t *type,
                                            int32_t *kon);
/* Copies the name and a 0 byte into `name`; returns the name length. */
ZENTRIK_API int32_t ZENTRIK_CALL StringNameTeg(int32_t teg,
                                               unsigned char *name);
/* Stores the low byte of `value` as the group's poll switch (1 = polled);
 * returns 0. */
ZENTRIK_API int32_t ZENTRIK_CALL SetAktivGrop(int32_t grop, int32_t value);
/* Stores the low byte of `value` as the tag's poll flag (non-zero =
 * polled); returns 0. */
ZENTRIK_API int32_t ZENTRIK_CALL SetAktivTeg(int32_t teg, int32_t value);
/* The tag's type code, ZENTRIK_TYPE_BOOLEAN .. ZENTRIK_TYPE_FLOAT. */
ZENTRIK_API int32_t ZENTRIK_CALL GetTegType(int32_t teg);
/* Poll flag of the tag (its low byte as stored). */
ZENTRIK_API int32_t ZENTRIK_CALL GetTegAktiv(int32_t teg);
/* Finds the group of the station (low byte): 1 and its index in *grop,
 * else 0 and ZENTRIK_NO_GROP. */
ZENTRIK_API int32_t ZENTRIK_CALL FingGrop(int32_t addr, int32_t *grop);
/* Finds a tag of the station's group by its 0-terminated name (1..16
 * bytes, exact): 1 and its type and index, else 0 with the outs unchanged. */
ZENTRIK_API int32_t ZENTRIK_CALL FingTeg(int32_t addr, const char *name,
                                         int32_t *type, int32_t *teg);

/* ---- Group import ---- */

/* Imports the tags of the station configured last as a new group: 0 added
 * (ZENTRIK_OK); 1 refused before any request (ZENTRIK_ERR_OTHER_KON,
 * _GROP_EXISTS, _TABLE_FULL); otherwise the number of tags that could not
 * be read, and nothing was added. It may run while the poll thread runs:
 * it takes the line one request at a time, so polling goes on between its
 * reads, and the group appears at once when every tag was read. */
ZENTRIK_API int32_t ZENTRIK_CALL New_Grop(int32_t addr);

/* ---- Project file "Sorvik.con" in the current directory ---- */

#define ZENTRIK_PROJECT_FILE "Sorvik.con"

/* Writes the port settings and the tables: 0 written; 1 cannot be opened
 * or created; 2 written short. The image goes to a new file beside the
 * project, which takes the old file's bytes past the image and its mode,
 * is flushed to the disk and then moved over it: after 1 or 2 the file
 * saved before is there as it was, with no new file left beside it. */
ZENTRIK_API int32_t ZENTRIK_CALL SaveFile(void);
/* Loads the project file:
 * 0  its 8923 bytes replaced the port settings (GetNCOM, GetStredCOM), both
 *    counts and the tables;
 * 1  it cannot be opened (missing, held by another handle): nothing changed;
 * 2  it is shorter than 8923 bytes: the bytes it has replace the start of
 *    that image and the rest stays (an 11-byte file replaces the port
 *    settings and both counts), provided the result keeps the bounds below;
 *    else, as for a file whose contents break them, nothing changed.
 * The bounds: at most 200 tags and 64 groups, each group's FirstTeg +
 * NumTeg at most 200, names of at most 16 bytes, tags in use of size 1, 2
 * or 4. Anything else is loaded as it stands: gaps or overlaps between
 * groups' runs, a type code beyond Float (GetTegType returns it), a size
 * other than the type's (the tag is read and written at its size). A load
 * that replaced anything (0, or 2 within the bounds) also drops every
 * client address registered with the SetAddrVal functions. */
ZENTRIK_API int32_t ZENTRIK_CALL LoadFile(void);

/* ---- Poll thread ---- */

/* Starts the poll thread (argument ignored): 1; 0 when one still runs, or
 * when no thread could be made (nothing changed then). */
ZENTRIK_API int32_t ZENTRIK_CALL StartThread(int32_t unused);
/* Asks the poll thread to stop; returns 1 at once. A sleeping thread wakes
 * and ends; one in a transaction ends after it. */
ZENTRIK_API int32_t ZENTRIK_CALL StopThread(void);
/* Work time of the last complete poll cycle in milliseconds; 0 before. */
ZENTRIK_API int32_t ZENTRIK_CALL StredThread(void);
/* Sets the cycle period in milliseconds (initially 500); returns 1. The
 * sleep under way is measured by the new period. Whatever the period, a
 * cycle that had nothing to send rests at least 1 ms, one with no port open
 * at least 100 ms, and with a lost port the thread rests until it is back. */
ZENTRIK_API int32_t ZENTRIK_CALL SetTimeOut(int32_t ms);

/* ---- Tag values ---- */

/* 1 when the last read of the tag was good, else 0. */
ZENTRIK_API int32_t ZENTRIK_CALL ValTegBad(int32_t teg);
/* The last value read, all 32 bits (1- and 2-byte values zero-extended):
 * of a Boolean tag, */
ZENTRIK_API int32_t ZENTRIK_CALL ValTegBoolean(int32_t teg);
/* of an Integer tag (the low 16 bits hold it), */
ZENTRIK_API int32_t ZENTRIK_CALL ValTegInteger(int32_t teg);
/* of a Timer tag. */
ZENTRIK_API int32_t ZENTRIK_CALL ValTegTimer(int32_t teg);
/* The last value's bits as a float, returned in the floating-point register
 * (ST(0) on 32-bit Windows, which quiets a signalling NaN on the way; read
 * ValTegFloatC for the exact bits). */
ZENTRIK_API float ZENTRIK_CALL ValTegFloatVB(int32_t teg);
/* The last value's bits as an integer. */
ZENTRIK_API int32_t ZENTRIK_CALL ValTegFloatC(int32_t teg);
/* Queue a write of the value and return 1; the poll thread sends it in the
 * tag's group's next write phase and GetWriteTeg tells its acknowledgement.
 * Queues the low 8 bits, */
ZENTRIK_API int32_t ZENTRIK_CALL WriteBoolean(int32_t teg, int32_t value);
/* the low 16 bits, */
ZENTRIK_API int32_t ZENTRIK_CALL WriteInteger(int32_t teg, int32_t value);
/* all 32 bits, */
ZENTRIK_API int32_t ZENTRIK_CALL WriteTimer(int32_t teg, int32_t value);
#if defined(ZENTRIK_BUILD) && defined(_WIN32) && !defined(_WIN64)
/* Inside the 32-bit DLL the float's 4 stack bytes are taken as they are
 * (the same convention): a float argument would pass through the x87
 * registers, which turn a signalling NaN into a quiet one. */
ZENTRIK_API int32_t ZENTRIK_CALL WriteFloat(int32_t teg, uint32_t value_bits);
#else
/* the float's bits, unchanged (signalling NaNs included). */
ZENTRIK_API int32_t ZENTRIK_CALL WriteFloat(int32_t teg, float value);
#endif
/* Withdraws a queued write and clears its acknowledgement; returns 1. */
ZENTRIK_API int32_t ZENTRIK_CALL StopWriteTeg(int32_t teg);
/* 1 when the last queued write was acknowledged by the station. */
ZENTRIK_API int32_t ZENTRIK_CALL GetWriteTeg(int32_t teg);
/* Register a client variable of the tag's width that every good read fills;
 * 1 when the tag's width (and for Timer/Float its type) fits, else 0 and
 * nothing changes. Address 0 removes the registration. A 1-byte tag: */
ZENTRIK_API int32_t ZENTRIK_CALL SetAddrValBoolean(int32_t teg,
                                                   unsigned char *addr);
/* a 2-byte tag: */
ZENTRIK_API int32_t ZENTRIK_CALL SetAddrValInteger(int32_t teg, int16_t *addr);
/* a 4-byte Timer tag: */
ZENTRIK_API int32_t ZENTRIK_CALL SetAddrValTimer(int32_t teg, int32_t *addr);
/* a 4-byte Float tag: */
ZENTRIK_API int32_t ZENTRIK_CALL SetAddrValFloat(int32_t teg, float *addr);
/* Register a client byte that mirrors the read validity (1 good, 0 bad):
 * 1 when the slot holds a tag, else 0. Address 0 removes it. */
ZENTRIK_API int32_t ZENTRIK_CALL SetAddrValBad(int32_t teg,
                                               unsigned char *addr);
/* Remove the registrations; once they return the poll thread no longer
 * stores into the old address. Return 1. The value variable: */
ZENTRIK_API int32_t ZENTRIK_CALL KillAddrValTeg(int32_t teg);
/* the validity byte: */
ZENTRIK_API int32_t ZENTRIK_CALL KillAddrValBad(int32_t teg);

#ifdef __cplusplus
}
#endif

#endif /* ZENTRIK_H */
