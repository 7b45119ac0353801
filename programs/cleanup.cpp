/*
 * Keeps the marked paths and the interruption note in fixed static buffers, which on_interrupted
 * reads when the run is broken off. Ordinary code fills a buffer first and then sets a volatile
 * flag or index that puts it in force. The handler looks only at what is in force, so that order
 * must be kept.
 */
#include "cleanup.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/platform.h"
#include "programs/platform.h"

namespace tolvex::programs {
namespace {

// Each program's spools, partial output and directories of its run: a few.
constexpr std::sig_atomic_t unmarked = 0, marked_file = 1, marked_directory = 2;
// `path` means something only while `marked` is not `unmarked`; a freed slot keeps its old text
// until it is reused.
struct LeftoverSlot {
  char path[4096];
  volatile std::sig_atomic_t marked;
};
LeftoverSlot leftovers[8];

// Two buffers: the handler reads the one `note_in_force` names while the
// program prepares the other.
char notes[2][1024];
volatile std::sig_atomic_t note_in_force = 0;
volatile std::sig_atomic_t clears_line = 0;

void on_interrupted() {
  if (notes[note_in_force][0] != '\0') {
    if (clears_line != 0) program_platform::write_standard_error("\r\033[K");
    program_platform::write_standard_error(notes[note_in_force]);
  }
  remove_leftovers();
}

}  // namespace

void mark_leftover(const std::string &path, Leftover kind) {
  for (LeftoverSlot &slot : leftovers) {
    if (slot.marked != unmarked) continue;
    if (path.size() >= sizeof slot.path) return;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    // Keeps the compiler from moving the mark ahead of the copy, which could have the handler
    // remove a half-written path.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.marked = kind == Leftover::file ? marked_file : marked_directory;
    return;
  }
}

void unmark_leftover(const std::string &path) {
  // Goes on after a match, so a path marked twice is freed in both slots.
  for (LeftoverSlot &slot : leftovers)
    if (slot.marked != unmarked && path == slot.path) slot.marked = unmarked;
}

void remove_leftovers() {
  for (const LeftoverSlot &slot : leftovers)
    if (slot.marked == marked_file) platform::remove_file(const_cast<const char *>(slot.path));
  // The last marked first: a directory made inside another goes before it.
  for (auto slot = std::rbegin(leftovers); slot != std::rend(leftovers); ++slot)
    if (slot->marked == marked_directory) platform::remove_directory(const_cast<const char *>(slot->path));
}

void prepare_interruption_note(const std::string &note) {
  const int next = 1 - note_in_force;
  // A note longer than 1023 bytes is cut, still with its ending NUL.
  std::snprintf(notes[next], sizeof notes[next], "%s", note.c_str());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  note_in_force = next;
}

void clear_line_on_interruption(bool clear_line) { clears_line = clear_line ? 1 : 0; }

void clean_up_on_interruption() { program_platform::on_interruption(on_interrupted); }

}  // namespace tolvex::programs
