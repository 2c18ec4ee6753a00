// The game program's entry point. It reads no arguments.
#include "app/program.h"

int main() { return ds::run_program(); }
