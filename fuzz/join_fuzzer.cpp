// The joiner's index and streaming restore over a text in memory: mutated
// volumes, mail around them (messages, mailboxes, MIME parts decoded by the
// mail reader), wrapped, damaged and duplicated lines.  The oracles: a
// restore that reports success for the file the seeds were cut from must
// give exactly that file's bytes, and the mail reader hands on the same
// parts whatever the blocks it is fed.  Among the seeds are sets with
// recovery volumes (volumes lost, recovery volumes forged in their slices
// or in CRC tables fixed up to join to the file's, two agreeing on a forged
// table, a recovery volume's body cut short, data volumes with lines
// dropped): a volume rebuilt from them goes to the sink only once it
// matches the CRC-32 their table gives, so the oracles are the same for
// it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "joiner/restore.h"
#include "joiner/mail_reader.h"
#include "base/checksum.h"

namespace {

// The file the seed volumes were cut from (fuzz/corpus/original.bin).
std::string original;
std::uint32_t original_crc32 = 0;

// The rebuild's spool is kept in memory, as the texts are: a stream over a
// buffer made only when a rebuild asks for it, which outlives the restore
// that holds the stream; a write past its end fails, and so does that
// rebuild, cleanly.
constexpr std::size_t memory_spool_bytes = 64u << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::FILE *file = std::fopen(TOLVEX_FUZZ_CORPUS "/original.bin", "rb");
  if (file == nullptr) std::abort();
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) original.append(block, got);
  std::fclose(file);
  original_crc32 =
      ~tolvex::update_crc32(tolvex::crc32_start, reinterpret_cast<const unsigned char *>(original.data()), original.size());
  return 0;
}

// The parts, places and notes a mail reader gives for `text` fed in blocks
// of `block` bytes, all in one text.
std::string mail_parts(std::string_view text, std::size_t block) {
  std::string parts;
  tolvex::joiner::MailReader reader;
  reader.name = "input";
  reader.sink.begin_part = [&parts](const std::string &place) { parts += "\n[" + place + "]\n"; };
  reader.sink.part_bytes = [&parts](std::string_view bytes) { parts.append(bytes); };
  reader.sink.end_part = [&parts] { parts += "\n[end]\n"; };
  for (std::size_t at = 0; at < text.size(); at += block) tolvex::joiner::read_mail(reader, text.substr(at, block));
  tolvex::joiner::finish_mail(reader);
  for (const std::string &note : reader.notes) parts += "\n[note]" + note;
  for (const tolvex::joiner::MailMessage &message : reader.messages)
    parts += "\n[message]" + std::to_string(message.start) + " " + std::to_string(message.end) + message.place;
  return parts;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  if (size > 0 && mail_parts(text, 1 + data[0] % 61) != mail_parts(text, size)) std::abort();

  tolvex::joiner::Gathering gathering;
  tolvex::joiner::gather_text(gathering, "input", text);
  std::unique_ptr<char[]> spool;
  tolvex::joiner::RestoreOptions options;
  options.make_rebuild_spool = [&spool](std::string &path) {
    if (spool != nullptr) return tolvex::OwnedFile();
    spool.reset(new char[memory_spool_bytes]);
    path = "memory";
    return tolvex::OwnedFile(fmemopen(spool.get(), memory_spool_bytes, "w+b"));
  };
  tolvex::joiner::Restored restored;
  std::string bytes;
  options.target = tolvex::joiner::RestoreTarget::file;
  options.sink = [&bytes](const unsigned char *piece, std::size_t count) {
    bytes.append(reinterpret_cast<const char *>(piece), count);
    return 0;
  };
  const bool ok = tolvex::joiner::restore(gathering, options, restored);
  // The sink takes only the bytes it was told of.
  if (bytes.size() != restored.written) std::abort();
  const bool claims_original = restored.file.name == "original.bin" && restored.file.file_length == original.size() &&
                               restored.file.file_crc32 == original_crc32;
  // Every volume handed on was verified: even a failed restore of the
  // original gave only its first bytes.
  if (claims_original && original.compare(0, bytes.size(), bytes) != 0) std::abort();
  if (!ok) return 0;
  // Success means verified: the bytes match the length and both CRCs the
  // volumes state.
  if (bytes.size() != restored.file.file_length) std::abort();
  if (claims_original && bytes != original) std::abort();
  return 0;
}
