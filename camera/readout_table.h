// The camera's readout ports, their speeds and each speed's gains with bit depths, and
// the features line of every port.
#pragma once

#include <string>

#include "loader/tavix_contract.h"

// Selects every port, speed and gain in turn and prints the three-level table. Throws
// TavixError at the first failed call; the camera keeps the last selection.
void ReportReadoutTable(CameraHandle handle);

// "    Features: MROI=..." for the selected port; never throws.
void ReportPortFeatures(CameraHandle handle);

// The selected speed as the report names it: its name in single quotes, or, when the
// camera has none, its readout frequency from the pixel time ("100 MHz"). speedLabel
// (P0-S1) names the speed in the failure messages.
std::string ReadSpeedDescription(CameraHandle handle, const std::string& speedLabel);
