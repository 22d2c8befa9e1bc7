#include "agent_manager/Workable.h"

namespace quorvanta {

Workable::~Workable() {}

}  // namespace quorvanta
