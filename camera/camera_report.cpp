/*
 * Prints one text block per camera, in list order. ReportCameras writes the heading, then
 * ReportCamera opens the camera and runs the report's sections in a fixed order on one handle. A
 * std::exception from any section skips the rest of that block only.
 */
#include "camera/camera_report.h"

#include <cstdint>
#include <exception>

#include "camera/camera_session.h"
#include "camera/camera_text.h"
#include "camera/param_access.h"
#include "camera/post_processing.h"
#include "camera/readout_table.h"
#include "report/report_text.h"

void ReportCameras(ReportContext& context, const std::vector<std::string>& names,
                   std::chrono::milliseconds systemsInfoPause) {
    const auto count = static_cast<std::int16_t>(names.size());
    for (std::int16_t index = 0; index < count; ++index) {
        const std::string& name = names[static_cast<std::size_t>(index)];
        kx::PrintCameraHeading(index, name);
        try {
            ReportCamera(name, systemsInfoPause);
        } catch (const std::exception& e) {
            kx::PrintLine(e.what());
        }
        if (context.IsAborted()) {
            return;
        }
        // The separator goes between blocks only: three cameras get it after index 0 and 1. The
        // abort check comes first, so an aborted report does not end with a separator.
        if (index < count - 1) {
            kx::PrintLine(kx::kEqualsLine);
        }
    }
}

void ReportCamera(const std::string& name, std::chrono::milliseconds systemsInfoPause) {
    // Constructed before any section runs, so the handle stays open until the last one returns or
    // throws.
    const kx::OpenedCamera camera(name);
    const CameraHandle handle = camera.Handle();

    ParamValue<ParamDriverVersion> driverVersion = 0;
    ReadParamValue(handle, ParamDriverVersion, AttrCurrent, driverVersion,
                   "Failure reading Device Driver version");
    kx::PrintLine("Device Driver version: " + TavixVersionText(driverVersion));

    ReportDriverInfo(handle);
    ReportSystemsInfo(handle, systemsInfoPause);
    for (const IdentityField& field : kIdentityFields) {
        ReportIdentityText(handle, field);
    }

    ReportReadoutTable(handle);
    ReportPostProcessing(handle);
    ReportOtherFeatures(handle);
}
