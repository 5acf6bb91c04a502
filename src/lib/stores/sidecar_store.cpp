#include "stores/sidecar_store.h"

#include <sys/stat.h>

#include <cstdio>
#include <iterator>
#include <optional>

#include <base/bounded_json.h>
#include <base/json_text.h>
#include <base/nul_in_path.h>

#include "stores/app_data_dir.h"
#include "stores/file_io.h"
#include "stores/in_place_write.h"
#include "stores/open_folder.h"
#include "stores/os_error.h"
#include "stores/path_names.h"
#include "stores/sidecar_entry.h"
#include "stores/state_store.h"
#include "stores/xxh3_hex.h"

namespace quenfel {
namespace {

constexpr std::string_view kSidecarSuffix = ".annotations.md";
constexpr std::string_view kPdfFolderChanged = "the PDF's folder no longer holds the PDF that was opened";

// The fallback copy holds what the reader wrote while the adjacent file could
// not be written, and beside it, byte for byte, the adjacent text that the
// written text was built from (its base). The copy is the sidecar only while
// the adjacent file still holds that base; once an owner, a sync tool or
// another program has changed it, the page is given the adjacent text, the
// copy and the base, and merges them entry by entry. File times say nothing
// here: clocks run ahead, sync tools keep old times.
constexpr std::string_view kBaseSuffix = ".base";
// Older copies recorded only a digest of their base, or kNoAdjacentFile. A
// digest still tells whether the adjacent text is the base, but not what the
// base held once it is not.
constexpr std::string_view kBasedOnDigestSuffix = ".based-on";
constexpr std::string_view kNoAdjacentFile = "none";
// A copy whose entries went into a later write next to the PDF is kept under
// this name, out of the way of reads.
constexpr std::string_view kReplacedSuffix = ".replaced";

// The store, where a file written in place keeps its old text meanwhile;
// nothing when there is no data directory.
std::string keep_folder_of(const Result<std::string>& app_data_dir) {
    return app_data_dir ? unfinished_writes_folder(app_data_dir.value()) : std::string();
}

// A file about to be read is never taken half written: a save of it that a
// crash interrupted is finished first. What such a save left aside is kept
// for the answer.
void note_interrupted_save(const Result<std::string>& app_data_dir, const std::string& target,
                           std::vector<KeptAside>& kept) {
    const std::string keep_folder = keep_folder_of(app_data_dir);
    if (std::optional<KeptAside> unfinished = finish_unfinished_write(keep_folder, target)) {
        kept.push_back(std::move(*unfinished));
    }
    if (std::optional<KeptAside> earlier = keep_interrupted_copy(keep_folder, target)) {
        kept.push_back(std::move(*earlier));
    }
}

// A file that cannot be read is refused as before; the refusal says where
// its earlier text lies.
std::string with_kept_copies(std::string error, const std::vector<KeptAside>& kept) {
    for (const KeptAside& copy : kept) error += "; " + copy.reason + ", kept at " + copy.path;
    return error;
}

// The read's answer with the earlier texts of interrupted saves listed
// before the copies the read itself moved aside.
SidecarContent with_kept_aside(SidecarContent content, std::vector<KeptAside> earlier) {
    earlier.insert(earlier.end(), std::make_move_iterator(content.kept_aside.begin()),
                   std::make_move_iterator(content.kept_aside.end()));
    content.kept_aside = std::move(earlier);
    return content;
}

std::optional<std::string> existing_fallback_copy(const Result<std::string>& app_data_dir, std::string_view pdf_path) {
    if (!app_data_dir) return std::nullopt;
    std::string fallback = fallback_store_folder(app_data_dir.value()) + "/" + fallback_file_name(pdf_path);
    struct stat st {};
    if (::stat(fallback.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return fallback;
}

void forget_copy_base(const std::string& fallback) {
    std::remove((fallback + std::string(kBaseSuffix)).c_str());
    std::remove((fallback + std::string(kBasedOnDigestSuffix)).c_str());
}

// The base the copy records, given the adjacent text now; nothing when it is
// unknown (no record, or an older digest that no longer matches).
std::optional<std::string> recorded_copy_base(const std::string& fallback, const std::string& adjacent_text) {
    if (Result<std::string> base = read_text_file(fallback + std::string(kBaseSuffix))) return std::move(base).value();
    Result<std::string> digest = read_text_file(fallback + std::string(kBasedOnDigestSuffix));
    if (!digest) return std::nullopt;
    if (digest.value() == kNoAdjacentFile) return std::string();
    if (digest.value() == xxh3_hex(adjacent_text)) return adjacent_text;
    return std::nullopt;
}

// The base a copy keeps while no notes file can be read beside the PDF (none
// is there, the name is taken by something else, or it cannot be read): the
// one it recorded, as it was. A missing file is not an empty one: taken as
// "", every entry of the file when it comes back would be new to the merge,
// those deleted meanwhile among them. "" when the copy recorded no adjacent
// file or nothing at all; nothing when only an older digest is known.
std::optional<std::string> base_while_adjacent_unread(const std::string& fallback) {
    if (Result<std::string> base = read_text_file(fallback + std::string(kBaseSuffix))) return std::move(base).value();
    Result<std::string> digest = read_text_file(fallback + std::string(kBasedOnDigestSuffix));
    if (digest && digest.value() != kNoAdjacentFile) return std::nullopt;
    return std::string();
}

// The adjacent text as it is now, as a base; while it cannot be read, the
// base the copy recorded.
std::optional<std::string> current_adjacent_base(const std::string& adjacent, const std::string& fallback) {
    const SidecarEntry entry = examine_sidecar_entry(adjacent);
    if (entry.kind == SidecarEntry::Kind::notes_file) {
        if (Result<std::string> text = read_text_file(entry.target)) return std::move(text).value();
    }
    return base_while_adjacent_unread(fallback);
}

void record_copy_base(const std::string& fallback, const std::optional<std::string>& base,
                      const std::string& keep_folder) {
    std::remove((fallback + std::string(kBasedOnDigestSuffix)).c_str());
    const std::string base_path = fallback + std::string(kBaseSuffix);
    if (!base || !replace_file_contents(base_path, *base, keep_folder)) std::remove(base_path.c_str());
}

// The fallback copy's text, read at `target` (where the links at its name
// lead). A copy that exists but cannot be read (bytes that are not UTF-8, no
// permission, too large) would be written over by the next change, so its
// name is moved aside first and reported; its base record goes with it.
// Nothing (and no report) when there is no copy; an error when a copy that
// cannot be read cannot be moved either.
Result<std::optional<std::string>> read_fallback_copy(const std::string& fallback, const std::string& target,
                                                      std::vector<KeptAside>& kept_aside) {
    Result<std::string> text = read_text_file(target);
    if (text) return std::optional<std::string>(std::move(text).value());
    struct stat st {};
    if (::lstat(fallback.c_str(), &st) != 0) return std::optional<std::string>();
    Result<std::string> kept = move_aside(fallback);
    if (!kept) return fail(text.error() + "; it could not be moved aside: " + kept.error());
    forget_copy_base(fallback);
    kept_aside.push_back(KeptAside{kept.value(), text.error()});
    return std::optional<std::string>();
}

// Which copy a read answers with, the adjacent text being `adjacent_text`.
Result<SidecarContent> choose_sidecar_copy(const Result<std::string>& app_data_dir, std::string_view pdf_path,
                                           std::string adjacent, std::string adjacent_text) {
    SidecarContent content{std::move(adjacent_text), std::move(adjacent), std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt};
    std::optional<std::string> fallback = existing_fallback_copy(app_data_dir, pdf_path);
    if (!fallback) return content;
    Result<std::optional<std::string>> fallback_text = read_fallback_copy(*fallback, *fallback, content.kept_aside);
    if (!fallback_text) return fallback_text.failure();
    if (!fallback_text.value()) return content;
    std::optional<std::string> base = recorded_copy_base(*fallback, content.text);
    if (base && *base == content.text) {
        content.based_on = std::move(content.text);
        content.text = std::move(*fallback_text.value());
        content.location = *fallback;
        return content;
    }
    content.fallback_text = std::move(fallback_text.value());
    content.fallback_base = std::move(base);
    content.fallback_location = *fallback;
    return content;
}

// Every text the page writes carries the entries of the copy it read, so a
// write next to the PDF supersedes the fallback copy; left in place, entries
// deleted since would come back from it.
void set_aside_fallback_copy(const Result<std::string>& app_data_dir, std::string_view pdf_path) {
    std::optional<std::string> fallback = existing_fallback_copy(app_data_dir, pdf_path);
    if (!fallback) return;
    const std::string replaced = *fallback + std::string(kReplacedSuffix);
    if (std::rename(fallback->c_str(), replaced.c_str()) == 0) forget_copy_base(*fallback);
}

// The index is a record for people and tools, never consulted to find a
// file. One that cannot be kept through a rewrite (not UTF-8, too large,
// not valid JSON, not an object, nested too deeply) may still hold someone's
// entries: it is moved aside, as the state file is, and a fresh index
// begins. When it cannot be moved it is left as it is and not written.
// Where no file stands (nothing, a folder, a pipe) the index starts empty;
// its write then fails on its own and is ignored.
std::optional<nlohmann::json> read_sidecar_index(const std::string& index_path) {
    struct stat st {};
    if (::stat(index_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nlohmann::json::object();
    Result<std::string> text = read_text_file(index_path);
    if (text) {
        // A file with nothing in it holds nothing to keep.
        if (text.value().find_first_not_of(" \t\n\r") == std::string::npos) return nlohmann::json::object();
        quenfel::BoundedJson index = quenfel::parse_bounded_json(text.value());
        if (index.ok() && index.value.is_object()) return std::move(index.value);
    }
    if (!move_aside(index_path)) return std::nullopt;
    return nlohmann::json::object();
}

// Whether the PDF's folder still holds the PDF that was opened: a folder
// renamed away and replaced (by a link to another folder, a sync tool, a
// checkout) between the open and a write holds some other file or none.
// Without a record of the open (a PDF the page did not open) nothing is
// known against which to tell.
bool pdf_folder_changed(const OpenFolder& folder, std::string_view pdf_path,
                        const std::optional<FileIdentity>& opened_pdf) {
    if (!opened_pdf) return false;
    const std::optional<std::string_view> name = path_file_name(pdf_path);
    if (!name) return false;
    struct stat st {};
    // The PDF itself may be a link the user opened through.
    if (::fstatat(folder.fd.get(), std::string(*name).c_str(), &st, 0) != 0) return true;
    return identity_of(st) != *opened_pdf;
}

bool pdf_folder_changed(const std::string& adjacent, std::string_view pdf_path,
                        const std::optional<FileIdentity>& opened_pdf) {
    if (!opened_pdf) return false;
    Result<OpenFolder> folder = open_folder(parent_folder(adjacent));
    return !folder || pdf_folder_changed(folder.value(), pdf_path, opened_pdf);
}

// The notes file beside the PDF (or where a link at its name leads), written
// in the folder opened once: the PDF's, checked to hold the PDF still, or
// the link's target folder, checked to hold the notes file the link led to
// when it was examined. Any change between the steps fails the write, which
// then goes to the fallback store.
Status write_beside_pdf(const std::string& adjacent, const SidecarEntry& entry, std::string_view pdf_path,
                        const std::optional<FileIdentity>& opened_pdf, const std::string& text,
                        const std::string& keep_folder) {
    at_write_step(WriteStep::examined);
    Result<OpenFolder> pdf_folder = open_folder(parent_folder(adjacent));
    if (!pdf_folder) return pdf_folder.failure();
    if (pdf_folder_changed(pdf_folder.value(), pdf_path, opened_pdf)) return fail(std::string(kPdfFolderChanged));
    const bool linked = entry.target != adjacent;
    Result<OpenFolder> folder = linked ? open_folder(parent_folder(entry.target)) : std::move(pdf_folder);
    if (!folder) return folder.failure();
    const std::string name = entry_name(entry.target);
    if (entry.kind == SidecarEntry::Kind::notes_file) {
        const std::optional<struct stat> now = entry_status(folder.value(), name);
        if (!now || !S_ISREG(now->st_mode) || identity_of(*now) != entry.identity) {
            return fail(entry.target + " changed while it was being written");
        }
    }
    return replace_in_folder(folder.value(), name, text, keep_folder);
}

}  // namespace

std::string adjacent_sidecar_path(std::string_view pdf_path) {
    std::optional<std::string_view> name = path_file_name(pdf_path);
    std::string new_name(name ? file_stem(*name) : std::string_view{});
    new_name += kSidecarSuffix;
    return path_with_file_name(pdf_path, new_name);
}

std::string fallback_file_name(std::string_view pdf_path) { return xxh3_hex(pdf_path) + ".md"; }

std::string serialize_sidecar_index(const nlohmann::json& index) {
    return json_text(index, 2);
}

Result<std::string> fallback_sidecar_path(const Result<std::string>& app_data_dir, std::string_view pdf_path) {
    if (!app_data_dir) return fail(app_data_dir.error());
    const std::string store = fallback_store_folder(app_data_dir.value());
    if (Status made = create_dir_all(store); !made) return fail(made.error());

    const std::string file_name = fallback_file_name(pdf_path);
    const std::string index_path = store + "/index.json";
    std::optional<nlohmann::json> index = read_sidecar_index(index_path);
    const std::string key(pdf_path);
    if (index && !index->contains(key)) {
        (*index)[key] = file_name;
        // The index only documents the store; a failed write must not stop
        // the sidecar itself from being read or written.
        [[maybe_unused]] Status ignored = replace_file_contents(index_path, serialize_sidecar_index(*index), store);
    }
    return store + "/" + file_name;
}

Result<SidecarContent> read_sidecar(const Result<std::string>& app_data_dir, const std::string& pdf_path,
                                    const std::optional<FileIdentity>& opened_pdf) {
    // The system would see the path cut at the NUL: another file entirely.
    if (has_nul(pdf_path)) return fail(std::string(kNulInPathText));
    const std::string adjacent = adjacent_sidecar_path(pdf_path);
    // What the folder holds now is not the PDF's: nothing there is its notes,
    // and writes go to the store.
    const bool folder_changed = pdf_folder_changed(adjacent, pdf_path, opened_pdf);
    const SidecarEntry entry =
        folder_changed ? SidecarEntry{SidecarEntry::Kind::unusable, adjacent, {}} : examine_sidecar_entry(adjacent);
    std::vector<KeptAside> kept;
    if (entry.kind == SidecarEntry::Kind::notes_file) {
        note_interrupted_save(app_data_dir, entry.target, kept);
        Result<std::string> text = read_text_file(entry.target);
        if (!text) return fail(text.code(), with_kept_copies(text.error(), kept));
        if (std::optional<std::string> copy = existing_fallback_copy(app_data_dir, pdf_path)) {
            note_interrupted_save(app_data_dir, *copy, kept);
        }
        Result<SidecarContent> content =
            choose_sidecar_copy(app_data_dir, pdf_path, notes_location(adjacent, entry), std::move(text).value());
        if (!content) return content.failure();
        return with_kept_aside(std::move(content).value(), std::move(kept));
    }
    Result<std::string> fallback = fallback_sidecar_path(app_data_dir, pdf_path);
    if (!fallback) return fail(fallback.error());
    const SidecarEntry stored = examine_sidecar_entry(fallback.value());
    if (stored.kind == SidecarEntry::Kind::unusable) return fail(not_notes_file_text(fallback.value()));
    // Writes will go to the store while the name beside the PDF is taken by
    // something that is no sidecar, so that is where the entries are shown.
    const bool adjacent_unusable = entry.kind == SidecarEntry::Kind::unusable;
    SidecarContent content{"", adjacent_unusable ? fallback.value() : adjacent, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt};
    if (folder_changed) content.elsewhere = std::string(kPdfFolderChangedCode);
    if (stored.kind == SidecarEntry::Kind::notes_file) {
        note_interrupted_save(app_data_dir, stored.target, kept);
        Result<std::optional<std::string>> text = read_fallback_copy(fallback.value(), stored.target, content.kept_aside);
        if (!text) return fail(text.code(), with_kept_copies(text.error(), kept));
        if (text.value()) {
            content.text = std::move(*text.value());
            content.location = fallback.value();
            content.based_on = base_while_adjacent_unread(fallback.value()).value_or(std::string());
        }
    }
    return with_kept_aside(std::move(content), std::move(kept));
}

Result<std::string> write_sidecar(const Result<std::string>& app_data_dir, const std::string& pdf_path,
                                  const std::string& text, const std::optional<std::string>& based_on,
                                  const std::optional<FileIdentity>& opened_pdf) {
    // Refused here, or the failed adjacent write would send it to the store.
    if (has_nul(pdf_path)) return fail(std::string(kNulInPathText));
    const std::string adjacent = adjacent_sidecar_path(pdf_path);
    const SidecarEntry entry = examine_sidecar_entry(adjacent);
    const std::string keep_folder = keep_folder_of(app_data_dir);
    if (entry.kind != SidecarEntry::Kind::unusable &&
        write_beside_pdf(adjacent, entry, pdf_path, opened_pdf, text, keep_folder)) {
        set_aside_fallback_copy(app_data_dir, pdf_path);
        return notes_location(adjacent, examine_sidecar_entry(adjacent));
    }
    Result<std::string> fallback = fallback_sidecar_path(app_data_dir, pdf_path);
    if (!fallback) return fail(fallback.error());
    const SidecarEntry stored = examine_sidecar_entry(fallback.value());
    if (stored.kind == SidecarEntry::Kind::unusable) {
        return fail_labelled(ErrorCode::sidecar_write_failed, not_notes_file_text(fallback.value()));
    }
    if (Status written = replace_resolved_file_contents(stored.target, text, keep_folder); !written) {
        return fail_labelled(ErrorCode::sidecar_write_failed, written.error());
    }
    // The base is what the page read and merged, not the adjacent text now:
    // an entry added beside the PDF in between is then still new to the next
    // merge. Without a base (it could not be written, or only an older digest
    // is known) the copy is never read in preference, only merged with the
    // adjacent text keeping every entry of both.
    record_copy_base(fallback.value(), based_on ? based_on : current_adjacent_base(adjacent, fallback.value()),
                     keep_folder);
    return fallback.value();
}

}  // namespace quenfel
