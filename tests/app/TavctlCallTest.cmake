# tavctl call, run as a program on data folders the test writes.
tav_add_unit_test(tavctl_call_test SOURCES TavctlCallTest.cpp)
target_compile_definitions(tavctl_call_test PRIVATE TAVCTL_PATH="$<TARGET_FILE:tavctl>")
add_dependencies(tavctl_call_test tavctl)
