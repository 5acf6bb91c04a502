#include "startup/second_instance.h"

#include "startup/startup_args.h"

namespace quenfel {

void on_second_instance(shell::App& app, std::vector<std::string> argv, std::string cwd) {
    // The second launch's own program path is never a document, whatever its name.
    if (!argv.empty()) argv.erase(argv.begin());
    // Relative paths mean the folder the second launch was started in, not
    // the running instance's.
    const std::vector<std::string> files = openable_args(argv, cwd);
    if (!files.empty()) app.emit("quenfel://open-files", files);
    const std::vector<std::string> not_utf8 = not_utf8_args(argv, cwd);
    if (!not_utf8.empty()) app.emit(std::string(kNamesNotUtf8Event), not_utf8);
    const std::vector<std::string> not_local = not_local_args(argv, cwd);
    if (!not_local.empty()) app.emit(std::string(kNotLocalEvent), not_local);
    app.focus_window("main");
}

}  // namespace quenfel
