// A scenario the simulated library cannot use makes tv_tavix_init fail with a
// message that names the file and the key; nothing crashes.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "unit/sim_test_api.h"

namespace {

// Each case puts one unusable scenario in place, then checks that init fails with code 120 and
// that the message holds both the path and the expected problem.
TEST(SimScenario, MalformedScenarioFailsInitWithItsProblem) {
    struct Case {
        const char* name;
        const char* content;  // null: the file does not exist
        // Searched for inside the message, not compared with all of it. Where a key is at fault it
        // starts with the way to that key, as in cameras[0].name.
        const char* expected;
    };
    // A driver info whose length and zero no longer fit the 16-bit length.
    const std::string overlong = R"({"cameras": [{"name": "A", "params": {"ParamDriverInfo": ")" +
                                 std::string(32767, 'd') + R"("}}]})";
    // One row keeps overlong.c_str(), so that string must live unchanged as long as this array.
    // Its 32767 bytes and a zero make 32768, one more than a signed 16-bit length can hold.
    const Case cases[] = {
        {"syntax", R"({"cameras": [ })", "JSON"},
        {"empty", "", "JSON"},
        {"unknown key", nullptr, "cameras[0].ports[0].speeds[0].fsp: unknown key"},
        {"wrong type", R"({"cameras": {"name": "A"}})", "cameras: expected an array, got object"},
        {"wrong nested type", R"({"cameras": [{"name": 5}]})",
         "cameras[0].name: expected a string, got number"},
        {"out of range", R"({"cameras": [{"name": "A", "params": {"ParamSensorWidth": 70000}}]})",
         "cameras[0].params.ParamSensorWidth: number 70000 out of range"},
        {"unknown parameter", R"({"cameras": [{"name": "A", "params": {"ParamSensorWdth": 1}}]})",
         "cameras[0].params.ParamSensorWdth: unknown parameter name"},
        {"bad version", R"({"version": "3.2"})", "version: expected a version"},
        {"missing key", R"({"cameras": [{"ports": []}]})", "cameras[0].name: missing"},
        {"bad failure rule", R"({"failures": [{"entry": "tv_get_param", "call": 0}]})",
         "failures[0].call: number 0 out of range"},
        {"failure result of success", R"({"failures": [{"entry": "tv_pp_reset", "result": 1}]})",
         "failures[0].result: 1 is the success result"},
        {"overlong driver info", overlong.c_str(),
         "cameras[0].params.ParamDriverInfo: a text of 32767 bytes does not fit"},
        {"flag out of 16 bits",
         R"({"cameras": [{"name": "A", "post_processing": {"available": 65536}}]})",
         "cameras[0].post_processing.available: number 65536 out of range"},
        {"keeps_writes not a flag", R"({"cameras": [{"name": "A", "keeps_writes": 1}]})",
         "cameras[0].keeps_writes: expected true or false, got number"},
        {"missing file", nullptr, "cannot open the file"},
    };
    test::TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder.Path() + "scenario.json";
        // Null content stands for a file not written here: the case called "missing file" gets a
        // name that no case creates, and "unknown key" uses the shipped malformed.json.
        if (c.content != nullptr) {
            // Every case reuses one file name, so the old content is dropped first; the temporary
            // stream closes the file before the library is created below.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        } else if (std::string(c.name) == "missing file") {
            path = folder.Path() + "absent.json";
        } else {
            path = test::ScenarioPath("malformed.json");
        }
        test::ScopedEnvironment scenario("TAVIX_SIM_SCENARIO", path);
        test::SimApi api;
        ASSERT_TRUE(api.Loaded());

        // The version stays readable, so that the failure is the initialisation's.
        std::uint16_t version = 0;
        EXPECT_EQ(api.tv_tavix_get_ver(&version), kTavixSuccess);
        EXPECT_EQ(api.tv_tavix_init(), 0);
        EXPECT_EQ(api.ErrorCode(), 120);
        // Fetched before the next refused call, which would have an error of its own.
        const std::string message = api.ErrorMessage();
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_NE(message.find(path), std::string::npos) << message;
        // A failed init must leave the library as if init had not been called, so an ordinary call
        // is still refused.
        std::int16_t count = 0;
        EXPECT_EQ(api.tv_cam_get_total(&count), 0);  // still not initialised
    }
}

TEST(SimScenario, EveryShippedScenarioButTheMalformedOneLoads) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE first = FindFirstFileA(test::ScenarioPath("*.json").c_str(), &found);
    // Checked before the handle gets an owner: INVALID_HANDLE_VALUE is not null, so the unique_ptr
    // would pass it to FindClose.
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    const std::unique_ptr<void, decltype(&FindClose)> search(first, &FindClose);
    // FindFirstFileA has already filled in the first name, so the body runs before the next one is
    // asked for.
    do {
        // cFileName has no folder, which is why ScenarioPath is applied to each name again below.
        names.push_back(found.cFileName);
    } while (FindNextFileA(search.get(), &found));
    // Guards against a search that finds too few files, with which the loop below would prove
    // little.
    EXPECT_GE(names.size(), 12u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        test::ScopedEnvironment scenario("TAVIX_SIM_SCENARIO", test::ScenarioPath(name));
        // A new object for each file, made after the variable is set, so no scenario carries over
        // to the next.
        test::SimApi api;
        ASSERT_TRUE(api.Loaded());
        if (api.tv_tavix_init() == kTavixSuccess) {
            EXPECT_EQ(api.tv_tavix_uninit(), kTavixSuccess);
        } else {
            // Only an injected failure, never the scenario itself, may stop it.
            EXPECT_EQ(api.ErrorCode() == 120, name == "malformed.json") << api.ErrorMessage();
        }
    }
}

// A scenario and a call log in a folder whose name the ANSI code page cannot spell, as a
// support engineer's case folder may be: the library reads its variables with the wide
// call and opens the files by their wide names. (Wine's GetEnvironmentVariableA cuts a
// value with double-byte characters short; on Windows it gives question marks.)
TEST(SimScenario, FilesNamedOutsideTheCodePageOpen) {
    test::TempFolder folder;
    const std::wstring base(folder.Path().begin(), folder.Path().end());
    const std::wstring place = base + L"\u5834\u6240 \u0141\u00f3d\u017a \u8868\\";
    ASSERT_TRUE(CreateDirectoryW(place.c_str(), nullptr));
    const std::string source = test::ScenarioPath("default.json");
    const std::wstring scenario = place + L"\u8868.json";
    ASSERT_TRUE(
        CopyFileW(std::wstring(source.begin(), source.end()).c_str(), scenario.c_str(), FALSE));
    const std::wstring log = place + L"\u8868.log";
    {
        test::ScopedEnvironment scenarioVariable("TAVIX_SIM_SCENARIO", scenario);
        test::ScopedEnvironment logVariable("TAVIX_SIM_LOG", log);
        test::SimApi api;
        ASSERT_TRUE(api.Loaded());
        EXPECT_EQ(api.tv_tavix_init(), kTavixSuccess) << api.ErrorMessage();
        std::int16_t count = 0;
        EXPECT_EQ(api.tv_cam_get_total(&count), kTavixSuccess);
        EXPECT_EQ(count, 1);
        api.tv_tavix_uninit();
    }
    EXPECT_NE(GetFileAttributesW(log.c_str()), INVALID_FILE_ATTRIBUTES) << "no call log";
    DeleteFileW(log.c_str());
    DeleteFileW(scenario.c_str());
    RemoveDirectoryW(place.c_str());
}

TEST(SimScenario, DefaultFileDescribesTheBuiltInCamera) {
    // Read the same values with and without the file named.
    auto values = [](const std::string& scenarioPath) {
        // Both runs go through this lambda with a variable and library object of their own, so
        // they differ only in the scenario named.
        test::ScopedEnvironment scenario("TAVIX_SIM_SCENARIO", scenarioPath);
        test::SimApi api;
        std::uint16_t version = 0;
        // Results are not checked in here; a call that fails shows up as a difference in the text
        // that is returned.
        api.tv_tavix_get_ver(&version);
        api.tv_tavix_init();
        const CameraHandle handle = api.Open(0);
        std::uint32_t ports = 0;
        api.Get(handle, ParamReadoutPort, AttrCount, ports);
        std::string text = std::to_string(version) + "|" + std::to_string(ports) + "|" +
                           api.Text(handle, ParamSerialNumber) + "|" +
                           api.Text(handle, ParamSystemsInfo, 1024);
        api.tv_cam_close(handle);
        api.tv_tavix_uninit();
        return text;
    };
    const std::string builtIn = values("");
    EXPECT_EQ(builtIn,
              "801|2|A19C042117|Frame grabber: KVG-2 rev. B\nFirmware: 1.4.0\nLink: PCIe x4");
    // Compared with the first run and not with a second literal, so the file must follow whenever
    // the built-in camera changes.
    EXPECT_EQ(values(test::ScenarioPath("default.json")), builtIn);
}

}  // namespace
