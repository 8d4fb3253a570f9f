// prox_calibrate: calibrates the proximity sensor ("service_setting") or
// writes its default settings ("service_setting_default"); the result code is
// the exit status and the property "service.proxcalib.result".
#include "proxcal_internal.h"

int main(int argc, char **argv) { return prox_calibrate_main(argc, argv); }
