// "tavctl notify": one run of the notification worker in the foreground, on the data
// folder already chosen (store/Folders.h). Prints one line per message it handled:
//   email PATH sent
//   ftp PATH failed REASON
// PATH is the message's properties file. The remote update step is not run.
#pragma once

#include <ostream>

namespace tav {

// Returns 0 when every handled message was sent or uploaded, 1 when any failed.
int RunNotifyPass(std::ostream& out);

}  // namespace tav
