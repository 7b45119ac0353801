#include "recovery_rebuild.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>

#include "base/checksum.h"
#include "joiner/report.h"  // number_list, volumes_word
#include "nusk/recovery.h"
#include "recovery_read.h"

namespace tolvex::joiner {
namespace {

// A recovery volume whose bytes verified and whose key is the set's.
struct UsableRecovery {
  const GatheredVolume *volume = nullptr;
  std::size_t index = 0;  // its recovery slice, 0-based
  std::size_t slot = 0;   // where its slice lies in the spool
};

// What the rebuild works from: a key and CRC table, and the recovery
// volumes that give them and can be used, at most one per index.
struct RebuildSource {
  nusk::RecoverySetKey key;
  std::vector<std::uint32_t> crcs;
  std::vector<UsableRecovery> usable;
};

void set_aside(VolumeRun &run, const GatheredVolume &v, const std::string &why) {
  run.out.notes.push_back(volume_title(run.g, v, 0) + ": " + why + "; set aside");
  for (SurveyedVolume &told : run.out.recovery)
    if (told.volume_no == v.facts.volume_no && told.state != VolumeState::beyond_repair) {
      told.state = VolumeState::beyond_repair;
      told.faults.assign(1, why);
    }
}

// The restore's account of a recovery volume it read back.
void tell_recovery(VolumeRun &run, const GatheredVolume &v, VolumeState state, std::uint64_t rebuilt_lines) {
  SurveyedVolume &told = run.out.recovery.emplace_back();
  told.volume_no = v.facts.volume_no;
  told.state = state;
  told.rebuilt_lines = rebuilt_lines;
  told.found_in = place_names(run.g, v);
}

// True when the CRC table joins to the file's CRC-32, as the data volumes'
// own CRC-32s do in order.  A table that does not was made for other bytes
// or was changed; a volume rebuilt to match it could be wrong, so its
// recovery volume is not used at all.
bool table_gives_file_crc(const nusk::RecoverySetKey &key, const std::vector<std::uint32_t> &crcs) {
  std::uint32_t joined = 0;
  for (std::size_t d = 0; d < crcs.size(); ++d)
    joined = joined_crc32(joined, crcs[d], slice_length_of(key, d));
  return joined == key.file_crc32;
}

// The first data volume (1-based) read back whole whose own CRC-32 is not
// the table's entry for it, or 0.  A table that gives a present volume
// another CRC was made for other bytes or was changed; a lost volume
// rebuilt to match it could be wrong.
std::uint32_t table_disagrees(const Rebuild &rebuild, const std::vector<std::uint32_t> &crcs) {
  for (std::size_t d = 0; d < rebuild.volumes.size(); ++d) {
    const RebuildVolume &v = rebuild.volumes[d];
    if (v.verified && v.crc32 != crcs[d]) return static_cast<std::uint32_t>(d + 1);
  }
  return 0;
}

// Reads back every recovery volume once, spools the slices of those that
// can be used and groups them by the key and CRC table they give: their
// bytes verify, their key is that of the cut the chosen data volumes come
// from (another cut's are refused as such, not told as the set's), and
// their table joins to the file's CRC-32 and gives every data volume read
// back its own CRC-32.
// A forged volume may carry a table of its own: the groups come in order
// of their size, the first found first among equals, and each is tried in
// turn.  One per index.  False when the spool cannot be written.
bool find_usable(VolumeRun &run, Rebuild &rebuild, const ChosenVolumes &chosen,
                 const std::vector<const GatheredVolume *> &recovery, std::vector<RebuildSource> &sources) {
  const std::size_t count = chosen.size() - 1;
  std::vector<bool> have(nusk::max_recovery_set_slices, false);
  std::size_t slot = count;
  for (const GatheredVolume *v : recovery) {
    nusk::RecoverySetKey key;
    std::vector<std::uint32_t> crcs;
    const std::uint64_t repaired = run.out.rebuilt_lines;
    const VolumeState state = read_recovery_volume(run, *v, key);
    const bool verified = state == VolumeState::complete || state == VolumeState::rebuilt;
    if (verified && !key_fits(chosen, key, rebuild.alone)) {
      run.out.notes.push_back(other_cut_note(run.g, *v));
      continue;
    }
    if (have[v->facts.volume_no - 1]) continue;  // another copy was read already
    tell_recovery(run, *v, state, run.out.rebuilt_lines - repaired);
    if (!verified) {
      set_aside(run, *v, run.details.empty() ? std::string("it cannot be read back") : run.details.front());
      continue;
    }
    if (!nusk::read_recovery_crc_table(run.data, key, crcs)) {
      set_aside(run, *v, "its bytes do not hold its CRC table");
      continue;
    }
    if (!table_gives_file_crc(key, crcs)) {
      set_aside(run, *v, "its CRC table does not give the file's CRC-32");
      continue;
    }
    if (const std::uint32_t k = table_disagrees(rebuild, crcs); k != 0) {
      set_aside(run, *v, "its CRC table does not give data volume " + std::to_string(k) + " its own CRC-32");
      continue;
    }
    const std::size_t skip = nusk::recovery_slice_offset(count);
    if (!put_slot(rebuild.spool, slot, run.data.data() + skip, run.data.size() - skip)) return false;
    have[v->facts.volume_no - 1] = true;
    const auto same = std::find_if(sources.begin(), sources.end(), [&](const RebuildSource &source) {
      return source.key == key && source.crcs == crcs;
    });
    RebuildSource &source = same != sources.end() ? *same : sources.emplace_back(RebuildSource{key, std::move(crcs), {}});
    source.usable.push_back({v, v->facts.volume_no - 1u, slot++});
  }
  std::stable_sort(sources.begin(), sources.end(), [](const RebuildSource &a, const RebuildSource &b) {
    return a.usable.size() > b.usable.size();
  });
  return true;
}

// One pass over the stripes with the recovery volumes in `order` (the
// first ones are used): fills the spool and the CRC-32 of every lost or
// damaged volume.
struct StripePass {
  Rebuild &rebuild;
  const RebuildSource &source;
  const std::vector<UsableRecovery> &order;
  std::size_t data = 0;    // N
  std::size_t width = 0;   // bytes of a stripe
  nusk::Bytes buffers;     // a stripe of each data slice, then of each recovery slice used
  std::vector<std::size_t> filled;  // the volumes (0-based) the pass fills
  std::vector<std::uint32_t> crcs;  // their CRC-32 so far, by volume
  std::vector<std::uint16_t> crc16s;  // every volume's CRC-16 register so far, from 0
  std::map<std::vector<std::size_t>, nusk::SlicePlan> plans;  // by erasure pattern
  bool spool_failed = false;
};

unsigned char *stripe_of(StripePass &pass, std::size_t buffer) { return pass.buffers.data() + buffer * pass.width; }

// Bytes of data slice d in the stripe from `at`, up to `count`.
std::size_t bytes_from(const StripePass &pass, std::size_t d, std::uint64_t at, std::size_t count) {
  const std::uint32_t length = slice_length_of(pass.source.key, d);
  return at >= length ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, length - at));
}

bool damaged_over(const RebuildVolume &v, std::uint64_t begin, std::uint64_t end) {
  const auto after = std::upper_bound(v.bad.begin(), v.bad.end(), begin,
                                      [](std::uint64_t at, const ByteRange &r) { return at < r.end; });
  return after != v.bad.end() && after->begin < end;
}

const nusk::SlicePlan *plan_for(StripePass &pass, const std::vector<std::size_t> &erased) {
  if (const auto kept = pass.plans.find(erased); kept != pass.plans.end()) return &kept->second;
  std::vector<std::size_t> recovery;
  for (const UsableRecovery &r : pass.order) recovery.push_back(r.index);
  nusk::SlicePlan plan;
  if (nusk::make_rebuild_plan(pass.data, erased, recovery, plan) != nusk::RebuildStatus::ready) return nullptr;
  if (pass.plans.size() >= 16) pass.plans.clear();  // damage of many patterns: plans are made again
  return &pass.plans.emplace(erased, std::move(plan)).first->second;
}

// Fills the erased bytes of stripe s.
bool fill_stripe(StripePass &pass, std::size_t s) {
  const std::uint64_t base = static_cast<std::uint64_t>(s) * pass.width;
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(pass.width, pass.source.key.slice_length - base));
  // Cut the stripe where a damaged range begins or ends.
  std::vector<std::size_t> cuts{0, length};
  std::vector<char> touched(pass.data, 0);
  for (std::size_t d : pass.filled)
    for (const ByteRange &r : pass.rebuild.volumes[d].bad)
      if (r.begin < base + length && r.end > base) {
        touched[d] = 1;
        // Both lie within the stripe, so they fit its width.
        cuts.push_back(static_cast<std::size_t>(r.begin > base ? r.begin - base : 0));
        cuts.push_back(static_cast<std::size_t>(std::min<std::uint64_t>(r.end - base, length)));
      }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<std::vector<std::size_t>> patterns;
  std::size_t most = 0;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    std::vector<std::size_t> erased;
    for (std::size_t d : pass.filled) {
      const RebuildVolume &v = pass.rebuild.volumes[d];
      if (v.lost || (touched[d] && damaged_over(v, base + cuts[c], base + cuts[c + 1]))) erased.push_back(d);
    }
    most = std::max(most, erased.size());
    patterns.push_back(std::move(erased));
  }
  for (std::size_t d = 0; d < pass.data; ++d) {
    if (pass.rebuild.volumes[d].lost) continue;
    const std::size_t count = bytes_from(pass, d, base, length);
    if (count > 0 && !get_stripe(pass.rebuild.spool, d, s, stripe_of(pass, d), count)) return pass.spool_failed = true, false;
  }
  for (std::size_t j = 0; j < most; ++j)
    if (!get_stripe(pass.rebuild.spool, pass.order[j].slot, s, stripe_of(pass, pass.data + j), length))
      return pass.spool_failed = true, false;
  std::vector<const unsigned char *> inputs;
  std::vector<std::size_t> lengths;
  std::vector<unsigned char *> outputs;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const std::vector<std::size_t> &erased = patterns[c];
    if (erased.empty()) continue;
    const nusk::SlicePlan *plan = plan_for(pass, erased);
    if (plan == nullptr) return false;
    const std::size_t at = cuts[c], count = cuts[c + 1] - at;
    inputs.clear();
    lengths.clear();
    outputs.clear();
    for (std::size_t d = 0, e = 0; d < pass.data; ++d) {
      if (e < erased.size() && erased[e] == d) {
        outputs.push_back(stripe_of(pass, d) + at);
        ++e;
        continue;
      }
      inputs.push_back(stripe_of(pass, d) + at);
      lengths.push_back(bytes_from(pass, d, base + at, count));
    }
    for (std::size_t j = 0; j < erased.size(); ++j) {
      inputs.push_back(stripe_of(pass, pass.data + j) + at);
      lengths.push_back(count);
    }
    if (!nusk::combine_stripe(*plan, inputs, lengths, outputs, count)) return false;
  }
  for (std::size_t d = 0; d < pass.data; ++d)
    pass.crc16s[d] = update_crc16(pass.crc16s[d], stripe_of(pass, d), bytes_from(pass, d, base, length));
  for (std::size_t d : pass.filled) {
    const std::size_t count = bytes_from(pass, d, base, length);
    if (count == 0) continue;
    pass.crcs[d] = update_crc32(pass.crcs[d], stripe_of(pass, d), count);
    if ((pass.rebuild.volumes[d].lost || touched[d]) && !put_stripe(pass.rebuild.spool, d, s, stripe_of(pass, d), count))
      return pass.spool_failed = true, false;
  }
  return true;
}

// Fills the lost and damaged volumes from the recovery volumes in `order`;
// true when every one matched its CRC-32.
bool rebuild_from(Rebuild &rebuild, const RebuildSource &source,
                  const std::vector<UsableRecovery> &order, std::size_t need, bool &spool_failed) {
  StripePass pass{rebuild, source, order, source.key.data_volumes, rebuild.spool.stripe, {}, {}, {}, {}, {}, false};
  for (std::size_t d = 0; d < pass.data; ++d)
    if (rebuild.volumes[d].lost || !rebuild.volumes[d].bad.empty()) pass.filled.push_back(d);
  pass.buffers.assign((pass.data + need) * pass.width, 0);
  pass.crcs.assign(pass.data, crc32_start);
  pass.crc16s.assign(pass.data, 0);
  const std::size_t stripes = (source.key.slice_length + pass.width - 1) / pass.width;
  for (std::size_t s = 0; s < stripes; ++s)
    if (!fill_stripe(pass, s)) {
      spool_failed = pass.spool_failed;
      return false;
    }
  for (std::size_t d : pass.filled)
    if (~pass.crcs[d] != source.crcs[d]) return false;
  for (std::size_t d : pass.filled) {
    RebuildVolume &v = rebuild.volumes[d];
    v.crc32 = source.crcs[d];
    v.length = slice_length_of(source.key, d);
    v.checked_whole = v.rebuilt = true;
  }
  for (std::size_t d = 0; d < pass.data; ++d) rebuild.volumes[d].crc16 = pass.crc16s[d];
  return true;
}

// The next choice of choice.size() of the indices 0..from-1 (ascending)
// after `choice`, in the order of their largest index, then their next
// largest, and so on: a choice brings in a later index only once every
// choice among the earlier ones was made.  False after the last.
bool next_choice(std::vector<std::size_t> &choice, std::size_t from) {
  for (std::size_t j = 0; j < choice.size(); ++j) {
    const std::size_t limit = j + 1 < choice.size() ? choice[j + 1] : from;
    if (choice[j] + 1 < limit) {
      ++choice[j];
      for (std::size_t i = 0; i < j; ++i) choice[i] = i;
      return true;
    }
  }
  return false;
}

}  // namespace

std::size_t erasures_needed(const std::vector<RebuildVolume> &volumes) {
  std::size_t lost = 0;
  std::vector<std::pair<std::uint32_t, int>> edges;  // a range's begin counts up, its end down
  for (const RebuildVolume &v : volumes) {
    if (v.lost) ++lost;
    for (const ByteRange &r : v.bad) {
      edges.emplace_back(r.begin, 1);
      edges.emplace_back(r.end, -1);
    }
  }
  std::sort(edges.begin(), edges.end());  // an end before a begin at the same byte
  std::size_t most = 0, now = 0;
  for (const auto &edge : edges) {
    now += edge.second;
    most = std::max(most, now);
  }
  return lost + most;
}

std::size_t rebuild_stripe_width(std::size_t data_volumes, std::size_t slice, std::size_t setting) {
  // A pass holds a stripe of every data slice and of as many recovery
  // slices as are lost: at most 2 N, and N + R <= 256.
  const std::size_t width = setting != 0 ? setting
                                         : rebuild_stripe_budget / std::min<std::size_t>(2 * data_volumes, 256);
  return std::max<std::size_t>(1, std::min(width, slice));
}

bool rebuild_lost(VolumeRun &run, const ChosenVolumes &chosen, Rebuild &rebuild,
                  const std::vector<const GatheredVolume *> &recovery) {
  const auto count = static_cast<std::uint32_t>(chosen.size() - 1);
  const std::string spool_problem = "the rebuild's spool " + rebuild.spool.path + " cannot be used: ";
  std::vector<RebuildSource> sources;
  if (!find_usable(run, rebuild, chosen, recovery, sources)) {
    run.out.problems.push_back(spool_problem + std::strerror(rebuild.spool.error));
    return false;
  }
  // The last volume read back is not held through the stripes.
  run.data = nusk::Bytes();
  run.arena = nusk::Bytes();
  run.lines = std::vector<FoundLine>();
  run.have = std::vector<char>();
  std::vector<std::uint64_t> numbers;
  for (std::uint32_t k = 1; k <= count; ++k)
    if (rebuild.volumes[k - 1].lost || !rebuild.volumes[k - 1].bad.empty()) numbers.push_back(k);
  const std::string which = volumes_word(numbers.size()) + " " + number_list(numbers) + " of " + std::to_string(count);
  const std::size_t need = erasures_needed(rebuild.volumes);
  const auto set_aside_group = [&](const RebuildSource &source, const char *why) {
    for (const UsableRecovery &r : source.usable) set_aside(run, *r.volume, why);
  };
  if (sources.empty() || sources[0].usable.size() < need) {
    const std::size_t present = sources.empty() ? 0 : sources[0].usable.size(), more = need - present;
    for (std::size_t i = 1; i < sources.size(); ++i)
      set_aside_group(sources[i], "its key or CRC table differs from the other recovery volumes'");
    run.out.problems.push_back(which + (numbers.size() == 1 ? " is" : " are") + " missing or beyond repair; " +
                               std::to_string(present) + " recovery " + volumes_word(present) + " " +
                               (present == 1 ? "is" : "are") + " present, " + std::to_string(more) + " more " +
                               (more == 1 ? "is" : "are") + " needed");
    return false;
  }
  // Each group of recovery volumes that agree in turn, the largest first;
  // within one, the choices of `need` of them in the order that uses the
  // first ones longest: the first `need`, then each of those left out for
  // the next one, and so on.  A choice whose rebuilt volumes do not match
  // their CRCs holds a wrong volume; the volumes of failed choices that the
  // one that matched leaves out are set aside.
  bool spool_failed = false, bound_reached = false;  // the bound reached with a choice left to try
  std::size_t tries = 0;
  for (std::size_t group = 0; group < sources.size() && !spool_failed && !bound_reached; ++group) {
    const RebuildSource &source = sources[group];
    if (source.usable.size() < need) break;  // the later groups are no larger
    std::vector<std::size_t> choice(need);
    std::iota(choice.begin(), choice.end(), std::size_t{0});
    std::vector<bool> in_failed(source.usable.size(), false);
    do {
      if (tries == max_rebuild_tries) {
        bound_reached = true;
        break;
      }
      ++tries;
      std::vector<UsableRecovery> order;
      for (std::size_t i : choice) order.push_back(source.usable[i]);
      if (rebuild_from(rebuild, source, order, need, spool_failed)) {
        for (std::size_t i = 0; i < source.usable.size(); ++i)
          if (in_failed[i] && std::find(choice.begin(), choice.end(), i) == choice.end())
            set_aside(run, *source.usable[i].volume,
                      "the volumes rebuilt with it did not match their CRC-32, and without it they do");
        for (std::size_t other = 0; other < sources.size(); ++other)
          if (other != group)
            set_aside_group(sources[other], "its key or CRC table differs from that of the recovery volumes "
                                            "the lost volumes were rebuilt with");
        for (std::uint64_t k : numbers) run.out.rebuilt_volumes.push_back(static_cast<std::uint32_t>(k));
        run.out.recovery_used = static_cast<std::uint32_t>(need);
        return true;
      }
      for (std::size_t i : choice) in_failed[i] = true;
    } while (!spool_failed && next_choice(choice, source.usable.size()));
  }
  if (spool_failed) {
    run.out.problems.push_back(spool_problem + std::strerror(rebuild.spool.error));
    return false;
  }
  if (bound_reached)
    run.out.notes.push_back(std::to_string(max_rebuild_tries) + " choices of recovery volumes were tried, the most "
                            "one restore tries; the others were not");
  run.out.problems.push_back(which + " could not be rebuilt: the result does not match the CRC-32 "
                                     "its recovery volumes give");
  return false;
}

}  // namespace tolvex::joiner
