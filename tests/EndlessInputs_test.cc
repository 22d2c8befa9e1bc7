// No request reads without end or holds a request thread: through the test
// host, the groups that read a file named in the request get a FIFO without
// a writer, endless devices and a file that keeps growing while it is read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "MetricHost.h"
#include "TempDir.h"

namespace quorvanta {
namespace {

// Appends to a file until stopped or until it holds limit bytes, below the
// size up to which the pattern functions read a file.
class GrowingFile {
 public:
  explicit GrowingFile(const std::string& path) : path_(path) {
    writeFile(path_, "first line\n");
    writer_ = std::thread([this] {
      const std::string chunk = std::string(1023, 'g') + "\n";
      std::ofstream out(path_, std::ios::binary | std::ios::app);
      for (size_t written = 0; !stop_ && written < kLimit; written += chunk.size()) {
        out << chunk << std::flush;
      }
    });
  }
  ~GrowingFile() {
    stop_ = true;
    writer_.join();
  }

 private:
  static const size_t kLimit = 48u << 20;
  const std::string path_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

TEST(EndlessInputsTest, RequestsEndOnFifosDevicesAndGrowingFiles) {
  TempDir files;
  const std::string fifo = files.file("fifo");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  MetricHost host(qvtest::Properties{{"EnableRemoteCommands", "1"}, {"DebugLevel", "2"}});
  ASSERT_TRUE(host.ready()) << host.process().err();

  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/urandom")}) {
    for (const std::string& request :
         {"filesystem_checksum(" + path + ")", "filesystem_file_md5sum(" + path + ")",
          "filesystem_regexpression(" + path + ",x)", "filesystem_regmatch(" + path + ",x)",
          "filesystem_logreader(" + path + ")", "filesystem_logreader(" + path + ")"}) {
      EXPECT_EQ("QVR_ERROR", host.request(request)) << request;
    }
  }
  EXPECT_EQ("QVR_ERROR", host.request("host_run(cat /dev/zero,wait)"));

  const std::string growing = files.file("growing.log");
  GrowingFile writer(growing);
  const struct {
    std::string request;
    std::string answer;  // a pattern
  } whileGrowing[] = {
      {"filesystem_checksum(" + growing + ")", "[0-9]+"},
      {"filesystem_file_md5sum(" + growing + ")", "[0-9a-f]{32}"},
      {"filesystem_regmatch(" + growing + ",first)", "1"},
      {"filesystem_logreader(" + growing + ")", "EOF"},  // starts at the end
      {"filesystem_logreader(" + growing + ")", "g+|EOF"},
      {"filesystem_logreader(" + growing + ")", "g+|EOF"},
  };
  for (const auto& c : whileGrowing) {
    const std::string answer = host.request(c.request);
    EXPECT_TRUE(std::regex_match(answer, std::regex(c.answer))) << c.request << ": " << answer;
  }
  EXPECT_EQ("1", host.request("agent_check"));
}

}  // namespace
}  // namespace quorvanta
