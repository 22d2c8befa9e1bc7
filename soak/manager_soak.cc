// Soak test of the agent manager program: mixed requests (get and save of the
// configuration, refused and malformed requests, frames cut short, upgrades)
// from concurrent clients on loopback. Afterwards the manager must still
// answer, and its open descriptors and resident memory must be back to their
// level after the warm-up; after every save the configuration file must be a
// complete document.
//
// Usage: manager_soak <directory of the built programs> [requests] [clients]
#include <sys/stat.h>
#include <tinyxml.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/LoopbackClient.h"
#include "../tests/ManagerProcess.h"
#include "../tests/UpgradeTestSupport.h"
#include "agent_manager/ValueElementEncoderDecoder.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/XmlText.h"
#include "SoakSupport.h"

namespace {

using quorvanta::LoopbackClient;
using quorvanta::ValueElementEncoderDecoder;

// These texts are compared byte for byte with what the manager sends, so a change of its wording
// has to be made here too or the matching kinds fail.
const char kCreateFailure[] = "FAILURE! Unable to create processor for the given request";
const char kParseFailure[] = "FAILURE! Unable to parse the received xml payload.";
// The "windows" in the name matters: this package must get SUCCESS three times in upgrade(), while
// kRefusedUpgradeName sends a name with "linux" and must be refused for its operating system.
const char kPackage[] = "agent_windows_64_9.9.qvp";
const char kRoot[] = "quorvanta_agentd_config";

// The values index kKindNames, kWeights and Tally::count, so all of them must keep this order.
// kKinds stays last because it is their size.
enum Kind {
  kGetFramed,
  kGetPlain,
  kSave,
  kSaveUnparsable,
  kRefusedName,
  kEmptyConnection,
  kRefusedUpgradeName,
  kMalformed,
  kCutHeader,
  kCutPayload,
  kUpgrade,
  kKinds
};

const char* const kKindNames[kKinds] = {
    "get (framed)",  "get (plain line)", "save",       "save, unparsable", "unknown request",
    "empty connection", "upgrade, refused name", "malformed", "frame cut in its header",
    "frame cut in its payload", "upgrade (3 requests)"};

// Weights per 1000 requests.
const int kWeights[kKinds] = {240, 50, 250, 40, 40, 30, 30, 120, 70, 80, 50};

using qvsoak::printable;
using qvsoak::Tally;

// Call prepare(), then start(), then run(). The client threads of run() share one Soak: the
// package, its signature and the paths are set before they start and only read afterwards, serial_
// is atomic, and upgradeLock_ keeps the upgrade sequences apart.
class Soak {
 public:
  Soak(const std::string& programs, const quorvanta::TempDir& work, int port)
      : programs_(programs), work_(work), port_(port), config_(work.file("agentd.xml")) {}

  // Fills the work directory before start(): the manager runs from a copy of the programs, so that
  // the public key of this run can lie beside it.
  void prepare() {
    std::filesystem::create_directories(work_.file("bin"));
    for (const char* program : {"quorvanta_agent_managerd", "quorvanta_net"}) {
      std::filesystem::copy_file(programs_ + "/" + program, work_.file("bin/") + program,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    // The key copied for the manager and the signature sent in "upgrade_final" must come from this
    // one SigningKey, or the last step of every upgrade would be refused.
    qvtest::SigningKey key(work_.path(), "EC");
    std::filesystem::copy_file(key.publicKeyFile(), work_.file("bin/upgrade_public_key.pem"));
    qvtest::writeZip(work_.file(kPackage),
                     {{"quorvanta_upgrade.bat", "exit 0\n"}, {"bin/agent.dll", std::string(40000, 'x')}});
    // The signature covers the whole archive, so the halves that upgrade() sends must join to
    // exactly these bytes.
    package_ = qvtest::readFile(work_.file(kPackage));
    signature_ = key.sign(work_.file(kPackage));
    writeConfiguration();
  }

  // Returns once the manager has answered with a document, or when the wait gives up; the result
  // of the wait is not looked at here, which is why main() asks answers() again. While nothing
  // listens yet, ask() returns "<not connected>", isDocument() rejects it and the wait goes on.
  std::unique_ptr<qvtest::ChildProcess> start() {
    auto manager = std::make_unique<qvtest::ChildProcess>(
        std::vector<std::string>{work_.file("bin/quorvanta_agent_managerd"), "-c", config_},
        qvtest::Environment{{"QV_STATE_DIR", work_.file("state")},
                            {"QV_TEST_WATCH_INTERVAL_MS", "1000"}},
        work_.path());
    qvtest::waitUntil([this] { return isDocument(ask(quorvanta::frame(0, "get_configuration"), true)); });
    return manager;
  }

  // Runs `requests` requests spread over `clients` threads.
  void run(long requests, int clients, unsigned seed, Tally& tally) {
    // The two calls from main() pass different seeds, so the measured part does not repeat the
    // draws of the warm-up.
    qvsoak::runMixed(requests, clients, seed, kWeights, kKinds, tally,
                     [this, &tally](int kind, std::mt19937& random) {
                       one(static_cast<Kind>(kind), random, tally);
                     });
  }

  bool answers() { return isDocument(ask(quorvanta::frame(0, "get_configuration"), true)); }

 private:
  // saveDocument() repeats these six settings with the same values, so a save leaves the manager's
  // address, port and log as they were. Change both together.
  void writeConfiguration() {
    qvtest::writeConfig(config_, {{"ManagerIp", "127.0.0.1"},
                                  {"ManagerPort", std::to_string(port_)},
                                  {"ManagerLogFile", work_.file("manager.log")},
                                  {"ManagerDebugLevel", "3"},
                                  {"ManagerInstallationRoot", work_.file("install")},
                                  {"AgentServiceName", "Soak Agent"}});
  }

  // The document a save sends: the manager's own keys kept, values in Base64.
  std::string saveDocument(long serial) const {
    // "Serial" and the password differ from save to save, so a later save sends new contents
    // instead of the same document again.
    std::vector<std::pair<std::string, std::string>> properties = {
        {"ManagerIp", "127.0.0.1"},
        {"ManagerPort", std::to_string(port_)},
        {"ManagerLogFile", work_.file("manager.log")},
        {"ManagerDebugLevel", "3"},
        {"ManagerInstallationRoot", work_.file("install")},
        {"AgentServiceName", "Soak Agent"},
        {"Serial", std::to_string(serial)},
        {"WmiDelegateParameters", "-Dpassword=s" + std::to_string(serial) + " <&> \"x\""}};
    // The fillers run from 40 times 'a' to 40 times 't' and make the document longer: 40 bytes
    // become 56 characters in Base64, so the twenty values add 1120 characters before their tags.
    for (int i = 0; i < 20; ++i) properties.push_back({"Filler" + std::to_string(i), std::string(40, 'a' + i)});
    std::string text = "<?xml version=\"1.0\" ?><quorvanta_agentd_config><GeneralProperties>";
    // Keys go into the text as they are and must hold no markup. Values may: the "<&>" and the
    // quotes above reach the document only as Base64, which has none of these characters.
    for (const auto& p : properties) {
      text += "<prop><key>" + p.first + "</key><value>" + ValueElementEncoderDecoder::base64Encode(p.second) +
              "</value></prop>";
    }
    return text + "</GeneralProperties><Aliases><prop><key>Alias</key><value>" +
           ValueElementEncoderDecoder::base64Encode("a:b") + "</value></prop></Aliases></quorvanta_agentd_config>";
  }

  // Sends the bytes, ends the sending direction and reads the whole answer.
  std::string ask(const std::string& bytes, bool closeSending = true) {
    // Blocks until the manager closes the connection. The text for a failed connection equals no
    // expected answer, so it counts as a failure even for the cut frames, which expect an empty
    // answer.
    LoopbackClient client(port_);
    if (!client.connected()) return "<not connected>";
    client.send(bytes);
    // Ending the sending direction tells the manager that no more bytes will come; without it, a
    // frame cut short would look like one still on its way.
    if (closeSending) client.closeSending();
    return client.readToEnd();
  }

  static bool isDocument(const std::string& answer) {
    // A framed answer has 13 bytes before the document and a null after it, so an answer of 20
    // bytes holds 6 bytes of text. The size is checked first because size() - 14 would wrap round
    // for a shorter answer.
    if (answer.size() < 14 || answer.compare(0, 4, "QVRP") != 0 || answer.back() != '\0') return false;
    TiXmlDocument document;
    if (!quorvanta::parseXmlWithinLimits(answer.substr(13, answer.size() - 14), document)) return false;
    return document.RootElement() != nullptr && document.RootElement()->ValueStr() == kRoot;
  }

  // Reads the file itself instead of asking the manager. Other clients may be saving at this
  // moment, so the file has to be whole at any time, not just after the save that was answered.
  bool configurationIsComplete() const {
    TiXmlDocument document;
    return quorvanta::loadXmlDocument(config_, document) && document.RootElement() != nullptr &&
           document.RootElement()->ValueStr() == kRoot &&
           document.RootElement()->FirstChildElement("GeneralProperties") != nullptr;
  }

  // A wrong answer is only counted; the run goes on, and tally.report() in main() decides about it
  // at the end.
  void expect(Tally& tally, Kind kind, const std::string& answer, const std::string& expected) {
    if (answer != expected) {
      tally.fail(std::string(kKindNames[kind]) + ": answer \"" + printable(answer) + "\"");
    }
  }

  // The three requests build up one package under one name, so the lock is held over all of them:
  // the steps of two clients mixed together would join the wrong pieces.
  void upgrade(Tally& tally) {
    std::lock_guard<std::mutex> guard(upgradeLock_);  // one package directory
    // An odd size puts the extra byte in the second half: 1001 bytes are sent as 500 and 501.
    const size_t half = package_.size() / 2;
    const std::string steps[3][2] = {{"upgrade_initial", package_.substr(0, half)},
                                     {"upgrade_append", package_.substr(half)},
                                     {"upgrade_final", signature_}};
    for (const auto& step : steps) {
      // The archive's bytes follow the comma unencoded. They are joined as std::string, which
      // keeps its length, so a zero byte in the archive does not end the request.
      std::string answer = ask(quorvanta::frame(0, step[0] + "(" + kPackage + "," + step[1] + ")"));
      expect(tally, kUpgrade, answer, quorvanta::framedAnswer("SUCCESS"));
    }
  }

  void one(Kind kind, std::mt19937& random, Tally& tally) {
    switch (kind) {
      case kGetFramed: {
        // The first argument of frame() takes any of the 256 byte values here, where the other
        // kinds pass 0; the answer must be a document whatever it is.
        std::string answer = ask(quorvanta::frame(static_cast<char>(random() % 256), "get_configuration"));
        if (!isDocument(answer)) tally.fail("get (framed): no document: " + printable(answer));
        break;
      }
      case kGetPlain: {
        std::string answer = ask("get_configuration\n");
        // A request without a frame gets an answer without one, so isDocument() cannot judge it;
        // the final null and the root tag are looked for instead.
        if (answer.empty() || answer.back() != '\0' || answer.find("<quorvanta_agentd_config>") == std::string::npos) {
          tally.fail("get (plain line): " + printable(answer));
        }
        break;
      }
      case kSave: {
        std::string answer = ask(quorvanta::frame(0, "save_configuration " + saveDocument(serial_++)));
        expect(tally, kind, answer, quorvanta::framedAnswer("SUCCESS"));
        if (!configurationIsComplete()) tally.fail("save: the configuration file is not a complete document");
        break;
      }
      case kSaveUnparsable: {
        // Half of the document lacks the closing tags and cannot be parsed. The save must be
        // refused and the file on disk stay complete. Serial 0 is used by no real save, as serial_
        // starts at 1.
        std::string document = saveDocument(0);
        std::string answer = ask(quorvanta::frame(0, "save_configuration " + document.substr(0, document.size() / 2)));
        expect(tally, kind, answer, quorvanta::framedAnswer(kParseFailure));
        if (!configurationIsComplete()) tally.fail("refused save: the configuration file is not a complete document");
        break;
      }
      case kRefusedName:
        expect(tally, kind, ask(quorvanta::frame(0, "delete_configuration")), quorvanta::framedAnswer(kCreateFailure));
        break;
      case kEmptyConnection:
        // No byte was sent, so the refusal comes back without a frame, as the bare text and one
        // null.
        expect(tally, kind, ask(""), std::string(kCreateFailure) + '\0');
        break;
      case kRefusedUpgradeName:
        expect(tally, kind, ask(quorvanta::frame(0, "upgrade_initial(agent_linux_64_1.qvp,abc)")),
               quorvanta::framedAnswer("FAILURE! Unable to verify operating system of upgrade file name."));
        break;
      case kMalformed: {
        std::string bytes(1 + random() % 300, '\0');
        for (char& c : bytes) c = static_cast<char>(random() % 256);
        // Random bytes that happen to begin like a frame or an upgrade would be another kind of
        // request; changing the first byte rules that out. compare() accepts strings shorter than
        // the prefix, so one byte is enough.
        if (bytes.compare(0, 4, "QVRP") == 0 || bytes.compare(0, 7, "upgrade") == 0) bytes[0] = '#';
        if (random() % 2) bytes += '\n';
        ask(bytes);  // any answer, or none; the manager must go on
        break;
      }
      case kCutHeader:
        // Sends 4 to 12 bytes: the opening mark is whole, but at least one of the 13 header bytes
        // is missing. The manager must close without an answer.
        expect(tally, kind, ask(quorvanta::frameHeader(0, 100).substr(0, 4 + random() % 9)), "");
        break;
      case kCutPayload: {
        // The header announces 100 to 100099 bytes and at least one is held back: for a length of
        // 100, 0 to 99 bytes follow.
        uint64_t length = 100 + random() % 100000;
        std::string sent(random() % length, 'p');
        expect(tally, kind, ask(quorvanta::frameHeader(0, length) + sent), "");
        break;
      }
      case kUpgrade:
        upgrade(tally);
        break;
      case kKinds:
        break;
    }
  }

  const std::string programs_;
  // Held by reference: the directory must outlive the Soak, so main() declares it first.
  const quorvanta::TempDir& work_;
  const int port_;
  const std::string config_;
  std::string package_;
  std::string signature_;
  std::mutex upgradeLock_;
  std::atomic<long> serial_{1};
};

void printTally(const Tally& tally, double seconds) {
  long total = 0;
  for (int k = 0; k < kKinds; ++k) {
    std::printf("  %-28s %8ld\n", kKindNames[k], tally.count[k]);
    // An upgrade opens three connections, the other kinds one: 1000 requests with 50 upgrades
    // among them make 1100 connections.
    total += tally.count[k] * (k == kUpgrade ? 3 : 1);
  }
  std::printf("  %ld connections in %.1f s (%.0f per second)\n", total, seconds, total / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program directory> [requests] [clients]\n", argv[0]);
    return 2;
  }
  const long requests = argc > 2 ? std::atol(argv[2]) : 100000;
  const int clients = argc > 3 ? std::atoi(argv[3]) : 4;
  // One request in twenty warms the manager up: of 100000 requests, 5000 run before the first
  // sample and 95000 after it.
  const long warmUp = requests / 20;

  quorvanta::TempDir work;
  // The port is chosen before the manager exists and goes both into its configuration and to the
  // clients.
  Soak soak(argv[1], work, qvtest::freeLoopbackPort());
  soak.prepare();
  std::unique_ptr<qvtest::ChildProcess> manager = soak.start();
  if (!soak.answers()) {
    std::fprintf(stderr, "the manager does not answer\n%s", manager->err().c_str());
    return 1;
  }

  Tally tally(kKinds);
  auto begin = std::chrono::steady_clock::now();
  soak.run(warmUp, clients, 1, tally);
  // Lets the last connections end, so that both samples are taken from a manager at rest. The
  // pause before the second sample has the same length.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  qvsoak::Sample warm = qvsoak::sample(manager->pid());
  soak.run(requests - warmUp, clients, 2, tally);
  // The time runs from the start of the warm-up and includes the first pause, as the tally also
  // covers both parts.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  qvsoak::Sample end = qvsoak::sample(manager->pid());
  // Asked after the sample, so that this connection does not show in it.
  bool answers = soak.answers();

  std::printf("manager soak: %ld requests from %d clients\n", requests, clients);
  printTally(tally, seconds);
  bool ok = tally.report();
  if (!answers) {
    std::printf("FAILED: the manager no longer answers\n");
    ok = false;
  }
  // The call stands before "&& ok" so that the levels are compared and printed even when something
  // has failed already.
  ok = qvsoak::backToWarmLevel(warm, end) && ok;
  std::printf(ok ? "manager soak passed\n" : "manager soak failed\n");
  return ok ? 0 : 1;
}
