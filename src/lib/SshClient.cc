/*
 * Adds no behaviour of its own: constructor and destructor are empty.
 */
#include "lib/SshClient.h"

namespace quorvanta {

SshClient::SshClient() {}

SshClient::~SshClient() {}

}  // namespace quorvanta
