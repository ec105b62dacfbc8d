/*
 * Hands the arguments to run_kelvo, whose result becomes the exit status.
 */
#include "kelvo/driver.h"

int main(int argc, char** argv) { return kelvo::run_kelvo(argc, argv); }
