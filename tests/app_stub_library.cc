// A Zentrik library that has only LoadFile, for the binding test.
#include "zentrik/zentrik.h"

int32_t ZENTRIK_CALL LoadFile(void) { return 1; }
