#include "capture/put_back.h"

namespace capture {

TavixResult WriteValue(const TavixApi& api, CameraHandle handle, ParamId id, std::int64_t value,
                       bool wide) {
    if (wide) {
        auto written = static_cast<std::int32_t>(value);
        return api.tv_set_param(handle, id, &written);
    }
    auto written = static_cast<std::uint16_t>(value);
    return api.tv_set_param(handle, id, &written);
}

TavixResult WriteSelection(const TavixApi& api, CameraHandle handle, Level level,
                           std::int64_t value) {
    if (level == kPort) {
        auto written = static_cast<std::int32_t>(value);
        return api.tv_set_param(handle, kLevelIds[level], &written);
    }
    auto written = static_cast<std::int16_t>(value);
    return api.tv_set_param(handle, kLevelIds[level], &written);
}

std::optional<std::int64_t> ReadSelection(const TavixApi& api, CameraHandle handle, Level level) {
    return level == kPort ? ReadCurrent<std::int32_t>(api, handle, kLevelIds[level])
                          : ReadCurrent<std::int16_t>(api, handle, kLevelIds[level]);
}

CameraPutBack::CameraPutBack(const TavixApi& api, CameraHandle handle)
    : api_(api), camera_(handle, kx::OpenedCamera::Adopt{}) {
    for (int level = 0; level < kLevels; ++level) {
        atOpen_[level] = ReadSelection(api_, handle, static_cast<Level>(level));
    }
    // A level the selection at open does not have needs nothing put back: writing
    // the level above back selects it as it was. Counts are compared as the walks
    // compare them, as signed 16-bit numbers.
    auto none = [&](ParamId id) {
        const auto count = ReadCurrent<std::uint32_t>(api_, handle, id, AttrCount);
        return count && static_cast<std::int16_t>(*count) <= 0;
    };
    absent_[kSpeed] = absent_[kGain] = none(ParamSpeedIndex);
    const auto pp = ReadCurrent<std::uint16_t>(api_, handle, ParamPpIndex, AttrAvailable);
    absent_[kFeature] = (pp && *pp == 0) || (pp && none(ParamPpIndex));
    absent_[kParameter] = absent_[kFeature] || none(ParamPpParamIndex);
}

void CameraPutBack::Selected(Level level, std::int64_t index) {
    changed_[level] = true;
    switch (level) {
        case kPort:
            selection_.port = static_cast<std::size_t>(index);
            selection_.speed = 0;
            selection_.gain.reset();
            break;
        case kSpeed:
            selection_.speed = static_cast<std::int16_t>(index);
            selection_.gain.reset();
            break;
        case kGain:
            selection_.gain = static_cast<std::int16_t>(index);
            break;
        case kFeature:
            selection_.ppFeature = static_cast<std::int16_t>(index);
            selection_.ppParameter = 0;
            break;
        default:
            selection_.ppParameter = static_cast<std::int16_t>(index);
            break;
    }
}

void CameraPutBack::SettingWritten(const AcquisitionSetting& setting, std::int64_t atOpen) {
    settings_.emplace_back(&setting, atOpen);
}

void CameraPutBack::PostProcessingReset(
    std::vector<std::tuple<std::int16_t, std::int16_t, std::uint32_t>> values) {
    postProcessing_ = std::move(values);
}

std::vector<Unrestored> CameraPutBack::PutBack() {
    std::vector<Unrestored> failed;
    for (const auto& [feature, parameter, value] : postProcessing_) {
        if (!WritePostProcessing(feature, parameter, value)) {
            failed.push_back(PostProcessingValue(feature, parameter, value));
        }
    }
    postProcessing_.clear();
    for (auto entry = settings_.rbegin(); entry != settings_.rend(); ++entry) {
        const auto& [setting, atOpen] = *entry;
        if (WriteValue(api_, Handle(), setting->id, atOpen, setting->Wide()) != kTavixSuccess) {
            failed.push_back(SettingValue(*setting, atOpen));
        }
    }
    settings_.clear();
    PutBackSelections(kPort, kGain, true, failed);
    PutBackSelections(kFeature, kParameter, true, failed);
    return failed;
}

std::vector<Unrestored> CameraPutBack::Abandon() {
    std::vector<Unrestored> all;
    for (const auto& [feature, parameter, value] : postProcessing_) {
        all.push_back(PostProcessingValue(feature, parameter, value));
    }
    postProcessing_.clear();
    for (auto entry = settings_.rbegin(); entry != settings_.rend(); ++entry) {
        all.push_back(SettingValue(*entry->first, entry->second));
    }
    settings_.clear();
    PutBackSelections(kPort, kGain, false, all);
    PutBackSelections(kFeature, kParameter, false, all);
    return all;
}

bool CameraPutBack::WritePostProcessing(std::int16_t feature, std::int16_t parameter,
                                        std::uint32_t value) {
    if (!MayChange(kFeature) || !MayChange(kParameter)) {
        return false;
    }
    changed_[kFeature] = changed_[kParameter] = true;
    std::int16_t index = feature;
    if (api_.tv_set_param(Handle(), ParamPpIndex, &index) != kTavixSuccess) {
        return false;
    }
    index = parameter;
    if (api_.tv_set_param(Handle(), ParamPpParamIndex, &index) != kTavixSuccess) {
        return false;
    }
    if (ReadCurrent<std::uint32_t>(api_, Handle(), ParamPpParam) == std::int64_t{value}) {
        return true;  // as it was: nothing to write
    }
    std::uint32_t written = value;
    if (api_.tv_set_param(Handle(), ParamPpParam, &written) != kTavixSuccess) {
        return false;
    }
    return ReadCurrent<std::uint32_t>(api_, Handle(), ParamPpParam) == std::int64_t{value};
}

Unrestored CameraPutBack::SettingValue(const AcquisitionSetting& setting, std::int64_t atOpen) {
    Unrestored item;
    item.kind = Unrestored::kSetting;
    item.setting = &setting;
    item.atOpen = atOpen;
    item.name = setting.name;
    return item;
}

Unrestored CameraPutBack::PostProcessingValue(std::int16_t feature, std::int16_t parameter,
                                              std::uint32_t value) {
    Unrestored item;
    item.kind = Unrestored::kPostProcessing;
    item.feature = feature;
    item.parameter = parameter;
    item.atOpen = value;
    item.name = "post-processing feature " + std::to_string(feature) + " parameter " +
                std::to_string(parameter);
    return item;
}

void CameraPutBack::PutBackSelections(Level first, Level last, bool write,
                                      std::vector<Unrestored>& failed) {
    int from = first;
    while (from <= last && !changed_[from]) {
        ++from;
    }
    bool broken = false;
    for (int level = from; level <= last; ++level) {
        changed_[level] = false;
        if (!atOpen_[level] || absent_[level]) {
            continue;  // nothing selected there at open: the level above put it back
        }
        // Below a level that failed, a write would select within the wrong item.
        if (!write || broken ||
            WriteSelection(api_, Handle(), static_cast<Level>(level), *atOpen_[level]) !=
                kTavixSuccess) {
            broken = true;
            Unrestored item;
            item.kind = Unrestored::kSelection;
            item.level = static_cast<Level>(level);
            item.atOpen = *atOpen_[level];
            item.name = kLevelNames[level];
            failed.push_back(item);
        }
    }
}

std::vector<Unrestored> PutBackOnReopen(const TavixApi& api, CameraHandle handle,
                                        std::vector<Unrestored> failed) {
    CameraPutBack again(api, handle);
    std::vector<Unrestored> still;
    // Post-processing values first: they need selections, which the session puts
    // back; the selections themselves are written last, not tracked, so that they
    // stay as they were at the first open.
    for (Unrestored& item : failed) {
        if (item.kind == Unrestored::kPostProcessing &&
            !again.WritePostProcessing(item.feature, item.parameter,
                                       static_cast<std::uint32_t>(item.atOpen))) {
            still.push_back(item);
        }
    }
    for (const Unrestored& item : again.PutBack()) {
        still.push_back(item);
    }
    for (Unrestored& item : failed) {
        if (item.kind == Unrestored::kSetting) {
            const AcquisitionSetting& setting = *item.setting;
            const auto now = setting.Wide() ? ReadCurrent<std::int32_t>(api, handle, setting.id)
                                            : ReadCurrent<std::uint16_t>(api, handle, setting.id);
            if (now != item.atOpen &&
                WriteValue(api, handle, setting.id, item.atOpen, setting.Wide()) != kTavixSuccess) {
                item.now = now;
                still.push_back(item);
            }
        }
    }
    bool broken = false;
    for (Unrestored& item : failed) {
        if (item.kind == Unrestored::kSelection) {
            if (broken || WriteSelection(api, handle, item.level, item.atOpen) != kTavixSuccess) {
                broken = true;
                item.now = ReadSelection(api, handle, item.level);
                still.push_back(item);
            }
        }
    }
    again.Close();
    return still;
}

}  // namespace capture
