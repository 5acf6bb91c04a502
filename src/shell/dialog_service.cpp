// The dialog service: the open and save panels (GTK file choosers) and
// message dialogs, each answering when the user closes it.
#include <cctype>
#include <filesystem>
#include <memory>

#include <base/nul_in_path.h>

#include "gobject_ptr.h"
#include "shell_app.h"

namespace shell {
namespace {

// Options may sit under an "options" object or be the arguments themselves; for a body that is not
// an object it answers one shared empty object, so callers can query it without checks.
const nlohmann::json& options_of(const nlohmann::json& args) {
    static const nlohmann::json none = nlohmann::json::object();
    if (args.is_object() && args.contains("options") && args["options"].is_object()) return args["options"];
    return args.is_object() ? args : none;
}

// Only a string counts: a key present with any other type reads as absent.
std::optional<std::string> text_option(const nlohmann::json& options, const char* key) {
    if (options.contains(key) && options[key].is_string()) return options[key].get<std::string>();
    return std::nullopt;
}

// "pdf" -> "*.[pP][dD][fF]": GTK 3 patterns are case-sensitive, the
// extension of a chosen file is not.
std::string extension_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        const char lo = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Characters without case (digits, punctuation, bytes above ASCII) are copied as they are,
        // so "mp3" gives "*.[mM][pP]3".
        if (lo == up) {
            pattern.push_back(c);
        } else {
            pattern += {'[', lo, up, ']'};
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
    if (!options.contains("filters") || !options["filters"].is_array()) return;
    for (const auto& filter : options["filters"]) {
        if (!filter.is_object()) continue;
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        if (auto name = text_option(filter, "name")) gtk_file_filter_set_name(gtk_filter, name->c_str());
        if (filter.contains("extensions") && filter["extensions"].is_array()) {
            for (const auto& ext : filter["extensions"]) {
                if (!ext.is_string()) continue;
                const std::string e = ext.get<std::string>();
                // "*" stands for every file, not "*.*", which would ask for a dot in the name.
                gtk_file_filter_add_pattern(gtk_filter, e == "*" ? "*" : extension_pattern(e).c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

void propose_path(GtkFileChooser* chooser, const std::string& proposed, bool saving) {
    namespace fs = std::filesystem;
    const fs::path path(proposed);
    std::error_code ec;
    // The checks report failure through ec and then answer false, so a path that cannot be
    // examined leaves the chooser's folder unchanged.
    if (fs::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    }
    // When saving, the last component is offered as the new name even if no such file exists yet;
    // when opening, a file is preselected only when it exists.
    if (saving && path.has_filename()) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    else if (!saving && fs::exists(path, ec)) gtk_file_chooser_set_filename(chooser, path.c_str());
}

struct ChooserJob {
    Reply reply;
    bool multiple = false;
    // The chooser is ours until it answers; dropped with the job.
    GObjectPtr<GtkFileChooserNative> chooser;
};

// A list of file names and the names in it, as GTK hands them over.
struct FileNamesFree {
    void operator()(GSList* names) const { g_slist_free_full(names, g_free); }
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes over the job passed at connect time, so the job, and with it its hold on the chooser,
    // is released when this returns; Cancel or a closed dialog answers null.
    std::unique_ptr<ChooserJob> job(static_cast<ChooserJob*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (response != GTK_RESPONSE_ACCEPT) {
        job->reply.null();
    } else if (job->multiple) {
        nlohmann::json paths = nlohmann::json::array();
        // GTK hands over a newly allocated list of newly allocated names, and FileNamesFree
        // releases both.
        const std::unique_ptr<GSList, FileNamesFree> files(gtk_file_chooser_get_filenames(chooser));
        for (GSList* f = files.get(); f; f = f->next) {
            paths.push_back(static_cast<const char*>(f->data));
        }
        job->reply.json(std::move(paths));
    } else {
        // An accepted dialog can still give no local file name, which is answered as null like a
        // cancel.
        g_autofree gchar* file = gtk_file_chooser_get_filename(chooser);
        if (file) {
            job->reply.json(std::string(file));
        } else {
            job->reply.null();
        }
    }
}

struct MessageJob {
    Reply reply;
    bool ok_cancel = false;
};

// The job is the handler's, dropped with the dialog.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    // OK/Cancel dialogs answer whether OK was pressed; OK-only dialogs answer true however they
    // were closed. Destroying the dialog drops this handler's connection, and its destroy notifier
    // then deletes the job.
    const auto* job = static_cast<const MessageJob*>(data);
    if (job->ok_cancel) job->reply.json(response == GTK_RESPONSE_OK);
    else job->reply.json(true);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void ShellApp::run_dialog_command(const std::string& name, const nlohmann::json& args,
                                  const Reply& reply) {
    const nlohmann::json& options = options_of(args);
    if (name == "open" || name == "save") {
        const bool saving = name == "save";
        const auto proposed = text_option(options, "defaultPath");
        // A path holding a NUL byte cannot go to GTK as a C string, so it is refused before any
        // dialog is made.
        if (proposed && quenfel::has_nul(*proposed)) return reply.error(std::string(quenfel::kNulInPathText));
        // Folder choice and multiple choice apply only to open; a save dialog ignores both
        // options.
        const bool directory = !saving && options.value("directory", false);
        const GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN;
        const std::string title = text_option(options, "title").value_or("");
        // The chooser must outlive this call until the user answers, so it is also stored in the
        // job, which the response handler frees.
        auto chooser = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
            title.empty() ? nullptr : title.c_str(), window_.get(), action, saving ? "_Save" : "_Open", "_Cancel"));
        GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser.get());
        auto* job = new ChooserJob{reply, !saving && options.value("multiple", false), chooser};
        gtk_file_chooser_set_select_multiple(as_chooser, job->multiple);
        if (saving) gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
        add_filters(as_chooser, options);
        if (proposed) propose_path(as_chooser, *proposed, saving);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
        // Connected before the dialog is shown, so no response can come before the handler is in
        // place.
        g_signal_connect(chooser.get(), "response", G_CALLBACK(on_chooser_response), job);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
        return;
    }
    if (name == "message") {
        const std::string message = text_option(args, "message").value_or("");
        const std::string kind = text_option(args, "kind").value_or("info");
        // Only the exact text "OkCancel" gives two buttons; any other value, or none, gives a
        // single OK.
        const bool ok_cancel = text_option(args, "buttons").value_or("") == "OkCancel";
        // Any kind other than "error" or "warning", or none, shows an information dialog.
        const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                    : kind == "warning" ? GTK_MESSAGE_WARNING
                                                        : GTK_MESSAGE_INFO;
        GtkWidget* dialog = gtk_message_dialog_new(window_.get(), GTK_DIALOG_MODAL, type,
                                                   ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                                                   "%s", message.c_str());
        // Without a title the product name is shown.
        gtk_window_set_title(GTK_WINDOW(dialog),
                             text_option(args, "title").value_or(setup_.context.product_name).c_str());
        // The destroy notifier deletes the job once the connection goes, which happens when
        // on_message_response destroys the dialog.
        g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response),
                              new MessageJob{reply, ok_cancel},
                              [](gpointer job, GClosure*) { delete static_cast<MessageJob*>(job); }, GConnectFlags(0));
        gtk_widget_show(dialog);
        return;
    }
    // Names other than open, save and message are answered with this error.
    reply.error("Command plugin:dialog|" + name + " not found");
}

}  // namespace shell
