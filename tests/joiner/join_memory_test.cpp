// What crafted volumes cost the joiner: a volume may claim a file of 4 GiB,
// 4294967295 volumes or a number beyond its count in a few bytes of text.
// Gathering and restoring such texts must cost no more than a small
// multiple of the text.  This program counts every allocation through its
// own operator new, so it is a program of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "allocation_count.h"
#include "crafted_volumes.h"
#include "joiner/restore.h"
#include "nusk/recovery_volume.h"

namespace {

using allocation_count::ceiling;
using allocation_count::live;
using allocation_count::peak;

// The most that gathering, listing the missing volumes and restoring may
// hold at once for a text: its lines' views and marks, the lines' payloads
// and the messages.
std::size_t allowed(const std::string &text) { return 32 * text.size() + (64u << 10); }

TEST(JoinMemory, CraftedVolumesCostAtMostASmallMultipleOfTheirText) {
  using crafted::facts;
  using crafted::volume_text;
  std::string set_of_250;  // every volume of 250 present, each claiming 17179869 bytes
  for (std::uint32_t k = 1; k <= 250; ++k) set_of_250 += volume_text(facts(k, 250, 250u * 17179869u, 17179869), 1);
  // A recovery volume's header and trailer, of the same file: volume 2 of
  // 2 missing, volume 1 (4 GiB claimed, 3 lines of it) is salvaged for a
  // rebuild, within what a recovery volume's text holds.
  const nusk::VolumeFacts recovery_facts = facts(1, 1, 0xFFFFFFFFu, 100);
  const std::string recovery_volume = nusk::header_line(tolvex::VolumeKind::recovery, recovery_facts) + "\n" +
                                      nusk::trailer_line(tolvex::VolumeKind::recovery, recovery_facts) + "\n";
  std::string short_lines;  // the most lines a text of its size can hold
  for (int i = 0; i < 100000; ++i) short_lines += "x\n";
  const std::string texts[] = {
      "/nusk1 1/4294967295 n 200 100 12345678 100 00000000 FE890CF9\n",  // 61 bytes, its check valid
      volume_text(facts(1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), 3),
      volume_text(facts(0xFFFFFFFFu, 250, 0xFFFFFFFFu, 17179870), 3),
      volume_text(facts(1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu), 3),                // one volume of 4 GiB, 3 lines of it
      volume_text(facts(1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 's', true), 3),     // the same without repair lines
      volume_text(facts(1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu), 0, false),         // its trailer alone
      volume_text(facts(1, 250, 0xFFFFFFFFu, 17179870), 2),                 // 249 volumes missing
      set_of_250,
      short_lines + volume_text(facts(1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu), 3),
      volume_text(facts(1, 2, 0xFFFFFFFFu, 0xFFFFFFF0u), 3) + recovery_volume,
  };
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const std::string &text = texts[i];
    const std::size_t before = live;
    peak = live;
    ceiling = before + 4 * allowed(text);
    bool restored_ok = true;
    std::size_t missing = 0;
    {
      tolvex::joiner::Gathering gathering;
      tolvex::joiner::RestoreOptions options;
      options.make_rebuild_spool = [](std::string &path) {
        path = "a temporary file";
        return tolvex::OwnedFile(std::tmpfile());
      };
      tolvex::joiner::gather_text(gathering, "crafted", text);
      missing = tolvex::joiner::missing_volumes(gathering).size();
      tolvex::joiner::Restored restored;
      restored_ok = tolvex::joiner::restore(gathering, options, restored);
      EXPECT_FALSE(restored.problems.empty()) << "text " << i;
    }
    ceiling = static_cast<std::size_t>(-1);
    EXPECT_FALSE(restored_ok) << "text " << i;
    EXPECT_LE(missing, 250u) << "text " << i;
    EXPECT_LE(peak - before, allowed(text)) << "text " << i << " of " << text.size() << " bytes";
    std::printf("text %zu: %zu bytes, at most %zu bytes held\n", i, text.size(), peak - before);
  }
}

}  // namespace
