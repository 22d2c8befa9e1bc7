#ifndef QUORVANTA_LIB_SSHCLIENT_H_
#define QUORVANTA_LIB_SSHCLIENT_H_

#include "lib/TelnetClient.h"

namespace quorvanta {

// The line client of the ssh probe: a TelnetClient whose banner check reads
// the server's identification. Destroying it closes the connection.
class SshClient : public TelnetClient {
 public:
  SshClient();
  ~SshClient() override;
};

}  // namespace quorvanta

#endif  // QUORVANTA_LIB_SSHCLIENT_H_
