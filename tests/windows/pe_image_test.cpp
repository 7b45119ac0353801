// The Windows DLLs as the loader sees them, read with objdump: export
// directories, import lists, and for the 32-bit build the stack cleanup of
// the stdcall entry points and the entry notification's answer, from the
// disassembly (wine_run_test.cpp measures the same calls at run time).  The version resources of
// the DLLs and programs are read from the files' bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "windows_check.h"

namespace {

namespace fs = std::filesystem;
using windows_check::quoted;
using windows_check::run;

struct PeFacts {
  bool read = false;
  unsigned long long image_base = 0;
  std::string module_name;  // the name in the export directory
  unsigned long ordinal_base = 0;
  std::map<unsigned long, unsigned long> rva_of_ordinal;
  std::map<std::string, unsigned long> ordinal_of_name;
  std::vector<std::string> imports;  // DLL names, in the order listed
};

std::string objdump(const std::string &options, const fs::path &file) {
  return run(quoted(TOLVEX_PE_OBJDUMP) + " " + options + " " + quoted(file.string())).out;
}

PeFacts read_pe(const fs::path &file) {
  PeFacts facts;
  const std::string text = objdump("-p", file);
  const std::regex image_base(R"(^ImageBase\s+([0-9a-fA-F]+))");
  const std::regex module_name(R"(^Name\s+[0-9a-fA-F]+\s+(\S+))");
  const std::regex ordinal_base(R"(^Ordinal Base\s+(\d+))");
  const std::regex address_entry(R"(^\s*\[\s*\d+\]\s*\+base\[\s*(\d+)\]\s+([0-9a-fA-F]+) Export RVA)");
  // "[   0] Name", or in newer binutils "[   0] +base[   1]  0000 Name".
  const std::regex name_entry(R"(^\s*\[\s*(\d+)\](?:\s*\+base\[\s*(\d+)\]\s+[0-9a-fA-F]+)?\s+(\S+)\s*$)");
  const std::regex import(R"(^\s*DLL Name: (\S+))");
  bool in_names = false;
  std::smatch m;
  for (const std::string &line : windows_check::lines_of(text)) {
    if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
      in_names = true;
      continue;
    }
    if (in_names) {
      if (!std::regex_match(line, m, name_entry)) {
        in_names = false;
        continue;
      }
      const unsigned long ordinal =
          m[2].matched ? std::stoul(m[2].str()) : std::stoul(m[1].str()) + facts.ordinal_base;
      facts.ordinal_of_name[m[3].str()] = ordinal;
    } else if (std::regex_search(line, m, image_base)) {
      facts.image_base = std::stoull(m[1].str(), nullptr, 16);
      facts.read = true;
    } else if (std::regex_search(line, m, module_name)) {
      facts.module_name = m[1].str();
    } else if (std::regex_search(line, m, ordinal_base)) {
      facts.ordinal_base = std::stoul(m[1].str());
    } else if (std::regex_search(line, m, address_entry)) {
      facts.rva_of_ordinal[std::stoul(m[1].str())] = std::stoul(m[2].str(), nullptr, 16);
    } else if (std::regex_search(line, m, import)) {
      facts.imports.push_back(m[1].str());
    }
  }
  return facts;
}

struct Function {
  unsigned long long address = 0;
  std::vector<std::string> instructions;  // e.g. "ret $0x10", spaces collapsed
};

// The function under `symbol` in objdump's disassembly, up to the next one.
Function disassembled(const fs::path &file, const std::string &symbol) {
  Function function;
  std::istringstream text(objdump("-d", file));
  const std::string label = " <" + symbol + ">:";
  bool inside = false;
  for (std::string line; std::getline(text, line);) {
    if (!inside) {
      if (line.size() > label.size() && line.compare(line.size() - label.size(), label.size(), label) == 0) {
        function.address = std::stoull(line, nullptr, 16);
        inside = true;
      }
      continue;
    }
    if (line.empty()) break;
    // "address:<tab>bytes<tab>instruction"; a line of bytes alone continues
    // the instruction above.
    const std::size_t tab = line.find('\t', line.find('\t') + 1);
    if (tab == std::string::npos) continue;
    std::string instruction;
    std::istringstream words(line.substr(tab + 1));
    for (std::string word; words >> word;) instruction += (instruction.empty() ? "" : " ") + word;
    function.instructions.push_back(instruction);
  }
  return function;
}

// The returns of a function: "ret" or "ret $0x.." (a "repz" prefix dropped).
std::vector<std::string> returns_of(const Function &function) {
  std::vector<std::string> found;
  for (const std::string &instruction : function.instructions) {
    const std::size_t at = instruction.rfind("ret");
    if (at != std::string::npos && (at == 0 || instruction[at - 1] == ' ') &&
        (at + 3 == instruction.size() || instruction[at + 3] == ' '))
      found.push_back(instruction.substr(at));
  }
  return found;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

fs::path existing(const fs::path &file) {
  EXPECT_TRUE(fs::is_regular_file(file)) << file << " is missing: build it with windows/build.sh";
  return file;
}

struct DllCase {
  fs::path file;
  std::string module_name;
  std::map<std::string, unsigned long> exports;  // name -> ordinal
};

std::vector<DllCase> dll_cases() {
  const std::map<std::string, unsigned long> splitter{{"Tolvex", 1}, {"TolvexGetRunning", 2}};
  const std::map<std::string, unsigned long> encoder{{"Nusk", 1}, {"NuskSha256", 2}};
  std::vector<DllCase> cases;
  for (const fs::path &bin : {windows_check::win32_bin(), windows_check::win64_bin()}) {
    cases.push_back({bin / "TOLVEX32.DLL", "tolvex32.dll", splitter});
    cases.push_back({bin / "NUSK32.DLL", "nusk32.dll", encoder});
  }
  return cases;
}

TEST(WindowsDll, ExportDirectoryHoldsExactlyTheEntryPoints) {
  for (const DllCase &c : dll_cases()) {
    SCOPED_TRACE(c.file.string());
    const PeFacts facts = read_pe(existing(c.file));
    ASSERT_TRUE(facts.read) << "objdump could not read " << c.file;
    EXPECT_EQ(facts.module_name, c.module_name);
    EXPECT_EQ(facts.ordinal_base, 1u);
    EXPECT_EQ(facts.ordinal_of_name, c.exports);
    // Every ordinal has code behind it, and no export goes by ordinal alone.
    EXPECT_EQ(facts.rva_of_ordinal.size(), c.exports.size());
    for (const auto &[name, ordinal] : c.exports) EXPECT_NE(facts.rva_of_ordinal.count(ordinal), 0u) << name;
  }
}

TEST(WindowsDll, ImportsOnlySystemDlls) {
  // No runtime DLL of the compiler (libstdc++-6, libgcc_s_*, libwinpthread-1):
  // only what every Windows installation has, and our own library.
  const std::set<std::string> system{"kernel32.dll", "msvcrt.dll", "advapi32.dll"};
  std::vector<fs::path> files;
  for (const DllCase &c : dll_cases()) files.push_back(c.file);
  files.push_back(windows_check::win64_bin() / "tolvex.exe");
  files.push_back(windows_check::win64_bin() / "test-host.exe");
  for (const fs::path &file : files) {
    SCOPED_TRACE(file.string());
    const PeFacts facts = read_pe(existing(file));
    ASSERT_TRUE(facts.read) << "objdump could not read " << file;
    EXPECT_NE(std::find(facts.imports.begin(), facts.imports.end(), "KERNEL32.dll"), facts.imports.end());
    for (const std::string &name : facts.imports) {
      const bool ours = lower(name) == "tolvex32.dll" && file.extension() == ".exe";
      EXPECT_TRUE(system.count(lower(name)) != 0 || ours) << "imports " << name;
    }
  }
}

// The 32-bit entry points are stdcall: each return pops the arguments, and
// the symbol behind each export is the decorated stdcall name.
TEST(Win32Dll, EntryPointsRemoveTheirArguments) {
  struct Case {
    const char *file;
    const char *name;
    const char *symbol;
    const char *expected_return;
  };
  const Case cases[] = {
      {"TOLVEX32.DLL", "Tolvex", "_Tolvex@16", "ret $0x10"},
      {"TOLVEX32.DLL", "TolvexGetRunning", "_TolvexGetRunning@0", "ret"},
      {"NUSK32.DLL", "Nusk", "_Nusk@16", "ret $0x10"},
      {"NUSK32.DLL", "NuskSha256", "_NuskSha256@16", "ret $0x10"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = existing(windows_check::win32_bin() / c.file);
    const PeFacts facts = read_pe(file);
    ASSERT_EQ(facts.ordinal_of_name.count(c.name), 1u);
    const Function function = disassembled(file, c.symbol);
    ASSERT_FALSE(function.instructions.empty()) << c.symbol << " not found in the disassembly";
    EXPECT_EQ(function.address, facts.image_base + facts.rva_of_ordinal.at(facts.ordinal_of_name.at(c.name)))
        << "the export does not lead to " << c.symbol;
    const std::vector<std::string> returns = returns_of(function);
    ASSERT_FALSE(returns.empty());
    for (const std::string &instruction : returns) EXPECT_EQ(instruction, c.expected_return);
  }
}

// A little-endian number of `size` bytes at `at`; `ok` turns false when it
// lies beyond the bytes.
std::uint32_t number(const std::string &bytes, std::size_t at, int size, bool &ok) {
  if (at > bytes.size() || bytes.size() - at < static_cast<std::size_t>(size)) {
    ok = false;
    return 0;
  }
  std::uint32_t value = 0;
  for (int k = size - 1; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
  return value;
}

struct VersionResource {
  bool found = false;
  std::uint32_t signature = 0;  // 0xFEEF04BD
  std::uint32_t file_version[2] = {};     // most and least significant halves
  std::uint32_t product_version[2] = {};
  std::uint32_t file_type = 0;            // 1 VFT_APP, 2 VFT_DLL
  std::map<std::string, std::string> strings;  // StringFileInfo: key -> text
};

// The UTF-16 text at `at`, up to its NUL or `end`, as ASCII ('?' for the rest).
std::string utf16_text(const std::string &bytes, std::size_t at, std::size_t end, std::size_t &after, bool &ok) {
  std::string text;
  for (; at + 2 <= end; at += 2) {
    const std::uint32_t unit = number(bytes, at, 2, ok);
    if (unit == 0) {
      at += 2;
      break;
    }
    text += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  after = at;
  return text;
}

// One block of a VS_VERSIONINFO tree at `at` (relative offsets aligned to
// 4 from `base`): wLength, wValueLength, wType, the key, the value, then
// the children.  Text values (wType 1) of blocks without children are
// collected by key; the root's value is the VS_FIXEDFILEINFO.
void read_version_block(const std::string &bytes, std::size_t base, std::size_t at, std::size_t end,
                        VersionResource &resource, bool &ok) {
  const auto aligned = [base](std::size_t offset) { return base + (offset - base + 3) / 4 * 4; };
  const std::size_t length = number(bytes, at, 2, ok);
  const std::size_t value_length = number(bytes, at + 2, 2, ok);
  const std::uint32_t type = number(bytes, at + 4, 2, ok);
  const std::size_t block_end = at + length;
  if (!ok || length < 6 || block_end > end) {
    ok = false;
    return;
  }
  std::size_t after_key = 0;
  const std::string key = utf16_text(bytes, at + 6, block_end, after_key, ok);
  const std::size_t value = aligned(after_key);
  const std::size_t value_end = std::min(block_end, value + value_length * (type == 1 ? 2 : 1));
  if (at == base) {
    if (key != "VS_VERSION_INFO" || value_length < 52) {
      ok = false;
      return;
    }
    resource.signature = number(bytes, value, 4, ok);
    resource.file_version[0] = number(bytes, value + 8, 4, ok);
    resource.file_version[1] = number(bytes, value + 12, 4, ok);
    resource.product_version[0] = number(bytes, value + 16, 4, ok);
    resource.product_version[1] = number(bytes, value + 20, 4, ok);
    resource.file_type = number(bytes, value + 36, 4, ok);
  } else if (type == 1 && value_length != 0) {
    std::size_t after_value = 0;
    resource.strings[key] = utf16_text(bytes, value, value_end, after_value, ok);
  }
  for (std::size_t child = aligned(value_end); ok && child + 6 <= block_end;) {
    const std::size_t child_length = number(bytes, child, 2, ok);
    read_version_block(bytes, base, child, block_end, resource, ok);
    child = aligned(child + std::max<std::size_t>(child_length, 6));
  }
}

// The RT_VERSION resource of a PE image: the resource directory (data
// directory 2) walked by type 16, then the first name and language.
VersionResource read_version_resource(const std::string &image) {
  VersionResource resource;
  bool ok = true;
  const std::size_t pe = number(image, 0x3c, 4, ok);
  if (!ok || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return resource;
  const std::size_t coff = pe + 4;
  const std::size_t section_count = number(image, coff + 2, 2, ok);
  const std::size_t optional = coff + 20;
  const bool pe32_plus = number(image, optional, 2, ok) == 0x20b;
  const std::size_t directory_count = number(image, optional + (pe32_plus ? 108 : 92), 4, ok);
  const std::uint32_t resource_rva = number(image, optional + (pe32_plus ? 112 : 96) + 2 * 8, 4, ok);
  const std::size_t sections = optional + number(image, coff + 16, 2, ok);
  if (!ok || directory_count <= 2 || resource_rva == 0) return resource;
  // A relative virtual address as an offset into the file.
  const auto file_offset = [&](std::uint32_t rva) -> std::size_t {
    for (std::size_t k = 0; k < section_count; ++k) {
      const std::size_t header = sections + 40 * k;
      const std::uint32_t address = number(image, header + 12, 4, ok);
      const std::uint32_t size = std::max(number(image, header + 8, 4, ok), number(image, header + 16, 4, ok));
      if (rva >= address && rva - address < size) return number(image, header + 20, 4, ok) + (rva - address);
    }
    ok = false;
    return 0;
  };
  const std::size_t root = file_offset(resource_rva);
  // The entry of a resource directory with `id` (any id when -1): its
  // offset field, or 0 when there is none.
  const auto entry = [&](std::size_t directory, long id) -> std::uint32_t {
    const std::size_t count = number(image, directory + 12, 2, ok) + number(image, directory + 14, 2, ok);
    for (std::size_t k = 0; k < count && ok; ++k) {
      const std::uint32_t name = number(image, directory + 16 + 8 * k, 4, ok);
      if (id < 0 || name == static_cast<std::uint32_t>(id)) return number(image, directory + 20 + 8 * k, 4, ok);
    }
    return 0;
  };
  constexpr std::uint32_t subdirectory = 0x80000000u;
  const std::uint32_t by_type = entry(root, 16);  // RT_VERSION
  if (!ok || (by_type & subdirectory) == 0) return resource;
  const std::uint32_t by_name = entry(root + (by_type & ~subdirectory), -1);
  if (!ok || (by_name & subdirectory) == 0) return resource;
  const std::uint32_t by_language = entry(root + (by_name & ~subdirectory), -1);
  if (!ok || by_language == 0 || (by_language & subdirectory) != 0) return resource;
  const std::size_t data = file_offset(number(image, root + by_language, 4, ok));
  const std::size_t size = number(image, root + by_language + 4, 4, ok);
  if (!ok || data > image.size() || image.size() - data < size) return resource;
  read_version_block(image, data, data, data + size, resource, ok);
  resource.found = ok;
  return resource;
}

// The project's version as the four numbers of a version resource,
// missing ones 0: "1.12" gives {1 << 16 | 12, 0}.
std::vector<std::uint32_t> version_words() {
  std::uint32_t parts[4] = {};
  std::istringstream text(TOLVEX_VERSION);
  std::string part;
  for (int k = 0; k < 4 && std::getline(text, part, '.'); ++k) parts[k] = static_cast<std::uint32_t>(std::stoul(part));
  return {parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]};
}

TEST(WindowsBinaries, CarryTheProjectsVersionResource) {
  struct Case {
    const char *file;
    std::uint32_t file_type;
  };
  const Case cases[] = {{"TOLVEX32.DLL", 2}, {"NUSK32.DLL", 2}, {"tolvex.exe", 1}, {"tolvex-join.exe", 1}};
  for (const fs::path &bin : {windows_check::win32_bin(), windows_check::win64_bin()}) {
    for (const Case &c : cases) {
      const fs::path file = existing(bin / c.file);
      SCOPED_TRACE(file.string());
      const VersionResource resource = read_version_resource(windows_check::file_bytes(file));
      EXPECT_TRUE(resource.found) << "no readable RT_VERSION resource";
      if (!resource.found) continue;
      EXPECT_EQ(resource.signature, 0xFEEF04BDu);
      EXPECT_EQ(std::vector<std::uint32_t>(resource.file_version, resource.file_version + 2), version_words());
      EXPECT_EQ(std::vector<std::uint32_t>(resource.product_version, resource.product_version + 2), version_words());
      EXPECT_EQ(resource.file_type, c.file_type);
      const std::map<std::string, std::string> &strings = resource.strings;
      EXPECT_EQ(strings.count("ProductName") ? strings.at("ProductName") : "", TOLVEX_PRODUCT_NAME);
      EXPECT_EQ(strings.count("FileVersion") ? strings.at("FileVersion") : "", TOLVEX_VERSION);
      EXPECT_EQ(strings.count("ProductVersion") ? strings.at("ProductVersion") : "", TOLVEX_VERSION);
      EXPECT_EQ(strings.count("OriginalFilename") ? strings.at("OriginalFilename") : "", c.file);
      EXPECT_NE(strings.count("FileDescription") ? strings.at("FileDescription") : "", "");
    }
  }
}

TEST(Win32Dll, EntryNotificationSucceedsForEveryReason) {
  // DllMain(instance, reason, reserved) looks at none of its arguments: it
  // sets the result to 1 and pops its 12 bytes.
  const Function function = disassembled(existing(windows_check::win32_bin() / "TOLVEX32.DLL"), "_DllMain@12");
  std::vector<std::string> body;
  for (const std::string &instruction : function.instructions) {
    body.push_back(instruction);
    if (instruction.rfind("ret", 0) == 0) break;
  }
  EXPECT_EQ(body, (std::vector<std::string>{"mov $0x1,%eax", "ret $0xc"}));
}

}  // namespace
