#include "lib/MemoryGate.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvanta {
namespace {

// Waits (without a time limit) until the gate has that many waiting.
void awaitWaiting(MemoryGate& gate, int count) {
  while (gate.waiting() != count) std::this_thread::yield();
}

// A request that does not fit waits until enough is released; requests are
// let in in the order they asked, so a small one that would fit waits behind
// a large one; one larger than the limit runs alone.
TEST(MemoryGateTest, RequestsWaitTheirTurnUntilTheyFit) {
  MemoryGate gate(10);
  gate.acquire(6);
  std::thread large([&] { gate.acquire(8); });
  awaitWaiting(gate, 1);
  std::thread small([&] { gate.acquire(3); });  // fits beside the 6, but asked later
  while (gate.waiting() != 2 && gate.held() == 6) std::this_thread::yield();
  EXPECT_EQ(6, gate.held());

  gate.release(6);
  large.join();  // in first; the small one no longer fits beside it
  awaitWaiting(gate, 1);
  EXPECT_EQ(8, gate.held());
  gate.release(8);
  small.join();
  EXPECT_EQ(3, gate.held());
  gate.release(3);

  gate.acquire(25);  // alone, over the limit
  EXPECT_EQ(25, gate.held());
  std::thread next([&] { MemoryGate::Hold hold(gate, 1); });
  awaitWaiting(gate, 1);
  gate.release(25);
  next.join();
  EXPECT_EQ(0, gate.held());
  EXPECT_EQ(0, gate.waiting());
}

}  // namespace
}  // namespace quorvanta
