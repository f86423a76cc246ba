// Every module library in the modules folder exports exactly its entry points (and on Windows needs no DLL but the system's).
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tqhost/module_contract.h"
#include "tqtest/paths.h"

#if !defined(_WIN32)
#include <elf.h>
#endif

namespace {

using Names = std::set<std::string>;

const Names kTwoEntry = {"getModuleProperties", "makeModule"};
const Names kSingleEntry = {"main"};

// The deliverable built as `library`, by the contract in its module folder;
// null for a library no module folder declares.
const tqhostlib::ModuleContract* Deliverable(const std::string& library) {
  for (const tqhostlib::ModuleContract& c : tqhostlib::ModuleContracts()) {
    if (c.library == library && !c.test_only) return &c;
  }
  return nullptr;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Text(const std::vector<uint8_t>& f, uint64_t at) {
  std::string s;
  while (at < f.size() && f[at] != 0) s.push_back(static_cast<char>(f[at++]));
  return s;
}

#if defined(_WIN32)

// Little-endian words at an offset; 0 past the end, so that a damaged file
// fails the comparisons instead of reading outside the buffer.
uint32_t Word(const std::vector<uint8_t>& f, uint64_t at, int bytes) {
  uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | (at + k < f.size() ? f[at + k] : 0u);
  return v;
}

// The export and import tables of a PE image, read from the file.
struct PeImage {
  Names exports;
  Names imports;  // DLL names, in lower case, of ordinary and delayed imports
  std::string error;
};

PeImage ReadPe(const std::vector<uint8_t>& f) {
  PeImage pe;
  const uint32_t header = Word(f, 0x3C, 4);
  if (Word(f, 0, 2) != 0x5A4D || Word(f, header, 4) != 0x00004550) {
    pe.error = "not a PE image";
    return pe;
  }
  const uint32_t sections = Word(f, header + 6, 2);
  const uint32_t optional = header + 24;
  const uint32_t optional_size = Word(f, header + 20, 2);
  const bool plus = Word(f, optional, 2) == 0x20B;
  const uint32_t directories = optional + (plus ? 112 : 96);
  // A relative virtual address as a file offset, through the section table.
  auto offset = [&](uint32_t rva) -> uint64_t {
    const uint32_t table = optional + optional_size;
    for (uint32_t s = 0; s < sections; ++s) {
      const uint32_t at = table + 40 * s;
      const uint32_t start = Word(f, at + 12, 4);
      const uint32_t size = std::max(Word(f, at + 8, 4), Word(f, at + 16, 4));
      if (rva >= start && rva < start + size) return uint64_t{Word(f, at + 20, 4)} + (rva - start);
    }
    return f.size();
  };
  const uint32_t exports = Word(f, directories, 4);
  if (exports != 0) {
    const uint64_t dir = offset(exports);
    const uint32_t functions = Word(f, dir + 20, 4);
    const uint32_t names = Word(f, dir + 24, 4);
    if (functions != names) pe.error = "exports by ordinal only";
    const uint64_t name_table = offset(Word(f, dir + 32, 4));
    for (uint32_t k = 0; k < names; ++k) pe.exports.insert(Text(f, offset(Word(f, name_table + 4 * k, 4))));
  }
  // Ordinary imports: 20-byte descriptors, the name at 12; delayed ones
  // (directory 13): 32-byte descriptors, the name at 4.
  const struct {
    int directory;
    uint32_t size;
    uint32_t name_at;
  } tables[] = {{1, 20, 12}, {13, 32, 4}};
  for (const auto& t : tables) {
    const uint32_t rva = Word(f, directories + 8 * t.directory, 4);
    if (rva == 0) continue;
    for (uint64_t at = offset(rva); at < f.size(); at += t.size) {
      const uint32_t name = Word(f, at + t.name_at, 4);
      if (name == 0) break;
      std::string dll = Text(f, offset(name));
      std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return std::tolower(c); });
      pe.imports.insert(dll);
    }
  }
  return pe;
}

// The DLLs of Windows itself; the C and C++ runtimes of the compiler are
// linked into each module, so their DLLs must not appear.
const Names kSystemDlls = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "advapi32.dll"};

#else

// The symbols an ELF shared object exports: defined, global or weak, and
// visible from outside, read from its dynamic symbol table.
template <class Ehdr, class Shdr, class Sym>
Names ElfExports(const std::vector<uint8_t>& f, std::string* error) {
  Names names;
  Ehdr eh;
  if (f.size() < sizeof eh) {
    *error = "too short for an ELF header";
    return names;
  }
  std::memcpy(&eh, f.data(), sizeof eh);
  for (unsigned s = 0; s < eh.e_shnum; ++s) {
    Shdr sh;
    const uint64_t at = eh.e_shoff + uint64_t{s} * eh.e_shentsize;
    if (at + sizeof sh > f.size()) break;
    std::memcpy(&sh, f.data() + at, sizeof sh);
    if (sh.sh_type != SHT_DYNSYM) continue;
    Shdr strings;
    const uint64_t strings_at = eh.e_shoff + uint64_t{sh.sh_link} * eh.e_shentsize;
    if (strings_at + sizeof strings > f.size()) {
      *error = "the symbol names lie outside the file";
      break;
    }
    std::memcpy(&strings, f.data() + strings_at, sizeof strings);
    for (uint64_t k = 0; k + sizeof(Sym) <= sh.sh_size; k += sizeof(Sym)) {
      Sym sym;
      if (sh.sh_offset + k + sizeof sym > f.size()) break;
      std::memcpy(&sym, f.data() + sh.sh_offset + k, sizeof sym);
      const int bind = sym.st_info >> 4;
      const int type = sym.st_info & 0xF;
      const int visibility = sym.st_other & 0x3;
      const bool exported = (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE) &&
                            sym.st_shndx != SHN_UNDEF && type != STT_SECTION && type != STT_FILE &&
                            (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
      if (exported) names.insert(Text(f, strings.sh_offset + sym.st_name));
    }
  }
  return names;
}

Names ReadElfExports(const std::vector<uint8_t>& f, std::string* error) {
  if (f.size() < EI_NIDENT || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0) {
    *error = "not an ELF file";
    return {};
  }
  if (f[EI_CLASS] == ELFCLASS64) return ElfExports<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(f, error);
  return ElfExports<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(f, error);
}

#endif

std::string Join(const Names& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : " ") + n;
  return s;
}

TEST(ModuleLibraries, ExportExactlyTheirEntryPoints) {
  namespace fs = std::filesystem;
  const fs::path dir = tqtest::ModulesDir();
  const std::string suffix = fs::path(tqtest::ModulePath("x")).extension().string();
  std::error_code failed;
  int checked = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, failed)) {
    if (entry.path().extension().string() != suffix) continue;
    const std::string module = entry.path().stem().string();
    SCOPED_TRACE(module);
    const tqhostlib::ModuleContract* contract = Deliverable(module);
    if (contract == nullptr) {
      ADD_FAILURE() << "a library that is no deliverable: " << entry.path().string();
      continue;
    }
    const Names& expected = contract->single_entry ? kSingleEntry : kTwoEntry;
    const std::vector<uint8_t> file = ReadFile(entry.path());
#if defined(_WIN32)
    const PeImage pe = ReadPe(file);
    EXPECT_EQ(pe.error, "");
    EXPECT_EQ(Join(pe.exports), Join(expected));
    for (const std::string& dll : pe.imports) {
      EXPECT_EQ(kSystemDlls.count(dll), 1u) << "imports " << dll;
    }
    EXPECT_EQ(pe.imports.count("kernel32.dll"), 1u);  // the import table was read
#else
    std::string error;
    const Names exports = ReadElfExports(file, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(Join(exports), Join(expected));
#endif
    ++checked;
  }
  EXPECT_FALSE(failed) << dir.string() << ": " << failed.message();
  EXPECT_GT(checked, 0) << "no module library in " << dir.string();
}

}  // namespace
