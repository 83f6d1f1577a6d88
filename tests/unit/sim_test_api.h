// The simulated camera library as the tests use it: loaded from the build with
// LoadLibraryA, every entry point resolved with GetProcAddress.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "loader/tavix_params.h"
#include "loader/tavix_contract.h"
#include "unit/test_support.h"

namespace test {

// A parameter id as the call log writes it: 0x and eight hexadecimal digits.
inline std::string Hex(ParamId id) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(id));
    return text;
}

class SimApi {
  public:
    explicit SimApi(const std::string& path = SimLibraryPath()) {
        module_ = LoadLibraryA(path.c_str());
        if (module_ == nullptr) {
            return;
        }
#define SIM_TEST_RESOLVE(name, params) \
    name = reinterpret_cast<name##_fn>(reinterpret_cast<void*>(GetProcAddress(module_, #name)));
        TAVIX_ENTRY_POINTS(SIM_TEST_RESOLVE)
#undef SIM_TEST_RESOLVE
    }
    ~SimApi() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    SimApi(const SimApi&) = delete;
    SimApi& operator=(const SimApi&) = delete;

    bool Loaded() const {
        return module_ != nullptr && tv_exp_trigger != nullptr;
    }

    // The last error as the program reads it.
    std::int16_t ErrorCode() const {
        return tv_error_code();
    }
    std::string ErrorMessage() const {
        char buffer[kTavixErrorMessageSize] = {};
        if (tv_error_message(ErrorCode(), buffer) != kTavixSuccess) {
            return "<no message>";
        }
        return std::string(buffer, strnlen(buffer, sizeof(buffer)));
    }

    // Opens a camera by its index's name; -1 on failure.
    CameraHandle Open(std::int16_t index) const {
        char name[kTavixCameraNameSize] = {};
        CameraHandle handle = -1;
        if (tv_cam_get_name(index, name) != kTavixSuccess ||
            tv_cam_open(std::string(name, strnlen(name, sizeof(name))).c_str(), &handle, 0) !=
                kTavixSuccess) {
            return -1;
        }
        return handle;
    }

    // Reads a numeric attribute into a value of type T; false when the call fails.
    template <typename T>
    bool Get(CameraHandle handle, ParamId id, std::int16_t attribute, T& value) const {
        return tv_get_param(handle, id, attribute, &value) == kTavixSuccess;
    }
    std::string Text(CameraHandle handle, ParamId id, std::size_t size = 32) const {
        std::vector<char> buffer(size, '\0');
        if (tv_get_param(handle, id, AttrCurrent, buffer.data()) != kTavixSuccess) {
            return "<failed>";
        }
        return std::string(buffer.data(), strnlen(buffer.data(), size));
    }
    template <typename T>
    bool Set(CameraHandle handle, ParamId id, T value) const {
        return tv_set_param(handle, id, &value) == kTavixSuccess;
    }

#define SIM_TEST_MEMBER(name, params) name##_fn name = nullptr;
    TAVIX_ENTRY_POINTS(SIM_TEST_MEMBER)
#undef SIM_TEST_MEMBER

  private:
    HMODULE module_ = nullptr;
};

// The library with one scenario file, initialised, with one camera open; the camera
// is closed and the library uninitialised at the end.
struct SimSession {
    explicit SimSession(const std::string& scenarioName, std::int16_t camera = 0)
        : scenario("TAVIX_SIM_SCENARIO", ScenarioPath(scenarioName)) {
        if (!api.Loaded()) {
            problem = "the library did not load";
        } else if (api.tv_tavix_init() != kTavixSuccess) {
            problem = "tv_tavix_init failed: " + api.ErrorMessage();
        } else if ((handle = api.Open(camera)) == -1) {
            problem = "the camera did not open: " + api.ErrorMessage();
        }
    }
    ~SimSession() {
        if (handle != -1) {
            api.tv_cam_close(handle);
        }
        api.tv_tavix_uninit();
    }
    SimSession(const SimSession&) = delete;
    SimSession& operator=(const SimSession&) = delete;

    ScopedEnvironment scenario;
    SimApi api;
    CameraHandle handle = -1;
    std::string problem;  // empty when the camera is open
};

}  // namespace test
