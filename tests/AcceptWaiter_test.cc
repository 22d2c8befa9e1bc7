/*
 * Checks that a waiter on a listening socket blocks until a client connects, and that one made
 * without a socket does not block.
 */
#include "platform/AcceptWaiter.h"

#include <future>

#include <gtest/gtest.h>

#include "LoopbackClient.h"
#include "quorvanta/Socket.h"

namespace quorvanta {
namespace {

TEST(AcceptWaiterTest, WakesWhenAConnectionIsPendingAndNotBefore) {
  Socket listening;
  sockaddr_in own;
  ASSERT_EQ(0, listening.create());
  // Port 0 lets the system choose a free port, which is read back for the client.
  ASSERT_EQ(0, listening.listen(0, "127.0.0.1"));
  ASSERT_EQ(0, listening.getLocalSocketAddress(own));
  platform::AcceptWaiter waiter(listening.getHandle());
  ASSERT_TRUE(waiter.valid());

  std::future<void> woken = std::async(std::launch::async, [&] { waiter.wait(); });
  // Still waiting after 200 ms shows that an idle listener does not wake it.
  EXPECT_EQ(std::future_status::timeout, woken.wait_for(std::chrono::milliseconds(200)));
  LoopbackClient client(ntohs(own.sin_port));
  EXPECT_EQ(std::future_status::ready, woken.wait_for(std::chrono::seconds(10)));
  ASSERT_EQ(0, listening.accept());
  EXPECT_TRUE(listening.createAcceptedSocket() != nullptr);
}

TEST(AcceptWaiterTest, AWaiterOnNoSocketReturnsAtOnce) {
  platform::AcceptWaiter waiter(-1);
  EXPECT_FALSE(waiter.valid());
  // Returning at all is the check; a wait that blocked would hang the test.
  waiter.wait();
}

}  // namespace
}  // namespace quorvanta
