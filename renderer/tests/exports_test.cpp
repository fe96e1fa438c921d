// The shipped library must export its seven native methods and nothing else: any other dynamic
// symbol could clash with the app's other libraries. Reads the ELF dynamic symbol table directly.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Loads the file at path into memory, finds its dynamic symbol section through the section headers
// and returns the names of the symbols defined there. A file no longer than an ELF header fails
// the test and gives an empty set.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_GT(image.size(), sizeof(Elf64_Ehdr)) << path;
  if (image.size() <= sizeof(Elf64_Ehdr)) return {};
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  EXPECT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);  // the renderer ships for AArch64

  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  std::set<std::string> names;
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol section, sh_link is the index of its string table, and st_name below is
    // a byte offset into that table.
    const char* strings = image.data() + sections[section.sh_link].sh_offset;
    for (size_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + section.sh_offset + offset, sizeof symbol);
      bool global = ELF64_ST_BIND(symbol.st_info) != STB_LOCAL;
      // Weak symbols count too, since just local binding is ruled out. Undefined symbols are
      // imports, not exports.
      if (global && symbol.st_shndx != SHN_UNDEF) names.insert(strings + symbol.st_name);
    }
  }
  return names;
}

TEST(RendererExports, OnlyTheNativeMethods) {
  std::set<std::string> expected;
  for (const char* method : {"nativeInit", "nativeUpdateBitmap", "nativeUpdateByteData", "nativeResize",
                             "nativeSetPerfOverlay", "nativeRelease", "nativeReadAshmemData"}) {
    expected.insert(std::string("Java_com_velmira_quillview_utils_NativeRenderer_") + method);
  }
  // Comparing whole sets fails on a missing method as well as on an extra symbol.
  EXPECT_EQ(DefinedDynamicSymbols(RENDERER_LIBRARY), expected);
}

}  // namespace
