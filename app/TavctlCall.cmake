# tavctl call: scripted test calls on virtual lines. The library is shared with the
# calls benchmark (bench/calls).
tav_add_library(app_call)
target_sources(tav_app_call PRIVATE TavctlCallRun.cpp TavctlCallCaller.cpp)
target_link_libraries(tav_app_call PUBLIC tav::engine tav::telephony tav::platform_tapi tav::store tav::platform)
target_sources(tavctl PRIVATE TavctlCall.cpp)
target_sources(tavctl PRIVATE TavctlMailbox.cpp)
target_link_libraries(tavctl PRIVATE tav::app_call)
