#ifndef QUORVANTA_AGENT_MANAGER_LISTENER_H_
#define QUORVANTA_AGENT_MANAGER_LISTENER_H_

#include <netinet/in.h>

#include <memory>
#include <string>

#include "agent_manager/AbstractExecution.h"
#include "lib/PeerAccess.h"
#include "zthread/FastMutex.h"

namespace quorvanta {

class CommandProcessorFactory;
class Socket;
class TcpSenderReceiver;

// Serves the management channel: each unit of work accepts one connection on
// the process-wide listening socket, reads one request, answers it in the
// form of the request and closes the connection. Only local peers of this
// process's user or root, and the addresses listed under "Server", are served
// (decideConnection).
class Listener : public AbstractExecution {
 public:
  // How long a whole request may take to arrive after the accept, and how
  // long one send of the answer may wait.
  static const int kConnectionTimeoutMillis = 30000;

  // Needs the listening socket (openSocket); the factory stays its owner's.
  explicit Listener(CommandProcessorFactory* factory,
                    int connectionTimeoutMillis = kConnectionTimeoutMillis);
  ~Listener() override;

  // Creates, binds and opens the listening socket once per process; an empty
  // address means every local address. Throws Exception on failure, with
  // the reason as its message (the system's error text, "not an IP address",
  // "only an IPv4 address is accepted" for an IPv6 one, or "not a port
  // number") and the errno as its code. The address history of the peer
  // rule starts watching before the socket opens.
  static void openSocket(int port, const std::string& address);
  // The port the listening socket is bound to, or -1 when none is open.
  static int localPort();

  void execute() override;
  int getInterval() override { return interval_; }
  // Cancels, then closes the listening socket, which ends a waiting accept.
  void cancel() override;

  void sendResponse(Socket* connection, const std::string& answer);

 private:
  void serveAccepted();
  void handleRequest(Socket* connection, const std::string& peer);
  PeerDecision checkPeer(const Socket& connection);
  static void failOpening(const char* what, int port, int error);

  static Socket* socketShared_;
  // Watches the host's addresses from before the listening socket opens,
  // for the peer rule; shared with each listener made on that socket.
  static std::shared_ptr<platform::AddressHistory> addressHistory_;
  static ZThread::FastMutex socketMutex;

  std::unique_ptr<TcpSenderReceiver> receiver_;
  CommandProcessorFactory* factory_;
  const int connectionTimeoutMillis_;
  // A copy of the listening socket: accepts on its handle, never closes it.
  std::unique_ptr<Socket> localSocket_;
  std::shared_ptr<platform::AddressHistory> history_;
  // Where the listening socket is bound (all addresses when unknown).
  sockaddr_in listening_;
  // Whether accepted connections inherit the send time-out from the
  // listening socket, or need it set one by one.
  bool sendTimeoutInherited_ = false;
};

}  // namespace quorvanta

#endif  // QUORVANTA_AGENT_MANAGER_LISTENER_H_
