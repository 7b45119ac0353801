// The Windows DLLs as the loader sees them, read with objdump: export
// directories, import lists, and for the 32-bit build (which this machine
// cannot run) the stack cleanup of the stdcall entry points and the entry
// notification's answer, from the disassembly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
  const std::map<std::string, unsigned long> encoder{{"Nusk", 1}};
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
