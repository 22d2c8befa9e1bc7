#ifndef QUORVANTA_PLATFORM_FREEMEMORY_H_
#define QUORVANTA_PLATFORM_FREEMEMORY_H_

namespace quorvanta {
namespace platform {

// Gives the memory that the process has freed back to the system, so that a
// large block freed by one request does not stay resident. Safe from any
// thread; costs a walk over the allocator's free lists.
void returnFreeMemory();

}  // namespace platform
}  // namespace quorvanta

#endif  // QUORVANTA_PLATFORM_FREEMEMORY_H_
