// Disk discovery over fixture mount tables, sysfs trees and the WMI store.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/win32/DiskNames.h"
#include "lib/win32/WindowsDataRetriever.h"
#include "platform/Com.h"
#include "platform/Process.h"
#include "platform/ProcFs.h"
#include "platform/SysFs.h"
#include "RecordingLogger.h"
#include "ScopedEnv.h"
#include "TempDir.h"

namespace quorvanta {
namespace {

// A storage as the test compares it.
struct Storage {
  std::string description;
  std::string mount;
  std::string storageType;
  // The map comparisons below need this; the stream operator lets a failed one print its entries
  // in readable form.
  bool operator==(const Storage& other) const {
    return description == other.description && mount == other.mount &&
           storageType == other.storageType;
  }
};

std::ostream& operator<<(std::ostream& out, const Storage& s) {
  return out << "{" << s.description << ", " << s.mount << ", " << s.storageType << "}";
}

typedef std::map<std::string, Storage> StoragesByName;

// Runs disk discovery on trees that the test writes itself: the mount table, sysfs, the WMI store
// and the tool search path lie in temporary directories. The proc and sys roots, the command
// runner and the COM failures are process-wide, so the destructor resets them.
class DiskDiscoveryTest : public ::testing::Test {
 protected:
  DiskDiscoveryTest()
      : config_(proc_.file("no-config.xml")),
        state_("QV_STATE_DIR", state_dir_.path().c_str()),
        path_("PATH", tools_.path().c_str()) {
    platform::setProcRoot(proc_.path());
    platform::setSysRoot(sys_.path());
    // The mount table starts empty, so a test that writes no rows, such as the one on LUNs,
    // expects no mounted file systems in its result.
    proc_.write("self/mounts", "");
  }
  ~DiskDiscoveryTest() override {
    platform::setProcRoot("");
    platform::setSysRoot("");
    // Tests install lambdas that hold references to their locals; one left in place could be
    // called after those locals are gone.
    WindowsDataRetriever::setCommandRunnerForTesting(nullptr);
    platform::setComFailure(platform::ComStep::kConnect, platform::kOk);
    platform::setComFailure(platform::ComStep::kExecQuery, platform::kOk);
  }

  std::unique_ptr<WindowsDataRetriever> makeRetriever() {
    std::unique_ptr<WindowsDataRetriever> retriever;
    // COM is set up per thread, so each retriever is made on a new one. The join completes the
    // object before it is used here.
    std::thread([&] { retriever.reset(new WindowsDataRetriever("windows", "64", &config_)); })
        .join();
    return retriever;
  }

  // The disks by name; *result gets what getDisks answered.
  StoragesByName disks(WindowsDataRetriever& retriever, bool* result = nullptr) {
    std::vector<DiskInfo*> listed;
    std::string error;
    // The pointers handed out belong to the caller, so the loop below copies the compared fields
    // and deletes each disk.
    bool answered = retriever.getDisks(listed, error);
    if (result != nullptr) *result = answered;
    EXPECT_EQ("", error);
    StoragesByName byName;
    for (DiskInfo* disk : listed) {
      // emplace reports a second disk of the same name, which the map would otherwise swallow: the
      // merge must hand out a name once.
      EXPECT_TRUE(byName.emplace(disk->name, Storage{disk->description, disk->mount,
                                                     disk->storageType})
                      .second)
          << disk->name;
      EXPECT_EQ("1", disk->index);
      delete disk;
    }
    return byName;
  }

  // The store keeps a file per class under the state directory, with Property=value lines and a
  // blank line between objects. A property without an equals sign is null.
  void writeWmiClass(const std::string& className, const std::string& objects) {
    state_dir_.write("wmi/" + className, objects);
  }

  // A storage tool that prints the file's content when it is run as "sdcli disk list".
  void installTool(const std::string& dir, const std::string& listingFile = "/dev/null") {
    std::string path = dir + "/sdcli";
    // The script answers this exact argument list and otherwise ends with a failure status.
    // /bin/cat is spelled out because the search path holds just the fixture's tool directory.
    writeFile(path, "#!/bin/sh\n[ \"$*\" = 'disk list' ] && exec /bin/cat '" + listingFile + "'\n");
    chmod(path.c_str(), 0755);
  }

  // The directories stand before config_, state_ and path_, whose initialisers take paths from
  // them: members are built in declaration order and destroyed in reverse.
  TempDir proc_;
  TempDir sys_;
  TempDir state_dir_;
  TempDir tools_;  // the search path: no storage tool unless a test puts one
  TempDir mounts_;
  ConfigurationFileAccess config_;
  ScopedEnv state_;
  ScopedEnv path_;
};

TEST_F(DiskDiscoveryTest, MountedFileSystemsMergedWithWmiSources) {
  const std::string d = mounts_.path();
  // Writing .keep creates the directory around it. No directory is made for nfs, and its entry is
  // still expected below.
  for (const char* dir : {"data", "ram", "cd", "usb", "a b&<c"}) mounts_.write(std::string(dir) + "/.keep", "");
  // A mount over a file is not a volume to report: hosts is in the mount table but not in the
  // expected list.
  mounts_.write("hosts", "a file bind-mounted over a file\n");
  // A tmpfs is judged by its mount point: /run and /dev/shm are left out of the result, while the
  // one on ram counts as RAM_DISK. The octal escape \040 stands for a space, so the last row names
  // "a b&<c".
  proc_.write("self/mounts",
              "/dev/vda / ext4 rw 0 0\n"
              "proc /proc proc rw 0 0\n"
              "sysfs /sys sysfs rw 0 0\n"
              "tmpfs /run tmpfs rw 0 0\n"
              "tmpfs /dev/shm tmpfs rw 0 0\n"
              "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
              "devpts /dev/pts devpts rw 0 0\n"
              "/dev/vdb " + d + "/data ext4 rw 0 0\n"
              "tmpfs " + d + "/ram tmpfs rw 0 0\n"
              "/dev/sr0 " + d + "/cd iso9660 ro 0 0\n"
              "/dev/sdb1 " + d + "/usb vfat rw 0 0\n"
              "files.example.com:/exports/projects/shared/2024 " + d + "/nfs nfs4 rw 0 0\n"
              "/dev/vda " + d + "/hosts ext4 rw 0 0\n"
              "/dev/vdc " + d + "/a\\040b&<c ext4 rw 0 0\n");
  sys_.write("block/vda/removable", "0\n");
  sys_.write("block/vdb/removable", "0\n");
  // The removable flag belongs to the whole disk, so for /dev/sdb1 the lookup has to go from the
  // partition to sdb to find the 1 that gives DRIVE_REMOVABLE. vdc has no entry here and counts as
  // fixed.
  sys_.write("block/sdb/removable", "1\n");
  sys_.write("block/sdb/sdb1/partition", "1\n");
  writeWmiClass("MSiSCSIInitiator_PersistentDevices",
                "DevicePath=\\\\\\\\?\\\\mpio#disk&ven_x\n");
  // The first object has a local name in brackets and merges with the mapped disk below, so Z:
  // appears once. The second has none, and its share serves as name and mount too.
  writeWmiClass("Win32_SystemNetworkConnections",
                "PartComponent=\\\\PC\\root\\cimv2:Win32_NetworkConnection.Name="
                "\"\\\\\\\\files\\\\public (Z:)\"\n\n"
                "PartComponent=\\\\PC\\root\\cimv2:Win32_NetworkConnection.Name="
                "\"\\\\\\\\files\\\\noletter\"\n");
  writeWmiClass("Win32_MappedLogicalDisk", "Name=Z:\nProviderName=\\\\files\\public\n");
  writeWmiClass("Win32_MountPoint", "Directory=Win32_Directory.Name=\"C:\\\\mnt\"\n\nDirectory\n");

  std::unique_ptr<WindowsDataRetriever> retriever = makeRetriever();
  bool result = false;
  StoragesByName found = disks(*retriever, &result);
  EXPECT_TRUE(result);

  const std::string share = "files.example.com:/exports/projects/shared/2024";
  // The walk names what it finds relative to the "/" volume, with two backslashes in front: if d
  // is /tmp/x, data becomes \\tmp/x/data/. That spelling does not match /tmp/x/data, so both are
  // listed.
  const std::string walk = "\\\\" + d.substr(1) + "/";  // the volume walk's names below "/"
  StoragesByName expected = {
      {"/", {"/", "/", "FIXED_DISK"}},
      {d + "/data", {d + "/data", d + "/data", "FIXED_DISK"}},
      {d + "/ram", {d + "/ram", d + "/ram", "RAM_DISK"}},
      {d + "/cd", {d + "/cd", d + "/cd", "COMPACT_DISC"}},
      {d + "/usb", {d + "/usb", d + "/usb", "DRIVE_REMOVABLE"}},
      {d + "/nfs", {share, d + "/nfs", "NETWORK_DISK"}},  // the longer description wins
      {d + "/a b&<c", {d + "/a b&<c", d + "/a b&<c", "FIXED_DISK"}},
      {walk + "data/", {walk + "data/", walk + "data/", "OTHER"}},
      {walk + "ram/", {walk + "ram/", walk + "ram/", "OTHER"}},
      {walk + "cd/", {walk + "cd/", walk + "cd/", "OTHER"}},
      {walk + "usb/", {walk + "usb/", walk + "usb/", "OTHER"}},
      {walk + "a b&<c/", {walk + "a b&<c/", walk + "a b&<c/", "OTHER"}},
      {"\\\\?\\mpio#disk&ven_x", {"\\\\?\\mpio#disk&ven_x", "\\\\?\\mpio#disk&ven_x", "OTHER"}},
      {"Z:", {"\\\\files\\public", "Z:", "NETWORK_DISK"}},
      {"\\\\files\\noletter", {"\\\\files\\noletter", "\\\\files\\noletter", "NETWORK_DISK"}},
      {"C:\\mnt", {"C:\\mnt", "C:\\mnt", "OTHER"}},
      // The null Directory gives an empty name, which matches the empty aliases.
  };
  EXPECT_EQ(expected, found);

  // Each call starts afresh: clearing between calls changes nothing.
  retriever->clearCache();
  EXPECT_EQ(expected, disks(*retriever));
}

TEST_F(DiskDiscoveryTest, AVolumeThatCannotBeReadIsSkipped) {
  RecordingLogger logger;
  ScopedLogger scope(&logger);
  const std::string d = mounts_.path();
  mounts_.write("inner/.keep", "");
  mounts_.write("outer/inner/.keep", "");
  // gone has no directory, so reading it fails and it is dropped while the others go on. outer
  // holds a further mount, which is found as "inner/" relative to outer and listed as \\inner/.
  proc_.write("self/mounts", "/dev/vdd " + d + "/gone ext4 rw 0 0\n"
                             "/dev/vde " + d + "/outer ext4 rw 0 0\n"
                             "/dev/vdf " + d + "/outer/inner ext4 rw 0 0\n"
                             "daemon " + d + "/fuse fuse.daemon rw 0 0\n");
  std::unique_ptr<WindowsDataRetriever> retriever = makeRetriever();
  StoragesByName found = disks(*retriever);
  EXPECT_TRUE(logger.has("DEBUG", "Cannot read the information of volume " + d + "/gone/: "));
  EXPECT_TRUE(logger.has("DEBUG", "\tVolume mount point found is \"inner/\""));
  EXPECT_EQ(1u, found.count("\\\\inner/"));
  EXPECT_EQ(0u, found.count(d + "/gone"));
  EXPECT_EQ(1u, found.count(d + "/outer"));
  // A volume that a daemon serves is listed but never asked: it may not answer.
  EXPECT_EQ("FIXED_DISK", found[d + "/fuse"].storageType);
  EXPECT_FALSE(logger.has("DEBUG", "Volume found is \"" + d + "/fuse/\""));
}

TEST_F(DiskDiscoveryTest, StorageToolListsLuns) {
  // A LUN is listed once a mount points line follows its path line. The banner is passed over,
  // blanks around the values are cut, and the last LUN, without mount points, gives no entry. Name
  // and mount hold the LUN path, the description holds the mount points.
  tools_.write("listing",
               "Some banner\n"
               "LUN Path: /vol/vol1/lun1\n"
               "Mount points: E:\\\n"
               "\n"
               "LUN Path: /vol/vol1/lun2\n"
               "Mount points: E:\\\n"
               "   LUN Path:   /vol/x/lun3\t \n"
               "Mount points:   F:\\mnt  \n"
               "LUN Path: /vol/never/mounted\n");
  installTool(tools_.path(), tools_.file("listing"));
  std::unique_ptr<WindowsDataRetriever> retriever = makeRetriever();
  // The second LUN with the same mount points is dropped: its key is taken.
  StoragesByName expected = {
      {"/vol/vol1/lun1", {"E:\\", "/vol/vol1/lun1", "OTHER"}},
      {"/vol/x/lun3", {"F:\\mnt", "/vol/x/lun3", "OTHER"}},
  };
  EXPECT_EQ(expected, disks(*retriever));

  // An empty listing means no LUNs.
  installTool(tools_.path());
  EXPECT_TRUE(disks(*retriever).empty());

  // Any other failure of the runner passes.
  std::vector<std::string> commands;
  // This runner takes the place of starting a process. Its exception must reach the caller of
  // getDisks and not be taken for an empty listing.
  WindowsDataRetriever::setCommandRunnerForTesting([&](const MetricCommand& command) -> std::string {
    commands.push_back(command.metric_ + " " + command.function_ + " " + command.args_.at(0));
    throw ProcessingException(__FILE__, __LINE__, "Command timed out.", 0);
  });
  std::vector<DiskInfo*> listed;
  std::string error;
  EXPECT_THROW(retriever->getDisks(listed, error), ProcessingException);
  EXPECT_TRUE(listed.empty());
  // The tool is run once, by its full path in shell quotes, so a directory name with special
  // characters cannot split the command.
  EXPECT_EQ(std::vector<std::string>{"host run " + platform::shellQuoted(tools_.file("sdcli")) +
                                     " disk list"},
            commands);
}

TEST_F(DiskDiscoveryTest, StorageToolOnlyFromAbsoluteSearchPathEntries) {
  int calls = 0;
  WindowsDataRetriever::setCommandRunnerForTesting([&](const MetricCommand&) {
    ++calls;
    return std::string();
  });
  std::unique_ptr<WindowsDataRetriever> retriever = makeRetriever();
  disks(*retriever);
  EXPECT_EQ(0, calls);  // not installed

  // A tool in the current directory, reached through "" or "." or a relative entry.
  installTool(tools_.path());
  // With a null buffer getcwd allocates the result itself, hence the free below.
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(0, chdir(tools_.path().c_str()));
  // An empty search path entry means the current directory: ":" holds two of them, and "..:" has
  // one after a relative entry. The tool does lie there and can be run, so zero calls shows that
  // such entries are passed over.
  for (const char* path : {":", ".", "./", "..:" }) {
    ScopedEnv search("PATH", path);
    disks(*retriever);
  }
  ASSERT_EQ(0, chdir(previous));
  free(previous);
  EXPECT_EQ(0, calls);
}

TEST_F(DiskDiscoveryTest, UnconnectedOrFailingWmiMakesTheListFalse) {
  mounts_.write("data/.keep", "");
  proc_.write("self/mounts", "/dev/vdb " + mounts_.path() + "/data ext4 rw 0 0\n");
  RecordingLogger logger;
  ScopedLogger scope(&logger);

  // A failed query does not cost the whole list: the mounted disk is still handed out, and the
  // false answer tells the caller that sources are missing.
  platform::setComFailure(platform::ComStep::kExecQuery, platform::kErrorFail);
  std::unique_ptr<WindowsDataRetriever> retriever = makeRetriever();
  bool result = true;
  EXPECT_EQ(1u, disks(*retriever, &result).count(mounts_.path() + "/data"));
  EXPECT_FALSE(result);
  EXPECT_TRUE(logger.has("DEBUG", "Query \"Select * from Win32_MountPoint\" failed. Error code = "
                                  "0x80004005"));

  platform::setComFailure(platform::ComStep::kExecQuery, platform::kOk);
  platform::setComFailure(platform::ComStep::kConnect, platform::kErrorFail);
  // The connection is made during construction, so the changed failure takes effect only with a
  // new retriever.
  retriever = makeRetriever();
  EXPECT_EQ(1u, disks(*retriever, &result).count(mounts_.path() + "/data"));
  EXPECT_FALSE(result);
}

// The merge on the spellings that Windows sources use.
class MergeProbe : public WindowsDataRetriever {
 public:
  explicit MergeProbe(ConfigurationFileAccess* config)
      : WindowsDataRetriever("windows", "64", config) {}

  // Feeds one disk straight into the base class's merge, without running discovery; the name
  // doubles as the asset name.
  void merge(const std::string& name, const std::string& description, const std::string& mount,
             const char* type, bool lun = false) {
    DiskInfo disk;
    disk.name = name;
    disk.assetname = name;
    disk.description = description;
    disk.mount = mount;
    disk.storageType = type;
    disk.index = "1";
    mergeDisk(disk, lun);
  }

  // "name|description" of each entry in key order.
  std::vector<std::string> entries() {
    std::vector<DiskInfo*> disks;
    // handOutDisks also empties the merged set, so a later call to entries gives just what was
    // merged in between.
    handOutDisks(disks);
    std::vector<std::string> texts;
    for (DiskInfo* disk : disks) {
      texts.push_back(disk->name + "|" + disk->description);
      delete disk;
    }
    return texts;
  }
};

// The fifteen merges leave seven entries, and their order is by byte value: "/" sorts before the
// capital letters, and the backslash after them.
TEST_F(DiskDiscoveryTest, MergeRecognisesOneStorageUnderItsSpellings) {
  MergeProbe probe(&config_);
  probe.merge("C:\\", "C:\\", "C:\\", "FIXED_DISK");
  probe.merge("C:\\mnt", "C:\\mnt", "C:\\mnt", "OTHER");        // a folder of C: is another entry
  probe.merge("\\\\mnt\\", "\\\\mnt\\", "\\\\mnt\\", "OTHER");  // the volume walk's spelling
  probe.merge("C:\\", "C:\\", "C:\\", "OTHER");                 // the drive again, through C:\ .
  probe.merge("\\DATA\\", "\\DATA\\", "\\DATA\\", "OTHER");
  probe.merge("E:\\data", "E:\\data", "E:\\data", "OTHER");     // matches by its folder, \DATA\ .
  probe.merge("/data", "/data", "/data", "FIXED_DISK");
  probe.merge("/DATA", "/DATA", "/DATA", "FIXED_DISK");  // other paths keep their case
  probe.merge("/data", "/data", "/data", "OTHER");
  probe.merge("D:\\", "<Not Available>", "D:\\", "FIXED_DISK");
  probe.merge("E:\\", "E:\\", "<Not Available>", "OTHER");
  probe.merge("F:", "F:", "F:", "NETWORK_DISK");
  probe.merge("F:", "\\\\server\\share", "F:", "NETWORK_DISK");  // the longer description is kept
  probe.merge("F:", "\\\\s", "F:", "NETWORK_DISK");
  probe.merge("", "", "", "OTHER");  // an empty name matches the empty aliases
  EXPECT_EQ((std::vector<std::string>{"/DATA|/DATA", "/data|/data", "C:\\|C:\\", "C:\\mnt|C:\\mnt",
                                      "F:|\\\\server\\share", "\\DATA\\|E:\\data",
                                      "\\\\mnt\\|\\\\mnt\\"}),
            probe.entries());

  // A first entry is keyed by its name; control bytes go, UTF-8 stays.
  probe.merge("/d\xc3\xa9j\xc3\xa0\t", "/d\xc3\xa9j\xc3\xa0\x7f", "/d\xc3\xa9j\xc3\xa0", "FIXED_DISK");
  // The tab at the end of the name and the 0x7f at the end of the description are gone, while the
  // bytes above 0x7f that spell the accented letters remain.
  EXPECT_EQ(std::vector<std::string>{"/d\xc3\xa9j\xc3\xa0|/d\xc3\xa9j\xc3\xa0"}, probe.entries());
}

TEST(DiskNamesTest, WmiTextCleaning) {
  // cleanWmiPath takes the text between the quotes, if there are any, and undoes one level of
  // backslash escaping. The rows are escaped for C++ too: the first reads "C:\\mnt" in the data
  // and becomes C:\mnt.
  struct Case {
    const char* input;
    const char* path;  // cleanWmiPath
  } paths[] = {
      {"Win32_Directory.Name=\"C:\\\\mnt\"", "C:\\mnt"},
      {"Win32_Directory.Name=\"/srv/a\\\\\\\\b\"", "/srv/a\\\\b"},  // four become two
      {"\\\\\\\\?\\\\mpio#disk", "\\\\?\\mpio#disk"},
      {"\\\\\\\\\\\\", "\\\\\\"},
      {"no quotes", "no quotes"},
      {"Win32_Directory.Name=\"/mnt/say \\\"hi\\\"\"", "/mnt/say \"hi\""},
      {"Win32_Directory.Name=\"C:\\\\\"", "C:\\"},  // the last backslash before the quote
  };
  for (const Case& c : paths) EXPECT_EQ(c.path, cleanWmiPath(c.input)) << c.input;

  // The text splits into a share and the local name in brackets after it. Brackets may nest:
  // "srv:/export (/mnt/a (b))" gives /mnt/a (b). Without brackets both outputs get the share, and
  // text after the closing quote is dropped.
  struct Split {
    const char* part;
    const char* share;
    const char* local;
  } splits[] = {
      {"\\\\PC\\root\\cimv2:Win32_NetworkConnection.Name=\"\\\\\\\\srv\\\\pub (Z:)\"",
       "\\\\srv\\pub", "Z:"},
      {"X.Name=\"srv:/export (/mnt/a (b))\"", "srv:/export", "/mnt/a (b)"},
      {"X.Name=\"\\\\\\\\srv\\\\pub\"", "\\\\srv\\pub", "\\\\srv\\pub"},
      {"X.Name=", "", ""},
      {"plain (Q:)", "plain", "Q:"},
      {"X.Name=\"sh\\\"are (/m\\\"nt)\" trailing", "sh\"are", "/m\"nt"},
  };
  for (const Split& c : splits) {
    std::string share, local;
    splitNetworkConnection(c.part, &share, &local);
    EXPECT_EQ(c.share, share) << c.part;
    EXPECT_EQ(c.local, local) << c.part;
  }
  // Of the seven bytes, 0x01, 0x1d and 0x7f go, while 0x1e and 0x80 stay along with the space and
  // the tilde.
  EXPECT_EQ(" ~\x1e\x80", removeControlBytes(std::string("\x01 ~\x1d\x1e\x7f\x80", 7)));
  // The letters mnt are raised, while the UTF-8 bytes of the last character come through
  // unchanged.
  EXPECT_EQ("\\MNT\\Ü", upperCased("\\mnt\\Ü"));
}

}  // namespace
}  // namespace quorvanta
