#include "joiner/save_name.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/display_name.h"
#include "base/name_text.h"
#include "base/replacement.h"
#include "base/volume_rules.h"

namespace tolvex::joiner {
namespace {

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

std::string own_output_name(const std::string &stored, bool stored_as_utf8, const std::vector<std::string> &texts,
                            std::string &refusal) {
  refusal.clear();
  if (stored == "-") {
    const auto from = std::find_if(texts.begin(), texts.end(),
                                   [](const std::string &text) { return !name_from_volume(text).empty(); });
    if (from == texts.end()) {
      refusal = "the file was cut from standard input and stores no name, and no text its volumes were found in is "
                "a volume file (NAME.I01) to take one from";
      return "";
    }
    std::string name = name_from_volume(*from);
    if (const char *why = stored_name_refusal(false, name); why != nullptr)
      refusal = "the name \"" + display_name(name) + "\" taken from " + display_name(*from) + " " + why;
    return name;
  }
  std::string name = stored;
  if (const char *why = stored_name_refusal(stored_as_utf8, name); why != nullptr)
    refusal = "the stored name \"" + display_name(stored) + "\" " + why;
  return name;
}

// `name` as the restore page offers it: unchanged up to
// browser_name_bytes, else shortened to that, keeping its extension.
std::string browser_save_name(const std::string &name, std::string &note) {
  note.clear();
  if (name.size() <= browser_name_bytes) return name;
  constexpr std::string_view cut_mark = "\xe2\x80\xa6";  // U+2026, the ellipsis
  constexpr std::size_t longest_extension = 16;
  const std::size_t dot = name.rfind('.');
  const std::string extension =
      dot != std::string::npos && dot > 0 && name.size() - dot <= longest_extension ? name.substr(dot) : "";
  std::size_t kept = browser_name_bytes - cut_mark.size() - extension.size();
  // A UTF-8 character's continuation bytes are 10xxxxxx: the cut goes before
  // the character they belong to.
  while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
  note = "the stored name is " + std::to_string(name.size()) + " bytes long, more than every browser saves a file " +
         "under; shortened to at most " + std::to_string(browser_name_bytes) + " bytes, its extension kept";
  return name.substr(0, kept) + std::string(cut_mark) + extension;
}

}  // namespace tolvex::joiner
