#include "capture/camera_calls.h"

#include <utility>

#include "report/report_text.h"

namespace capture {

CameraPutBack* CameraCalls::Open(unsigned nthOpen) {
    CameraHandle handle = -1;
    const TavixResult opened = api_.tv_cam_open(camera_.name.c_str(), &handle, 0);
    if (opened != kTavixSuccess) {
        // After a close that failed, the camera is still open: the replay's library
        // refuses this open by itself.
        if (!closeFailed_) {
            sim::FailureRule rule = CameraRule("tv_cam_open");
            // Says which of the report's opens of this camera failed, so that the rule does not
            // apply to the others.
            rule.call = nthOpen;
            recorder_.Failed(opened, rule);
        }
        Progress("does not open");
        return nullptr;
    }
    putBack_.emplace(api_, handle);
    return &*putBack_;
}

void CameraCalls::Retry(std::vector<Unrestored> failed) {
    CameraHandle handle = -1;
    // A failed close leaves the camera open, so it is not opened again and the items are reported
    // as they stand. A failure of this open becomes no rule, since the report does not make it.
    if (closeFailed_ || api_.tv_cam_open(camera_.name.c_str(), &handle, 0) != kTavixSuccess) {
        for (const Unrestored& item : failed) {
            NotPutBack(item);
        }
        return;
    }
    const std::vector<Unrestored> still = PutBackOnReopen(api_, handle, std::move(failed));
    for (const Unrestored& item : still) {
        NotPutBack(item);
    }
}

void CameraCalls::NotPutBack(const Unrestored& item) {
    const std::string what = item.name + " was " + std::to_string(item.atOpen) + ", is " +
                             (item.now ? std::to_string(*item.now) : std::string("unknown"));
    totals_.notPutBack.push_back("Camera " + std::to_string(index_) + " ('" + camera_.name +
                                 "'): " + what);
    AddNote(camera_, "not put back: " + what, sim::NoteKind::kCamera);
}

sim::FailureRule CameraCalls::CameraRule(const char* entry) const {
    sim::FailureRule rule;
    rule.entry = entry;
    rule.cameraIndex = index_;
    return rule;
}

void CameraCalls::Failed(TavixResult result, sim::FailureRule rule) {
    // Needs putBack_ to be set, which is why a failed open or close goes to the recorder directly,
    // without a selection.
    recorder_.Failed(result, std::move(rule), putBack_->Current());
}

sim::FailureRule CameraCalls::Rule(const char* entry, std::optional<ParamId> id,
                                   std::optional<std::int16_t> attribute) const {
    sim::FailureRule rule = CameraRule(entry);
    rule.param = id;
    rule.attribute = attribute;
    return rule;
}

std::optional<std::string> CameraCalls::Text(ParamId id, unsigned size) {
    std::vector<char> buffer(size, '\0');
    const TavixResult result = api_.tv_get_param(Handle(), id, AttrCurrent, buffer.data());
    if (result != kTavixSuccess) {
        Failed(result, Rule("tv_get_param", id, AttrCurrent));
        return std::nullopt;
    }
    return kx::TextUpToNul(buffer.data(), buffer.size());
}

std::optional<sim::Port> CameraCalls::ReadPortItem(std::uint32_t port, bool& complete) {
    // Stays false through both failure returns; only a fully read item sets it.
    complete = false;
    std::uint32_t length = 0;
    TavixResult result = api_.tv_enum_str_length(Handle(), ParamReadoutPort, port, &length);
    if (result != kTavixSuccess) {
        sim::FailureRule rule = Rule("tv_enum_str_length", ParamReadoutPort);
        rule.index = port;
        Failed(result, rule);
        return std::nullopt;
    }
    std::vector<char> name(length, '\0');
    sim::Port item;
    result =
        api_.tv_get_enum_param(Handle(), ParamReadoutPort, port, &item.value, name.data(), length);
    if (result != kTavixSuccess) {
        sim::FailureRule rule = Rule("tv_get_enum_param", ParamReadoutPort);
        rule.index = port;
        Failed(result, rule);
        sim::Port unread;
        // A length of 1 is what an empty name with its terminator takes, so it follows from the
        // record and is not stored.
        if (length != 1) {
            unread.nameLength = length;
        }
        return unread;
    }
    item.name = kx::TextUpToNul(name.data(), name.size());
    // The name "Slow" with a reported length of 5 stores nothing extra. A reported length of 9 is
    // stored, as it cannot be worked out from the name.
    if (length != item.name.size() + 1) {
        item.nameLength = length;
    }
    complete = true;
    return item;
}

bool CameraCalls::ReadSpeedName(sim::Speed& speed) {
    std::uint16_t named = 0;
    if (!Get(ParamSpeedName, AttrAvailable, named)) {
        return false;
    }
    if (named != 0) {
        // Named also when the name cannot be read, so that the replay reads it too.
        const auto name = Text(ParamSpeedName, kNameBufferSize);
        speed.name = name.value_or("");
        // A name that cannot be read leaves an empty name in place and returns false, and the
        // pixel time is not tried instead.
        return name.has_value();
    }
    std::uint16_t pixelTime = 0;
    if (!Get(ParamPixelTime, AttrCurrent, pixelTime)) {
        return false;
    }
    speed.pixelTime = pixelTime;
    return true;
}

void CameraCalls::Progress(const std::string& text) {
    settings_.progress("Camera " + std::to_string(index_) + " ('" + camera_.name + "'): " + text);
}

void CameraCalls::Note(const std::string& text, sim::NoteKind kind) {
    Progress(text);
    AddNote(camera_, text, kind);
}

}  // namespace capture
