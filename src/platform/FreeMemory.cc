#include "platform/FreeMemory.h"

#include <malloc.h>

namespace quorvanta {
namespace platform {

void returnFreeMemory() { malloc_trim(0); }

}  // namespace platform
}  // namespace quorvanta
