/*
 * Hands the arguments to SupervisorMain, whose result becomes the exit status.
 */
#include "supervisor_main.h"

int main(int argc, char** argv) { return kestrymgr::SupervisorMain(argc, argv); }
