#include "join_output.h"

#include <filesystem>
#include <utility>

#include "base/display_name.h"
#include "base/name_text.h"
#include "base/replacement.h"
#include "base/volume_rules.h"
#include "join_options.h"

namespace tolvex::join_program {
namespace {

// Why `target` may not be written because it is one of the texts read (by
// identity, or by name before it exists); null when it is none of them.
const char *clash_with_texts(const std::string &target, const TextsRead &texts) {
  const tolvex::platform::FileIdentity output = target == "-" ? tolvex::platform::descriptor_identity(1)
                                                              : tolvex::platform::name_identity(target.c_str());
  for (const tolvex::platform::FileIdentity &text : texts.identities)
    if (output == text) return "is one of the texts the volumes are read from";
  if (target != "-")
    for (const std::filesystem::path &text : texts.paths)
      if (full_path(target) == text) return "is one of the texts the volumes are read from";
  return nullptr;
}

bool exists(const std::string &name) {
  std::error_code ignored;
  return std::filesystem::symlink_status(name, ignored).type() != std::filesystem::file_type::not_found;
}

// A device, FIFO, socket or directory at the name (or at the end of the link
// it is): a restored file never takes its place, even with -f.
bool exists_as_no_regular_file(const std::string &name) {
  std::error_code ignored;
  std::filesystem::file_type type = std::filesystem::symlink_status(name, ignored).type();
  if (type == std::filesystem::file_type::symlink) type = std::filesystem::status(name, ignored).type();
  return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::regular &&
         type != std::filesystem::file_type::symlink && type != std::filesystem::file_type::none;
}

// A stored name is used only when it names a file in the current directory.
bool plain_file_name(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name != "-" && tolvex::final_component(name) == 0;
}

// Turns a stored name into this system's name for the file; why it may not
// be written under unasked, or null.  A name that would not show as it is
// (controls, invalid bytes, a NUL that would cut it) is refused.  One marked
// as UTF-8 is judged as that text, separators included, and then given the
// system's form; any other keeps the bytes it was stored with.
const char *local_name(bool stored_as_utf8, std::string &name) {
  constexpr const char *no_plain_text = "holds bytes that are no plain text";
  if (!stored_as_utf8) return tolvex::shows_as_is(name) ? nullptr : no_plain_text;
  if (!tolvex::shows_as_is(name, tolvex::NameRule::posix)) return no_plain_text;
  if (name.find_first_of(tolvex::platform::name_separators) != std::string::npos) return "is no plain file name";
  std::string converted;
  if (!tolvex::platform::name_from_utf8(name, converted)) return "has characters this system cannot name";
  name = std::move(converted);
  return nullptr;
}

// Why a name that came with the volumes is no name to write under unasked,
// or null; `name` becomes this system's name for the file.  A name that
// would not show as it is (controls, format and direction controls, invalid
// bytes, a NUL that would cut it) could pass for another; one beginning
// with a dot would plant a hidden file such as .profile.
const char *stored_name_refusal(bool stored_as_utf8, std::string &name) {
  if (const char *why = local_name(stored_as_utf8, name); why != nullptr) return why;
  if (!plain_file_name(name)) return "is no plain file name";
  if (const char *why = partial_refusal(name); why != nullptr) return why;
  if (name[0] == '.') return "begins with a dot (a hidden file)";
  return nullptr;
}

}  // namespace

// Why a name is never written, or null: a leftover of an interrupted write
// is never taken for an output.
const char *partial_refusal(const std::string &name) {
  return tolvex::is_partial_name(name) ? "names a partial file (its name begins with .tolvex-part-)" : nullptr;
}

// A source cut from standard input has no name of its own; its volumes were
// named after -o, so a volume file's name less its extension serves.  Empty
// for a text that is no volume file (standard input, a mailbox).
std::string name_from_volume(const std::string &volume) {
  if (volume == "-") return "";
  std::string name = volume.substr(tolvex::final_component(volume));
  bool upper = true;
  if (name.size() <= tolvex::extension_length || !tolvex::ends_with_volume_extension(name, upper)) return "";
  name.resize(name.size() - tolvex::extension_length);
  return name;
}

// The name the file is written under unless -o gives one: its stored name,
// or for a file cut from standard input the name of the first text given,
// less its volume extension.  `refusal` tells why that name is not to be
// used unasked, and is empty when it may be.
std::string own_output_name(const std::string &stored, bool stored_as_utf8, const std::vector<std::string> &given,
                            std::string &refusal) {
  refusal.clear();
  if (stored == "-") {
    std::string name = given.empty() ? "" : name_from_volume(given.front());
    if (name.empty()) {
      refusal = "the file was cut from standard input and stores no name, and the first text given is no volume "
                "file (NAME.I01) to take one from; give -o OUT";
      return name;
    }
    if (const char *why = stored_name_refusal(false, name); why != nullptr)
      refusal = "the name \"" + shown(name) + "\" taken from " + shown(given.front()) + " " + why + "; give -o OUT";
    return name;
  }
  std::string name = stored;
  if (const char *why = stored_name_refusal(stored_as_utf8, name); why != nullptr)
    refusal = "the stored name \"" + shown(stored) + "\" " + why + "; give -o OUT";
  return name;
}

// Why the file may not go to `target` (a name or "-"), or empty: one of the
// texts read, something other than a file, or (without -f) a file that
// exists.
std::string target_refusal(const std::string &target, bool force, const TextsRead &texts) {
  if (const char *why = clash_with_texts(target, texts); why != nullptr)
    return (target == "-" ? std::string("standard output") : shown(target)) + " " + why +
           "; nothing is ever written over them, give another -o";
  if (target == "-") return "";
  if (exists_as_no_regular_file(target))
    return shown(target) + " exists and is no regular file; give another name (-o - writes to standard output)";
  if (!force && exists(target)) return shown(target) + " already exists; give -f to replace it";
  return "";
}

// For each missing volume, what to look for: the file beside the first
// volume file given, else the message that holds it.
std::string missing_hint(const std::vector<std::uint32_t> &missing, std::uint32_t count,
                         const std::vector<std::string> &given) {
  std::vector<std::string> names;
  for (const std::string &text : given)
    if (!name_from_volume(text).empty()) {
      names = joiner::sibling_names(text, missing);
      break;
    }
  constexpr std::size_t listed = 4;
  std::vector<std::string> items;
  for (std::size_t i = 0; i < missing.size() && i < listed; ++i)
    items.push_back(i < names.size() ? shown(names[i])
                                     : "the message holding volume " + std::to_string(missing[i]) + " of " +
                                           std::to_string(count));
  if (missing.size() > listed) items.push_back(std::to_string(missing.size() - listed) + " more");
  std::string hint;
  for (std::size_t i = 0; i < items.size(); ++i)
    hint += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return "look for " + hint + " and give " + (missing.size() == 1 ? "it" : "them") +
         " too; tolvex-join --list VOLUME... tells where each volume was found";
}

}  // namespace tolvex::join_program
