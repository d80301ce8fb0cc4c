/*
 * Holds the one receiver and defers posted reports through the loop.
 */
#include "engine/EngineNotify.h"

#include "platform/loop/Loop.h"

namespace tav {

namespace {
EngineNotify* g_receiver = nullptr;
}

void SetEngineNotify(EngineNotify* receiver) { g_receiver = receiver; }
EngineNotify* GetEngineNotify() { return g_receiver; }

void PostEngineNotify(void (EngineNotify::*message)()) {
  Loop* loop = Loop::Current();
  if (!loop || !g_receiver) return;
  // Captures no receiver: one set in the meantime gets the report instead.
  loop->Post([message] {
    if (EngineNotify* receiver = g_receiver) (receiver->*message)();
  });
}

}  // namespace tav
