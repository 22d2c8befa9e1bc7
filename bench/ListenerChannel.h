// The manager's listener in the bench's process, over a configuration file
// of its own in a directory of its own.
#ifndef QUORVANTA_BENCH_LISTENERCHANNEL_H_
#define QUORVANTA_BENCH_LISTENERCHANNEL_H_

#include <memory>
#include <string>
#include <thread>

#include "../tests/TempDir.h"
#include "agent_manager/CommandProcessorFactory.h"
#include "agent_manager/Listener.h"
#include "lib/ConfigurationFileAccess.h"

namespace quorvanta {

class ListenerChannel {
 public:
  // Listens on the address at a port of the system's choice.
  explicit ListenerChannel(const std::string& configuration, const char* address = "127.0.0.1") {
    dir_.write("agentd.xml", configuration);
    configuration_.reset(new ConfigurationFileAccess(dir_.file("agentd.xml")));
    factory_.reset(new CommandProcessorFactory(configuration_.get()));
    Listener::openSocket(0, address);
    port_ = Listener::localPort();
    listener_.reset(new Listener(factory_.get()));
  }
  ~ListenerChannel() { listener_->cancel(); }

  int port() const { return port_; }

  // Serves count connections with the listener's unit of work, back to back.
  std::thread serve(int count) {
    return std::thread([this, count] {
      for (int i = 0; i < count; ++i) listener_->execute();
    });
  }

 private:
  TempDir dir_;
  std::unique_ptr<ConfigurationFileAccess> configuration_;
  std::unique_ptr<CommandProcessorFactory> factory_;
  int port_ = -1;
  std::unique_ptr<Listener> listener_;
};

}  // namespace quorvanta

#endif  // QUORVANTA_BENCH_LISTENERCHANNEL_H_
