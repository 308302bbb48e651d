#include "companion.h"

int main(int argc, char** argv) { return telemetry::companion_main(argc, argv); }
