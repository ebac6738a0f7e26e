/* A client of the installed library, built as its users build it: opens
 * COM1 (the simulator), imports station 3, polls it and writes a value.
 * Prints "client ok" and exits 0 when every step gave what it should. */
#define _POSIX_C_SOURCE 199309L

#include <stdio.h>
#include <time.h>

#include <zentrik/zentrik.h>

static int failures = 0;

static void Check(int ok, const char *step) {
  if (!ok) {
    printf("FAIL %s (error code %d)\n", step, (int)ErrorCode());
    ++failures;
  }
}

static void Sleep10ms(void) {
  struct timespec ts = {0, 10000000L};
  nanosleep(&ts, NULL);
}

/* Waits up to 10 s for the tag's value to be read as `want`. */
static int WaitValue(int32_t teg, int32_t want) {
  int i;
  for (i = 0; i < 1000; ++i) {
    if (ValTegBad(teg) == 1 && (int16_t)ValTegInteger(teg) == want) return 1;
    Sleep10ms();
  }
  return 0;
}

int main(void) {
  int32_t type = -1, teg = -1, grop = -1;
  Check(Ini_COM(1, 115200) == 1 && ErrorCode() == ZENTRIK_OK, "Ini_COM");
  Check(Ini_COM(1, 115200) == 0 && ErrorCode() == ZENTRIK_ERR_PORT_OPEN,
        "Ini_COM again");
  Check(OK_Noy_Kon(3) == 3, "OK_Noy_Kon");
  Check(Conf_Kon(3) == 1 && Size_Teg() == 2, "Conf_Kon");
  Check(New_Grop(3) == 0 && ErrorCode() == ZENTRIK_OK, "New_Grop");
  Check(New_Grop(3) == 1 && ErrorCode() == ZENTRIK_ERR_GROP_EXISTS,
        "New_Grop again");
  Check(FingGrop(3, &grop) == 1 && grop == 0, "FingGrop");
  Check(FingTeg(3, "Level", &type, &teg) == 1 &&
            type == ZENTRIK_TYPE_INTEGER && GetTegType(teg) == type,
        "FingTeg");
  Check(StartThread(0) == 1, "StartThread");
  Check(WaitValue(teg, 1234), "poll reads Level");
  Check(WriteInteger(teg, -7) == 1, "WriteInteger");
  Check(WaitValue(teg, -7), "poll reads the written Level");
  /* Unloading the library at exit waits for the thread and closes the port. */
  StopThread();
  if (failures == 0) printf("client ok\n");
  return failures == 0 ? 0 : 1;
}
