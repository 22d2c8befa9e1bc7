// The stage of a race in which another user swaps the directory a write of
// root's goes to for their link to a directory of root's.
#ifndef QUORVANTA_TESTS_SWAPPEDDIRECTORY_H_
#define QUORVANTA_TESTS_SWAPPEDDIRECTORY_H_

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OtherUser.h"
#include "TempDir.h"

namespace quorvanta {

// Below top (which others may enter): root's directory "root" holding name
// ("root's\n"), and the other user's directory "theirs", in which each try
// makes "conf" (holding name) and "link", their link to root's directory,
// afresh. The attacker swaps the two the moment something in conf is opened.
class SwappedDirectory {
 public:
  SwappedDirectory(const std::string& top, const std::string& name)
      : name_(name), root_(top + "/root"), theirs_(top + "/theirs") {
    std::filesystem::create_directories(root_);
    writeFile(root_ + "/" + name, "root's\n");
    ready_ = ::mkdir(theirs_.c_str(), 0755) == 0 &&
             ::chown(theirs_.c_str(), kOtherUid, kOtherUid) == 0 && swaps_.valid();
  }

  // The next try's files, conf's holding content; false when they cannot be made.
  bool renew(const std::string& content) {
    std::filesystem::remove_all(conf());
    std::filesystem::remove_all(link());
    std::filesystem::create_directory(conf());
    writeFile(path(), content);
    return ready_ && ::symlink(root_.c_str(), link().c_str()) == 0 &&
           ::lchown(link().c_str(), kOtherUid, kOtherUid) == 0;
  }

  // The path written in each try (in conf).
  std::string path() const { return conf() + "/" + name_; }
  OtherUserProcess::Body attacker() { return swapOnOpen(conf(), link(), &swaps_); }
  long swaps() { return swaps_.count().load(); }

  // Whether root's directory holds its file alone, unchanged.
  bool rootUntouched() const {
    return namesIn(root_) == std::vector<std::string>{name_} &&
           readFile(root_ + "/" + name_) == "root's\n";
  }

 private:
  std::string conf() const { return theirs_ + "/conf"; }
  std::string link() const { return theirs_ + "/link"; }

  const std::string name_;
  const std::string root_;
  const std::string theirs_;
  bool ready_ = false;
  SharedCount swaps_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_TESTS_SWAPPEDDIRECTORY_H_
