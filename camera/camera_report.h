// One report block per connected camera.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/report_context.h"
#include "camera/identity_fields.h"

// Prints the block of every camera in names, one after another; a failure ends that
// camera's block with the failure's line and the next camera follows. Stops after the
// camera during which the window was closed. systemsInfoPause is the wait around each
// systems info read (the program always waits kSystemsInfoPause).
void ReportCameras(ReportContext& context, const std::vector<std::string>& names,
                   std::chrono::milliseconds systemsInfoPause = kSystemsInfoPause);

// Opens the camera, prints its block body and closes it, also when a section throws
// (the camera is closed before the exception leaves).
void ReportCamera(const std::string& name,
                  std::chrono::milliseconds systemsInfoPause = kSystemsInfoPause);
