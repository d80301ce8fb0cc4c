// What an .ivr file holds, record by record, without writing anything anywhere (for
// `tavctl ivr list`). The same checks as a load: a file that a load would refuse
// ends the listing with the load's error text.
#pragma once

#include <functional>
#include <string>

namespace tav::ivr {

// line gets one text per record in file order: "ogm NAME SIZE", "prompt NAME SIZE",
// "mailbox NAME SIZE", "data NAME SIZE", "keep-ogm N", "keep-mbx N",
// "setting SECTION KEY VALUE", "notes N", "notespopup", "end". Control characters in
// names and values are written as \n, \r, \t or \xHH. Returns true when the end
// record was reached; otherwise error holds the load's error text.
bool ListIvrProgram(const std::string& path, const std::function<void(const std::string&)>& line,
                    std::string& error);

}  // namespace tav::ivr
