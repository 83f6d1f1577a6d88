// The call log of the simulated library records every call with its arguments and
// result, one line each, prefixed by the process id.
#include <gtest/gtest.h>

#include <sstream>

#include "unit/sim_test_api.h"

namespace {

TEST(SimCallLog, RecordsEveryCallInOrder) {
    test::TempFolder folder;
    const std::string logPath = folder.Path() + "calls.log";
    test::ScopedEnvironment log("TAVIX_SIM_LOG", logPath);
    test::ScopedEnvironment scenario("TAVIX_SIM_SCENARIO", "");
    {
        test::SimApi api;
        ASSERT_TRUE(api.Loaded());
        std::uint16_t version = 0;
        std::int16_t count = 0;
        char name[32] = {};
        CameraHandle handle = -1;
        char vendor[32] = {};
        api.tv_tavix_get_ver(&version);
        api.tv_tavix_init();
        api.tv_cam_get_total(&count);
        api.tv_cam_get_name(0, name);
        api.tv_cam_open(name, &handle, 0);
        api.Set<std::int32_t>(handle, ParamReadoutPort, 1);
        api.tv_get_param(handle, ParamVendorName, AttrCurrent, vendor);
        api.tv_get_param(7, ParamVendorName, AttrCurrent, vendor);
        api.tv_error_code();
        api.tv_cam_close(handle);
        api.tv_tavix_uninit();
    }
    const std::string pid = std::to_string(GetCurrentProcessId()) + " ";
    const char* expected[] = {
        "DLL_PROCESS_ATTACH",
        "tv_tavix_get_ver() -> 1 version=3.2.1",
        "tv_tavix_init() -> 1 scenario=\"built-in\"",
        "tv_cam_get_total() -> 1 count=1",
        "tv_cam_get_name(index=0) -> 1 name=\"TVX-Prime-2048\"",
        "tv_cam_open(name=\"TVX-Prime-2048\", mode=0) -> 1 handle=100",
        "tv_set_param(handle=100, id=0x090200F7, value=1) -> 1",
        "tv_get_param(handle=100, id=0x0D020083, attr=0) -> 1 value=\"Korvalenta\" size=32",
        "tv_get_param(handle=7, id=0x0D020083, attr=0) -> 0 error=103 message=\"invalid camera "
        "handle 7\"",
        "tv_error_code() -> 103",
        "tv_cam_close(handle=100) -> 1",
        "tv_tavix_uninit() -> 1",
        "DLL_PROCESS_DETACH initialized=0 running=0 exit=0",
    };
    std::istringstream lines(test::ReadFileText(logPath));
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(index, std::size(expected)) << line;
        EXPECT_EQ(line, pid + expected[index]);
        ++index;
    }
    EXPECT_EQ(index, std::size(expected));
}

}  // namespace
