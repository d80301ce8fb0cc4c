// The program's telephony: the factory of its lines, the call sessions they answer
// with, and what forwarding calls need of the first line.
//
// Lines are the TAPI lines of telephony/ (SIP and virtual providers, configured in
// telephony.ini) once that library builds them; until then the program has no lines
// and says so each time it would build them.
#pragma once

#include <memory>

#include "app/TavlornApp.h"
#include "platform/loop/Loop.h"
#include "telephony/LineFactory.h"
#include "telephony/SessionFactory.h"

namespace tav {

struct TavlornTelephony {
  std::unique_ptr<LineFactory> lines;
  std::unique_ptr<SessionFactory> sessions;
  ForwardLineOps forwardOps;
};

// verbose: each session reports what it does on stderr.
TavlornTelephony MakeTavlornTelephony(Loop& loop, bool verbose = false);
// Call after the last line is gone (program end).
void ShutDownTelephony();

// A session factory that gives each line an LCallSession.
std::unique_ptr<SessionFactory> MakeCallSessionFactory(bool verbose = false);

}  // namespace tav
