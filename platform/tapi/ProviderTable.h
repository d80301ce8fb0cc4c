// Private to platform/tapi: the table of registered providers and the built-in one.
#pragma once

#include <memory>

#include "platform/backend/BackendRegistry.h"
#include "platform/tapi/Provider.h"

namespace tav::tapi {

// Every provider, "virtual" included (registered when the table is first used).
BackendRegistry<Provider>& Providers();

std::shared_ptr<Provider> MakeVirtualProvider();  // virtual/VirtualLine.cpp

}  // namespace tav::tapi
