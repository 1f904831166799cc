// The file object in memory and on disk, the hex dumps, the report files and the file
// search: dump lines byte for byte, the 4096-byte growth, exclusive appending and the
// single-file checks.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <string>

#include "vexa_file.h"
#include "vexa_memory.h"
#include "vexa_test_support.h"

namespace {

using namespace vexa;
using vexatest::ReadWhole;
using vexatest::ShortTempDir;

// Binary mode keeps the "\r\n" of fixtures as given, and the default open mode replaces any
// earlier content of the file.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Copies exactly size bytes, not capacity, so bytes past the end of the content never reach a
// comparison; the buffer needs no terminator.
std::string MemoryText(const VexaFile& file) { return std::string(file.buffer, static_cast<size_t>(file.size)); }

// Cycles through 26 letters from first, e.g. Bytes(28) is "abc…zab"; with the default start, byte
// 16 is 'q' (hex 71), which the dump expectations rely on.
std::string Bytes(int count, int first = 'a') {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += static_cast<char>(first + i % 26);
  return bytes;
}

// A memory file's capacity is always a whole number of 4096-byte steps: 10 bytes take one step,
// and 10 + 4990 = 5000 bytes need two, 8192.
TEST(VexaFileTest, MemoryModeGrowsInWholeStepsOf4096) {
  VexaMemManager manager("files", 0, 0, 0, nullptr);
  VexaFile file(&manager);
  ASSERT_EQ(file.Open(nullptr, kFileMemory), 0);
  EXPECT_EQ(file.state, kFileOpen | kFileInMemory | kFileAtEnd);
  std::string ten = Bytes(10);
  ASSERT_EQ(file.Write(ten.data(), 10), 0);
  EXPECT_EQ(file.capacity, 4096u);
  EXPECT_EQ(file.size, 10);
  EXPECT_STREQ(BlockOf(file.buffer)->tag, "VexaFile memory buffer");
  std::string rest = Bytes(4990, 'A');
  ASSERT_EQ(file.Write(rest.data(), 4990), 0);
  EXPECT_EQ(file.capacity, 8192u);
  EXPECT_EQ(file.size, 5000);
  EXPECT_EQ(MemoryText(file), ten + rest) << "the content survives the growth";
  // The grown buffer replaces the old one, so the manager still holds a single heap block.
  EXPECT_EQ(manager.heapBlockCount, 1) << "the old buffer was released";

  // From a size of 5000, -4 gives position 4996 and clears the at-end bit; the 5-byte write then
  // overwrites 4 bytes and adds 1, giving size 5001.
  ASSERT_EQ(file.SeekFromEnd(-4), 0);
  EXPECT_EQ(file.position, 4996);
  EXPECT_EQ(file.state & kFileAtEnd, 0u);
  ASSERT_EQ(file.Write("wxyz!", 5), 0);
  EXPECT_EQ(file.size, 5001);
  EXPECT_EQ(MemoryText(file).substr(4996), "wxyz!");
  ASSERT_EQ(file.SeekFromEnd(-9999), 0);
  EXPECT_EQ(file.position, 0) << "a position before the start is the start";
  // Null data with a positive length fails, while a negative length is a successful write of
  // nothing that leaves the position at 0.
  EXPECT_EQ(file.Write(nullptr, 3), -1);
  ASSERT_EQ(file.Write("x", -7), 0) << "a negative length counts as 0";
  EXPECT_EQ(file.position, 0);

  // Shrinking below the size cuts the content to the new capacity; a negative capacity is refused.
  ASSERT_EQ(file.Resize(16), 0);
  EXPECT_EQ(file.capacity, 16u);
  EXPECT_EQ(MemoryText(file), (ten + rest).substr(0, 16)) << "cut to the new capacity";
  EXPECT_EQ(file.Resize(-1), -1);
  // Close frees the buffer through its manager and clears every state bit.
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(file.buffer, nullptr);
  EXPECT_EQ(file.state, 0u);
  EXPECT_EQ(manager.heapBlockCount, 0) << "Close released the buffer";
}

// Each open here fails before any file is made: no read or write access, a null or empty path, a
// missing file without the create flag, or a directory.
TEST(VexaFileTest, OpenNeedsAnAccessAndAPath) {
  ShortTempDir dir;
  VexaFile file;
  EXPECT_EQ(file.Open(dir.file("x").c_str(), kFileCreate), -1) << "neither read nor write";
  EXPECT_EQ(file.Open(nullptr, kFileWrite | kFileCreate), -1);
  EXPECT_EQ(file.Open("", kFileWrite | kFileCreate), -1);
  EXPECT_EQ(file.Open(dir.file("missing").c_str(), kFileWrite), -1) << "no create flag";
  EXPECT_FALSE(vexatest::Exists(dir.file("missing")));
  EXPECT_EQ(file.Open(dir.path().c_str(), kFileWrite | kFileCreate), -1) << "a directory is no file";
  // The same file, never opened, refuses seeking and writing.
  EXPECT_EQ(file.SeekFromEnd(0), -1) << "not open";
  EXPECT_EQ(file.Write("x", 1), -1) << "not open";
}

// Each block scope ends in the destructor, which closes the file before the contents are read
// back.
TEST(VexaFileTest, DiskFilesOpenAtTheStartOrTheEndAndTruncateOnRequest) {
  ShortTempDir dir;
  std::string path = dir.file("f.txt");
  WriteFile(path, "0123456789");
  {
    VexaFile file;
    ASSERT_EQ(file.Open(path.c_str(), kFileWrite), 0);
    EXPECT_EQ(file.size, 10);
    EXPECT_EQ(file.position, 0);
    EXPECT_EQ(file.state & kFileAtEnd, 0u);
    // Without the append flag the write overwrites the first two bytes in place, so the size stays
    // 10.
    ASSERT_EQ(file.Write("ab", 2), 0);
    EXPECT_EQ(file.size, 10);
  }
  EXPECT_EQ(ReadWhole(path), "ab23456789") << "written at the start, closed by the destructor";
  {
    VexaFile file;
    ASSERT_EQ(file.Open(path.c_str(), kFileWrite | kFileAppend), 0);
    EXPECT_EQ(file.position, 10);
    EXPECT_NE(file.state & kFileAtEnd, 0u);
    // WriteLine adds "\r\n": 10 + 3 + 2 = 15 bytes.
    ASSERT_EQ(file.WriteLine("end"), 0);
    EXPECT_EQ(file.size, 15);
  }
  EXPECT_EQ(ReadWhole(path), "ab23456789end\r\n");
  {
    VexaFile file;
    ASSERT_EQ(file.Open(path.c_str(), kFileWrite | kFileRead | kFileTruncate), 0);
    EXPECT_EQ(file.size, 0);
    ASSERT_EQ(file.Write("new", 3), 0);
  }
  EXPECT_EQ(ReadWhole(path), "new");
}

// AppendLine creates the file when it is missing; while holder has it open for writing, every
// other writer fails, including both kinds of truncation.
TEST(VexaFileTest, AnExclusiveWriterMakesASecondOneFail) {
  ShortTempDir dir;
  std::string path = dir.file("r.log");
  ASSERT_EQ(AppendLine(path.c_str(), "first"), 0) << "created when missing";
  VexaFile holder;
  ASSERT_EQ(holder.Open(path.c_str(), kFileWrite | kFileAppend), 0);
  EXPECT_EQ(AppendLine(path.c_str(), "second"), -1) << "the file is held exclusively";
  EXPECT_EQ(WriteReportLine(path.c_str(), "third"), -1);
  VexaFile truncating;
  EXPECT_EQ(truncating.Open(path.c_str(), kFileWrite | kFileTruncate), -1);
  EXPECT_EQ(TruncateFile(path.c_str()), -1) << "a held file is not cut under its writer";
  ASSERT_EQ(holder.WriteLine("held"), 0);
  // After the holder closes, appending works again, and the file shows the holder's line between
  // the two successful appends.
  holder.Close();
  ASSERT_EQ(AppendLine(path.c_str(), "fourth"), 0);
  EXPECT_EQ(ReadWhole(path), "first\r\nheld\r\nfourth\r\n");

  VexaFile shared1;
  VexaFile shared2;
  // Two shared readers may hold the file at once, but an exclusive append still fails while either
  // is open.
  ASSERT_EQ(shared1.Open(path.c_str(), kFileRead | kFileShared), 0);
  EXPECT_EQ(shared2.Open(path.c_str(), kFileRead | kFileShared), 0) << "shared openers share";
  EXPECT_EQ(AppendLine(path.c_str(), "x"), -1) << "an exclusive opener waits for no sharer";
}

// Each dump line is the prefix, an eight-digit decimal offset (base plus position), " : ", and
// each byte in hex with a space. When characters are shown, a short line is padded by 3 spaces per
// missing byte, then 4 spaces and the characters in brackets are added. For 20 bytes at 16 per
// line, the second line has 4 bytes and 12 missing, so it gets 36 spaces.
TEST(VexaFileTest, DumpLinesHaveFixedColumns) {
  struct Case {
    const char* name;
    int32_t length;
    int32_t base;
    int32_t perLine;
    int32_t characters;
    std::string expected;
  };
  std::string hex16 = "61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 ";
  const Case cases[] = {
      {"20 bytes at 16", 20, 0, 16, 1,
       "> 00000000 : " + hex16 + "    [abcdefghijklmnop]\r\n" + "> 00000016 : 71 72 73 74 " + std::string(36, ' ') +
           "    [qrst]\r\n"},
      {"exactly 16", 16, 0, 16, 1, "> 00000000 : " + hex16 + "    [abcdefghijklmnop]\r\n"},
      {"offsets from base", 48, 0, 16, 0,
       "> 00000000 : " + hex16 + "\r\n> 00000016 : 71 72 73 74 75 76 77 78 79 7a 61 62 63 64 65 66 \r\n" +
           "> 00000032 : 67 68 69 6a 6b 6c 6d 6e 6f 70 71 72 73 74 75 76 \r\n"},
      {"base 123456789", 3, 123456789, 16, 0, "> 123456789 : 61 62 63 \r\n"},
      {"per line below 1", 2, 7, 0, 1, "> 00000007 : 61     [a]\r\n> 00000008 : 62     [b]\r\n"},
      {"nothing", 0, 0, 16, 1, ""},
  };
  // A base wider than eight digits is printed in full, and a per-line count below 1 acts as 1. A
  // length of 0 writes nothing.
  for (const Case& c : cases) {
    VexaFile file;
    ASSERT_EQ(file.Open(nullptr, kFileMemory), 0);
    std::string data = Bytes(c.length);
    ASSERT_EQ(DumpToFile(&file, "> ", data.data(), c.length, c.base, c.perLine, c.characters), 0) << c.name;
    // When nothing was written, the expectation is compared with an empty string rather than read
    // from the buffer.
    EXPECT_EQ(file.size == 0 ? std::string() : MemoryText(file), c.expected) << c.name;
  }
}

// Bytes below 0x20 and from 0x7f upward show as dots, while 0x20 and 0x7e show as themselves; 6 of
// 32 bytes leave 26 missing, so 78 spaces of padding.
TEST(VexaFileTest, DumpsShowUnprintableBytesAsDotsAndKeepLongLinesInBounds) {
  VexaFile file;
  ASSERT_EQ(file.Open(nullptr, kFileMemory), 0);
  const unsigned char data[] = {0x00, 0x1f, 0x20, 0x7e, 0x7f, 0xff};
  ASSERT_EQ(DumpToFile(&file, "", data, 6, 0, 32, 1), 0);
  EXPECT_EQ(MemoryText(file), "00000000 : 00 1f 20 7e 7f ff " + std::string(3 * 26, ' ') + "    [.. ~..]\r\n");

  VexaFile wide;
  ASSERT_EQ(wide.Open(nullptr, kFileMemory), 0);
  std::string bytes = Bytes(300);
  // A per-line count of 100000 is capped, so 300 bytes come out as lines that start at offsets 0,
  // 128 and 256.
  ASSERT_EQ(DumpToFile(&wide, "", bytes.data(), 300, 0, 100000, 1), 0);
  std::string text = MemoryText(wide);
  EXPECT_EQ(text.substr(0, 11), "00000000 : ");
  EXPECT_NE(text.find("\r\n00000128 : "), std::string::npos) << "served in lines of at most 128 bytes";
  EXPECT_NE(text.find("\r\n00000256 : "), std::string::npos);
}

// All three calls append to the existing "old\r\n". DumpToPath takes no per-line count, and its
// output shows 16 bytes per line; WriteReportDump is given 32 per line and no characters.
TEST(VexaFileTest, DumpToPathAndReportDumpAppendToTheFile) {
  ShortTempDir dir;
  std::string path = dir.file("d.log");
  WriteFile(path, "old\r\n");
  std::string data = Bytes(20);
  ASSERT_EQ(DumpToPath(path.c_str(), "    ", data.data(), 20, 0, 1), 0);
  ASSERT_EQ(WriteReportDump(path.c_str(), "", data.data(), 3, 0, 32, 0), 0);
  ASSERT_EQ(WriteReportLine(path.c_str(), "line"), 0);
  EXPECT_EQ(ReadWhole(path), "old\r\n"
                             "    00000000 : 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70     [abcdefghijklmnop]\r\n"
                             "    00000016 : 71 72 73 74                                         [qrst]\r\n"
                             "00000000 : 61 62 63 \r\n"
                             "line\r\n");
  // A null path, null text or a directory path makes the report calls fail with -1.
  EXPECT_EQ(WriteReportLine(nullptr, "line"), -1);
  EXPECT_EQ(WriteReportLine(path.c_str(), nullptr), -1);
  EXPECT_EQ(WriteReportDump(dir.path().c_str(), "", data.data(), 3, 0, 32, 0), -1) << "a directory cannot be opened";
}

// IsSingleFile is 1 only when a name or pattern matches exactly one existing file. "o*.txt"
// matches only one.txt, but "*.txt" matches two files, and a directory, a missing name, an empty
// string or null all give 0.
TEST(VexaFileTest, SingleFileChecksAndTruncation) {
  ShortTempDir dir;
  WriteFile(dir.file("one.txt"), "1");
  WriteFile(dir.file("two.txt"), "22");
  WriteFile(dir.file("two.dat"), "333");
  struct Case {
    std::string pattern;
    int32_t single;
  } const cases[] = {
      {dir.file("one.txt"), 1}, {dir.file("o*.txt"), 1}, {dir.file("t??.dat"), 1}, {dir.file("*.txt"), 0},
      {dir.path(), 0},          {dir.file("none"), 0},   {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSingleFile(c.pattern.c_str()), c.single) << c.pattern;
  EXPECT_EQ(IsSingleFile(nullptr), 0);

  // TruncateFile empties one existing file named in full; it refuses a pattern, a directory or a
  // missing name, and it does not create the missing one.
  EXPECT_EQ(TruncateFile(dir.file("two.dat").c_str()), 0);
  EXPECT_EQ(ReadWhole(dir.file("two.dat")), "");
  EXPECT_EQ(TruncateFile(dir.file("*.txt").c_str()), -1) << "a pattern names no file";
  EXPECT_EQ(ReadWhole(dir.file("two.txt")), "22");
  EXPECT_EQ(TruncateFile(dir.path().c_str()), -1);
  EXPECT_EQ(TruncateFile(dir.file("none").c_str()), -1);
  EXPECT_FALSE(vexatest::Exists(dir.file("none")));
}

TEST(VexaFileTest, APathIsANameNotAPattern) {
  // Opening with the empty-first flag empties the file of exactly that name, whatever
  // characters it holds, and never a file the name would match as a pattern.
  ShortTempDir dir;
  struct Case {
    const char* name;
    const char* lookalike;  // a file the name matches when read as a pattern, or null
  } const cases[] = {
      {"br[1].txt", nullptr},
      {"br[1]x.txt", "br1x.txt"},
      {"[ab].txt", "a.txt"},
#ifndef _WIN32  // Windows file names cannot hold * and ?
      {"a*b.txt", "axxb.txt"},
      {"q?.txt", nullptr},
#endif
  };
  // Each name is written, and so is its lookalike if it has one; the name is then opened with
  // truncation and must end up empty while the lookalike keeps "keep".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.file(c.name), "old");
    if (c.lookalike != nullptr) WriteFile(dir.file(c.lookalike), "keep");
    VexaFile file;
    ASSERT_EQ(file.Open(dir.file(c.name).c_str(), kFileWrite | kFileTruncate), 0);
    EXPECT_EQ(file.size, 0);
    file.Close();
    EXPECT_EQ(ReadWhole(dir.file(c.name)), "");
    if (c.lookalike != nullptr) {
      EXPECT_EQ(ReadWhole(dir.file(c.lookalike)), "keep");
    }
  }
  // A wild card in a name empties no other file; on Windows such a name opens nothing.
  WriteFile(dir.file("w1.txt"), "keep");
  VexaFile wild;
  // The open does not create, so with no file literally named "w?.txt" both the open and
  // TruncateFile fail, and w1.txt, which the pattern would match, is left alone.
  int32_t opened = wild.Open(dir.file("w?.txt").c_str(), kFileWrite | kFileTruncate);
  wild.Close();
  EXPECT_EQ(ReadWhole(dir.file("w1.txt")), "keep");
  EXPECT_EQ(opened, -1) << "no file of that very name exists and the open does not create";
  EXPECT_EQ(TruncateFile(dir.file("w?.txt").c_str()), -1);
  EXPECT_EQ(ReadWhole(dir.file("w1.txt")), "keep");
}

}  // namespace
