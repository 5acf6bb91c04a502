// Getting work onto the GTK main loop from any thread. WebKit and GTK objects
// belong to the main thread, so every answer, event and window request that
// may start elsewhere passes through here.
#pragma once

#include <functional>

namespace shell {

// Runs the function on the main loop: at once when called there, otherwise
// as soon as the loop is free.
void run_on_main(std::function<void()> work);

// Always queues the function, to run once the current main-loop dispatch
// (for example the command being answered) has finished.
void run_later_on_main(std::function<void()> work);

}  // namespace shell
