#include "join_output.h"

#include <filesystem>
#include <utility>

#include "base/name_text.h"
#include "base/replacement.h"
#include "joiner/report.h"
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

}  // namespace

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

std::string own_name_refusal(const std::string &refusal) { return refusal + "; give -o OUT"; }

// For each missing volume, what to look for: the file beside the first
// volume file given, else the message that holds it.
std::string missing_hint(const std::vector<std::uint32_t> &missing, std::uint32_t count,
                         const std::vector<std::string> &texts) {
  const std::vector<std::string> names = joiner::names_beside(texts, missing);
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
