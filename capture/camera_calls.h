// One camera's capture as its walks share it: the camera opened for a walk and put back
// after it (CameraPutBack), the report's calls with each failure recorded as a rule
// under the selection it was met in, and the capture's progress lines.
#pragma once

#include <exception>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/report_context.h"
#include "camera/camera_params.h"
#include "capture/failure_recorder.h"
#include "capture/put_back.h"
#include "capture/site_capture.h"
#include "loader/tavix_binding.h"
#include "sim/sim_scenario.h"

namespace capture {

// How the report's run reaches one camera: which of its opens and closes a call is.
struct CallNumbers {
    unsigned blockOpen = 1;
    unsigned sectionOpen = 2;
};

class CameraCalls {
  public:
    CameraCalls(const TavixApi& api, ReportContext& context, const CaptureSettings& settings,
                FailureRecorder& recorder, CaptureTotals& totals, int index, sim::Camera& camera,
                CallNumbers calls)
        : api_(api),
          context_(context),
          settings_(settings),
          totals_(totals),
          index_(index),
          camera_(camera),
          calls_(calls),
          recorder_(recorder) {}

    // What the camera has selected while it is open, for a call about to be made.
    std::optional<sim::Selection> Selection() const {
        return putBack_ ? std::optional<sim::Selection>(putBack_->Current()) : std::nullopt;
    }

    // A call of this camera's has not returned and the capture ends without it: what it
    // has changed and not put back is named, nothing written.
    void Abandon() {
        if (putBack_) {
            for (const Unrestored& item : putBack_->Abandon()) {
                NotPutBack(item);
            }
        }
    }

  protected:
    // ---- opening, closing, putting back ---------------------------------------------

    CameraPutBack* Open(unsigned nthOpen);

    // Runs one walk, then stops what may still run, puts back what was written and
    // closes the camera, also when the walk throws; whatever could not be put back is
    // tried again once on the camera opened anew.
    template <class Walk>
    void Run(CameraPutBack& putBack, unsigned nthOpen, Walk walk) {
        std::exception_ptr error;
        try {
            walk();
        } catch (...) {
            error = std::current_exception();
        }
        std::vector<Unrestored> failed;
        if (acquisitionMayRun_) {
            // Not driven further while an acquisition may run: everything is written
            // back after the close has stopped it.
            Note("the acquisition could not be aborted; the camera is closed to stop it");
            failed = putBack.Abandon();
        } else {
            failed = putBack.PutBack();
        }
        const TavixResult closed = putBack.Close();
        if (closed != kTavixSuccess) {
            closeFailed_ = true;
            sim::FailureRule rule = CameraRule("tv_cam_close");
            rule.call = nthOpen;
            recorder_.Failed(closed, rule);
        }
        if (!failed.empty()) {
            Retry(std::move(failed));
        }
        putBack_.reset();
        acquisitionMayRun_ = false;
        if (error) {
            std::rethrow_exception(error);
        }
    }

    // Opens the camera again and writes what is still not as it was at open; what still
    // differs is named in the capture's output.
    void Retry(std::vector<Unrestored> failed);

    void NotPutBack(const Unrestored& item);

    // ---- calls ------------------------------------------------------------------------

    sim::FailureRule CameraRule(const char* entry) const;

    // A call with a handle that failed: a rule under the selection it was made under.
    void Failed(TavixResult result, sim::FailureRule rule);

    sim::FailureRule Rule(const char* entry, std::optional<ParamId> id = std::nullopt,
                          std::optional<std::int16_t> attribute = std::nullopt) const;

    CameraHandle Handle() const { return putBack_->Handle(); }

    // A read the report makes: its failure becomes a rule.
    template <class T>
    bool Get(ParamId id, TavixAttribute attribute, T& value) {
        value = T{};
        const TavixResult result = api_.tv_get_param(Handle(), id, attribute, &value);
        if (result == kTavixSuccess) {
            return true;
        }
        Failed(result, Rule("tv_get_param", id, attribute));
        return false;
    }

    // A read only the capture makes: a failure leaves the attribute out.
    template <class T>
    std::optional<std::int64_t> Peek(ParamId id, TavixAttribute attribute) {
        return ReadCurrent<T>(api_, Handle(), id, attribute);
    }

    std::optional<std::string> Text(ParamId id, unsigned size);

    // A write the report makes: its failure becomes a rule.
    template <class T>
    bool Set(ParamId id, T value) {
        const TavixResult result = api_.tv_set_param(Handle(), id, &value);
        if (result == kTavixSuccess) {
            return true;
        }
        sim::FailureRule rule = Rule("tv_set_param", id);
        rule.value = static_cast<std::int64_t>(value);
        Failed(result, rule);
        return false;
    }

    // A selection the walk makes at a level: only where it can be put back.
    template <class T>
    bool Select(Level level, T value, std::int64_t index, const std::string& label) {
        if (!putBack_->MayChange(level)) {
            Note(label + " not walked: the " + kLevelNames[level] +
                 " selected at open is unknown, and would not be put back");
            return false;
        }
        if (!Set(kLevelIds[level], value)) {
            return false;
        }
        putBack_->Selected(level, index);
        return true;
    }

    // The port's enumeration item at an index, as the report reads it; none when its
    // name length cannot be read. When the item itself cannot be read, complete is false
    // and the item holds the name length alone: the replay must reach the item to fail
    // there. Failures are recorded.
    std::optional<sim::Port> ReadPortItem(std::uint32_t port, bool& complete);

    // The selected speed's name, or its pixel time when it has none; false after a
    // failure.
    bool ReadSpeedName(sim::Speed& speed);

    void Progress(const std::string& text);
    // A progress line about what the capture withheld or could not put back, also kept
    // in the camera's record for the replay.
    void Note(const std::string& text);

    const TavixApi& api_;
    ReportContext& context_;
    const CaptureSettings& settings_;
    CaptureTotals& totals_;
    const int index_;
    sim::Camera& camera_;  // the camera's record
    const CallNumbers calls_;
    std::optional<CameraPutBack> putBack_;  // while the camera is open
    bool closeFailed_ = false;
    bool acquisitionMayRun_ = false;       // an abort failed: the close must stop it
    bool postProcessingComplete_ = false;  // every post-processing value was read

  private:
    FailureRecorder& recorder_;
};

}  // namespace capture
