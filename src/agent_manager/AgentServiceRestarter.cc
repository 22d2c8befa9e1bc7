/*
 * Gives the service restarter an idle() that does nothing unless overridden.
 */
#include "agent_manager/AgentServiceRestarter.h"

namespace quorvanta {

AgentServiceRestarter::~AgentServiceRestarter() {}

void AgentServiceRestarter::idle(std::string& /*failures*/) {}

}  // namespace quorvanta
