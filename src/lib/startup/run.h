// The application's start-up: services, managed values, hooks, configuration,
// build and run.
#pragma once

namespace quenfel {

// Does not return while the program runs; returns the exit status.
int run(int argc, char** argv);

}  // namespace quenfel
