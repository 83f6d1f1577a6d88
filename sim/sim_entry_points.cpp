// The exported entry points of the simulated TAVIX library and its DllMain: each
// checks its arguments in the order a real library would, asks the camera and
// parameter model, and writes what the caller gets.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "camera/camera_params.h"
#include "loader/tavix_contract.h"
#include "sim_call.h"
#include "sim_call_log.h"
#include "sim_errors.h"
#include "sim_library_state.h"
#include "sim_param_model.h"
#include "sim_text.h"

// A variant of the library built without one entry point defines
// TAVIX_SIM_OMIT_<name> as TAVIX_SIM_PROBE; the export of that name is then not declared.
#define TAVIX_SIM_PROBE ~, 1
// Picks the second argument. An omitted name expands to "~, 1", which puts the 1 second; any other
// name stays a single token, so the 0 appended by TAVIX_SIM_IS_PROBE comes second. The result is 1
// for omitted and 0 for declared.
#define TAVIX_SIM_SECOND(a, b, ...) b
#define TAVIX_SIM_IS_PROBE(...) TAVIX_SIM_SECOND(__VA_ARGS__, 0, 0)
// The extra step through TAVIX_SIM_CAT_I lets the arguments expand before they are pasted; pasting
// directly would join the macro names instead of their values.
#define TAVIX_SIM_CAT(a, b) TAVIX_SIM_CAT_I(a, b)
#define TAVIX_SIM_CAT_I(a, b) a##b
#define TAVIX_SIM_OMITTED(name) TAVIX_SIM_IS_PROBE(TAVIX_SIM_CAT(TAVIX_SIM_OMIT_, name))

// The definitions further down carry no dllexport of their own and take it from this earlier
// declaration, so the declarations must come first.
#define TAVIX_SIM_DECLARE_0(name, params) \
    extern "C" __declspec(dllexport) TAVIX_ENTRY_RESULT(name) name params;
// Expands to nothing: the function is still defined below, but without the declaration it is not
// exported.
#define TAVIX_SIM_DECLARE_1(name, params)
#define TAVIX_SIM_DECLARE(name, params) \
    TAVIX_SIM_CAT(TAVIX_SIM_DECLARE_, TAVIX_SIM_OMITTED(name))(name, params)
// Goes through the contract's own list of entry points, so a name added there is declared here
// without another edit.
TAVIX_ENTRY_POINTS(TAVIX_SIM_DECLARE)

namespace {

using sim::Call;
using sim::CameraState;
using sim::CloseCamera;
using sim::Hex32;
using sim::Lib;
using sim::Library;
using sim::LoadScenario;
using sim::Quoted;
using sim::ReadNumber;
using sim::StopAcquisition;
using sim::WriteNumber;
using sim::WriteText;

// The arguments of an enumeration call (length: for tv_get_enum_param) and the item
// it asks for; null after failing the call.
const sim::Port* EnumCallItem(Call& call, CameraHandle handle, std::uint32_t id,
                              std::uint32_t index, std::optional<std::uint32_t> length) {
    // The arguments are recorded before any check, so that a refused call still shows in the log
    // what it was given.
    call.Arg("handle", handle);
    call.Arg("id", Hex32(id));
    call.Arg("index", index);
    if (length) {
        call.Arg("length", *length);
    }
    // The id and the index are handed over before InitializedCamera, because that is where the
    // call can already be failed and nothing set afterwards could count.
    call.Param(id);
    call.Index(index);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return nullptr;
    }
    const sim::Port* item = nullptr;
    // The item is returned only when there is no refusal; both callers take null as "already
    // failed" and return call.Result().
    if (const auto refusal = sim::EnumItem(*cam->model, id, index, item)) {
        call.Fail(*refusal);
        return nullptr;
    }
    return item;
}

}  // namespace

extern "C" {

// Can be called before tv_tavix_init. An initialised library answers from the scenario it already
// holds; otherwise the scenario is loaded for this call, and a load error is caught here so that
// no exception leaves the C interface.
TavixResult tv_tavix_get_ver(std::uint16_t* version) {
    Call call("tv_tavix_get_ver");
    Library& lib = call.Lib();
    if (!lib.initialized) {
        // Before the initialisation the scenario named now decides; a scenario that
        // cannot be read leaves the version of the built-in one, so that the failure
        // is reported by tv_tavix_init.
        try {
            LoadScenario(lib);
        } catch (const std::exception&) {
            lib.scenario = sim::BuiltInScenario();
            call.Out("scenario", "unreadable");
        }
    }
    // Comes before the pointer check, so an injected failure is reported even when the caller
    // passed null.
    if (call.Injected()) {
        return call.Result();
    }
    if (version == nullptr) {
        return call.Fail(sim::kErrNullPointer, "null version pointer");
    }
    *version = lib.scenario.version;
    call.Out("version", TavixVersionText(lib.scenario.version));
    return call.Ok();
}

TavixResult tv_tavix_init() {
    Call call("tv_tavix_init");
    Library& lib = call.Lib();
    if (lib.initialized) {
        return call.Fail(sim::kErrAlreadyInitialized, sim::ErrorText(sim::kErrAlreadyInitialized));
    }
    try {
        LoadScenario(lib);
    } catch (const std::exception& e) {
        return call.Fail(sim::kErrScenario, sim::AnsiFromUtf8(e.what()));
    }
    call.Out("scenario", Quoted(lib.origin));
    if (call.Injected()) {
        return call.Result();
    }
    lib.cameras.clear();
    lib.cameras.resize(lib.scenario.cameras.size());
    lib.initialized = true;
    sim::LogCameraStates(lib, "init");
    return call.Ok();
}

TavixResult tv_tavix_uninit() {
    Call call("tv_tavix_uninit");
    Library& lib = call.Lib();
    // The short-circuit keeps an uninitialised library from reaching the injected failures; either
    // way the call has already recorded its failure.
    if (!call.RequireInitialized() || call.Injected()) {
        return call.Result();
    }
    // Logged before the loop, while the open cameras still have their models.
    sim::LogCameraStates(lib, "uninit");
    int closed = 0;
    for (CameraState& cam : lib.cameras) {
        if (cam.model) {
            CloseCamera(cam);
            ++closed;
        }
    }
    if (closed > 0) {
        call.Out("closed", closed);
    }
    // Cleared only after every open camera went through CloseCamera, since this destroys the
    // states.
    lib.cameras.clear();
    lib.initialized = false;
    return call.Ok();
}

TavixResult tv_cam_close(CameraHandle handle) {
    Call call("tv_cam_close");
    call.Arg("handle", handle);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    CloseCamera(*cam);
    // The state stays in lib.cameras after the close, so its callback count can still be read.
    call.Out("callbacks", static_cast<long long>(cam->callbacks));
    return call.Ok();
}

TavixResult tv_cam_get_name(std::int16_t index, char* name) {
    Call call("tv_cam_get_name");
    Library& lib = call.Lib();
    call.Arg("index", index);
    if (!call.RequireInitialized()) {
        return call.Result();
    }
    // The size is cast to int so that the signed index is compared without turning a negative one
    // into a large unsigned number.
    if (index < 0 || index >= static_cast<int>(lib.scenario.cameras.size())) {
        return call.Fail(sim::kErrIndexOutOfRange,
                         "camera index " + std::to_string(index) + " out of range");
    }
    // Told to the call before Injected, so that the camera is known when the failure rules are
    // looked at.
    call.CameraIndex(index);
    if (call.Injected()) {
        return call.Result();
    }
    if (name == nullptr) {
        return call.Fail(sim::kErrNullPointer, "null name buffer");
    }
    // The caller's buffer must have room for kTavixCameraNameSize bytes; no size is passed in. The
    // log gets what was written, not the full name.
    call.Out("name",
             Quoted(WriteText(name, kTavixCameraNameSize, lib.scenario.cameras[index].name)));
    return call.Ok();
}

// A scenario can state a count that differs from its camera list. With a stated count of 3 and two
// listed cameras this returns 3, while tv_cam_get_name refuses index 2.
TavixResult tv_cam_get_total(std::int16_t* count) {
    Call call("tv_cam_get_total");
    Library& lib = call.Lib();
    if (!call.RequireInitialized() || call.Injected()) {
        return call.Result();
    }
    if (count == nullptr) {
        return call.Fail(sim::kErrNullPointer, "null count pointer");
    }
    *count =
        lib.scenario.cameraCount.value_or(static_cast<std::int16_t>(lib.scenario.cameras.size()));
    call.Out("count", *count);
    return call.Ok();
}

// Finds the camera by its exact name and returns 100 plus its index, so the second camera gets
// handle 101. The open mode is logged and has no other effect.
TavixResult tv_cam_open(const char* name, CameraHandle* handle, std::int16_t openMode) {
    Call call("tv_cam_open");
    Library& lib = call.Lib();
    call.Arg("name", name == nullptr ? std::string("null") : Quoted(name));
    call.Arg("mode", openMode);
    if (!call.RequireInitialized()) {
        return call.Result();
    }
    if (name == nullptr || handle == nullptr) {
        return call.Fail(sim::kErrNullPointer, "null name or handle pointer");
    }
    int index = -1;
    // The first camera of that name: later ones of the same name cannot be opened.
    for (std::size_t i = 0; i < lib.scenario.cameras.size() && index < 0; ++i) {
        if (lib.scenario.cameras[i].name == name) {
            index = static_cast<int>(i);
        }
    }
    if (index < 0) {
        return call.Fail(sim::kErrCameraNotFound, std::string("camera '") + name + "' not found");
    }
    call.CameraIndex(index);
    // Asked before the check for an open camera, so an injected failure takes precedence over
    // "already open".
    if (call.Injected()) {
        return call.Result();
    }
    CameraState& cam = lib.cameras[index];
    if (cam.model) {
        return call.Fail(sim::kErrCameraAlreadyOpen,
                         std::string("camera '") + name + "' already open");
    }
    sim::OpenCamera(cam, lib.scenario.cameras[index]);
    *handle = static_cast<CameraHandle>(100 + index);
    call.Out("handle", *handle);
    return call.Ok();
}

// Stores the callback and its context for the next tv_exp_start_cont, which passes both to the
// acquisition. A second registration replaces the first.
TavixResult tv_cam_register_callback_ex3(CameraHandle handle, std::int32_t event,
                                         TavixFrameCallback callback, void* context) {
    Call call("tv_cam_register_callback_ex3");
    call.Arg("handle", handle);
    call.Arg("event", event);
    call.Arg("context", context != nullptr ? 1 : 0);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    if (event != kTavixEventEndOfFrame) {
        return call.Fail(sim::kErrBadEvent, "unsupported callback event " + std::to_string(event));
    }
    if (callback == nullptr) {
        return call.Fail(sim::kErrNullPointer, "null callback");
    }
    // The acquisition was given its callback when it started, so a new one could not reach it; the
    // call is refused instead.
    if (cam->acquisition) {
        return call.Fail(sim::kErrAcquisitionRunning, "acquisition running");
    }
    cam->callback = callback;
    cam->callbackContext = context;
    return call.Ok();
}

// The 16-bit result is the signed code of the last failure.
TavixErrorCode tv_error_code() {
    Call call("tv_error_code");
    Library& lib = call.Lib();
    // The code is returned as it is and only recorded for the log line; reading it neither clears
    // nor replaces the last error.
    call.SetRawResult(lib.lastCode);
    return lib.lastCode;
}

TavixResult tv_error_message(std::int16_t code, char* message) {
    Call call("tv_error_message");
    Library& lib = call.Lib();
    call.Arg("code", code);
    // Neither an injected failure nor a refusal here replaces the error being asked about.
    if (call.Injected(true)) {
        return call.Result();
    }
    if (message == nullptr) {
        return call.Fail(sim::kErrNullPointer, "null message buffer", true);
    }
    std::string text;
    // The last error has its specific message, for example one naming a parameter. Another code
    // gets its fixed text, and a code without one gets a text with its number. A scenario's own
    // code is therefore described only while it is the last error.
    if (code == lib.lastCode) {
        text = lib.lastMessage;
    } else if (const char* generic = sim::ErrorText(code)) {
        text = generic;
    } else {
        text = "unknown error code " + std::to_string(code);
    }
    call.Out("message", Quoted(WriteText(message, kTavixErrorMessageSize, text)));
    return call.Ok();
}

// Reads one attribute into the caller's buffer. A number needs as many bytes as its kind has, a
// text as many as the size that ReadParam reports, so the caller must know the parameter's type.
TavixResult tv_get_param(CameraHandle handle, std::uint32_t id, std::int16_t attribute,
                         void* value) {
    Call call("tv_get_param");
    call.Arg("handle", handle);
    call.Arg("id", Hex32(id));
    call.Arg("attr", attribute);
    // Id and attribute must be known before InitializedCamera, which may already fail the call.
    call.Param(id);
    call.Attribute(attribute);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    sim::Value read;
    if (const auto refusal = sim::ReadParam(*cam->model, id, attribute, read)) {
        return call.Fail(*refusal);
    }
    // A text of zero bytes writes nothing, so it needs no buffer.
    if (value == nullptr && !(read.kind == sim::ValueKind::Text && read.textSize == 0)) {
        return call.Fail(sim::kErrNullPointer, "null value pointer");
    }
    if (read.kind == sim::ValueKind::Text) {
        call.Out("value", Quoted(WriteText(static_cast<char*>(value), read.textSize, read.text)));
        call.Out("size", static_cast<long long>(read.textSize));
    } else {
        // The number is written in the width of the kind that was read, which for some attributes
        // need not be the parameter's own kind.
        WriteNumber(value, read.kind, read.number);
        call.Out("value", read.number);
    }
    return call.Ok();
}

// Checks in this order: handle, id, value pointer, running acquisition, then the write itself. The
// first failed check decides the reported code.
TavixResult tv_set_param(CameraHandle handle, std::uint32_t id, void* value) {
    Call call("tv_set_param");
    call.Arg("handle", handle);
    call.Arg("id", Hex32(id));
    // Looked up ahead of the handle check because the width of the value, needed to log it,
    // depends on the parameter's kind.
    const sim::ParamInfo* info = sim::FindParam(id);
    std::int64_t number = 0;
    // An unknown id gives no width and a text is no number, so the caller's memory is not read in
    // these cases and the log shows "?".
    if (value != nullptr && info != nullptr && info->kind != sim::ValueKind::Text) {
        number = ReadNumber(value, info->kind);
        call.Arg("value", number);
        call.Value(number);
    } else {
        call.Arg("value", "?");
    }
    call.Param(id);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    if (info == nullptr) {
        return call.Fail(sim::UnknownParam(id));
    }
    if (value == nullptr) {
        return call.Fail(sim::kErrNullPointer, "null value pointer");
    }
    // Parameters stay fixed while frames are being delivered; the acquisition must be aborted
    // first.
    if (cam->acquisition) {
        return call.Fail(sim::kErrAcquisitionRunning, "acquisition running");
    }
    if (const auto refusal = sim::WriteParam(*cam->model, *info, number)) {
        return call.Fail(*refusal);
    }
    return call.Ok();
}

TavixResult tv_get_enum_param(CameraHandle handle, std::uint32_t id, std::uint32_t index,
                              std::int32_t* value, char* text, std::uint32_t length) {
    Call call("tv_get_enum_param");
    const sim::Port* item = EnumCallItem(call, handle, id, index, length);
    if (item == nullptr) {
        return call.Result();
    }
    // A null text is accepted when length is 0, which lets a caller ask for the value alone.
    if (value == nullptr || (text == nullptr && length > 0)) {
        return call.Fail(sim::kErrNullPointer, "null value or text pointer");
    }
    *value = item->value;
    call.Out("value", item->value);
    call.Out("text", Quoted(WriteText(text, length, item->name)));
    return call.Ok();
}

TavixResult tv_enum_str_length(CameraHandle handle, std::uint32_t id, std::uint32_t index,
                               std::uint32_t* length) {
    Call call("tv_enum_str_length");
    // Passing nullopt leaves the length out of the logged arguments, as here it is an output.
    const sim::Port* item = EnumCallItem(call, handle, id, index, std::nullopt);
    if (item == nullptr) {
        return call.Result();
    }
    if (length == nullptr) {
        return call.Fail(sim::kErrNullPointer, "null length pointer");
    }
    *length = sim::EnumNameLength(*item);
    call.Out("length", *length);
    return call.Ok();
}

// Unlike tv_set_param, this does not look at cam->acquisition, so it is accepted while frames are
// delivered.
TavixResult tv_pp_reset(CameraHandle handle) {
    Call call("tv_pp_reset");
    call.Arg("handle", handle);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    sim::ResetPostProcessing(*cam->model);
    return call.Ok();
}

// Works out the frame size and the frame schedule that tv_exp_start_cont will use. Exposure mode,
// exposure time and buffer mode are logged and do not influence either.
TavixResult tv_exp_setup_cont(CameraHandle handle, std::uint16_t regionCount,
                              const SensorRegion* region, std::int32_t exposureMode,
                              std::uint32_t exposureTime, std::uint32_t* frameSize,
                              std::int16_t bufferMode) {
    Call call("tv_exp_setup_cont");
    call.Arg("handle", handle);
    call.Arg("regions", regionCount);
    // The region is logged before the null check below, so it needs its own test here.
    if (region != nullptr) {
        call.Arg("region", std::to_string(region->x0) + "," + std::to_string(region->x1) + "," +
                               std::to_string(region->xBin) + "," + std::to_string(region->y0) +
                               "," + std::to_string(region->y1) + "," +
                               std::to_string(region->yBin));
    } else {
        call.Arg("region", "null");
    }
    call.Arg("mode", exposureMode);
    call.Arg("time", exposureTime);
    call.Arg("bufferMode", bufferMode);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    if (region == nullptr || frameSize == nullptr) {
        return call.Fail(sim::kErrNullPointer, "null region or frame size pointer");
    }
    if (cam->acquisition) {
        return call.Fail(sim::kErrAcquisitionRunning, "acquisition running");
    }
    // Filled as a local value and stored only on success, so a refused set-up leaves the earlier
    // one in force.
    sim::FrameSetUp setUp;
    if (const auto refusal = sim::SetUpFrames(*cam->model, regionCount, *region, setUp)) {
        return call.Fail(*refusal);
    }
    // Kept as a copy: a port or speed selected later does not change the frame size or the
    // schedule until the next set-up.
    cam->setUp = setUp;
    *frameSize = setUp.frameSize;
    call.Out("frameSize", setUp.frameSize);
    call.Out("fps", std::to_string(setUp.schedule.fps));
    return call.Ok();
}

// Starts delivery with the stored set-up. The buffer is checked for null and for its size, but the
// acquisition receives only the callback, its context and the schedule.
TavixResult tv_exp_start_cont(CameraHandle handle, void* buffer, std::uint32_t size) {
    Call call("tv_exp_start_cont");
    call.Arg("handle", handle);
    call.Arg("size", size);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    if (!cam->setUp) {
        return call.Fail(sim::kErrNotSetUp, sim::ErrorText(sim::kErrNotSetUp));
    }
    if (cam->acquisition) {
        return call.Fail(sim::kErrAcquisitionRunning, "acquisition already running");
    }
    if (buffer == nullptr) {
        return call.Fail(sim::kErrNullPointer, "null buffer");
    }
    const std::uint32_t frameSize = cam->setUp->frameSize;
    // Size 0 has its own test because a frame size can be 0, for instance when the region is
    // narrower than one bin, and 0 < 0 would let it pass.
    if (size < frameSize || size == 0) {
        return call.Fail(sim::kErrBadValue, "buffer of " + std::to_string(size) +
                                                " bytes does not hold a frame of " +
                                                std::to_string(frameSize) + " bytes");
    }
    cam->acquisition = std::make_unique<sim::Acquisition>(cam->callback, cam->callbackContext,
                                                          cam->setUp->schedule);
    return call.Ok();
}

TavixResult tv_exp_abort(CameraHandle handle, std::int16_t mode) {
    Call call("tv_exp_abort");
    call.Arg("handle", handle);
    call.Arg("mode", mode);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    // Aborting with nothing running succeeds and logs no delivery figures.
    if (cam->acquisition) {
        const sim::DeliveryStats delivery = StopAcquisition(*cam);
        call.Out("frames", static_cast<long long>(delivery.frames));
        call.Out("bunched", static_cast<long long>(delivery.bunched));
        // Nanoseconds become whole microseconds, rounded down: 1999 is logged as 1.
        call.Out("max_late_us", static_cast<long long>(delivery.maxLateNs / 1000));
    }
    return call.Ok();
}

// The entry points the program never calls: present, and refusing.
#define TAVIX_SIM_UNSUPPORTED(name)                                                        \
    TavixResult name() {                                                                   \
        Call call(#name);                                                                  \
        if (call.Injected()) {                                                             \
            return call.Result();                                                          \
        }                                                                                  \
        return call.Fail(sim::kErrUnsupported, #name " is not supported by this library"); \
    }
// Each line defines a function that takes no arguments, logs its call and fails with
// kErrUnsupported, unless a rule of the scenario gives it another failure first.
TAVIX_SIM_UNSUPPORTED(tv_cam_deregister_callback)
TAVIX_SIM_UNSUPPORTED(tv_create_zenta_stream_struct)
TAVIX_SIM_UNSUPPORTED(tv_release_zenta_stream_struct)
TAVIX_SIM_UNSUPPORTED(tv_create_frame_info_struct)
TAVIX_SIM_UNSUPPORTED(tv_release_frame_info_struct)
TAVIX_SIM_UNSUPPORTED(tv_exp_setup_seq)
TAVIX_SIM_UNSUPPORTED(tv_exp_start_seq)
TAVIX_SIM_UNSUPPORTED(tv_exp_check_status)
TAVIX_SIM_UNSUPPORTED(tv_exp_check_cont_status)
TAVIX_SIM_UNSUPPORTED(tv_exp_check_cont_status_ex)
TAVIX_SIM_UNSUPPORTED(tv_exp_get_latest_frame)
TAVIX_SIM_UNSUPPORTED(tv_exp_get_latest_frame_ex)
TAVIX_SIM_UNSUPPORTED(tv_exp_stop_cont)
TAVIX_SIM_UNSUPPORTED(tv_exp_finish_seq)
TAVIX_SIM_UNSUPPORTED(tv_md_frame_decode)
TAVIX_SIM_UNSUPPORTED(tv_md_frame_recompose)
TAVIX_SIM_UNSUPPORTED(tv_md_create_frame_struct_cont)
TAVIX_SIM_UNSUPPORTED(tv_md_create_frame_struct)
TAVIX_SIM_UNSUPPORTED(tv_md_release_frame_struct)
TAVIX_SIM_UNSUPPORTED(tv_md_read_extended)
TAVIX_SIM_UNSUPPORTED(tv_exp_trigger)
#undef TAVIX_SIM_UNSUPPORTED

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        sim::AppendLogLine("DLL_PROCESS_ATTACH");
    } else if (reason == DLL_PROCESS_DETACH) {
        // The loader lock is held here: count the acquisitions still running without
        // waiting for anything.
        Library& lib = Lib();
        // The flag of an acquisition is read without asking the acquisition anything, so nothing
        // here can block the unload.
        int running = 0;
        for (const CameraState& cam : lib.cameras) {
            running += cam.acquisition ? 1 : 0;
        }
        // In a detach, Windows passes a non-null reserved pointer when the process ends and null
        // when the library is freed, which gives exit=1 or exit=0.
        sim::AppendLogLine(std::string("DLL_PROCESS_DETACH initialized=") +
                           (lib.initialized ? "1" : "0") + " running=" + std::to_string(running) +
                           (reserved != nullptr ? " exit=1" : " exit=0"));
        // Closed after the last line has been written.
        sim::CloseLog();
    }
    return TRUE;
}

}  // extern "C"

// Every exported definition has exactly the shape of the contract's function type.
#define TAVIX_SIM_CHECK_SHAPE(name, params) \
    static_assert(std::is_same_v<decltype(&(name)), name##_fn>, #name " shape");
// Compares types at compile time; a parameter or result that differs from the contract stops the
// build, naming the entry point.
TAVIX_ENTRY_POINTS(TAVIX_SIM_CHECK_SHAPE)
#undef TAVIX_SIM_CHECK_SHAPE
