/*
 * Hands the command line to companion_main and returns its result as the exit code.
 */
#include "companion.h"

int main(int argc, char** argv) { return dravik::companion_main(argc, argv); }
