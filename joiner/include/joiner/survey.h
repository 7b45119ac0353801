// The survey of a set (--list): every volume of the file read back and
// verified as a restore would, going on past one that fails, nothing
// written.
#ifndef TOLVEX_JOINER_SURVEY_H
#define TOLVEX_JOINER_SURVEY_H

#include <cstdint>
#include <string>
#include <vector>

#include "joiner/index.h"
#include "joiner/restore.h"
#include "nusk/format.h"

namespace tolvex::joiner {

struct Survey {
  nusk::VolumeFacts file;                     // the set's facts
  bool named = false;                   // a header was read: file.name and file_crc16 are known
  std::vector<SurveyedVolume> volumes;  // volumes 1..N of the file, in order
  // The set's recovery volumes found, by index (volume_no is the index K),
  // and how many were made with them (R, as their headers say).
  std::vector<SurveyedVolume> recovery;
  std::uint32_t recovery_made = 0;
  // The data volumes missing or beyond repair when the recovery volumes that
  // read back with the set's key are as many (the rebuild itself is left
  // to the restore), and how many recovery volumes that takes.
  std::vector<std::uint32_t> rebuildable;
  // The recovery volumes a rebuild takes: the most erasures any byte has
  // (a volume lost, or the byte ranges of a damaged one its lines cannot
  // give).
  std::size_t recovery_needed = 0;
  std::vector<std::string> notes;       // volumes refused, as restore notes them
  // What else keeps the file from coming back: no readable header, sizes
  // that do not add up, the whole file's length or CRCs.
  std::vector<std::string> problems;
  bool restorable = false;  // restore would give the file back
};

// Reads back, repairs and verifies every volume of the file restore
// would choose, one volume at a time as restore does, going on past a
// volume that fails; nothing is written anywhere.  False when no usable
// volume was found (out.problems then says so).  `progress`, when given, is
// told after each data volume was read back (written: the bytes of the
// volumes verified in order so far).
bool survey_volumes(const Gathering &gathering, Survey &out, const ProgressSink &progress = {});

}  // namespace tolvex::joiner

#endif
