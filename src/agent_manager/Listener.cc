/*
 * Accepts management connections and answers one request on each. openSocket has to run first: it
 * makes the process-wide socket and address history that a new Listener copies or shares. From
 * there execute accepts, serveAccepted sets the deadline and checks the peer, handleRequest
 * receives the request and runs its processor, and sendResponse replies. The static socket and
 * history change only under socketMutex, while a listener at work uses its own copies without the
 * lock. cancel closes the shared socket and clears both statics, after which openSocket can start
 * anew.
 */
#include "agent_manager/Listener.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "agent_manager/CommandProcessorFactory.h"
#include "agent_manager/TcpSenderReceiver.h"
#include "agent_manager/ValueElementEncoderDecoder.h"
#include "lib/ConfigurationFileAccess.h"
#include "lib/Exception.h"
#include "lib/LogManager.h"
#include "lib/PeerAccess.h"
#include "quorvanta/Socket.h"
#include "zthread/Exceptions.h"
#include "zthread/Guard.h"

namespace quorvanta {

namespace {

// The interval reported after an accept that worked and after one that failed; the longer one
// keeps a lasting accept error from being retried in a tight loop.
const int kAcceptedInterval = 1;
const int kFailedAcceptInterval = 3000;
const char kProcessingFailed[] = "Exception raised while processing command";
const char kNotAnIpAddress[] = "not an IP address";
const char kOnlyIpv4[] = "only an IPv4 address is accepted";
const char kNotAPortNumber[] = "not a port number";

// The address history calls this and may do so whichever listeners exist, so it works from its
// arguments alone.
void logDeparture(const std::vector<platform::AddressRange>& departed, size_t connections) {
  QV_LOG_INFO(describeDeparture(departed, connections));
}

}  // namespace

Socket* Listener::socketShared_ = nullptr;
std::shared_ptr<platform::AddressHistory> Listener::addressHistory_;
ZThread::FastMutex Listener::socketMutex;

Listener::Listener(CommandProcessorFactory* factory, int connectionTimeoutMillis)
    : AbstractExecution(kAcceptedInterval, "Listener"),
      receiver_(new TcpSenderReceiver()),
      factory_(factory),
      connectionTimeoutMillis_(connectionTimeoutMillis) {
  // Keeps cancel from deleting the shared socket while it is being copied.
  ZThread::Guard<ZThread::FastMutex> guard(socketMutex);
  if (socketShared_ == nullptr) {
    QV_LOG_FATAL("Defect in code, socketShared_ cannot be NULL. Exiting agent application.");
    throw Exception(__FILE__, __LINE__, "", 0);
  }
  localSocket_.reset(new Socket(*socketShared_));
  history_ = addressHistory_;
  if (localSocket_->getLocalSocketAddress(listening_) != 0) {
    // Clears the whole structure first, so nothing that the failed call may have left in it
    // survives.
    listening_ = sockaddr_in();
    listening_.sin_addr.s_addr = htonl(INADDR_ANY);
  }
  // Accepted sockets start with the listening socket's options.
  sendTimeoutInherited_ = localSocket_->setSystemSendTimeout(connectionTimeoutMillis_) == 0;
}

Listener::~Listener() {}

// Does not return: it ends by throwing. The caller must hold socketMutex. Clearing the statics
// lets a later openSocket try again instead of returning early on a leftover socket. The error is
// taken by value, so logging and deleting cannot change the errno that is reported.
void Listener::failOpening(const char* what, int port, int error) {
  QV_LOG_FATAL(what << port
                    << "]. The port may already be in use by another application. Exiting "
                       "quorvanta agent manager.");
  delete socketShared_;
  socketShared_ = nullptr;
  addressHistory_.reset();
  throw Exception(__FILE__, __LINE__, std::strerror(error), error);
}

// An address that is no IPv4 address text is refused before any socket is
// made: no bind is tried, and the reason says what is wrong.
void Listener::openSocket(int port, const std::string& address) {
  ZThread::Guard<ZThread::FastMutex> guard(socketMutex);
  // An open socket is kept as it is, even when the port or address asked for now differs from its
  // own.
  if (socketShared_ != nullptr) return;
  in_addr parsed;
  if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
    in6_addr other;
    // The second parse only chooses the reason: "::1" is reported as an IPv6 address, "localhost"
    // as no IP address.
    const bool ipv6 = ::inet_pton(AF_INET6, address.c_str(), &other) == 1;
    QV_LOG_FATAL("Failed to listen on port [" << port << "]: the address " << address
                                              << (ipv6 ? " is an IPv6 address; " : " is ")
                                              << (ipv6 ? kOnlyIpv4 : kNotAnIpAddress)
                                              << ". Exiting quorvanta agent manager.");
    throw Exception(__FILE__, __LINE__, ipv6 ? kOnlyIpv4 : kNotAnIpAddress, EINVAL);
  }
  // Must precede the cast to uint16_t below, which would turn 65537 into port 1. Port 0 passes,
  // and the system then picks a free port, which localPort reports.
  if (port < 0 || port > 65535) {
    QV_LOG_FATAL("Failed to listen on port [" << port
                                              << "]: not a port number. Exiting quorvanta agent "
                                                 "manager.");
    throw Exception(__FILE__, __LINE__, kNotAPortNumber, EINVAL);
  }
  addressHistory_ = std::make_shared<platform::AddressHistory>();
  socketShared_ = new Socket();
  if (socketShared_->create() == -1) {
    failOpening("Failed to open listening socket on port [", port, errno);
  }
  if (socketShared_->listen(static_cast<uint16_t>(port),
                            address.empty() ? nullptr : address.c_str()) == -1) {
    failOpening("Failed to listen on port [", port, errno);
  }
  sockaddr_in listening;
  if (socketShared_->getLocalSocketAddress(listening) != 0) {
    failOpening("Failed to listen on port [", port, errno);
  }
  // Set before watch, so that a departure noticed as soon as watching begins is logged. Watching
  // needs the handle and the address really bound, which is why both steps follow listen.
  addressHistory_->setDepartureListener(logDeparture);
  addressHistory_->watch(socketShared_->getHandle(), listening);
}

int Listener::localPort() {
  // Without the lock, cancel could delete the socket between the test and the call.
  ZThread::Guard<ZThread::FastMutex> guard(socketMutex);
  return socketShared_ != nullptr ? socketShared_->getLocalPort() : -1;
}

void Listener::execute() {
  if (!localSocket_) {
    QV_LOG_ERROR("Required local socket reference was found to be null");
    return;
  }
  QV_LOG_DEBUG("Waiting to accept on socket " << localSocket_->getHandle());
  if (localSocket_->accept() == -1) {
    interval_ = kFailedAcceptInterval;
    return;
  }
  // Put back before serving, so an earlier failed accept does not delay the connections that
  // follow.
  interval_ = kAcceptedInterval;
  serveAccepted();
}

// Whatever goes wrong with one connection is logged and ends that connection
// only, without an answer; the next connection is served as usual.
void Listener::serveAccepted() {
  try {
    std::unique_ptr<Socket> connection = localSocket_->createAcceptedSocket();
    if (!connection) return;
    // The whole request must arrive within the time-out of the accept, so a
    // peer that sends slowly cannot hold the listener either.
    connection->setReceiveDeadline(connectionTimeoutMillis_);
    std::string peer;
    connection->getPeerAddress(peer);
    // Decided before any byte of the request is read, so a refused peer never reaches a command
    // processor.
    PeerDecision decision = checkPeer(*connection);
    if (!decision.allowed) {
      QV_LOG_WARN("Refused connection from " << peer << ": " << decision.reason << ".");
      return;
    }
    // Receives end at the deadline; the system bounds every send.
    if (!sendTimeoutInherited_ && connection->setSystemSendTimeout(connectionTimeoutMillis_) != 0) {
      QV_LOG_ERROR("Unable to set the time-outs of the connection from " << peer);
      return;
    }
    handleRequest(connection.get(), peer);
  } catch (const ZThread::Interrupted_Exception&) {
    // Passed on rather than logged, so that an interruption of the thread reaches the caller. This
    // handler has to stay ahead of the broader ones, which would swallow it.
    throw;
  } catch (const Exception& e) {
    QV_LOG_ERROR(kProcessingFailed << e);
  } catch (const std::exception& e) {
    QV_LOG_ERROR(kProcessingFailed << ": " << e.what());
  } catch (const ZThread::Synchronization_Exception& e) {
    QV_LOG_ERROR(kProcessingFailed << ": " << e.what());
  } catch (...) {
    QV_LOG_ERROR(kProcessingFailed << ": unknown exception");
  }
}

void Listener::handleRequest(Socket* connection, const std::string& peer) {
  Request request;
  if (!receiver_->receive(connection, request) || request.empty()) {
    // Only a missed deadline is worth a warning; a peer that connects and leaves without sending a
    // request goes unlogged here.
    if (connection->isPastReceiveDeadline()) {
      QV_LOG_WARN("Closed connection from " << peer
                                            << " without an answer: no whole request within "
                                            << connectionTimeoutMillis_ << " ms.");
    }
    return;
  }
  // The processor belongs to this request and is destroyed with it. An exception from process
  // leaves through here to serveAccepted, so the peer then gets no answer.
  std::unique_ptr<CommandProcessor> processor(factory_->createProcessor(request));
  if (processor) {
    sendResponse(connection, processor->process(request));
  } else {
    sendResponse(connection, "FAILURE! Unable to create processor for the given request");
  }
}

PeerDecision Listener::checkPeer(const Socket& connection) {
  std::vector<std::string> servers;
  // The server list is asked for at every connection and not kept in the listener. Without a
  // configuration it stays empty, so no address counts as listed.
  ConfigurationFileAccess* configuration = factory_->getConfiguration();
  if (configuration != nullptr) configuration->getValues("Server", servers);
  return decideConnection(connection, listening_, servers, *history_);
}

// Must follow a receive on the same receiver, whose isFramed selects the form of the answer. The
// time-out is split into seconds and microseconds: 30000 ms gives 30 and 0, 1500 ms gives 1 and
// 500000.
void Listener::sendResponse(Socket* connection, const std::string& answer) {
  const std::string text = answer.empty() ? "FAILURE! Unexpected empty response." : answer;
  // A send that finds no room fails, and waiting for room ends in time, so a
  // peer that does not read cannot hold the listener either.
  connection->setTimeouts(connectionTimeoutMillis_ / 1000, connectionTimeoutMillis_ % 1000 * 1000);
  QV_LOG_DEBUG("Quorvanta Agent Manager response: " << ValueElementEncoderDecoder::logForm(text));
  // A framed send that fails is only logged, as the connection ends after this answer anyway.
  if (!receiver_->isFramed()) {
    receiver_->sendMessage(connection, text);
  } else if (!receiver_->sendFramedMessage(connection, text)) {
    QV_LOG_DEBUG("--------- Listener::sendResponse failed to send!!!");
  }
}

// Marked cancelled before the accept fails, so the listener ends at once
// instead of sleeping as after any other failed accept.
void Listener::cancel() {
  AbstractExecution::cancel();
  {
    ZThread::Guard<ZThread::FastMutex> guard(socketMutex);
    // Comes before the close because the history was given this socket's handle to watch.
    if (addressHistory_) addressHistory_->unwatch();
    // Null once the socket has been closed, so a second cancel, or one from another listener,
    // finds nothing to close.
    if (socketShared_ != nullptr) {
      socketShared_->close();
      delete socketShared_;
      socketShared_ = nullptr;
    }
    // Drops only the shared reference. A listener still checking a peer holds its own in history_,
    // so the object stays alive for it.
    addressHistory_.reset();
  }
}

}  // namespace quorvanta
