// The exported entry points of the simulated TAVIX library and the state a real
// library keeps: initialisation, open cameras, their selections and acquisitions,
// the last error.
#include <windows.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "camera/camera_params.h"
#include "loader/tavix_contract.h"
#include "sim_acquisition.h"
#include "sim_call_log.h"
#include "sim_scenario.h"

// A variant of the library built without one entry point defines
// TAVIX_SIM_OMIT_<name> as TAVIX_SIM_PROBE; the export of that name is then not declared.
#define TAVIX_SIM_PROBE ~, 1
// Returns its second argument. For an omitted name the pasted macro expands to "~, 1", so the
// second argument is 1; for any other name the paste is one unexpanded token and the second
// argument is the 0 added by TAVIX_SIM_IS_PROBE.
#define TAVIX_SIM_SECOND(a, b, ...) b
#define TAVIX_SIM_IS_PROBE(...) TAVIX_SIM_SECOND(__VA_ARGS__, 0, 0)
// Two levels are needed: the arguments are expanded on the way to TAVIX_SIM_CAT_I, whereas a
// direct ## would paste them unexpanded and TAVIX_SIM_OMITTED could not yield 0 or 1.
#define TAVIX_SIM_CAT(a, b) TAVIX_SIM_CAT_I(a, b)
#define TAVIX_SIM_CAT_I(a, b) a##b
#define TAVIX_SIM_OMITTED(name) TAVIX_SIM_IS_PROBE(TAVIX_SIM_CAT(TAVIX_SIM_OMIT_, name))

// The export comes from this declaration, because the definitions below do not repeat dllexport.
#define TAVIX_SIM_DECLARE_0(name, params) extern "C" __declspec(dllexport) TavixResult name params;
// The variant for an omitted name is empty, so the function is compiled but its name does not
// appear among the exports.
#define TAVIX_SIM_DECLARE_1(name, params)
// Chooses between the two macros above by pasting the 0 or 1 of TAVIX_SIM_OMITTED onto their
// common prefix.
#define TAVIX_SIM_DECLARE(name, params) \
    TAVIX_SIM_CAT(TAVIX_SIM_DECLARE_, TAVIX_SIM_OMITTED(name))(name, params)
TAVIX_ENTRY_POINTS(TAVIX_SIM_DECLARE)

namespace {

using sim::Hex32;
using sim::Quoted;

// Error codes of the refusals; a scenario's injected failures bring their own.
enum ErrorCode : std::int16_t {
    // The state before the first refusal. A successful call does not return to it: Ok leaves the
    // last error alone, so tv_error_code is meaningful only after a call that failed.
    kNoError = 0,
    kErrNotInitialized = 101,
    kErrAlreadyInitialized = 102,
    kErrBadHandle = 103,
    kErrIndexOutOfRange = 104,
    kErrCameraNotFound = 105,
    kErrCameraAlreadyOpen = 106,
    kErrUnknownParam = 107,
    kErrNotAvailable = 108,
    kErrBadAttribute = 109,
    kErrBadValue = 110,
    kErrReadOnly = 111,
    kErrNullPointer = 112,
    kErrNotSetUp = 113,
    kErrAcquisitionRunning = 114,
    kErrBadRegion = 115,
    kErrUnsupported = 116,
    kErrNotEnum = 117,
    kErrBadEvent = 118,
    kErrScenario = 120,
};

// Gives the fixed text of a code of the enumeration above. Refusals that can name a parameter, a
// handle or a value build their own message instead.
const char* GenericMessage(std::int16_t code) {
    switch (code) {
        case kNoError:
            return "no error";
        case kErrNotInitialized:
            return "TAVIX library not initialized";
        case kErrAlreadyInitialized:
            return "TAVIX library already initialized";
        case kErrBadHandle:
            return "invalid camera handle";
        case kErrIndexOutOfRange:
            return "camera index out of range";
        case kErrCameraNotFound:
            return "camera not found";
        case kErrCameraAlreadyOpen:
            return "camera already open";
        case kErrUnknownParam:
            return "unknown parameter id";
        case kErrNotAvailable:
            return "parameter not available";
        case kErrBadAttribute:
            return "attribute not supported";
        case kErrBadValue:
            return "value out of range";
        case kErrReadOnly:
            return "parameter is read-only";
        case kErrNullPointer:
            return "null pointer argument";
        case kErrNotSetUp:
            return "acquisition not set up";
        case kErrAcquisitionRunning:
            return "acquisition running";
        case kErrBadRegion:
            return "invalid region";
        case kErrUnsupported:
            return "function not supported";
        case kErrNotEnum:
            return "parameter is not an enumeration";
        case kErrBadEvent:
            return "unsupported callback event";
        case kErrScenario:
            return "bad scenario";
        default:
            // Null tells tv_error_message to compose a text with the number, as for a code that
            // only a scenario uses.
            return nullptr;
    }
}

// What the library keeps for one camera of the scenario, open or not. The selection fields are
// plain indices that may point at nothing; SelectedIndicesOf and Selected decide which of them
// count.
struct CameraState {
    bool open = false;
    // Index into live.ports, not the port's value that callers read and write as ParamReadoutPort.
    std::size_t port = 0;
    std::int16_t speed = 0;
    // A gain index within the speed's range; the speed need not list an entry for it.
    std::int16_t gain = 0;
    std::int16_t ppFeature = 0;
    std::int16_t ppParam = 0;
    // Passed to the acquisition when it starts, so a change here would affect only the next one.
    TavixFrameCallback callback = nullptr;
    void* callbackContext = nullptr;
    // Set by a successful tv_exp_setup_cont and kept after an abort, so the same set-up can be
    // started again; closing the camera clears it.
    bool setUp = false;
    // Meaningful only while setUp is true; tv_exp_start_cont compares the caller's buffer with it.
    std::uint32_t frameSize = 0;
    sim::FrameSchedule schedule;
    // Non-null from the start until StopAcquisition, so an acquisition that has delivered all its
    // frames still counts as running.
    std::unique_ptr<sim::Acquisition> acquisition;
    std::uint64_t callbacks = 0;  // frame callbacks of the acquisitions since the open
    sim::Camera live;             // the scenario's camera with the values written since the open
};

// The state shared by all entry points. The lists ruleCounts and cameras run parallel to
// scenario.failures and scenario.cameras, so they must be resized whenever the scenario is
// replaced and used.
struct Library {
    // Each entry point holds this for its whole call; DllMain reads the state without it.
    std::mutex mutex;
    bool initialized = false;
    // While this is false, Call::Injected ignores the failure rules.
    bool scenarioLoaded = false;
    sim::Scenario scenario;
    std::string origin;
    // How many calls have matched each rule since the scenario was loaded.
    std::vector<unsigned> ruleCounts;
    std::vector<CameraState> cameras;
    // Changed only by Call::Fail, and not when the caller asks it to keep the last error.
    std::int16_t lastCode = kNoError;
    std::string lastMessage = "no error";
};

// Never destroyed: a library unloaded while a thread still runs must not run
// destructors of running threads.
Library& Lib() {
    // The language runs this initialisation once, even when two threads make their first call
    // together.
    static Library* library = new Library;
    return *library;
}

// Uses a 1024-byte buffer first and a second, larger one only when the value does not fit. An
// unset variable and one with an empty value both give an empty string.
std::string EnvironmentText(const char* name) {
    std::vector<char> buffer(1024, '\0');
    DWORD length = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    // When the buffer is too small, Windows returns the size needed including the terminating
    // zero; on success it returns the length without it. A length that reaches the buffer size
    // therefore means "did not fit".
    if (length >= buffer.size()) {
        buffer.assign(length + 1, '\0');
        length = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    // Tested again because the variable may have grown between the two calls; the result is then
    // empty rather than cut.
    if (length == 0 || length >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), length);
}

// Reads the scenario TAVIX_SIM_SCENARIO names, or the built-in one. Throws
// sim::ScenarioError.
void LoadScenario(Library& lib) {
    const std::string path = EnvironmentText("TAVIX_SIM_SCENARIO");
    // Cleared first, so that when reading or parsing throws, no rules of an earlier scenario are
    // applied to the failed call.
    lib.scenarioLoaded = false;
    if (path.empty()) {
        lib.origin = "built-in";
        lib.scenario = sim::BuiltInScenario();
    } else {
        // Stored before the file is opened.
        lib.origin = path;
        // Binary mode hands the parser the bytes as they are, without line-end translation.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw sim::ScenarioError("bad scenario: cannot open the file (" + path + ")");
        }
        std::ostringstream text;
        text << in.rdbuf();
        // The assignment happens only when parsing succeeds; after an exception lib.scenario still
        // holds the previous one, which is why tv_tavix_get_ver puts the built-in one there
        // itself.
        lib.scenario = sim::ParseScenario(text.str(), path);
    }
    // Each load starts the counting anew. Calls made before tv_tavix_init do not add to the counts
    // that apply after it.
    lib.ruleCounts.assign(lib.scenario.failures.size(), 0);
    lib.scenarioLoaded = true;
}

// Writes a text into a caller buffer of size bytes: with its terminating zero when it
// fits, as exactly size bytes without one when it is exactly that long, cut to
// size - 1 bytes and a zero when it is longer. Returns what was written.
std::string WriteText(char* out, std::size_t size, const std::string& text) {
    // The buffer is not touched, so out may be null when size is 0.
    if (size == 0) {
        return {};
    }
    // With size 4, "abc" is written with its zero, "abcd" as four bytes without one, and "abcde"
    // as "abc" and a zero. A caller's buffer is thus not always terminated.
    if (text.size() == size) {
        std::memcpy(out, text.data(), size);
        return text;
    }
    // The minimum is the full text when it is shorter than the buffer, and otherwise leaves one
    // byte for the zero.
    const std::size_t count = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), count);
    out[count] = '\0';
    return text.substr(0, count);
}

// Writes a number in the two or four bytes of its kind. Bits above that width are dropped, and
// memcpy lets the caller's pointer have any alignment.
void WriteNumber(void* out, sim::ValueKind kind, std::int64_t value) {
    switch (kind) {
        case sim::ValueKind::U16:
        case sim::ValueKind::I16: {
            // One unsigned type serves both signs because the bytes are the same: -1 becomes
            // 0xFFFF, which a caller reading a signed 16-bit number sees as -1 again.
            const auto v = static_cast<std::uint16_t>(value);
            std::memcpy(out, &v, sizeof(v));
            break;
        }
        case sim::ValueKind::U32:
        case sim::ValueKind::I32:
        // Listed so that the switch covers every kind; tv_get_param sends texts to WriteText.
        case sim::ValueKind::Text: {
            const auto v = static_cast<std::uint32_t>(value);
            std::memcpy(out, &v, sizeof(v));
            break;
        }
    }
}

// Reads a caller's number and widens it to 64 bits. Signed and unsigned kinds need separate cases
// here, unlike in WriteNumber: the bytes 0xFFFF are 65535 as U16 but -1 as I16.
std::int64_t ReadNumber(const void* in, sim::ValueKind kind) {
    switch (kind) {
        case sim::ValueKind::U16: {
            std::uint16_t v;
            std::memcpy(&v, in, sizeof(v));
            return v;
        }
        case sim::ValueKind::I16: {
            std::int16_t v;
            std::memcpy(&v, in, sizeof(v));
            return v;
        }
        case sim::ValueKind::U32: {
            std::uint32_t v;
            std::memcpy(&v, in, sizeof(v));
            return v;
        }
        case sim::ValueKind::I32:
        case sim::ValueKind::Text:
            break;
    }
    // Reached for I32 only in practice, since tv_set_param does not read a value for a text
    // parameter.
    std::int32_t v;
    std::memcpy(&v, in, sizeof(v));
    return v;
}

// The indices a camera has selected; none where there is nothing to select.
struct SelectedIndices {
    std::optional<std::uint32_t> port;
    std::optional<std::int16_t> speed, gain, ppFeature, ppParameter;
};

// Resolves the stored selections level by level. A speed counts only on an existing port and a
// parameter only on an existing feature. Must keep the same conditions as Selected, or failure
// rules would match a selection that reads do not see.
SelectedIndices SelectedIndicesOf(const CameraState& cam) {
    SelectedIndices s;
    const sim::Camera& c = cam.live;
    if (cam.port < c.ports.size()) {
        s.port = static_cast<std::uint32_t>(cam.port);
        const sim::Port& port = c.ports[cam.port];
        if (cam.speed >= 0 && static_cast<std::size_t>(cam.speed) < port.speeds.size()) {
            s.speed = cam.speed;
            // The gain is reported as soon as there is a speed, also when the speed does not list
            // that index.
            s.gain = cam.gain;
        }
    }
    // When the camera states that post-processing is not available, its features count as not
    // selected even if the scenario lists some.
    if (c.ppAvailable != 0 && cam.ppFeature >= 0 &&
        static_cast<std::size_t>(cam.ppFeature) < c.ppFeatures.size()) {
        s.ppFeature = cam.ppFeature;
        const sim::PpFeature& feature = c.ppFeatures[cam.ppFeature];
        if (cam.ppParam >= 0 && static_cast<std::size_t>(cam.ppParam) < feature.parameters.size()) {
            s.ppParameter = cam.ppParam;
        }
    }
    return s;
}

// One call: its log line, its failure and the injected-failure rules it meets.
class Call {
  public:
    // Only the pointer to the entry name is stored, so it must outlive the call; the entry points
    // pass string literals. The library's mutex must already be held, as the methods read and
    // change the shared state.
    Call(Library& lib, const char* entry) : lib_(lib), entry_(entry) {}
    // Writes the log line when the entry point returns, whichever path it took. The entry points
    // create the Call after the lock guard, so it is destroyed first and the line is written while
    // the mutex is still held; lines therefore follow the order of the calls.
    ~Call() {
        std::string line = std::string(entry_) + "(" + args_ + ") -> " + std::to_string(result_);
        if (!out_.empty()) {
            line += " " + out_;
        }
        // Code and message are logged from this call's own copy, because the last error may have
        // been left unchanged.
        if (failed_) {
            line += " error=" + std::to_string(code_) + " message=" + Quoted(message_);
        }
        sim::AppendLogLine(line);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Collects "name=value" pairs for the parentheses of the log line, in the order in which they
    // are added.
    void Arg(const std::string& name, const std::string& value) {
        args_ += (args_.empty() ? "" : ", ") + name + "=" + value;
    }
    void Arg(const std::string& name, long long value) { Arg(name, std::to_string(value)); }
    // Collects what the caller receives; these pairs follow the result in the log line.
    void Out(const std::string& name, const std::string& value) {
        out_ += (out_.empty() ? "" : " ") + name + "=" + value;
    }
    void Out(const std::string& name, long long value) { Out(name, std::to_string(value)); }

    // Records the failure for the log line and, unless keepLastError is set, as the library's last
    // error. Returns 0 so that an entry point can refuse in a single return statement.
    TavixResult Fail(std::int16_t code, const std::string& message, bool keepLastError = false) {
        failed_ = true;
        code_ = code;
        message_ = message;
        // An injected failure replaces this result afterwards.
        result_ = 0;
        if (!keepLastError) {
            lib_.lastCode = code;
            lib_.lastMessage = message;
        }
        return 0;
    }
    // What a failed call returns: 0, or the result of the injected failure.
    TavixResult Result() const { return static_cast<TavixResult>(result_); }
    // Marks success for the log line; without it the line would show result 0.
    TavixResult Ok() {
        result_ = 1;
        return 1;
    }
    // For tv_error_code, whose result is an error code and not success or failure; only the log
    // line uses it.
    void SetRawResult(int value) { result_ = value; }

    // Fails the call itself, so the caller has only to return Result() when this is false.
    bool RequireInitialized() {
        if (!lib_.initialized) {
            Fail(kErrNotInitialized, GenericMessage(kErrNotInitialized));
            return false;
        }
        return true;
    }

    // The open camera of a handle, or null after failing the call.
    CameraState* OpenCamera(CameraHandle handle) {
        // Handles are 100 plus the camera's index: 101 is index 1, and 99 gives -1 and is refused.
        const int index = handle - 100;
        // The order matters: the list is indexed only after both bounds have been checked.
        if (index < 0 || index >= static_cast<int>(lib_.cameras.size()) ||
            !lib_.cameras[index].open) {
            Fail(kErrBadHandle, "invalid camera handle " + std::to_string(handle));
            return nullptr;
        }
        // From here on, rules on the camera's index, name or selections can match this call.
        cameraIndex_ = index;
        camera_ = &lib_.cameras[index];
        return &lib_.cameras[index];
    }

    // The open camera of a handle in an initialised library, counted against the
    // injected failures; null after failing the call.
    CameraState* InitializedCamera(CameraHandle handle) {
        // Both checks come before Injected, so a call to an uninitialised library or with a bad
        // handle is not counted against any rule.
        if (!RequireInitialized()) {
            return nullptr;
        }
        CameraState* cam = OpenCamera(handle);
        if (cam == nullptr || Injected()) {
            return nullptr;
        }
        return cam;
    }

    // This and the following setters tell the call what a failure rule may ask about. They must
    // run before Injected; a rule that asks for something not set does not match.
    void Camera(int index) { cameraIndex_ = index; }
    void Param(std::uint32_t id) { param_ = id; }
    void Attribute(std::int16_t attribute) { attribute_ = attribute; }
    void Value(std::int64_t value) { value_ = value; }
    void Index(std::uint32_t index) { index_ = index; }

    // Counts this call against every rule it matches; true when one of them fails it.
    bool Injected(bool keepLastError = false) {
        if (!lib_.scenarioLoaded) {
            return false;
        }
        // The first matching rule that is due decides. The loop goes on after it, so that the
        // later rules still count this call.
        const sim::FailureRule* hit = nullptr;
        for (std::size_t i = 0; i < lib_.scenario.failures.size(); ++i) {
            const sim::FailureRule& rule = lib_.scenario.failures[i];
            if (!Matches(rule)) {
                continue;
            }
            // The count includes this call. A rule with call 2 lets the first matching call
            // through, fails the second and lets the third through again; a rule without a call
            // number fails every match.
            const unsigned count = ++lib_.ruleCounts[i];
            if (hit == nullptr && (!rule.call || *rule.call == count)) {
                hit = &rule;
            }
        }
        if (hit != nullptr) {
            Fail(hit->code, hit->message, keepLastError);
            // Must follow Fail, which sets the result to 0; the scenario may want the failed call
            // to return something else.
            result_ = hit->result;
            // Drops outputs noted so far, such as the scenario in tv_tavix_init, so that the line
            // shows only the injected mark.
            out_.clear();
            Out("injected", "1");
            return true;
        }
        return false;
    }

  private:
    // All the conditions a rule states must hold; a condition it leaves out does not restrict it.
    bool Matches(const sim::FailureRule& rule) const {
        if (rule.entry != entry_) {
            return false;
        }
        // A rule naming a parameter cannot match an entry point that has no parameter id.
        if (rule.param && (!param_ || *param_ != *rule.param)) {
            return false;
        }
        if (rule.attribute && (!attribute_ || *attribute_ != *rule.attribute)) {
            return false;
        }
        // The index is -1 until an entry point knows its camera, so such a rule does not match
        // calls that concern no camera.
        if (rule.cameraIndex && (cameraIndex_ < 0 || *rule.cameraIndex != cameraIndex_)) {
            return false;
        }
        // The bounds are tested before the name is looked up; the short-circuit keeps the list
        // from being read with -1.
        if (rule.cameraName &&
            (cameraIndex_ < 0 || cameraIndex_ >= static_cast<int>(lib_.scenario.cameras.size()) ||
             lib_.scenario.cameras[cameraIndex_].name != *rule.cameraName)) {
            return false;
        }
        if (!Same(rule.value, value_) || !Same(rule.index, index_)) {
            return false;
        }
        // Selections exist only for a camera found by its handle. tv_cam_open and tv_cam_get_name
        // give an index but no state, so a rule with any of these conditions does not match them.
        if (rule.port || rule.speed || rule.gain || rule.ppFeature || rule.ppParameter) {
            if (camera_ == nullptr) {
                return false;
            }
            // Taken before the call does its work: when tv_set_param changes the port, the rule
            // sees the port selected until then.
            const SelectedIndices now = SelectedIndicesOf(*camera_);
            return Same(rule.port, now.port) && Same(rule.speed, now.speed) &&
                   Same(rule.gain, now.gain) && Same(rule.ppFeature, now.ppFeature) &&
                   Same(rule.ppParameter, now.ppParameter);
        }
        return true;
    }

    // A rule's matcher and what the call has: no matcher matches anything; a matcher
    // matches only a call that has that exact value.
    template <typename T, typename U>
    static bool Same(const std::optional<T>& wanted, const std::optional<U>& actual) {
        // Both sides are widened to 64 bits, so a signed -1 and an unsigned 4294967295 are not
        // taken as equal.
        return !wanted ||
               (actual && static_cast<std::int64_t>(*wanted) == static_cast<std::int64_t>(*actual));
    }

    Library& lib_;
    const char* entry_;
    std::string args_;
    std::string out_;
    int result_ = 0;
    bool failed_ = false;
    std::int16_t code_ = 0;
    std::string message_;
    // -1 stands for no camera known yet.
    int cameraIndex_ = -1;
    // Points into lib_.cameras and stays valid during the call, since the list is not resized once
    // a camera was found by its handle.
    const CameraState* camera_ = nullptr;
    std::optional<std::uint32_t> param_;
    std::optional<std::int16_t> attribute_;
    std::optional<std::int64_t> value_;
    std::optional<std::uint32_t> index_;
};

// A value read from a parameter, in the width it is written.
struct Value {
    // Decides which fields count: text and textSize for a text, number for everything else.
    sim::ValueKind kind = sim::ValueKind::U16;
    std::int64_t number = 0;
    std::string text;
    // The bytes the caller's buffer is taken to have, which may be more or fewer than the text
    // needs; WriteText cuts accordingly.
    std::size_t textSize = 0;
};

Value Number(sim::ValueKind kind, std::int64_t number) {
    Value v;
    v.kind = kind;
    v.number = number;
    return v;
}
// For availability that the code works out itself, always 0 or 1.
Value Flag(bool set) {
    return Number(sim::ValueKind::U16, set ? 1 : 0);
}
// A flag as the scenario gives it: any 16-bit number.
Value RawFlag(std::uint16_t value) {
    return Number(sim::ValueKind::U16, value);
}
// Counts are 32 bits wide whatever the parameter's own kind, so the caller's buffer for AttrCount
// must have four bytes.
Value Count(std::size_t count) {
    return Number(sim::ValueKind::U32, static_cast<std::int64_t>(count));
}
Value Text(const std::string& text, std::size_t size) {
    Value v;
    v.kind = sim::ValueKind::Text;
    v.text = text;
    v.textSize = size;
    return v;
}

// What the current selections point at.
struct Selection {
    // Pointers into the camera's live values; they are taken anew in each call, because reopening
    // the camera replaces those values.
    const sim::Port* port = nullptr;
    const sim::Speed* speed = nullptr;
    const sim::Gain* gain = nullptr;  // the listed gain of the selected index, if any
    sim::PpFeature* feature = nullptr;
    // Not const, because WriteParam stores a new value through it.
    sim::PpParameter* parameter = nullptr;
};

// Follows the selections to the objects they name and leaves null from the first level that does
// not exist. ReadParam treats such a null as "not available", and WriteParam mostly as out of
// range.
Selection Selected(CameraState& cam) {
    Selection s;
    sim::Camera& c = cam.live;
    if (cam.port < c.ports.size()) {
        s.port = &c.ports[cam.port];
        if (cam.speed >= 0 && static_cast<std::size_t>(cam.speed) < s.port->speeds.size()) {
            s.speed = &s.port->speeds[cam.speed];
            for (const sim::Gain& g : s.speed->gains) {
                // A gain index that is in range but not listed leaves gain null: the gain can be
                // selected but has no name.
                if (g.index == cam.gain) {
                    s.gain = &g;
                }
            }
        }
    }
    // The availability flag hides the features from every read and write that goes through the
    // selection.
    if (c.ppAvailable != 0 && cam.ppFeature >= 0 &&
        static_cast<std::size_t>(cam.ppFeature) < c.ppFeatures.size()) {
        s.feature = &c.ppFeatures[cam.ppFeature];
        if (cam.ppParam >= 0 &&
            static_cast<std::size_t>(cam.ppParam) < s.feature->parameters.size()) {
            s.parameter = &s.feature->parameters[cam.ppParam];
        }
    }
    return s;
}

// Uses the lowest gain where the scenario states no default.
std::int16_t DefaultGain(const sim::Speed& speed) {
    return speed.gainDefault.value_or(speed.gainMin);
}

// The port must be an existing index. Speed and gain are reset with it, since the old ones may not
// exist on the new port.
void SelectPort(CameraState& cam, std::size_t port) {
    cam.port = port;
    cam.speed = 0;
    const sim::Port& p = cam.live.ports[port];
    // Without speeds there is no gain range, so the index falls back to 0.
    cam.gain = p.speeds.empty() ? 0 : DefaultGain(p.speeds[0]);
}

// Sets what a freshly opened camera has selected. It reads cam.live, so the scenario's camera must
// have been copied there first.
void ResetSelections(CameraState& cam) {
    cam.ppFeature = 0;
    cam.ppParam = 0;
    cam.port = 0;
    cam.speed = 0;
    cam.gain = 0;
    // SelectPort reads the port's entry, so it is skipped when the camera has none and the zeros
    // above remain.
    if (!cam.live.ports.empty()) {
        SelectPort(cam, 0);
    }
}

// Reads one attribute of a parameter; nullopt after failing the call.
std::optional<Value> ReadParam(Call& call, CameraState& cam, std::uint32_t id,
                               std::int16_t attribute) {
    // An unknown id is refused first. After that a plain parameter answers from its stored entry,
    // and any other from the current selections.
    const sim::ParamInfo* info = sim::FindParam(id);
    if (info == nullptr) {
        call.Fail(kErrUnknownParam, "unknown parameter id " + Hex32(id));
        return std::nullopt;
    }
    // Fails the call and yields the empty result at once, so that each refusal below is a single
    // return.
    auto notAvailable = [&]() -> std::optional<Value> {
        call.Fail(kErrNotAvailable, std::string("parameter ") + info->name + " not available");
        return std::nullopt;
    };
    auto badAttribute = [&]() -> std::optional<Value> {
        call.Fail(kErrBadAttribute, "attribute " + std::to_string(attribute) +
                                        " not supported for parameter " + info->name);
        return std::nullopt;
    };
    const sim::Camera& c = cam.live;

    if (info->plain) {
        // A parameter the scenario does not mention has no entry and is treated like one marked as
        // not available.
        const auto found = c.params.find(id);
        const sim::PlainParam* p = found == c.params.end() ? nullptr : &found->second;
        const bool available = p != nullptr && p->available != 0;
        // Availability can be asked for every known parameter and does not fail; a missing entry
        // reads as 0.
        if (attribute == AttrAvailable) {
            return RawFlag(p != nullptr ? p->available : 0);
        }
        // Also answered for an unavailable parameter, as 0, before the refusal below.
        if (attribute == AttrLive) {
            return RawFlag(available ? p->live : 0);
        }
        if (!available) {
            return notAvailable();
        }
        std::optional<std::int64_t> number;
        switch (attribute) {
            case AttrCurrent:
                if (info->kind == sim::ValueKind::Text) {
                    std::size_t size = info->textSize;
                    if (id == ParamDriverInfo) {
                        const auto length = c.params.find(ParamDriverInfoLength);
                        // Without a stated length the text gets room for all of its bytes and the
                        // zero.
                        size = p->text.size() + 1;
                        if (length != c.params.end() && length->second.current) {
                            // A length stated by the scenario wins: 10 for a text of 20 bytes
                            // delivers 9 bytes and a zero. A negative one becomes 0, so nothing is
                            // written.
                            size = static_cast<std::size_t>(
                                std::max<std::int64_t>(0, *length->second.current));
                        }
                    }
                    // The entry may exist without a text, which is different from an empty text.
                    if (!p->hasText) {
                        return notAvailable();
                    }
                    return Text(p->text, size);
                }
                number = p->current;
                // When the scenario gives no length, it is derived from the text it belongs to:
                // "abc" gives 4 with its zero. This matches the size used when the text itself is
                // read.
                if (!number && id == ParamDriverInfoLength) {
                    const auto text = c.params.find(ParamDriverInfo);
                    if (text != c.params.end() && text->second.available != 0) {
                        number = static_cast<std::int64_t>(text->second.text.size() + 1);
                    }
                }
                if (!number) {
                    return notAvailable();
                }
                return Number(info->kind, *number);
            case AttrCount:
                // A count is reported only when the entry states one; it is not derived from the
                // limits.
                return p->count ? std::optional<Value>(Count(static_cast<std::size_t>(*p->count)))
                                : badAttribute();
            case AttrMin:
                number = p->min;
                break;
            case AttrMax:
                number = p->max;
                break;
            case AttrDefault:
                number = p->defaultValue;
                break;
            case AttrIncrement:
                number = p->increment;
                break;
            default:
                break;
        }
        // Covers both an attribute that the entry does not state and one that the switch does not
        // know.
        if (!number) {
            return badAttribute();
        }
        return Number(info->kind, *number);
    }

    // From here the answers depend on what is selected now, so the same id can be available on one
    // port and not on another.
    const Selection s = Selected(cam);
    const auto kind = info->kind;
    switch (id) {
        case ParamReadoutPort:
            switch (attribute) {
                case AttrAvailable:
                    return Flag(!c.ports.empty());
                case AttrCount:
                    // A stated count replaces the number of listed ports, so the two may differ.
                    return Count(c.portCount.value_or(c.ports.size()));
                case AttrCurrent:
                    // The caller gets the port's value, which need not equal its position in the
                    // list.
                    return s.port ? std::optional<Value>(Number(kind, s.port->value))
                                  : notAvailable();
                // The default is the first listed port, the one a camera has after opening; s.port
                // is tested first, so the list is not empty here.
                case AttrDefault:
                    return s.port ? std::optional<Value>(Number(kind, c.ports[0].value))
                                  : notAvailable();
                default:
                    return badAttribute();
            }
        case ParamSpeedIndex: {
            if (attribute == AttrAvailable) {
                return Flag(s.port != nullptr);
            }
            if (s.port == nullptr) {
                return notAvailable();
            }
            const auto count = s.port->speeds.size();
            switch (attribute) {
                case AttrCount:
                    // The stated count concerns this attribute only; the maximum below and the
                    // check in WriteParam use the listed speeds.
                    return Count(s.port->speedCount.value_or(count));
                case AttrCurrent:
                    return Number(kind, cam.speed);
                case AttrMin:
                case AttrDefault:
                    return Number(kind, 0);
                case AttrMax:
                    // Indices start at 0, so three listed speeds give a maximum of 2.
                    return Number(kind, static_cast<std::int64_t>(count) - 1);
                case AttrIncrement:
                    return Number(kind, 1);
                default:
                    return badAttribute();
            }
        }
        case ParamSpeedName:
        case ParamPixelTime: {
            // Availability follows the selected speed: one that states no name or no pixel time
            // lacks just that parameter.
            const bool available =
                s.speed != nullptr &&
                (id == ParamSpeedName ? s.speed->name.has_value() : s.speed->pixelTime.has_value());
            if (attribute == AttrAvailable) {
                return Flag(available);
            }
            if (!available) {
                return notAvailable();
            }
            if (attribute != AttrCurrent) {
                return badAttribute();
            }
            return id == ParamSpeedName ? Text(*s.speed->name, info->textSize)
                                        : Number(kind, *s.speed->pixelTime);
        }
        case ParamGainIndex: {
            if (attribute == AttrAvailable) {
                return Flag(s.speed != nullptr);
            }
            if (s.speed == nullptr) {
                return notAvailable();
            }
            const sim::Speed& sp = *s.speed;
            switch (attribute) {
                case AttrCurrent:
                    // The selected index is returned even when the speed does not list it.
                    return Number(kind, cam.gain);
                case AttrMin:
                    return Number(kind, sp.gainMin);
                case AttrMax:
                    return Number(kind, sp.gainMax);
                case AttrIncrement:
                    return Number(kind, sp.gainIncrement);
                case AttrDefault:
                    return Number(kind, DefaultGain(sp));
                case AttrCount:
                    // Gains 1 to 4 in steps of 1 give 3 / 1 + 1 = 4, in steps of 2 they give 3 / 2
                    // + 1 = 2. An empty range or a step of 0 gives 0 and is not divided.
                    return Count(sp.gainMin <= sp.gainMax && sp.gainIncrement > 0
                                     ? (sp.gainMax - sp.gainMin) / sp.gainIncrement + 1
                                     : 0);
                default:
                    return badAttribute();
            }
        }
        case ParamGainName: {
            // Depends on the gain being listed with a name, so it can change from one gain index
            // to the next on the same speed.
            const bool available = s.gain != nullptr && s.gain->name.has_value();
            if (attribute == AttrAvailable) {
                return Flag(available);
            }
            if (!available) {
                return notAvailable();
            }
            if (attribute != AttrCurrent) {
                return badAttribute();
            }
            return Text(*s.gain->name, info->textSize);
        }
        case ParamBitDepth:
            if (attribute == AttrAvailable) {
                return Flag(s.speed != nullptr);
            }
            if (s.speed == nullptr) {
                return notAvailable();
            }
            if (attribute != AttrCurrent) {
                return badAttribute();
            }
            // A depth stated for the listed gain takes precedence over the speed's own.
            return Number(kind, s.gain && s.gain->bitDepth ? *s.gain->bitDepth : s.speed->bitDepth);
        case ParamRoiCount:
            // The largest region count is readable also where several regions are not
            // available; the program reads it either way.
            if (s.port == nullptr) {
                // Availability is still answered without a port; every other attribute is refused.
                return attribute == AttrAvailable ? std::optional<Value>(Flag(false))
                                                  : notAvailable();
            }
            switch (attribute) {
                case AttrAvailable:
                    return RawFlag(s.port->roiAvailable);
                case AttrMax:
                    return Number(kind, s.port->roiMax);
                case AttrMin:
                case AttrCurrent:
                case AttrDefault:
                case AttrIncrement:
                    // One region is the minimum, the current value, the default and the step
                    // alike, in line with tv_exp_setup_cont, which accepts exactly one.
                    return Number(kind, 1);
                default:
                    return badAttribute();
            }
        case ParamPpIndex:
        case ParamPpParamIndex: {
            // Both index parameters follow the same pattern, one over the camera's features and
            // the other over the selected feature's parameters.
            const bool features = id == ParamPpIndex;
            // Features need only the camera's flag, even if the list is empty; parameters need a
            // feature that is really selected.
            const bool available = features ? c.ppAvailable != 0 : s.feature != nullptr;
            if (attribute == AttrAvailable) {
                return features ? RawFlag(c.ppAvailable) : Flag(available);
            }
            if (!available) {
                return notAvailable();
            }
            // s.feature is used only after the availability check, which for ParamPpParamIndex
            // means that it is not null.
            const std::size_t count = features ? c.ppFeatures.size() : s.feature->parameters.size();
            switch (attribute) {
                case AttrCount:
                    return Count(features ? c.ppFeatureCount.value_or(count)
                                          : s.feature->parameterCount.value_or(count));
                case AttrCurrent:
                    // Returns the stored index.
                    return Number(kind, features ? cam.ppFeature : cam.ppParam);
                case AttrMin:
                case AttrDefault:
                    return Number(kind, 0);
                case AttrMax:
                    return Number(kind, static_cast<std::int64_t>(count) - 1);
                case AttrIncrement:
                    return Number(kind, 1);
                default:
                    return badAttribute();
            }
        }
        case ParamPpFeatureName:
        case ParamPpFeatureId:
            // Name and id describe the feature selected through ParamPpIndex, so a caller lists
            // the features by writing that index and reading these again.
            if (attribute == AttrAvailable) {
                return Flag(s.feature != nullptr);
            }
            if (s.feature == nullptr) {
                return notAvailable();
            }
            if (attribute != AttrCurrent) {
                return badAttribute();
            }
            return id == ParamPpFeatureName ? Text(s.feature->name, info->textSize)
                                            : Number(kind, s.feature->id);
        case ParamPpParamName:
        case ParamPpParamId:
        case ParamPpParam:
            if (attribute == AttrAvailable) {
                return Flag(s.parameter != nullptr);
            }
            if (s.parameter == nullptr) {
                return notAvailable();
            }
            // Only the value itself has limits, a default and a step; the name and the id below
            // have just a current value.
            if (id == ParamPpParam) {
                switch (attribute) {
                    case AttrCurrent:
                        return Number(kind, s.parameter->current);
                    case AttrMin:
                        return Number(kind, s.parameter->min);
                    case AttrMax:
                        return Number(kind, s.parameter->max);
                    case AttrDefault:
                        return Number(kind, s.parameter->defaultValue);
                    case AttrIncrement:
                        return Number(kind, 1);
                    default:
                        return badAttribute();
                }
            }
            if (attribute != AttrCurrent) {
                return badAttribute();
            }
            return id == ParamPpParamName ? Text(s.parameter->name, info->textSize)
                                          : Number(kind, s.parameter->id);
        default:
            break;
    }
    // Reached by an id that is known but is neither plain nor handled in the switch.
    return badAttribute();
}

// Writes a parameter; false after failing the call.
bool WriteParam(Call& call, CameraState& cam, const sim::ParamInfo& info, std::int64_t value) {
    // Takes value by reference and always returns false, so a refused write is one return
    // statement.
    auto outOfRange = [&]() {
        call.Fail(kErrBadValue,
                  "value " + std::to_string(value) + " out of range for parameter " + info.name);
        return false;
    };
    // Checked first, so a read-only parameter is reported as such even when it is not available.
    if (!info.writable) {
        call.Fail(kErrReadOnly, std::string("parameter ") + info.name + " is read-only");
        return false;
    }
    sim::Camera& c = cam.live;
    // The selection as it was before this write; the cases below check against it and then change
    // it.
    const Selection s = Selected(cam);
    if (info.plain) {
        auto found = c.params.find(info.id);
        if (found == c.params.end() || found->second.available == 0) {
            call.Fail(kErrNotAvailable, std::string("parameter ") + info.name + " not available");
            return false;
        }
        sim::PlainParam& p = found->second;
        // Only limits that the scenario states are enforced; the increment is not checked.
        if ((p.min && value < *p.min) || (p.max && value > *p.max)) {
            return outOfRange();
        }
        // Stored in the camera's live values, so later reads see it until the camera is opened
        // again.
        p.current = value;
        return true;
    }
    switch (info.id) {
        case ParamReadoutPort:
            // The port is chosen by its value, not its index: with listed values 5 and 7, writing
            // 7 selects index 1. Of two ports with the same value the first is taken.
            for (std::size_t i = 0; i < c.ports.size(); ++i) {
                if (c.ports[i].value == value) {
                    // Also returns the speed to 0 and the gain to that speed's default, so a
                    // caller must write the port before the speed and the gain.
                    SelectPort(cam, i);
                    return true;
                }
            }
            call.Fail(kErrBadValue, "value " + std::to_string(value) +
                                        " is not a value of parameter ParamReadoutPort");
            return false;
        case ParamSpeedIndex:
            if (s.port == nullptr || value < 0 ||
                value >= static_cast<std::int64_t>(s.port->speeds.size())) {
                return outOfRange();
            }
            cam.speed = static_cast<std::int16_t>(value);
            // The old gain index may lie outside the new speed's range, so it is replaced by the
            // default; a gain must be written after the speed.
            cam.gain = DefaultGain(s.port->speeds[cam.speed]);
            return true;
        case ParamGainIndex:
            // Any index within the limits is accepted, also one that the speed does not list.
            if (s.speed == nullptr || value < s.speed->gainMin || value > s.speed->gainMax) {
                return outOfRange();
            }
            cam.gain = static_cast<std::int16_t>(value);
            return true;
        case ParamPpIndex:
            if (c.ppAvailable == 0 || value < 0 ||
                value >= static_cast<std::int64_t>(c.ppFeatures.size())) {
                return outOfRange();
            }
            cam.ppFeature = static_cast<std::int16_t>(value);
            // The parameter index belonged to the feature left behind, so it starts again at the
            // first one.
            cam.ppParam = 0;
            return true;
        case ParamPpParamIndex:
            // The feature is null when post-processing is not available, and the write is then
            // refused as out of range.
            if (s.feature == nullptr || value < 0 ||
                value >= static_cast<std::int64_t>(s.feature->parameters.size())) {
                return outOfRange();
            }
            cam.ppParam = static_cast<std::int16_t>(value);
            return true;
        case ParamPpParam:
            if (s.parameter == nullptr || value < s.parameter->min || value > s.parameter->max) {
                return outOfRange();
            }
            // Writes through the selection into cam.live, so each parameter of each feature keeps
            // its own value when another is selected.
            s.parameter->current = static_cast<std::uint32_t>(value);
            return true;
        default:
            break;
    }
    // For a non-plain parameter that is marked writable but has no case above.
    call.Fail(kErrReadOnly, std::string("parameter ") + info.name + " is read-only");
    return false;
}

// Stops a running acquisition; returns the frames it delivered.
std::uint64_t StopAcquisition(CameraState& cam) {
    std::uint64_t frames = 0;
    if (cam.acquisition) {
        // Stopped before its counters are read, and the counters are read before reset destroys
        // the object; another order would lose counts or use a destroyed object.
        cam.acquisition->Stop();
        frames = cam.acquisition->Frames();
        // Added up over all acquisitions since the open; tv_cam_close logs the sum.
        cam.callbacks += cam.acquisition->Callbacks();
        cam.acquisition.reset();
    }
    return frames;
}

void CloseCamera(CameraState& cam) {
    // First, while the callback fields are still set and before the camera counts as closed. It
    // does nothing when no acquisition is running.
    StopAcquisition(cam);
    cam.open = false;
    cam.callback = nullptr;
    cam.callbackContext = nullptr;
    // A reopened camera must be set up again before it can start. The callback count is not
    // cleared here, so that tv_cam_close can still log it.
    cam.setUp = false;
}

std::string VersionText(std::uint16_t packed) {
    // Splits the packed number with the contract's own function and joins the parts as
    // "major.minor.build".
    const TavixVersion v = UnpackTavixVersion(packed);
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

}  // namespace

extern "C" {

TavixResult tv_tavix_get_ver(std::uint16_t* version) {
    Library& lib = Lib();
    // Taken before the Call is created, here and in every other entry point, because the Call
    // writes its log line when it is destroyed and that must happen before the unlock.
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_tavix_get_ver");
    // An initialised library keeps the scenario it was initialised with, even if the environment
    // variable has changed since.
    if (!lib.initialized) {
        // Before the initialisation the scenario named now decides; a scenario that
        // cannot be read leaves the version of the built-in one, so that the failure
        // is reported by tv_tavix_init.
        try {
            LoadScenario(lib);
        } catch (const std::exception&) {
            lib.scenario = sim::BuiltInScenario();
            // With the rules and their counts emptied and the flag off, the fallback cannot inject
            // a failure into this call.
            lib.scenario.failures.clear();
            lib.ruleCounts.clear();
            lib.scenarioLoaded = false;
            call.Out("scenario", "unreadable");
        }
    }
    // Placed after the load, as the rules come from the scenario, and before the pointer check, so
    // an injected failure wins over a null pointer.
    if (call.Injected()) {
        return call.Result();
    }
    if (version == nullptr) {
        return call.Fail(kErrNullPointer, "null version pointer");
    }
    *version = lib.scenario.version;
    call.Out("version", VersionText(lib.scenario.version));
    return call.Ok();
}

TavixResult tv_tavix_init() {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_tavix_init");
    // The running state is not touched: a second initialisation closes no camera and does not read
    // the scenario again.
    if (lib.initialized) {
        return call.Fail(kErrAlreadyInitialized, GenericMessage(kErrAlreadyInitialized));
    }
    try {
        LoadScenario(lib);
    } catch (const std::exception& e) {
        lib.scenarioLoaded = false;
        // The exception ends here, as none may leave a C interface; its text becomes the last
        // error's message.
        return call.Fail(kErrScenario, e.what());
    }
    call.Out("scenario", Quoted(lib.origin));
    // Comes after the load because the rules belong to the scenario. When one hits, the library
    // stays uninitialised and a later attempt loads the scenario again.
    if (call.Injected()) {
        return call.Result();
    }
    lib.cameras.clear();
    // One closed state for each listed camera, at the same index, so that an index or a handle
    // finds both the state and the scenario's entry.
    lib.cameras.resize(lib.scenario.cameras.size());
    lib.initialized = true;
    return call.Ok();
}

TavixResult tv_tavix_uninit() {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_tavix_uninit");
    // An uninitialised library is refused before any rule counts the call.
    if (!call.RequireInitialized() || call.Injected()) {
        return call.Result();
    }
    int closed = 0;
    for (CameraState& cam : lib.cameras) {
        if (cam.open) {
            // Closing stops a running acquisition, so none is left when the states are destroyed
            // below.
            CloseCamera(cam);
            ++closed;
        }
    }
    // Logged only when the caller left cameras open.
    if (closed > 0) {
        call.Out("closed", closed);
    }
    lib.cameras.clear();
    lib.initialized = false;
    return call.Ok();
}

TavixResult tv_cam_close(CameraHandle handle) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_cam_close");
    call.Arg("handle", handle);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    CloseCamera(*cam);
    // Read after CloseCamera, which adds the callbacks of an acquisition it had to stop.
    call.Out("callbacks", static_cast<long long>(cam->callbacks));
    return call.Ok();
}

TavixResult tv_cam_get_name(std::int16_t index, char* name) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_cam_get_name");
    call.Arg("index", index);
    if (!call.RequireInitialized()) {
        return call.Result();
    }
    // Cast to int so that the signed index is compared as signed; the check uses the listed
    // cameras, not the count the scenario may state.
    if (index < 0 || index >= static_cast<int>(lib.scenario.cameras.size())) {
        return call.Fail(kErrIndexOutOfRange,
                         "camera index " + std::to_string(index) + " out of range");
    }
    // Must come before Injected, or a rule for this camera could not match.
    call.Camera(index);
    if (call.Injected()) {
        return call.Result();
    }
    if (name == nullptr) {
        return call.Fail(kErrNullPointer, "null name buffer");
    }
    // Writes up to kTavixCameraNameSize bytes, so the caller's buffer must be that large. A longer
    // name is cut, and the log shows the cut one.
    call.Out("name",
             Quoted(WriteText(name, kTavixCameraNameSize, lib.scenario.cameras[index].name)));
    return call.Ok();
}

TavixResult tv_cam_get_total(std::int16_t* count) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_cam_get_total");
    if (!call.RequireInitialized() || call.Injected()) {
        return call.Result();
    }
    if (count == nullptr) {
        return call.Fail(kErrNullPointer, "null count pointer");
    }
    *count =
        lib.scenario.cameraCount.value_or(static_cast<std::int16_t>(lib.scenario.cameras.size()));
    // A count stated in the scenario takes precedence over the number of listed cameras, so the
    // logged number may differ from the range that tv_cam_get_name accepts.
    call.Out("count", *count);
    return call.Ok();
}

TavixResult tv_cam_open(const char* name, CameraHandle* handle, std::int16_t openMode) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_cam_open");
    // A null name is logged as the word null without quotes, since a string cannot be built from
    // it.
    call.Arg("name", name == nullptr ? std::string("null") : Quoted(name));
    call.Arg("mode", openMode);
    if (!call.RequireInitialized()) {
        return call.Result();
    }
    if (name == nullptr || handle == nullptr) {
        return call.Fail(kErrNullPointer, "null name or handle pointer");
    }
    int index = -1;
    for (std::size_t i = 0; i < lib.scenario.cameras.size(); ++i) {
        if (lib.scenario.cameras[i].name == name) {
            index = static_cast<int>(i);
        }
    }
    if (index < 0) {
        return call.Fail(kErrCameraNotFound, std::string("camera '") + name + "' not found");
    }
    // Known only after the search, and needed by rules that name a camera; a name that was not
    // found is therefore not counted.
    call.Camera(index);
    if (call.Injected()) {
        return call.Result();
    }
    CameraState& cam = lib.cameras[index];
    // A second open is refused and leaves the open camera, its selections and its acquisition as
    // they are.
    if (cam.open) {
        return call.Fail(kErrCameraAlreadyOpen, std::string("camera '") + name + "' already open");
    }
    // Starts from a fresh state, so nothing of an earlier open remains: no callback, no set-up and
    // a callback count of 0.
    cam = CameraState();
    // A copy, so values written later do not reach the scenario, and closing and reopening brings
    // the scenario's values back.
    cam.live = lib.scenario.cameras[index];
    cam.open = true;
    // Needs cam.live to be filled, because the default gain comes from its first port and speed.
    ResetSelections(cam);
    *handle = static_cast<CameraHandle>(100 + index);
    // The handle is 100 plus the index, which Call::OpenCamera subtracts again.
    call.Out("handle", *handle);
    return call.Ok();
}

TavixResult tv_cam_register_callback_ex3(CameraHandle handle, std::int32_t event,
                                         TavixFrameCallback callback, void* context) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_cam_register_callback_ex3");
    call.Arg("handle", handle);
    call.Arg("event", event);
    // The log shows only whether a context was given, not its address.
    call.Arg("context", context != nullptr ? 1 : 0);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    if (event != kTavixEventEndOfFrame) {
        return call.Fail(kErrBadEvent, "unsupported callback event " + std::to_string(event));
    }
    if (callback == nullptr) {
        return call.Fail(kErrNullPointer, "null callback");
    }
    // The acquisition took its callback and context when it was created, so a change now would not
    // reach it.
    if (cam->acquisition) {
        return call.Fail(kErrAcquisitionRunning, "acquisition running");
    }
    cam->callback = callback;
    cam->callbackContext = context;
    return call.Ok();
}

// The 16-bit result is the signed code of the last failure.
TavixResult tv_error_code() {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_error_code");
    // Neither fails nor marks success: the log line carries the code itself, and asking again
    // gives the same answer.
    call.SetRawResult(lib.lastCode);
    return static_cast<TavixResult>(lib.lastCode);
}

TavixResult tv_error_message(std::int16_t code, char* message) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_error_message");
    call.Arg("code", code);
    // Neither an injected failure nor a refusal here replaces the error being asked about.
    if (call.Injected(true)) {
        return call.Result();
    }
    if (message == nullptr) {
        return call.Fail(kErrNullPointer, "null message buffer", true);
    }
    std::string text;
    // Only the last error keeps its specific message. If it was 108, the text names the parameter;
    // asking about 110 at that moment gives just "value out of range".
    if (code == lib.lastCode) {
        text = lib.lastMessage;
    } else if (const char* generic = GenericMessage(code)) {
        text = generic;
    } else {
        text = "unknown error code " + std::to_string(code);
    }
    // The caller's buffer must hold kTavixErrorMessageSize bytes, as the call has no size
    // argument.
    call.Out("message", Quoted(WriteText(message, kTavixErrorMessageSize, text)));
    return call.Ok();
}

TavixResult tv_get_param(CameraHandle handle, std::uint32_t id, std::int16_t attribute,
                         void* value) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_get_param");
    call.Arg("handle", handle);
    call.Arg("id", Hex32(id));
    call.Arg("attr", attribute);
    // Set before InitializedCamera, which is where the rules are matched against the call.
    call.Param(id);
    call.Attribute(attribute);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    // All refusals about the id and the attribute are recorded inside ReadParam; an empty result
    // means that the call has already failed.
    const std::optional<Value> read = ReadParam(call, *cam, id, attribute);
    if (!read) {
        return call.Result();
    }
    // A text of zero bytes writes nothing, so it needs no buffer.
    if (value == nullptr && !(read->kind == sim::ValueKind::Text && read->textSize == 0)) {
        return call.Fail(kErrNullPointer, "null value pointer");
    }
    if (read->kind == sim::ValueKind::Text) {
        // Texts go through WriteText with the size ReadParam chose, which is also logged so that a
        // missing terminating zero can be explained.
        call.Out("value", Quoted(WriteText(static_cast<char*>(value), read->textSize, read->text)));
        call.Out("size", static_cast<long long>(read->textSize));
    } else {
        // Uses the kind of the value read, so a flag takes two bytes and a count four, whatever
        // the parameter's own kind is.
        WriteNumber(value, read->kind, read->number);
        call.Out("value", read->number);
    }
    return call.Ok();
}

TavixResult tv_set_param(CameraHandle handle, std::uint32_t id, void* value) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_set_param");
    call.Arg("handle", handle);
    call.Arg("id", Hex32(id));
    // Needed before the handle is checked, because only the parameter's kind tells how many bytes
    // of the value may be read and logged.
    const sim::ParamInfo* info = sim::FindParam(id);
    std::int64_t number = 0;
    // For an unknown id or a text nothing is read from the caller's memory; the log shows "?" and
    // a rule on the value does not match.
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
    // Reported after the handle check, so a call with a bad handle and an unknown id is refused
    // for the handle.
    if (info == nullptr) {
        return call.Fail(kErrUnknownParam, "unknown parameter id " + Hex32(id));
    }
    if (value == nullptr) {
        return call.Fail(kErrNullPointer, "null value pointer");
    }
    // No parameter can be written during an acquisition, which keeps its port and speed selected
    // until it is aborted.
    if (cam->acquisition) {
        return call.Fail(kErrAcquisitionRunning, "acquisition running");
    }
    if (!WriteParam(call, *cam, *info, number)) {
        return call.Result();
    }
    return call.Ok();
}

// The enumeration items of a parameter, or null after failing the call.
const std::vector<sim::Port>* EnumItems(Call& call, CameraState& cam, std::uint32_t id,
                                        std::uint32_t index) {
    // Used by both enumeration calls. It tells an id that does not exist from one that exists but
    // has no items, and checks the index, so that callers may use it on the returned list
    // directly.
    if (sim::FindParam(id) == nullptr) {
        call.Fail(kErrUnknownParam, "unknown parameter id " + Hex32(id));
        return nullptr;
    }
    if (id != ParamReadoutPort) {
        call.Fail(kErrNotEnum, "parameter " + Hex32(id) + " is not an enumeration");
        return nullptr;
    }
    // With two ports the valid indices are 0 and 1. The listed ports count here, not the port
    // count a scenario may state.
    if (index >= cam.live.ports.size()) {
        call.Fail(kErrBadValue, "enumeration index " + std::to_string(index) + " out of range");
        return nullptr;
    }
    return &cam.live.ports;
}

TavixResult tv_get_enum_param(CameraHandle handle, std::uint32_t id, std::uint32_t index,
                              std::int32_t* value, char* text, std::uint32_t length) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_get_enum_param");
    call.Arg("handle", handle);
    call.Arg("id", Hex32(id));
    call.Arg("index", index);
    call.Arg("length", length);
    call.Param(id);
    call.Index(index);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    const std::vector<sim::Port>* items = EnumItems(call, *cam, id, index);
    if (items == nullptr) {
        return call.Result();
    }
    // A length of 0 needs no text buffer, as WriteText then writes nothing, but the value pointer
    // is always required.
    if (value == nullptr || (text == nullptr && length > 0)) {
        return call.Fail(kErrNullPointer, "null value or text pointer");
    }
    // The index is in range, since EnumItems has checked it.
    const sim::Port& item = (*items)[index];
    *value = item.value;
    call.Out("value", item.value);
    call.Out("text", Quoted(WriteText(text, length, item.name)));
    return call.Ok();
}

TavixResult tv_enum_str_length(CameraHandle handle, std::uint32_t id, std::uint32_t index,
                               std::uint32_t* length) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_enum_str_length");
    call.Arg("handle", handle);
    call.Arg("id", Hex32(id));
    call.Arg("index", index);
    call.Param(id);
    call.Index(index);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    const std::vector<sim::Port>* items = EnumItems(call, *cam, id, index);
    if (items == nullptr) {
        return call.Result();
    }
    if (length == nullptr) {
        return call.Fail(kErrNullPointer, "null length pointer");
    }
    const sim::Port& item = (*items)[index];
    *length = item.nameLength.value_or(static_cast<std::uint32_t>(item.name.size() + 1));
    // The name's size plus one for the zero, so "abc" gives 4, unless the scenario states another
    // length. A caller that allocates this many bytes passes the same number to tv_get_enum_param.
    call.Out("length", *length);
    return call.Ok();
}

TavixResult tv_pp_reset(CameraHandle handle) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_pp_reset");
    call.Arg("handle", handle);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    // Resets every parameter of every feature, not just the selected one. The selected feature and
    // parameter stay as they are.
    for (sim::PpFeature& feature : cam->live.ppFeatures) {
        for (sim::PpParameter& parameter : feature.parameters) {
            parameter.current = parameter.defaultValue;
        }
    }
    return call.Ok();
}

TavixResult tv_exp_setup_cont(CameraHandle handle, std::uint16_t regionCount,
                              const SensorRegion* region, std::int32_t exposureMode,
                              std::uint32_t exposureTime, std::uint32_t* frameSize,
                              std::int16_t bufferMode) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_exp_setup_cont");
    call.Arg("handle", handle);
    call.Arg("regions", regionCount);
    // The region is logged ahead of the null check below, so null has to be handled here as well.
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
        return call.Fail(kErrNullPointer, "null region or frame size pointer");
    }
    // The schedule and the frame size of a running acquisition stay as they were set up.
    if (cam->acquisition) {
        return call.Fail(kErrAcquisitionRunning, "acquisition running");
    }
    if (regionCount != 1) {
        return call.Fail(kErrBadRegion, "only one region is supported");
    }
    // These limits apply where the scenario gives no usable sensor size; the highest coordinate
    // accepted is then 65535.
    std::int64_t width = 65536, height = 65536;
    for (const auto& [id, target] :
         {std::pair{ParamSensorWidth, &width}, std::pair{ParamSensorHeight, &height}}) {
        const auto found = cam->live.params.find(id);
        if (found != cam->live.params.end() && found->second.available != 0 &&
            found->second.current) {
            *target = *found->second.current;
        }
    }
    // Both ends of a region are inclusive, so on a sensor 100 pixels wide the last column is 99.
    // The binning must not be 0 because it divides below.
    if (region->x0 > region->x1 || region->x1 >= width || region->y0 > region->y1 ||
        region->y1 >= height || region->xBin == 0 || region->yBin == 0) {
        return call.Fail(kErrBadRegion, "region outside the sensor of " + std::to_string(width) +
                                            " x " + std::to_string(height) + " pixels");
    }
    const Selection s = Selected(*cam);
    // Assigned only after all checks, so a refused call leaves the earlier set-up usable. Without
    // a selected speed the schedule stays at 0 frames per second, which means no frames.
    cam->schedule = sim::FrameSchedule();
    if (s.speed) {
        cam->schedule.fps = s.speed->fps;
        cam->schedule.maxFrames = s.speed->maxFrames;
        cam->schedule.firstFrameDelayMs = s.speed->firstFrameDelayMs;
    }
    // A frame size stated for the speed replaces the one computed from the region.
    if (s.speed && s.speed->frameSize) {
        cam->frameSize = *s.speed->frameSize;
    } else {
        // Two bytes a pixel; a region too large for the 32-bit size gets the largest one.
        const std::uint64_t pixels =
            static_cast<std::uint64_t>((region->x1 - region->x0 + 1) / region->xBin) *
            ((region->y1 - region->y0 + 1) / region->yBin);
        // Columns 0 to 99 with binning 2 and rows 0 to 49 with binning 1 give 50 x 50 pixels and
        // 5000 bytes. The product is formed in 64 bits, so it is compared with the limit before it
        // is narrowed.
        cam->frameSize = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(pixels * 2, std::numeric_limits<std::uint32_t>::max()));
    }
    cam->setUp = true;
    *frameSize = cam->frameSize;
    call.Out("frameSize", cam->frameSize);
    // Logged with six decimals, so 30 appears as 30.000000.
    call.Out("fps", std::to_string(cam->schedule.fps));
    return call.Ok();
}

TavixResult tv_exp_start_cont(CameraHandle handle, void* buffer, std::uint32_t size) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_exp_start_cont");
    call.Arg("handle", handle);
    call.Arg("size", size);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    // The checks run from the camera's state to the caller's arguments, so a missing set-up is
    // reported before a bad buffer.
    if (!cam->setUp) {
        return call.Fail(kErrNotSetUp, GenericMessage(kErrNotSetUp));
    }
    if (cam->acquisition) {
        return call.Fail(kErrAcquisitionRunning, "acquisition already running");
    }
    if (buffer == nullptr) {
        return call.Fail(kErrNullPointer, "null buffer");
    }
    // A larger buffer is accepted. Size 0 is tested separately because a region smaller than one
    // bin gives a frame size of 0, which a buffer of 0 bytes would otherwise satisfy.
    if (size < cam->frameSize || size == 0) {
        return call.Fail(kErrBadValue, "buffer of " + std::to_string(size) +
                                           " bytes does not hold a frame of " +
                                           std::to_string(cam->frameSize) + " bytes");
    }
    // Takes the callback, the context and the schedule but not the buffer. The camera counts as
    // running from here until the abort or the close.
    cam->acquisition =
        std::make_unique<sim::Acquisition>(cam->callback, cam->callbackContext, cam->schedule);
    return call.Ok();
}

TavixResult tv_exp_abort(CameraHandle handle, std::int16_t mode) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    Call call(lib, "tv_exp_abort");
    call.Arg("handle", handle);
    call.Arg("mode", mode);
    CameraState* cam = call.InitializedCamera(handle);
    if (cam == nullptr) {
        return call.Result();
    }
    // Nothing running is not an error: the call succeeds, and the log line then has no frame
    // count.
    if (cam->acquisition) {
        call.Out("frames", static_cast<long long>(StopAcquisition(*cam)));
    }
    return call.Ok();
}

// The entry points the program never calls: present, and refusing.
#define TAVIX_SIM_UNSUPPORTED(name)                                                   \
    TavixResult name() {                                                              \
        Library& lib = Lib();                                                         \
        std::lock_guard<std::mutex> lock(lib.mutex);                                  \
        Call call(lib, #name);                                                        \
        if (call.Injected()) {                                                        \
            return call.Result();                                                     \
        }                                                                             \
        return call.Fail(kErrUnsupported, #name " is not supported by this library"); \
    }
// Each line becomes a function without parameters that counts against the failure rules and
// otherwise refuses. It works before the initialisation too, since it does not ask for it.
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
    // Only process attach and detach are handled; thread notifications fall through to the TRUE
    // below.
    if (reason == DLL_PROCESS_ATTACH) {
        sim::AppendLogLine("DLL_PROCESS_ATTACH");
    } else if (reason == DLL_PROCESS_DETACH) {
        // The loader lock is held here: count the acquisitions still running without
        // waiting for anything.
        Library& lib = Lib();
        // Looks only at whether an acquisition object exists. The mutex is not taken either, as a
        // thread that held it might never release it.
        int running = 0;
        for (const CameraState& cam : lib.cameras) {
            running += cam.acquisition ? 1 : 0;
        }
        // Windows passes a non-null reserved pointer when the process is ending and null when the
        // library is unloaded by FreeLibrary, hence exit=1 or exit=0.
        sim::AppendLogLine(std::string("DLL_PROCESS_DETACH initialized=") +
                           (lib.initialized ? "1" : "0") + " running=" + std::to_string(running) +
                           (reserved != nullptr ? " exit=1" : " exit=0"));
        // After the last line, because AppendLogLine needs the file.
        sim::CloseLog();
    }
    return TRUE;
}

}  // extern "C"

// Every exported definition has exactly the shape of the contract's function type.
#define TAVIX_SIM_CHECK_SHAPE(name, params) \
    static_assert(std::is_same_v<decltype(&name), name##_fn>, #name " shape");
// Checked at compile time for each name in the contract's list, so a definition that drifts from
// its function type fails the build instead of misreading its arguments at run time.
TAVIX_ENTRY_POINTS(TAVIX_SIM_CHECK_SHAPE)
#undef TAVIX_SIM_CHECK_SHAPE
