/*
 * Program entry: hands the command line to quenfel::run and returns its exit status.
 */
#include "startup/run.h"

namespace {
int app_main(int argc, char** argv) { return quenfel::run(argc, argv); }
}  // namespace

int main(int argc, char** argv) { return app_main(argc, argv); }
