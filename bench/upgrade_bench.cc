// End-to-end upgrade over the framed management channel: a 64 MiB package
// uploaded in 1 MiB pieces, then verified, extracted and run, against the same bytes over a plain loopback
// socket followed by "unzip -o"; and the peak resident memory of a process
// that takes a 256 MiB package the same way.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/UpgradeConfigSupport.h"
#include "../tests/LoopbackClient.h"
#include "../tests/TempDir.h"
#include "../tests/UpgradeTestSupport.h"
#include "agent_manager/CommandProcessorFactory.h"
#include "agent_manager/Listener.h"
#include "SummaryRow.h"

namespace {

using quorvanta::TempDir;

const size_t kMiB = 1 << 20;
const size_t kPiece = kMiB;
const char* const kPackageName = "agent_windows_64_9.9.qvp";

// Bytes that deflate well (log-like text) or not at all (pseudo-random).
class ContentSource {
 public:
  // Both kinds carry their state over from call to call, so successive buffers differ, while the
  // fixed start values give the same content in every run. The random branch writes whole 8-byte
  // words only, so the buffer's size must be a multiple of 8, as 1 MiB is.
  void fill(std::vector<char>& buffer, bool random) {
    if (random) {
      for (size_t i = 0; i + 8 <= buffer.size(); i += 8) {
        // A xorshift step: a state of zero would stay zero for good, so the seed must not be zero.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        std::memcpy(&buffer[i], &state_, 8);
      }
      return;
    }
    size_t at = 0;
    while (at < buffer.size()) {
      char line[96];
      int length = std::snprintf(line, sizeof(line), "%08lu agent metric cpu_utilization=%lu\n",
                                 static_cast<unsigned long>(counter_),
                                 static_cast<unsigned long>(counter_ % 97));
      ++counter_;
      // The last line is cut where the buffer ends; the next call goes on with the next counter
      // value, not with the rest of the line.
      size_t count = std::min(buffer.size() - at, static_cast<size_t>(length));
      std::memcpy(&buffer[at], line, count);
      at += count;
    }
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
  uint64_t counter_ = 0;
};

// Streams a package to disk: the script, then entries of 8 MiB each,
// alternately random and text, with the given level (0 stores).
void writePackage(const std::string& path, size_t randomMiB, size_t textMiB, int level) {
  zipFile archive = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (archive == nullptr) throw std::runtime_error("cannot create " + path);
  ContentSource source;
  // One buffer of 1 MiB serves all entries, so writing a package of any size holds little of it in
  // memory. The memory child depends on this, since it writes its package in the process whose
  // peak it reports.
  std::vector<char> buffer(kMiB);
  auto addEntry = [&](const std::string& name, size_t mebibytes, bool random,
                      const std::string& text) {
    zip_fileinfo info = {};
    int method = level == 0 ? 0 : Z_DEFLATED;
    zipOpenNewFileInZip64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                          level, 1);
    if (!text.empty()) zipWriteInFileInZip(archive, text.data(), text.size());
    for (size_t i = 0; i < mebibytes; ++i) {
      source.fill(buffer, random);
      zipWriteInFileInZip(archive, buffer.data(), buffer.size());
    }
    zipCloseFileInZip(archive);
  };
  addEntry("quorvanta_upgrade.bat", 0, false, "echo done > upgraded.txt\n");
  size_t entry = 0;
  while (randomMiB > 0 || textMiB > 0) {
    // Even entries are random and odd ones text until one kind runs out; the other then fills the
    // rest. With 61 and 32 MiB, parts 0 to 7 alternate at 8 MiB each, parts 8 to 10 are random,
    // and part 11 holds the last 5 MiB of random bytes.
    bool random = randomMiB > 0 && (entry % 2 == 0 || textMiB == 0);
    size_t& left = random ? randomMiB : textMiB;
    size_t size = std::min<size_t>(left, 8);
    left -= size;
    addEntry("payload/part" + std::to_string(entry++) + (random ? ".bin" : ".log"), size, random,
             "");
  }
  zipClose(archive, nullptr);
}

// One manager: a listener with the real factory on its own thread, its
// configuration's root below the work directory, its public key beside.
class Manager {
 public:
  Manager(const TempDir& work, const std::string& keyDirectory)
      : keys_(keyDirectory),
        store_(qvtest::storeWithRoot(work.file("agent.xml"), work.file("qv"))),
        factory_(new quorvanta::CommandProcessorFactory(store_.get())) {
    // Port 0 lets the kernel choose, so the port can be read only after the socket is open. Both
    // happen before the thread starts, so a client can use port_ as soon as the constructor
    // returns.
    quorvanta::Listener::openSocket(0, "127.0.0.1");
    port_ = quorvanta::Listener::localPort();
    listener_.reset(new quorvanta::Listener(factory_.get()));
    thread_ = std::thread([this] { listener_->run(); });
  }

  ~Manager() {
    // The cancel must come first, as join waits for run() to return. Only then are the members
    // destroyed, the listener before the factory and the factory before the store it points to.
    listener_->cancel();
    thread_.join();
  }

  // One framed request on a connection of its own.
  void send(const std::string& requestName, const char* bytes, size_t size) {
    // The payload reads like a call, for example upgrade_append(name,bytes). The bytes are
    // appended with their size because package data may contain zero bytes.
    std::string payload = requestName + "(" + kPackageName + ",";
    payload.append(bytes, size);
    payload += ")";
    quorvanta::LoopbackClient client(port_);
    std::string answer = client.exchange(quorvanta::frame(0, payload));
    if (answer != quorvanta::framedAnswer("SUCCESS")) {
      throw std::runtime_error(requestName + " answered " + answer);
    }
  }

  // Sends the package piece by piece as its bytes are read from the file.
  void upload(const std::string& packagePath) {
    std::ifstream in(packagePath.c_str(), std::ios::binary);
    std::vector<char> piece(kPiece);
    bool first = true;
    // The last read usually comes up short and fails, but gcount still tells how much arrived, so
    // that piece is sent too. A file of 2.5 MiB goes out as 1, 1 and 0.5 MiB; the read after that
    // yields nothing and ends the loop.
    while (in.read(piece.data(), piece.size()) || in.gcount() > 0) {
      size_t count = static_cast<size_t>(in.gcount());
      send(first ? "upgrade_initial" : "upgrade_append", piece.data(), count);
      first = false;
    }
  }

  // Must follow a complete upload(), since the signature is made over the whole package file.
  void finish(const std::string& signature) {
    send("upgrade_final", signature.data(), signature.size());
  }

 private:
  qvtest::KeyDirectory keys_;
  std::unique_ptr<quorvanta::ConfigurationFileAccess> store_;
  std::unique_ptr<quorvanta::CommandProcessorFactory> factory_;
  int port_ = -1;
  std::unique_ptr<quorvanta::Listener> listener_;
  std::thread thread_;
};

// The reference: the bytes over a loopback connection into a file, then
// the archive unpacked by the unzip tool.
void referenceTransfer(const std::string& bytes, const std::string& directory) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port in address is zero when bound; getsockname then fills in the one the kernel chose,
  // which the client connects to below.
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("reference listener failed");
  }
  std::string file = directory + "/package.zip";
  // Receiving needs a thread of its own: the client sends the whole package in one call, which
  // would block once the socket buffers are full and nobody reads.
  std::thread receiver([&] {
    int connection = accept(listener, nullptr, nullptr);
    FILE* out = std::fopen(file.c_str(), "wb");
    std::vector<char> buffer(kPiece);
    ssize_t count;
    while ((count = recv(connection, buffer.data(), buffer.size(), 0)) > 0) {
      std::fwrite(buffer.data(), 1, static_cast<size_t>(count), out);
    }
    std::fclose(out);
    close(connection);
  });
  {
    // The client lives in this inner scope so that its connection ends before the join; the
    // receiver's loop runs until recv reports the end of the stream.
    quorvanta::LoopbackClient client(ntohs(address.sin_port));
    client.send(bytes);
  }
  receiver.join();
  close(listener);
  qvtest::runOrThrow("unzip -o -q '" + file + "' -d '" + directory + "/out'");
}

double secondsOf(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SignedUpgradeOf64MiB(benchmark::State& state) {
  qvtest::CurrentDirectoryGuard cwd;
  TempDir work;
  qvtest::SigningKey key(work.path(), "RSA");
  std::string package = work.file(kPackageName);
  // The 61 MiB of random bytes do not shrink and the 32 MiB of text deflate to a small part, which
  // brings the package to about 64 MiB.
  writePackage(package, 61, 32, 1);
  // Loaded ahead of the timing, so the reference sends from memory, while upload() reads the file
  // within its measured time.
  std::string bytes = qvtest::readFile(package);
  std::string signature = key.sign(package);
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    // Each iteration gets a fresh manager and directories, set up outside the timed call. The
    // manager finds its public key in the work directory, where the signing key was made.
    TempDir managerSide;
    Manager manager(managerSide, work.path());
    double seconds = secondsOf([&] {
      manager.upload(package);
      manager.finish(signature);
    });
    TempDir referenceSide;
    reference += secondsOf([&] { referenceTransfer(bytes, referenceSide.path()); });
    ours += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["package_MiB"] = static_cast<double>(bytes.size()) / kMiB;
  state.counters["ours_s"] = ours / state.iterations();
  state.counters["reference_s"] = reference / state.iterations();
  state.counters["ratio"] = ours / reference;
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
  nameSummaryRow(state, "ours_s", "reference_s");
}
BENCHMARK(BM_SignedUpgradeOf64MiB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Runs in a process of its own so that its peak resident size is its own.
long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value follows the label in kB; stol skips the blanks before the number and stops at the
    // unit.
    if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int runMemoryChild(const std::string& directory) {
  TempDir work;
  qvtest::SigningKey key(work.path(), "EC");
  std::string package = work.file(kPackageName);
  // Level 0 stores the entries, so 192 and 64 MiB of content make a package slightly over 256 MiB.
  writePackage(package, 192, 64, 0);
  std::string signature = key.sign(package);
  Manager manager(work, work.path());
  manager.upload(package);
  // Taken before finish() because the peak never falls: any rise in the second reading comes from
  // the final step. Client and manager share this process, so both count.
  long uploadPeak = peakResidentKiB();
  manager.finish(signature);
  std::ofstream(directory + "/peak") << uploadPeak << " " << peakResidentKiB() << " "
                                     << std::filesystem::file_size(package) / 1024 << "\n";
  return 0;
}

void BM_PeakResidentMemoryOf256MiBUpgrade(benchmark::State& state) {
  TempDir results;
  long upload = 0;
  long total = 0;
  long package = 0;
  for (auto _ : state) {
    // The bench starts itself again through its own pid; /proc/self would name the shell or tool
    // that resolves the path instead.
    qvtest::runOrThrow("/proc/" + std::to_string(getpid()) + "/exe --memory-child '" +
                       results.path() + "' > /dev/null");
    std::ifstream(results.file("peak")) >> upload >> total >> package;
  }
  state.counters["upload_peak_MiB"] = upload / 1024.0;
  state.counters["with_final_peak_MiB"] = total / 1024.0;
  state.counters["package_MiB"] = package / 1024.0;
  // The peak against the package's size: far below 1 when the package is
  // never held in memory whole.
  state.counters["ratio"] = static_cast<double>(total) / static_cast<double>(package);
  nameSummaryRow(state, "with_final_peak_MiB", "package_MiB");
}
BENCHMARK(BM_PeakResidentMemoryOf256MiBUpgrade)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // Checked before the benchmark library starts, so the child does its one upgrade and runs no
  // benchmarks, which would start further children.
  if (argc == 3 && std::string(argv[1]) == "--memory-child") return runMemoryChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
