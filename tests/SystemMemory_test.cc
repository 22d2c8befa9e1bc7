/*
 * Checks the memory, performance and I/O figures derived from a proc file system. Most tests point
 * the proc root at a temporary tree with known numbers, so each result can be worked out exactly.
 * The last ones read the real /proc, where only bounds and completeness can be tested. The proc
 * root is shared by the whole process, so the fixture has to put it back after each test.
 */
#include "platform/SystemMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "TempDir.h"
#include "gtest/gtest.h"
#include "platform/ProcFs.h"
#include "platform/ProcessCounters.h"

namespace quorvanta {
namespace platform {
namespace {

const uint64_t kGiB = 1ULL << 30;

// The kB values are units of 1024 bytes, chosen to come out round: 4 GiB total, 1 GiB available, 2
// GiB of swap with 1.5 GiB free.
const char kMemInfo[] =
    "MemTotal:        4194304 kB\n"
    "MemFree:          524288 kB\n"
    "MemAvailable:    1048576 kB\n"
    "Buffers:           65536 kB\n"
    "Cached:           262144 kB\n"
    "SwapTotal:       2097152 kB\n"
    "SwapFree:        1572864 kB\n"
    "CommitLimit:     4194304 kB\n"
    "Committed_AS:    3145728 kB\n"
    "SReclaimable:      40960 kB\n"
    "SUnreclaim:        20480 kB\n"
    "HugePages_Total:       0\n"
    "Hugepagesize:       2048 kB\n";

// A proc file system of three processes with exact figures.
class ProcFixtureTest : public ::testing::Test {
 protected:
  // Processes are counted by their numeric directories: 1, 42 and 100 make three, and "self" is
  // not one of them. The thread count is the 345 of "2/345" in loadavg, and the handle count is
  // the first number of file-nr.
  void SetUp() override {
    root_.write("meminfo", kMemInfo);
    root_.write("loadavg", "0.50 0.40 0.30 2/345 6789\n");
    root_.write("sys/fs/file-nr", "1234\t0\t9223372036854775807\n");
    root_.write("42/io",
                "rchar: 1000\nwchar: 2000\nsyscr: 10\nsyscw: 20\nread_bytes: 4096\n"
                "write_bytes: 8192\ncancelled_write_bytes: 0\n");
    root_.write("1/stat", "");
    root_.write("100/stat", "");
    root_.write("self/stat", "");
    setProcRoot(root_.path());
  }
  // Brings back the default /proc, which the ProcFsTest cases require.
  void TearDown() override { setProcRoot(""); }

  TempDir root_;
};

TEST_F(ProcFixtureTest, MemoryStatusInBytes) {
  MEMORYSTATUSEX status = {};
  // The caller states the size of the structure beforehand; the call checks it and leaves it as it
  // was.
  status.dwLength = 64;
  ASSERT_TRUE(globalMemoryStatusEx(&status));
  EXPECT_EQ(64u, status.dwLength);
  // (4 - 1) / 4 of the memory is in use, counted against the available memory and not MemFree.
  EXPECT_EQ(75u, status.dwMemoryLoad);
  EXPECT_EQ(4 * kGiB, status.ullTotalPhys);
  EXPECT_EQ(1 * kGiB, status.ullAvailPhys);
  EXPECT_EQ(2 * kGiB, status.ullTotalPageFile);
  EXPECT_EQ(3 * kGiB / 2, status.ullAvailPageFile);
}

TEST_F(ProcFixtureTest, MemoryStatusFallsBackToFreeMemoryOnOldKernels) {
  // With no MemAvailable line, MemFree takes its place; missing swap lines read as 0 and are no
  // failure.
  root_.write("meminfo", "MemTotal: 2048 kB\nMemFree: 512 kB\n");
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof(status);
  ASSERT_TRUE(globalMemoryStatusEx(&status));
  EXPECT_EQ(512u * 1024, status.ullAvailPhys);
  EXPECT_EQ(0u, status.ullTotalPageFile);
}

TEST_F(ProcFixtureTest, PerformanceInfoInPages) {
  PERFORMANCE_INFORMATION info = {};
  ASSERT_TRUE(getPerformanceInfo(&info, 104));
  // The page size depends on the machine, so expectations are computed from it. With 4096-byte
  // pages, CommitTotal is 3 GiB / 4096 = 786432.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(104u, info.cb);
  EXPECT_EQ(page, info.PageSize);
  EXPECT_EQ(3 * kGiB / page, info.CommitTotal);
  // The peak is reported as the current total.
  EXPECT_EQ(info.CommitTotal, info.CommitPeak);
  EXPECT_EQ(4 * kGiB / page, info.CommitLimit);
  EXPECT_EQ(4 * kGiB / page, info.PhysicalTotal);
  EXPECT_EQ(1 * kGiB / page, info.PhysicalAvailable);
  // Cached (256 MiB) plus Buffers (64 MiB).
  EXPECT_EQ((256 + 64) * (1ULL << 20) / page, info.SystemCache);
  // Paged kernel memory comes from SReclaimable, nonpaged from SUnreclaim.
  EXPECT_EQ(40 * (1ULL << 20) / page, info.KernelPaged);
  EXPECT_EQ(20 * (1ULL << 20) / page, info.KernelNonpaged);
  EXPECT_EQ(info.KernelPaged + info.KernelNonpaged, info.KernelTotal);
  EXPECT_EQ(1234u, info.HandleCount);
  EXPECT_EQ(3u, info.ProcessCount);
  EXPECT_EQ(345u, info.ThreadCount);
}

TEST_F(ProcFixtureTest, BadSizesAndMissingMeminfoFail) {
  MEMORYSTATUSEX status = {};
  status.dwLength = 32;
  // Cleared so that a value left by an earlier call cannot pass for this one's error.
  errno = 0;
  EXPECT_FALSE(globalMemoryStatusEx(&status));
  EXPECT_EQ(EINVAL, errno);
  PERFORMANCE_INFORMATION info = {};
  errno = 0;
  EXPECT_FALSE(getPerformanceInfo(&info, 100));
  EXPECT_EQ(EINVAL, errno);

  // The sizes are valid now, so the failures come from the missing meminfo.
  setProcRoot(root_.file("absent"));
  status.dwLength = 64;
  EXPECT_FALSE(globalMemoryStatusEx(&status));
  EXPECT_FALSE(getPerformanceInfo(&info, sizeof(info)));
}

TEST_F(ProcFixtureTest, ProcessIoCounters) {
  IO_COUNTERS counters;
  // Filled with ones so that the zeros expected in the Other fields prove that the call wrote
  // them.
  memset(&counters, 0xFF, sizeof(counters));
  ASSERT_TRUE(getProcessIoCounters(42, &counters));
  EXPECT_EQ(10u, counters.ReadOperationCount);
  EXPECT_EQ(20u, counters.WriteOperationCount);
  EXPECT_EQ(0u, counters.OtherOperationCount);
  // Transfers come from rchar and wchar, not from read_bytes and write_bytes, which hold 4096 and
  // 8192 here.
  EXPECT_EQ(1000u, counters.ReadTransferCount);
  EXPECT_EQ(2000u, counters.WriteTransferCount);
  EXPECT_EQ(0u, counters.OtherTransferCount);

  errno = 0;
  EXPECT_FALSE(getProcessIoCounters(43, &counters));
  EXPECT_EQ(ENOENT, errno);
  // A file that exists but has none of the expected fields fails as well.
  root_.write("100/io", "something else: 1\n");
  EXPECT_FALSE(getProcessIoCounters(100, &counters));
}

TEST(ProcFsTest, ReadsTheRunningSystem) {
  // A test that left its own proc root set would be caught here.
  ASSERT_EQ("/proc", procRoot());
  MEMORYSTATUSEX status = {};
  status.dwLength = 64;
  ASSERT_TRUE(globalMemoryStatusEx(&status));
  EXPECT_GT(status.ullTotalPhys, 0u);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);

  PERFORMANCE_INFORMATION info = {};
  ASSERT_TRUE(getPerformanceInfo(&info, sizeof(info)));
  EXPECT_GE(info.ProcessCount, 1u);
  EXPECT_GE(info.ThreadCount, 1u);

  IO_COUNTERS counters;
  EXPECT_TRUE(getProcessIoCounters(getpid(), &counters));
}

// A file of many records (mounts, interfaces, mappings) comes a page or so
// per read: it is read on to its end, not to the first short read.
TEST(ProcFsTest, ReadsAFileOfManyRecordsToItsEnd) {
  ASSERT_EQ("/proc", procRoot());
  // 200 mappings that cannot merge (every other page is inaccessible), each
  // one line of this process's map.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t count = 200;
  char* base = static_cast<char*>(
      mmap(nullptr, 2 * count * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(MAP_FAILED, base);
  // Pages 0, 2, up to 398 become inaccessible, leaving each odd page as a readable mapping of its
  // own.
  for (size_t k = 0; k < count; ++k) ASSERT_EQ(0, mprotect(base + 2 * k * page, page, PROT_NONE));

  std::string maps;
  EXPECT_TRUE(readProcFile("self/maps", &maps));
  char last[32];
  // A line of the map begins with the start address in hex, without "0x", and a dash. Page 399
  // starts the last of these mappings; the inaccessible page below keeps that start fixed, even if
  // the mapping were joined to a neighbour above.
  snprintf(last, sizeof last, "%lx-", reinterpret_cast<unsigned long>(base + (2 * count - 1) * page));
  EXPECT_NE(std::string::npos, maps.find(last)) << maps.size() << " bytes read";
  // Released only after the map has been read, as the lines exist only while the mappings do.
  munmap(base, 2 * count * page);
}

}  // namespace
}  // namespace platform
}  // namespace quorvanta
