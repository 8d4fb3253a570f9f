/*
 * Exports round_level, rounding a double to long through lrint.
 */
#include <math.h>

extern "C" long round_level(double level) { return lrint(level); }
