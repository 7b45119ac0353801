// Reading texts into the gathering: a text in memory, a file, the volume
// files found beside named ones, and the decoded parts of mail in them.
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include "base/display_name.h"
#include "base/platform.h"
#include "joiner/index.h"
#include "mail_reader.h"
#include "set_choice.h"
#include "text_feed.h"
#include "volume_index.h"

namespace tolvex::joiner {
namespace {

// The decoded parts of one text on their way into the gathering.  Each part
// is written (to the spool for a file, into memory for a text in memory)
// and indexed as soon as it ends; a part that holds no volume is dropped
// and its room in the spool written over by the next, so a mailbox costs
// spool room only for the parts that hold volumes.
struct MailParts {
  MailParts(Gathering &gathering, const std::string &source, bool memory) : g(gathering), in_memory(memory) {
    mail.name = source;
  }
  Gathering &g;
  bool in_memory;
  MailReader mail;
  SourceText part;        // the part at hand
  std::fpos_t start{};    // of it in the spool
  std::uint64_t length = 0;  // bytes of it written
  std::string failure;    // why it cannot be kept
  std::vector<SourceText> kept;  // parts that hold volumes,
  std::vector<TextIndex> found;  // and what was found in each
  std::vector<std::string> notes;
};

void begin_part(MailParts &p, const std::string &place) {
  const platform::SystemCalls &calls = platform::system_calls();
  p.part = {place, "", "", {}};
  p.length = 0;
  p.failure.clear();
  if (p.in_memory) return;
  Gathering &g = p.g;
  if (!g.spool) {
    errno = 0;
    if (g.make_spool) g.spool = g.make_spool(g.spool_path);
    if (!g.spool || calls.get_position(g.spool.get(), &g.spool_end) != 0) {
      const int error = errno != 0 ? errno : EIO;
      g.spool.reset();  // a spool that cannot be used is closed and removed now
      p.failure = g.make_spool ? std::string("no spool file: ") + std::strerror(error)
                               : std::string("no spool file was given");
      return;
    }
  }
  p.part.path = g.spool_path;
  p.start = g.spool_end;
  // Positioning also lets the spool, last read, be written again.
  if (calls.set_position(g.spool.get(), &p.start) != 0) p.failure = std::strerror(errno != 0 ? errno : EIO);
}

void part_bytes(MailParts &p, std::string_view bytes) {
  const platform::SystemCalls &calls = platform::system_calls();
  if (!p.failure.empty()) return;
  if (p.in_memory) {
    p.part.text.append(bytes);
    return;
  }
  errno = 0;
  if (calls.write(bytes.data(), 1, bytes.size(), p.g.spool.get()) != bytes.size())
    p.failure = std::strerror(errno != 0 ? errno : EIO);
  p.length += bytes.size();
}

// Indexes the part that ended; keeps it when it holds a volume.
void end_part(MailParts &p) {
  const platform::SystemCalls &calls = platform::system_calls();
  IndexRun run;
  run.g = &p.g;
  run.name = &p.part.name;
  ByteFeed &bytes = run.feed.bytes;
  if (p.failure.empty() && p.in_memory) {
    bytes.memory = p.part.text;
  } else if (p.failure.empty()) {
    errno = 0;
    if (calls.flush(p.g.spool.get()) != 0 || calls.set_position(p.g.spool.get(), &p.start) != 0) {
      p.failure = std::strerror(errno != 0 ? errno : EIO);
    } else {
      bytes.file = p.g.spool.get();
      bytes.marks = &p.part.marks;
      bytes.end = p.length;
    }
  }
  if (p.failure.empty()) {
    index_lines(run);
    if (bytes.error != 0) p.failure = std::strerror(bytes.error);
  }
  if (!p.failure.empty()) {
    p.notes.push_back(display_name(p.part.name) + ": a decoded part was skipped: " + p.failure);
    return;
  }
  if (run.found.markers.empty()) return;  // its room in the spool is used again
  if (!p.in_memory && calls.get_position(p.g.spool.get(), &p.g.spool_end) != 0) {
    p.notes.push_back(display_name(p.part.name) + ": a decoded part was skipped: " +
                      std::strerror(errno != 0 ? errno : EIO));
    return;
  }
  p.kept.push_back(std::move(p.part));
  p.found.push_back(std::move(run.found));
}

// Indexes the text run's feed gives with the mail reader fed the same
// blocks, so its decoded parts are indexed as they end.
void index_with_mail(IndexRun &run, MailParts &p) {
  p.mail.sink.begin_part = [&p](const std::string &place) { begin_part(p, place); };
  p.mail.sink.part_bytes = [&p](std::string_view bytes) { part_bytes(p, bytes); };
  p.mail.sink.end_part = [&p]() { end_part(p); };
  run.feed.bytes.watcher = [&p](std::string_view block) { read_mail(p.mail, block); };
  run.mail = &p.mail;
  index_lines(run);
  run.feed.bytes.watcher = nullptr;
  if (run.feed.bytes.error == 0) finish_mail(p.mail);
}

// Records the volumes of a text just added to the gathering, then those of
// its decoded parts, with the notes on both.
void record_texts(Gathering &g, const TextIndex &found, MailParts &p) {
  const std::size_t text = g.sources.size() - 1;
  if (!found.markers.empty()) record_text(g, text, found);
  for (std::size_t i = 0; i < p.kept.size(); ++i) {
    g.sources.push_back(std::move(p.kept[i]));
    record_text(g, g.sources.size() - 1, p.found[i]);
  }
  for (const std::string &note : p.mail.notes) g.notes.push_back(display_name(note));
  g.notes.insert(g.notes.end(), p.notes.begin(), p.notes.end());
  if (found.markers.empty() && p.kept.empty())
    g.notes.push_back(display_name(g.sources[text].name) + ": no volume found in it");
}
}  // namespace

void gather_text(Gathering &g, const std::string &source, std::string_view text) {
  IndexRun run;
  run.g = &g;
  run.name = &source;
  run.feed.bytes.memory = text;
  MailParts parts(g, source, true);
  index_with_mail(run, parts);
  g.sources.push_back({source, "", std::string(text), {}});
  record_texts(g, run.found, parts);
}

namespace {

// Indexes an open file, unless it was read already.  0 or the errno of a
// failed read.
int gather_open_file(Gathering &g, const std::string &source, const std::string &path, OwnedFile file,
                     bool only_regular) {
  const platform::FileIdentity identity = platform::descriptor_identity(platform::stream_descriptor(file.get()));
  if (identity.known && !g.files_read.emplace(identity.device, identity.index).second) return 0;
  SourceText text{source, path, "", {}, only_regular};
  IndexRun run;
  run.g = &g;
  run.name = &source;
  run.feed.bytes.file = file.get();
  run.feed.bytes.marks = &text.marks;
  MailParts parts(g, source, false);
  index_with_mail(run, parts);
  const int error = run.feed.bytes.error;
  file.reset();
  if (error != 0) {
    if (identity.known) g.files_read.erase({identity.device, identity.index});
    return error;
  }
  g.sources.push_back(std::move(text));
  record_texts(g, run.found, parts);
  return 0;
}

}  // namespace

int gather_file(Gathering &g, const std::string &source, const std::string &path) {
  bool not_regular = false;
  OwnedFile file = open_text(path, false, not_regular);
  if (!file) return errno != 0 ? errno : EIO;
  return gather_open_file(g, source, path, std::move(file), false);
}

namespace {

// Gathers each name beside the named volumes that `names` gives for a
// named one, unless tried already.
void gather_names(Gathering &g, const std::vector<std::string> &named, std::set<std::string> &tried,
                  const std::function<std::vector<std::string>(const std::string &given)> &names) {
  // The names are taken before anything found beside is gathered.
  std::vector<std::pair<std::string, const std::string *>> beside;  // a name, and the volume it is beside
  for (const std::string &given : named)
    for (std::string &sibling : names(given)) beside.emplace_back(std::move(sibling), &given);
  for (const auto &[sibling, given] : beside) {
    if (!tried.insert(sibling).second) continue;
    bool not_regular = false;
    OwnedFile file = open_text(sibling, true, not_regular);
    int error = !file ? (errno != 0 ? errno : EIO) : 0;
    if (not_regular) {
      g.notes.push_back(display_name(sibling) + ": skipped: found beside " + display_name(*given) +
                        " but not a regular file (name it to read it)");
      continue;
    }
    if (error == ENOENT) continue;
    if (error == 0) error = gather_open_file(g, sibling, sibling, std::move(file), true);
    if (error != 0) g.notes.push_back(display_name(sibling) + ": cannot be read: " + std::strerror(error));
  }
}

}  // namespace

void gather_beside(Gathering &g, const std::vector<std::string> &named) {
  std::set<std::string> tried;
  // Only recovery volumes of the set so far: its data volumes, one number
  // at a time, until one tells how many there are.
  for (std::uint32_t k = 1; k <= max_volumes && first_possible(g) == nullptr && first_of_set(g) != nullptr; ++k)
    gather_names(g, named, tried, [k](const std::string &given) { return sibling_names(given, {k}); });
  const std::vector<std::uint32_t> missing = missing_volumes(g);
  gather_names(g, named, tried, [&](const std::string &given) {
    std::vector<std::string> names = sibling_names(given, missing);
    // Recovery volumes rebuild what is missing or turns out to be ruined.
    for (std::string &sibling : recovery_sibling_names(g, given)) names.push_back(std::move(sibling));
    return names;
  });
}

}  // namespace tolvex::joiner
