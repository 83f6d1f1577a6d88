#include "capture/call_recorder.h"

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "loader/tavix_params.h"
#include "report/report_lines.h"
#include "report/report_text.h"
#include "sim/sim_text.h"

namespace capture {

namespace {

// The recorder the entries of the recorded table report to.
CallRecorder* active = nullptr;

// Whether two entries of the table are the same one (entries of other shapes never are).
template <auto A, auto B>
constexpr bool Is() {
    if constexpr (std::is_same_v<decltype(A), decltype(B)>) {
        return A == B;
    } else {
        return false;
    }
}

// The calls whose first argument is a camera handle.
template <auto Member>
constexpr bool kTakesHandle =
    Is<Member, &TavixApi::tv_cam_close>() ||
    Is<Member, &TavixApi::tv_cam_register_callback_ex3>() ||
    Is<Member, &TavixApi::tv_get_param>() || Is<Member, &TavixApi::tv_set_param>() ||
    Is<Member, &TavixApi::tv_get_enum_param>() || Is<Member, &TavixApi::tv_enum_str_length>() ||
    Is<Member, &TavixApi::tv_pp_reset>() || Is<Member, &TavixApi::tv_exp_setup_cont>() ||
    Is<Member, &TavixApi::tv_exp_start_cont>() || Is<Member, &TavixApi::tv_exp_abort>();

template <auto Member>
struct Recorded;

template <typename R, typename... A, R (*TavixApi::*Member)(A...)>
struct Recorded<Member> {
    static inline const char* entry = nullptr;
    static R Call(A... args) { return active->Make<Member, R>(entry, args...); }
};

}  // namespace

CallRecorder::CallRecorder(CallWatch* watch, PutBack::Settings settings,
                           std::function<void(const std::string&)> progress)
    : watch_(watch),
      layer_(library_, settings,
             [this](std::optional<int> camera, const std::string& text, sim::NoteKind kind) {
                 // What is not put back is named on the standard error at the end.
                 Note(camera, text, kind, text.rfind("not put back: ", 0) != 0);
             }),
      progress_(std::move(progress)) {}

CallRecorder::~CallRecorder() {
    if (active == this) {
        active = nullptr;
    }
}

void CallRecorder::Interpose(TavixApi& table) {
    library_ = watch_ != nullptr ? watch_->Watch(table) : table;
    active = this;
#define QV_RECORD_ENTRY(name, params)          \
    Recorded<& TavixApi::name>::entry = #name; \
    table.name = &Recorded<&TavixApi::name>::Call;
    TAVIX_ENTRY_POINTS(QV_RECORD_ENTRY)
#undef QV_RECORD_ENTRY
}

std::string CallRecorder::CameraName(int camera) const {
    return camera >= 0 && static_cast<std::size_t>(camera) < names_.size()
               ? names_[static_cast<std::size_t>(camera)]
               : std::string();
}

void CallRecorder::Note(std::optional<int> camera, const std::string& text, sim::NoteKind kind,
                        bool shown) {
    notes_.push_back({camera, text, kind});
    if (shown) {
        // The camera of a shown note is one the recorder numbered, never negative.
        progress_(camera ? kx::report_lines::CameraLabel(static_cast<std::size_t>(*camera),
                                                         CameraName(*camera)) +
                               ": " + text
                         : text);
    }
}

std::optional<int> CallRecorder::CurrentCamera() const {
    if (calls_.empty() || calls_.back().returned) {
        return std::nullopt;
    }
    return calls_.back().camera;
}

CallRecorder::Slot& CallRecorder::SlotOf(std::int16_t handle) {
    std::unique_ptr<Slot>& slot = slots_[handle];
    if (!slot) {
        slot = std::make_unique<Slot>();
    }
    return *slot;
}

void CallRecorder::OnFrame(const void* frameInfo, void* userContext) {
    Slot& slot = *static_cast<Slot*>(userContext);
    {
        const std::lock_guard lock(slot.mutex);
        if (slot.collecting) {
            slot.frames.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - slot.started)
                    .count());
        }
    }
    if (slot.callback != nullptr) {
        slot.callback(frameInfo, slot.context);
    }
}

void CallRecorder::EndFrames(std::int16_t handle) {
    const auto found = slots_.find(handle);
    if (found == slots_.end()) {
        return;
    }
    Slot& slot = *found->second;
    const std::lock_guard lock(slot.mutex);
    if (!slot.collecting) {
        return;
    }
    slot.collecting = false;
    RecordedCall& start = calls_[slot.startCall];
    start.frames = std::move(slot.frames);
    slot.frames.clear();
    start.stoppedAfter =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - slot.started).count();
}

template <auto Member, typename R, typename... A>
R CallRecorder::Make(const char* entry, A... args) {
    const auto arguments = std::make_tuple(args...);
    RecordedCall call;
    call.entry = entry;
    if constexpr (kTakesHandle<Member>) {
        call.handle = std::get<0>(arguments);
        if (const auto found = cameraOf_.find(*call.handle); found != cameraOf_.end()) {
            call.camera = found->second;
        }
    }
    if constexpr (Is<Member, &TavixApi::tv_cam_get_name>()) {
        call.camera = std::get<0>(arguments);
    } else if constexpr (Is<Member, &TavixApi::tv_cam_open>()) {
        const char* name = std::get<0>(arguments);
        call.name = name != nullptr ? name : "";
        for (std::size_t i = 0; i < names_.size() && !call.camera; ++i) {
            if (names_[i] == *call.name) {
                call.camera = static_cast<int>(i);
            }
        }
    } else if constexpr (Is<Member, &TavixApi::tv_get_param>()) {
        call.param = std::get<1>(arguments);
        call.attribute = std::get<2>(arguments);
    } else if constexpr (Is<Member, &TavixApi::tv_set_param>()) {
        call.param = std::get<1>(arguments);
        const std::optional<ParamType> type = ValueType(std::get<1>(arguments), AttrCurrent);
        if (type && type != ParamType::Text && std::get<2>(arguments) != nullptr) {
            call.value = sim::ReadNumber(std::get<2>(arguments), *type);
        }
    } else if constexpr (Is<Member, &TavixApi::tv_get_enum_param>() ||
                         Is<Member, &TavixApi::tv_enum_str_length>()) {
        call.param = std::get<1>(arguments);
        call.index = std::get<2>(arguments);
    } else if constexpr (Is<Member, &TavixApi::tv_error_message>()) {
        call.code = std::get<0>(arguments);
    }

    // The error of a call the layer refused is the layer's.
    if constexpr (Is<Member, &TavixApi::tv_error_code>() ||
                  Is<Member, &TavixApi::tv_error_message>()) {
        if (refusal_) {
            const auto [reason, recorded] = *refusal_;
            call.returned = true;
            call.result = kRefusalCode;
            if constexpr (Is<Member, &TavixApi::tv_error_message>()) {
                const std::string message = reason.substr(0, kTavixErrorMessageSize - 1);
                std::memcpy(std::get<1>(arguments), message.c_str(), message.size() + 1);
                call.result = kTavixSuccess;
                call.text = message;
                refusal_.reset();
            }
            if (recorded) {
                calls_.push_back(call);
            }
            return static_cast<R>(call.result);
        }
    } else {
        refusal_.reset();
    }

    if constexpr (Is<Member, &TavixApi::tv_exp_abort>() || Is<Member, &TavixApi::tv_cam_close>()) {
        EndFrames(*call.handle);
    }
    // Kept before the layer's work: a call of the layer's that does not return holds this one.
    const std::size_t at = calls_.size();
    calls_.push_back(call);
    const PutBack::Verdict verdict = layer_.Before(call);
    R result{};
    if (verdict.kind == PutBack::Verdict::kPass) {
        const auto began = std::chrono::steady_clock::now();
        forwarding_ = true;
        if constexpr (Is<Member, &TavixApi::tv_cam_register_callback_ex3>()) {
            Slot& slot = SlotOf(*call.handle);
            slot.callback = std::get<2>(arguments);
            slot.context = std::get<3>(arguments);
            result = library_.tv_cam_register_callback_ex3(std::get<0>(arguments),
                                                           std::get<1>(arguments), OnFrame, &slot);
        } else {
            result = (library_.*Member)(args...);
        }
        forwarding_ = false;
        calls_[at].took = std::chrono::steady_clock::now() - began;
    } else if (verdict.kind == PutBack::Verdict::kRefuse) {
        result = static_cast<R>(0);
        refusal_ = std::make_pair(verdict.reason, verdict.recorded);
        if (!verdict.recorded) {
            calls_.pop_back();
            return result;
        }
    } else {
        result = static_cast<R>(kTavixSuccess);
    }
    RecordedCall& done = calls_[at];
    done.returned = true;
    done.result = static_cast<std::int64_t>(result);
    const bool ok = verdict.kind == PutBack::Verdict::kPass && result == kTavixSuccess;
    if (ok) {
        if constexpr (Is<Member, &TavixApi::tv_tavix_get_ver>() ||
                      Is<Member, &TavixApi::tv_cam_get_total>()) {
            done.number = *std::get<0>(arguments);
        } else if constexpr (Is<Member, &TavixApi::tv_cam_get_name>()) {
            done.text = kx::TextUpToNul(std::get<1>(arguments), kTavixCameraNameSize);
            const auto index =
                static_cast<std::size_t>(std::max<std::int16_t>(std::get<0>(arguments), 0));
            if (names_.size() <= index) {
                names_.resize(index + 1);
            }
            names_[index] = *done.text;
            for (std::size_t earlier = 0; earlier < index; ++earlier) {
                if (names_[earlier] == *done.text) {
                    Note(static_cast<int>(index),
                         "the name of an earlier camera, which the library opens for it",
                         sim::NoteKind::kCamera);
                    break;
                }
            }
        } else if constexpr (Is<Member, &TavixApi::tv_cam_open>()) {
            done.number = *std::get<1>(arguments);
            if (done.camera) {
                cameraOf_[static_cast<std::int16_t>(*done.number)] = *done.camera;
            }
        } else if constexpr (Is<Member, &TavixApi::tv_get_param>()) {
            const std::uint32_t id = std::get<1>(arguments);
            const std::int16_t attribute = std::get<2>(arguments);
            const std::optional<ParamType> kind = ValueType(id, attribute);
            if (kind == ParamType::Text) {
                // The driver info's buffer is its length; every other text's the contract's.
                const std::size_t size = id == ParamDriverInfo
                                             ? static_cast<std::size_t>(std::max<std::int16_t>(
                                                   driverInfoLength_[*call.handle], 0))
                                             : FindParamSpec(id)->bufferSize;
                done.text = kx::TextUpToNul(static_cast<const char*>(std::get<3>(arguments)), size);
            } else if (kind) {
                done.number = sim::ReadNumber(std::get<3>(arguments), *kind);
                if (id == ParamDriverInfoLength && attribute == AttrCurrent) {
                    driverInfoLength_[*call.handle] = static_cast<std::int16_t>(*done.number);
                }
            }
        } else if constexpr (Is<Member, &TavixApi::tv_get_enum_param>()) {
            done.number = *std::get<3>(arguments);
            const std::uint32_t length = std::get<5>(arguments);
            done.text =
                length == 0 ? std::string() : kx::TextUpToNul(std::get<4>(arguments), length);
        } else if constexpr (Is<Member, &TavixApi::tv_enum_str_length>()) {
            done.number = *std::get<3>(arguments);
        } else if constexpr (Is<Member, &TavixApi::tv_exp_setup_cont>()) {
            done.number = *std::get<5>(arguments);
        } else if constexpr (Is<Member, &TavixApi::tv_exp_start_cont>()) {
            Slot& slot = SlotOf(*call.handle);
            const std::lock_guard lock(slot.mutex);
            slot.collecting = true;
            slot.started = std::chrono::steady_clock::now();
            slot.frames.clear();
            slot.startCall = at;
        } else if constexpr (Is<Member, &TavixApi::tv_error_message>()) {
            done.text = kx::TextUpToNul(std::get<1>(arguments), kTavixErrorMessageSize);
        }
    }
    if constexpr (Is<Member, &TavixApi::tv_cam_close>()) {
        cameraOf_.erase(*call.handle);
    }
    if (verdict.kind == PutBack::Verdict::kPass) {
        layer_.After(done, static_cast<TavixResult>(result));
    }
    return result;
}

}  // namespace capture
