// The program's entry: it takes no arguments.

#include "apps/desktop/program/run.h"

int main() { quorvane_lib::program::run_then_exit(); }
